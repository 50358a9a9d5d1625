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
  MatchList headers;
  list_matches(*header, source_text, headers);
  for (const std::string& text : headers) {
    result.block += replace_matches(*keyword, text, kDeclare);
    result.block.append("\r\n", 2);
  }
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
