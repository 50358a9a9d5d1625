#include "source/source_text.h"

#include <new>
#include <optional>

#include "source/line_reader.h"
#include "source/open_file.h"

namespace prefacer {

namespace {

// Room for the text at once, and the most it can grow to, which the reader's
// growth keeps to: a file of n bytes gives at least n bytes of text and at
// most 2n + 2 (a NUL, CR or LF alone becomes CR LF; a last line may gain
// one), never more than the limit. Pages never written cost address space,
// not memory; where even that is short, room for n + 2 does for CR LF files.
std::size_t reserve_for(Platform& platform, FileHandle handle, std::size_t limit,
                        SourceText& source) {
  const std::optional<std::uint64_t> size = platform.size(handle);
  if (!size) return limit;
  const auto within = [limit](std::uint64_t room) {
    return room > limit ? limit : static_cast<std::size_t>(room);
  };
  const std::size_t most = within(*size > limit ? *size : 2 * *size + 2);
  for (const std::size_t room : {most, within(*size + 2)}) {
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
