// The declaration block: every procedure header of the source text turned
// into a forward declaration, and the output text that puts the block in
// front of the source.
#ifndef PREFACER_DECLARE_DECLARATION_H_
#define PREFACER_DECLARE_DECLARATION_H_

#include <cstdint>
#include <functional>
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

// Bytes of the source text that stand in the block at `at` without being
// copied there: the rest of a header after its keyword.
struct BlockSplice {
  std::uint32_t at;
  std::uint32_t from;
  std::uint32_t length;
};

// A stretch of the block: declaration lines, each followed by CR LF. A
// header that holds more line breaks than other bytes is not copied:
// "Declare" and the CR LF are, and the rest is a splice of the source text,
// so that the block never costs more than the file it comes from.
struct BlockPart {
  std::string text;
  std::vector<BlockSplice> splices;  // in the order of `at`, within `text`
};

struct DeclarationBlock {
  BlockStatus status = BlockStatus::kBuilt;
  // The block is the parts' texts one after another, each with its
  // splices; no part is empty, and there is none when there is no header.
  std::vector<BlockPart> parts;
  bool empty() const { return parts.empty(); }
};

// Large texts are walked in parts at once, one for each processor the
// process may use (at most kMostParts), of kLeastPart bytes at least.
inline constexpr std::size_t kLeastPart = std::size_t{2} << 20;
inline constexpr std::size_t kMostParts = 4;

DeclarationBlock build_declaration_block(std::string_view source_text);
// The same block, the text walked in `parts` parts of about equal size,
// each on a thread of its own where the system has threads.
DeclarationBlock build_declaration_block(std::string_view source_text, std::size_t parts);

// Hands the output text, piece by piece and each from where it lies, to
// `take`: CR LF, the block (with its splices from `source_text`), CR LF,
// then the source text. False as soon as `take` refuses a piece.
bool for_each_output_piece(const DeclarationBlock& declarations, std::string_view source_text,
                           const std::function<bool(std::string_view)>& take);

// The block as one text, its splices in place.
std::string block_text(const DeclarationBlock& declarations, std::string_view source_text);

}  // namespace prefacer

#endif  // PREFACER_DECLARE_DECLARATION_H_
