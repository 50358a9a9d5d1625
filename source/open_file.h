// One open file with its 4096-byte buffer: the buffered byte reader that
// splits a file into lines, and the buffered writer that rewrites it.
// A file whose buffer was refused works byte by byte straight on the file.
#ifndef PREFACER_SOURCE_OPEN_FILE_H_
#define PREFACER_SOURCE_OPEN_FILE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "source/line_endings.h"

namespace prefacer {

class OpenFile {
 public:
  static constexpr std::int32_t kCapacity = 4096;

  // None when the platform refuses the open; a refused buffer is no failure.
  static std::optional<OpenFile> open_for_reading(Platform& platform, const std::string& path);
  static std::optional<OpenFile> open_for_rewriting(Platform& platform, const std::string& path);

  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&&) = delete;
  OpenFile(const OpenFile&) = delete;
  ~OpenFile();  // closes a file that is still open, ignoring the result

  // The next byte (0-255), or -1 at the end of the file or after a failed read.
  int take_byte() {
    if (count_ > 0) return static_cast<unsigned char>(buffer_[filled_ - count_--]);
    return refill_and_take();
  }
  // The byte last taken becomes the next byte again.
  void give_back_byte();
  // True when no byte is left; looks one byte ahead.
  bool at_end();
  // Appends the next line to `out` without its ending, which it consumes
  // and gives: CR LF, a lone CR, a lone LF, a NUL or the end of the file.
  LineEndings::Kind read_line(std::string& out);
  // Appends every line left in the file to `text`, each followed by CR LF,
  // and each line's ending as the file had it to `endings`: what read_line
  // gives in a loop until at_end, gathered a block at a time. Stops and
  // gives false as soon as `text` would pass `limit` bytes. Room for
  // `text` doubles up to `most`, what the file's size said it can give;
  // past that the file has grown, and room follows its size taken again.
  // Never past `limit`.
  bool read_lines(std::string& text, LineEndings& endings, std::size_t limit,
                  std::size_t most = static_cast<std::size_t>(-1));
  // True once a read has failed: what was read is not the whole file.
  bool read_failed() const { return read_failed_; }

  // Buffers or writes `text`; false when a write failed or came short.
  bool write_text(std::string_view text);
  // Writes what is pending in the buffer; false when that failed.
  bool flush();
  // Flushes and closes; false when either failed.
  bool close();

  FileHandle handle() const { return handle_; }
  bool has_buffer() const { return buffer_ != nullptr; }

 private:
  OpenFile(Platform& platform, FileHandle handle);
  int refill_and_take();
  bool write_all(const char* bytes, std::size_t size);

  Platform* platform_;
  FileHandle handle_;
  std::unique_ptr<char[]> buffer_;
  // Reading: bytes not yet handed out. Writing: bytes of the buffer still free.
  std::int32_t count_ = 0;
  // Reading: bytes that the last refill placed in the buffer.
  std::int32_t filled_ = 0;
  bool reading_ = true;
  bool open_ = true;
  bool read_failed_ = false;
};

}  // namespace prefacer

#endif  // PREFACER_SOURCE_OPEN_FILE_H_
