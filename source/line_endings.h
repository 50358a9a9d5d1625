// The line endings a file had, in order, packed in runs: with the source
// text (where every line ends in CR LF) they give back the file's own bytes,
// at a byte per 32 endings instead of a second copy of the file.
#ifndef PREFACER_SOURCE_LINE_ENDINGS_H_
#define PREFACER_SOURCE_LINE_ENDINGS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace prefacer {

class LineEndings {
 public:
  // kNone: the last line ended at the end of the file.
  enum Kind : unsigned char { kCrLf, kCr, kLf, kNul, kNone };

  void add(Kind kind) {
    // A run byte: the kind in the top three bits, the run's length less one below.
    if (!runs_.empty() && (static_cast<unsigned char>(runs_.back()) & ~kLengthMask) == kind << 5 &&
        (static_cast<unsigned char>(runs_.back()) & kLengthMask) != kLengthMask) {
      ++runs_.back();
    } else {
      runs_.push_back(static_cast<char>(kind << 5));
    }
  }

  // Hands the file's own bytes, rebuilt from `text`, to `take` piece by
  // piece; stops at the first piece it refuses. Gives the bytes handed
  // over, or -1 when `take` refused one or `text` does not fit the endings.
  std::int64_t rebuild(std::string_view text,
                       const std::function<bool(std::string_view)>& take) const;

 private:
  static constexpr unsigned char kLengthMask = 31;
  std::string runs_;
};

}  // namespace prefacer

#endif  // PREFACER_SOURCE_LINE_ENDINGS_H_
