// Writing the output text back over the source file, so that the file ends
// up holding either exactly the output text or exactly its old bytes.
#ifndef PREFACER_SOURCE_REWRITE_H_
#define PREFACER_SOURCE_REWRITE_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace prefacer {

enum class RewriteStatus {
  kRewritten,    // the file holds exactly the output text
  kNotOpened,    // the file could not be opened for writing; untouched
  kNotWritten,   // room, a write or the end failed; the old bytes are back
  kCloseFailed,  // everything was written, but the last close failed
};

// Rewrites `path` with `output` from its first byte and sets its end after
// it. Room for the whole output is reserved before any byte is overwritten;
// if a write fails after that, `original` (the file's old bytes) goes back.
RewriteStatus rewrite_source(Platform& platform, const std::string& path,
                             std::string_view output, std::string_view original);

}  // namespace prefacer

#endif  // PREFACER_SOURCE_REWRITE_H_
