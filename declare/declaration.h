// The declaration block: every procedure header of the source text turned
// into a forward declaration, and the output text that puts the block in
// front of the source.
#ifndef PREFACER_DECLARE_DECLARATION_H_
#define PREFACER_DECLARE_DECLARATION_H_

#include <string>
#include <string_view>
#include <vector>

namespace prefacer {

// A header: the keyword, an optional one-letter type suffix, white space,
// the name, and a parameter list holding no "(", "/" or ")".
inline constexpr const char* kHeaderPattern = "[Pp]rocedure(\\.[bcwlifqds])?\\s+(\\w+)\\([^\\(/)]*\\)";
// The keyword at the start of a header.
inline constexpr const char* kKeywordPattern = "^(p|P)rocedure?";
inline constexpr std::string_view kDeclare = "Declare";

enum class BlockStatus {
  kBuilt,
  kPatternFailure,
  kTooLarge
};

struct DeclarationBlock {
  BlockStatus status = BlockStatus::kBuilt;
  // Each declaration line followed by CR LF; empty when there is no header.
  std::string block;
};

DeclarationBlock build_declaration_block(std::string_view source_text);

// The output text as the pieces it is written in, each where it lies: CR LF,
// the block, CR LF, then the source text. No piece is copied.
std::vector<std::string_view> output_pieces(std::string_view block, std::string_view source_text);

}  // namespace prefacer

#endif  // PREFACER_DECLARE_DECLARATION_H_
