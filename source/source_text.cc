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
  const std::size_t most = reserve_for(platform, file->handle(), limit, source);
  const bool within = read_lines(*file, source.text, source.endings, limit, most);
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
