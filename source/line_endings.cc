#include "source/line_endings.h"

#include <cstring>

namespace prefacer {

namespace {

std::string_view bytes_of(LineEndings::Kind kind) {
  switch (kind) {
    case LineEndings::kCrLf: return std::string_view("\r\n", 2);
    case LineEndings::kCr: return std::string_view("\r", 1);
    case LineEndings::kLf: return std::string_view("\n", 1);
    case LineEndings::kNul: return std::string_view("\0", 1);
    case LineEndings::kNone: break;
  }
  return std::string_view();
}

// Gathers small pieces so that `take` sees few large ones.
class Gather {
 public:
  explicit Gather(const std::function<bool(std::string_view)>& take) : take_(take) {}
  bool add(std::string_view piece) {
    if (piece.empty()) return true;
    total_ += piece.size();
    if (piece.size() > sizeof(buffer_) - used_) {
      if (!flush()) return false;
      if (piece.size() >= sizeof(buffer_)) return take_(piece);
    }
    std::memcpy(buffer_ + used_, piece.data(), piece.size());
    used_ += piece.size();
    return true;
  }
  bool flush() {
    const bool ok = used_ == 0 || take_(std::string_view(buffer_, used_));
    used_ = 0;
    return ok;
  }
  std::uint64_t total() const { return total_; }

 private:
  const std::function<bool(std::string_view)>& take_;
  char buffer_[1 << 16];
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

void LineEndings::send_singles() {
  for (int i = 0; i < single_count_; ++i) runs_.push_back(static_cast<char>(singles_[i] << 5));
  single_count_ = 0;
}

void LineEndings::close_run() {
  if (length_ == 1 && kind_ != kNone) {
    if (single_count_ < 2) {
      singles_[single_count_++] = kind_;
    } else {
      runs_.push_back(static_cast<char>(kSingles | singles_[0] << 4 | singles_[1] << 2 | kind_));
      single_count_ = 0;
    }
  } else if (length_ > 0) {
    send_singles();
    runs_.push_back(static_cast<char>(kind_ << 5 | (length_ - 1)));
  }
  length_ = 0;
}

std::int64_t LineEndings::rebuild(std::string_view text,
                                  const std::function<bool(std::string_view)>& take) const {
  Gather out(take);
  std::size_t at = 0;
  // The end of the next line's CR LF in the text, or 0 when there is none.
  // A line of the text holds no CR: the first one is its CR LF.
  const auto next_line_end = [&text](std::size_t from) -> std::size_t {
    const std::size_t cr = text.find('\r', from);
    if (cr == std::string_view::npos || cr + 1 >= text.size() || text[cr + 1] != '\n') return 0;
    return cr + 2;
  };
  // Hands on the next `lines` lines of the text, each ended as `kind`.
  const auto lines_of = [&](Kind kind, int lines) {
    const std::size_t start = at;
    for (int n = 0; n < lines; ++n) {
      const std::size_t end = next_line_end(at);
      if (end == 0) return false;
      // CR LF lines are the text itself: they go on whole, as one piece.
      if (kind != kCrLf && (!out.add(text.substr(at, end - 2 - at)) || !out.add(bytes_of(kind)))) {
        return false;
      }
      at = end;
    }
    return kind != kCrLf || out.add(text.substr(start, at - start));
  };
  for (const char byte : runs_) {
    const unsigned char run = static_cast<unsigned char>(byte);
    if ((run & kSingles) == kSingles) {
      for (const int shift : {4, 2, 0}) {
        if (!lines_of(static_cast<Kind>(run >> shift & 3), 1)) return -1;
      }
    } else if (!lines_of(static_cast<Kind>(run >> 5), (run & 31) + 1)) {
      return -1;
    }
  }
  for (int i = 0; i < single_count_; ++i) {
    if (!lines_of(singles_[i], 1)) return -1;
  }
  if (length_ > 0 && !lines_of(kind_, length_)) return -1;
  if (at != text.size() || !out.flush()) return -1;
  return static_cast<std::int64_t>(out.total());
}

}  // namespace prefacer
