#include "declare/declaration.h"

#include <new>
#include <optional>

#include "declare/pattern.h"

namespace prefacer {

DeclarationBlock build_declaration_block(std::string_view source_text) {
  DeclarationBlock result;
  if (source_text.size() > kMaxSubject) {
    result.status = BlockStatus::kTooLarge;
    return result;
  }
  const std::optional<Pattern> header = compile_pattern(kHeaderPattern);
  const std::optional<Pattern> keyword = compile_pattern(kKeywordPattern);
  if (!header || !keyword) {
    result.status = BlockStatus::kPatternFailure;
    return result;
  }
  // A declaration line and its CR LF are as long as its header, so the
  // block never outgrows the source text: room for that much at once spares
  // the copies of a growing block. Untouched room costs no memory.
  try {
    result.block.reserve(source_text.size());
  } catch (const std::bad_alloc&) {
    // Only a hint: the block grows as it is built.
  }
  // Each header goes straight from the source text into the block, with no
  // copy of it kept on the way.
  for_each_match(*header, source_text, [&](std::string_view text) {
    append_replaced(*keyword, text, kDeclare, result.block);
    result.block.append("\r\n", 2);
  });
  return result;
}

std::vector<std::string_view> output_pieces(std::string_view block, std::string_view source_text) {
  return {"\r\n", block, "\r\n", source_text};
}

}  // namespace prefacer
