#include "source/source_text.h"

#include <new>
#include <optional>

#include "source/line_reader.h"
#include "source/open_file.h"

namespace prefacer {

namespace {

// Room for the text at once: what the file can give (room_for), which the
// reader's growth keeps to. Pages never written cost address space, not
// memory; where even that is short, room for n + 2 does for CR LF files.
std::size_t reserve_for(Platform& platform, FileHandle handle, std::size_t limit,
                        SourceText& source) {
  const std::optional<std::uint64_t> size = platform.size(handle);
  if (!size) return limit;
  const std::size_t most = room_for(*size, limit);
  const std::size_t least = *size + 2 > limit ? limit : static_cast<std::size_t>(*size + 2);
  for (const std::size_t room : {most, least}) {
    try {
      source.text.reserve(room);
      break;
    } catch (const std::bad_alloc&) {
      // Only a hint: the text grows as it is read.
    }
  }
  return most;
}

}  // namespace

SourceText load_source_text(Platform& platform, const std::string& path, std::size_t limit) {
  SourceText source;
  std::optional<OpenFile> file = OpenFile::open_for_reading(platform, path);
  if (!file) return source;
  // The state at the open and at the end of the read: another program that
  // wrote the file meanwhile leaves a text that is not what the file holds.
  const std::optional<FileState> at_open = platform.file_state(file->handle());
  const std::size_t most = reserve_for(platform, file->handle(), limit, source);
  const bool within = read_lines(*file, source.text, source.endings, limit, most);
  const bool failed = file->read_failed();
  if (within && !failed && at_open) {
    const std::optional<FileState> at_end = platform.file_state(file->handle());
    if (at_end && *at_end == *at_open) source.state = at_end;
  }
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
