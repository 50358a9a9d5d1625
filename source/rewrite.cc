#include "source/rewrite.h"

#include <cstring>
#include <optional>

#include "source/open_file.h"

namespace prefacer {

namespace {

// Best effort: nothing more can be done when this fails too.
void put_back(Platform& platform, FileHandle handle, const OldBytes& old) {
  if (!platform.set_position(handle, 0, Origin::kStart)) return;
  const auto write = [&platform, handle](std::string_view piece) {
    return platform.write(handle, piece.data(), piece.size()) ==
           static_cast<std::int64_t>(piece.size());
  };
  std::int64_t length = static_cast<std::int64_t>(old.text.size());
  if (old.endings) {
    length = old.endings->rebuild(old.text, write);
  } else if (!old.text.empty() && !write(old.text)) {
    length = -1;
  }
  if (length >= 0) platform.set_end(handle, static_cast<std::uint64_t>(length));
}

}  // namespace

RewriteStatus rewrite_source(Platform& platform, const std::string& path, const OutputPieces& output,
                             const OldBytes& old) {
  if (!old.state) return RewriteStatus::kNotWritten;
  std::optional<OpenFile> file = OpenFile::open_for_rewriting(platform, path);
  if (!file) return RewriteStatus::kNotOpened;
  const std::optional<FileState> now = platform.file_state(file->handle());
  if (!now || *now != *old.state) {
    file->close();
    return RewriteStatus::kNotWritten;
  }
  // The size, and an output that fits the buffer gathered on the stack on
  // the way, so that it goes out in one write as one text would.
  char whole[OpenFile::kCapacity];
  std::uint64_t size = 0;
  output([&whole, &size](std::string_view piece) {
    if (!piece.empty() && size + piece.size() <= sizeof whole) std::memcpy(whole + size, piece.data(), piece.size());
    size += piece.size();
    return true;
  });
  // A full disk or a size limit shows here, before any old byte is lost.
  if (!platform.reserve(file->handle(), size)) {
    file->close();
    return RewriteStatus::kNotWritten;
  }
  bool written = true;
  if (size <= sizeof whole) {
    written = file->write_text(std::string_view(whole, static_cast<std::size_t>(size)));
  } else {
    written = output([&file](std::string_view piece) { return file->write_text(piece); });
  }
  written = written && file->flush() && platform.set_end(file->handle(), size);
  if (!written) {
    put_back(platform, file->handle(), old);
    file->close();
    return RewriteStatus::kNotWritten;
  }
  return file->close() ? RewriteStatus::kRewritten : RewriteStatus::kCloseFailed;
}

}  // namespace prefacer
