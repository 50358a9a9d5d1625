// Loading the source file into the source text: every line of the file,
// each followed by CR LF, whatever ending it had there.
#ifndef PREFACER_SOURCE_SOURCE_TEXT_H_
#define PREFACER_SOURCE_SOURCE_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "source/line_endings.h"

namespace prefacer {

// The longest source text: what one pattern subject (an int) can hold.
inline constexpr std::size_t kMaxSourceText = 0x7fffffff;

enum class LoadStatus {
  kLoaded,      // the whole file was read
  kNotOpened,   // the file could not be opened for reading
  kReadFailed,  // a read failed part way; the text is dropped
  kTooLarge,    // the text would pass the limit; reading stopped, text dropped
};

struct SourceText {
  LoadStatus status = LoadStatus::kNotOpened;
  // Empty unless loaded; empty too for a file of no bytes.
  std::string text;
  // How each line ended in the file: with `text`, the file's own bytes,
  // which a failed rewrite puts back.
  LineEndings endings;
  // The file's identity and state under the read handle, the same at the
  // open and once read to its end; none when the platform could not tell
  // it, or when it changed while the file was read.
  std::optional<FileState> state;
};

// Opens `path` for reading, reads it to its end and closes it again; stops
// as soon as the text would pass `limit` bytes.
SourceText load_source_text(Platform& platform, const std::string& path,
                            std::size_t limit = kMaxSourceText);

}  // namespace prefacer

#endif  // PREFACER_SOURCE_SOURCE_TEXT_H_
