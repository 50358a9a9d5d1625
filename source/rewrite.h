// Writing the output text back over the source file, so that the file ends
// up holding either exactly the output text or exactly its old bytes.
#ifndef PREFACER_SOURCE_REWRITE_H_
#define PREFACER_SOURCE_REWRITE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "source/line_endings.h"

namespace prefacer {

enum class RewriteStatus {
  kRewritten,    // the file holds exactly the output text
  kNotOpened,    // the file could not be opened for writing; untouched
  kNotWritten,   // the file changed since it was read (untouched), or room, a
                 // write or the end failed (the old bytes are back)
  kCloseFailed,  // everything was written, but the last close failed
};

// The file's old bytes: `text` itself, or, with `endings`, `text` as a
// source text whose lines get back the endings they had in the file.
// `state` is the file's as they were read; none when it could not be told,
// or when it changed while the file was read.
struct OldBytes {
  std::string_view text;
  const LineEndings* endings = nullptr;
  std::optional<FileState> state;
};

// The output text as pieces: hands each, in order and from where it lies,
// to `take`, and gives false as soon as `take` refuses one. It may be
// called more than once and gives the same pieces each time.
using OutputPieces = std::function<bool(const std::function<bool(std::string_view)>& take)>;

// Rewrites `path` with `output`, its pieces one after the other, each
// written from where it lies, from the first byte and sets its end after
// it, but only when the file opened is still the one read, in the state it
// was read in: a save by another program in between is kept; a file
// removed meanwhile is made again with the output. Room for the whole
// output is reserved before any byte is overwritten; if a write fails
// after that, the old bytes go back. The platform holds interrupts back
// from the reservation until the file is closed.
RewriteStatus rewrite_source(Platform& platform, const std::string& path, const OutputPieces& output,
                             const OldBytes& old);

}  // namespace prefacer

#endif  // PREFACER_SOURCE_REWRITE_H_
