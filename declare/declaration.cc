#include "declare/declaration.h"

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
  // Each header goes straight from the source text into the block, with no
  // copy of it kept on the way.
  for_each_match(*header, source_text, [&](std::string_view text) {
    append_replaced(*keyword, text, kDeclare, result.block);
    result.block.append("\r\n", 2);
  });
  return result;
}

std::string build_output_text(std::string_view block, std::string source_text) {
  std::string prefix;
  prefix.reserve(block.size() + 4);
  prefix.append("\r\n", 2).append(block).append("\r\n", 2);
  source_text.insert(0, prefix);
  return source_text;
}

}  // namespace prefacer
