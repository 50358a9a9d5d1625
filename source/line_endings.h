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
  enum Kind : unsigned char {
    kCrLf,
    kCr,
    kLf,
    kNul,
    kNone
  };

  void add(Kind kind) {
    if (kind == kind_ && length_ < kMaxRun) {
      ++length_;
      return;
    }
    close_run();
    kind_ = kind;
    length_ = 1;
  }

  // Hands the file's own bytes, rebuilt from `text`, to `take` piece by
  // piece; stops at the first piece it refuses. Gives the bytes handed
  // over, or -1 when `take` refused one or `text` does not fit the endings.
  std::int64_t rebuild(std::string_view text,
                       const std::function<bool(std::string_view)>& take) const;

 private:
  static constexpr int kMaxRun = 32;
  // Ends the run being counted: a byte with the kind in the top three bits
  // and the run's length less one below.
  void close_run() {
    if (length_ > 0) runs_.push_back(static_cast<char>(kind_ << 5 | (length_ - 1)));
  }

  std::string runs_;
  // The run still being counted.
  Kind kind_ = kCrLf;
  int length_ = 0;
};

}  // namespace prefacer

#endif  // PREFACER_SOURCE_LINE_ENDINGS_H_
