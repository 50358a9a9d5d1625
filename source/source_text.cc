#include "source/source_text.h"

#include <new>
#include <optional>

#include "source/open_file.h"

namespace prefacer {

namespace {

// Room for the text at once: it is at most twice the file, plus the ending
// a last line may gain. Pages never written are never touched, so the
// spare room costs address space, not memory.
void reserve_for(Platform& platform, FileHandle handle, SourceText& source) {
  const std::optional<std::uint64_t> size = platform.size(handle);
  if (!size || *size > source.text.max_size() / 2 - 2) return;
  try {
    source.text.reserve(static_cast<std::size_t>(*size) * 2 + 2);
  } catch (const std::bad_alloc&) {
    // Only a hint: the text grows as it is read.
  }
}

}  // namespace

SourceText load_source_text(Platform& platform, const std::string& path) {
  SourceText source;
  std::optional<OpenFile> file = OpenFile::open_for_reading(platform, path);
  if (!file) return source;
  reserve_for(platform, file->handle(), source);
  file->read_lines(source.text, source.endings);
  const bool failed = file->read_failed();
  file->close();
  if (failed) {
    source = SourceText();
    source.status = LoadStatus::kReadFailed;
    return source;
  }
  source.status = LoadStatus::kLoaded;
  return source;
}

}  // namespace prefacer
