#include "source/rewrite.h"

#include <cstring>
#include <optional>

#include "source/open_file.h"

namespace prefacer {

namespace {

// Best effort: the old bytes written at their offsets (no file position
// to move first), then the end cut to their length, even when a write
// failed, so that only a failed cut leaves the file longer than it was.
void put_back(Platform& platform, FileHandle handle, const OldBytes& old) {
  std::uint64_t at = 0;
  bool whole = true;
  const auto write = [&platform, handle, &at, &whole](std::string_view piece) {
    if (!piece.empty()) {
      whole = platform.write_at(handle, piece.data(), piece.size(), at) == static_cast<std::int64_t>(piece.size());
    }
    at += piece.size();
    return whole;
  };
  std::uint64_t length = old.text.size();
  if (old.endings) {
    if (old.endings->rebuild(old.text, write) < 0) {
      at = 0;
      old.endings->rebuild(old.text, [&at](std::string_view piece) {
        at += piece.size();
        return true;
      });
    }
    length = at;
  } else {
    write(old.text);
  }
  platform.set_end(handle, length);
}

// From the reservation to the close of an open whose state is checked.
RewriteStatus write_and_close(Platform& platform, OpenFile& file, const OutputPieces& output, const OldBytes& old) {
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
  if (!platform.reserve(file.handle(), size)) {
    file.close();
    return RewriteStatus::kNotWritten;
  }
  bool written = true;
  if (size <= sizeof whole) {
    written = file.write_text(std::string_view(whole, static_cast<std::size_t>(size)));
  } else {
    written = output([&file](std::string_view piece) { return file.write_text(piece); });
  }
  written = written && file.flush() && platform.set_end(file.handle(), size);
  if (!written) {
    put_back(platform, file.handle(), old);
    file.close();
    return RewriteStatus::kNotWritten;
  }
  return file.close() ? RewriteStatus::kRewritten : RewriteStatus::kCloseFailed;
}

}  // namespace

RewriteStatus rewrite_source(Platform& platform, const std::string& path, const OutputPieces& output,
                             const OldBytes& old) {
  if (!old.state) return RewriteStatus::kNotWritten;
  bool created = false;
  std::optional<OpenFile> file = OpenFile::open_for_rewriting(platform, path, &created);
  if (!file) return RewriteStatus::kNotOpened;
  // A file made by this open has no state to compare: the one read was
  // removed, and nothing else was at the path.
  if (!created) {
    const std::optional<FileState> now = platform.file_state(file->handle());
    if (!now || *now != *old.state) {
      file->close();
      return RewriteStatus::kNotWritten;
    }
  }
  // An interrupt waits until the file holds the output or its old bytes
  // again and is closed.
  if (!platform.hold_interrupts()) {
    file->close();
    return RewriteStatus::kNotWritten;
  }
  const RewriteStatus status = write_and_close(platform, *file, output, old);
  platform.release_interrupts();
  return status;
}

}  // namespace prefacer
