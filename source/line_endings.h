// The line endings a file had, in order, packed in runs: with the source
// text (where every line ends in CR LF) they give back the file's own bytes,
// at a byte per 32 endings instead of a second copy of the file, and at
// most three quarters of a byte an ending however the kinds alternate.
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
    if (kind == kind_ && length_ > 0 && length_ < kMaxRun) {
      ++length_;
      return;
    }
    close_run();
    kind_ = kind;
    length_ = 1;
  }
  // What `count` calls of add(kind) give, a run at a time.
  void add_many(Kind kind, int count) {
    if (count <= 0) return;
    if (kind == kind_ && length_ > 0 && length_ < kMaxRun) {
      const int more = count < kMaxRun - length_ ? count : kMaxRun - length_;
      length_ += more;
      count -= more;
    }
    while (count > 0) {
      close_run();
      kind_ = kind;
      length_ = count < kMaxRun ? count : kMaxRun;
      count -= length_;
    }
  }

  // Hands the file's own bytes, rebuilt from `text`, to `take` piece by
  // piece; stops at the first piece it refuses. Gives the bytes handed
  // over, or -1 when `take` refused one or `text` does not fit the endings.
  std::int64_t rebuild(std::string_view text,
                       const std::function<bool(std::string_view)>& take) const;

  // The bytes the record takes, beside its fixed size.
  std::size_t packed_size() const { return runs_.size(); }

 private:
  static constexpr int kMaxRun = 32;
  // A run is a byte with the kind in the top three bits and the run's
  // length less one below. Kinds stop at 4, so a byte whose top two bits
  // are set is free for three single endings, two bits each, first on top.
  static constexpr unsigned kSingles = 0xc0;

  // Ends the run being counted. A run of one waits among the singles until
  // three make a byte; a longer run first sends the waiting ones on alone.
  void close_run();
  void send_singles();

  std::string runs_;
  // Single endings not yet in a byte, in order, each a kind below kNone.
  Kind singles_[2] = {};
  int single_count_ = 0;
  // The run still being counted.
  Kind kind_ = kCrLf;
  int length_ = 0;
};

}  // namespace prefacer

#endif  // PREFACER_SOURCE_LINE_ENDINGS_H_
