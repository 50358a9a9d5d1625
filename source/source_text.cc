#include "source/source_text.h"

#include <new>
#include <optional>

#include "source/open_file.h"

namespace prefacer {

namespace {

// Room for the text at once: it is at most twice the file, plus the ending
// a last line may gain, and never more than the limit. Pages never written
// are never touched, so the spare room costs address space, not memory.
// Room past half the limit is the whole limit, which the reader's growth
// expects.
void reserve_for(Platform& platform, FileHandle handle, std::size_t limit, SourceText& source) {
  const std::optional<std::uint64_t> size = platform.size(handle);
  if (!size) return;
  const std::size_t room = *size >= limit / 4 ? limit : static_cast<std::size_t>(*size) * 2 + 2;
  try {
    source.text.reserve(room);
  } catch (const std::bad_alloc&) {
    // Only a hint: the text grows as it is read.
  }
}

}  // namespace

SourceText load_source_text(Platform& platform, const std::string& path, std::size_t limit) {
  SourceText source;
  std::optional<OpenFile> file = OpenFile::open_for_reading(platform, path);
  if (!file) return source;
  reserve_for(platform, file->handle(), limit, source);
  const bool within = file->read_lines(source.text, source.endings, limit);
  const bool failed = file->read_failed();
  if (within && !failed) source.state = platform.file_state(file->handle());
  file->close();
  if (failed || !within) {
    source = SourceText();
    source.status = failed ? LoadStatus::kReadFailed : LoadStatus::kTooLarge;
    return source;
  }
  source.status = LoadStatus::kLoaded;
  return source;
}

}  // namespace prefacer
