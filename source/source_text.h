// Loading the source file into the source text: every line of the file,
// each followed by CR LF, whatever ending it had there.
#ifndef PREFACER_SOURCE_SOURCE_TEXT_H_
#define PREFACER_SOURCE_SOURCE_TEXT_H_

#include <string>

#include "platform/platform.h"

namespace prefacer {

enum class LoadStatus {
  kLoaded,      // the whole file was read
  kNotOpened,   // the file could not be opened for reading
  kReadFailed,  // a read failed part way; the text is dropped
};

struct SourceText {
  LoadStatus status = LoadStatus::kNotOpened;
  // Empty unless loaded; empty too for a file of no bytes.
  std::string text;
  // The file's own bytes, kept only when they differ from `text` (some line
  // did not end in CR LF), so that a failed rewrite can put them back.
  std::string original;
  bool original_differs = false;
};

// Opens `path` for reading, reads it to its end and closes it again.
SourceText load_source_text(Platform& platform, const std::string& path);

}  // namespace prefacer

#endif  // PREFACER_SOURCE_SOURCE_TEXT_H_
