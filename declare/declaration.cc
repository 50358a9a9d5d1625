#include "declare/declaration.h"

#include <algorithm>
#include <cstring>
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
    // A header's line breaks are CR LF, two bytes each in the text, where
    // the file may have had one; copying many of them could double the
    // file again. Such a header's keyword alone is replaced, and the rest
    // stays where it lies.
    const auto breaks = std::memchr(text.data(), '\r', text.size())
                            ? static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r'))
                            : std::size_t{0};
    std::string_view keyword_match;
    if (breaks > text.size() - 2 * breaks &&
        for_each_match(*keyword, text, [&](std::string_view m) { keyword_match = m; }) == 1 &&
        keyword_match.data() == text.data() && !keyword_match.empty()) {
      result.block.append(kDeclare);
      const std::size_t from = static_cast<std::size_t>(text.data() - source_text.data()) + keyword_match.size();
      result.splices.push_back({static_cast<std::uint32_t>(result.block.size()), static_cast<std::uint32_t>(from),
                                static_cast<std::uint32_t>(text.size() - keyword_match.size())});
    } else {
      append_replaced(*keyword, text, kDeclare, result.block);
    }
    result.block.append("\r\n", 2);
  });
  return result;
}

bool for_each_output_piece(const DeclarationBlock& declarations, std::string_view source_text,
                           const std::function<bool(std::string_view)>& take) {
  const std::string_view block = declarations.block;
  if (!take("\r\n")) return false;
  std::size_t at = 0;
  for (const BlockSplice& splice : declarations.splices) {
    if (!take(block.substr(at, splice.at - at)) || !take(source_text.substr(splice.from, splice.length))) {
      return false;
    }
    at = splice.at;
  }
  return take(block.substr(at)) && take("\r\n") && take(source_text);
}

std::string block_text(const DeclarationBlock& declarations, std::string_view source_text) {
  std::string whole;
  for_each_output_piece(declarations, source_text, [&whole](std::string_view piece) {
    whole.append(piece);
    return true;
  });
  // Without the frame and the source text.
  return whole.substr(2, whole.size() - 4 - source_text.size());
}

}  // namespace prefacer
