// One open file with its buffer of kCapacity bytes: bytes and blocks handed
// out as they are read, and the buffered writer that rewrites the file. The
// lines are split in source/line_reader. A file whose buffer was refused
// works byte by byte straight on the file.
#ifndef PREFACER_SOURCE_OPEN_FILE_H_
#define PREFACER_SOURCE_OPEN_FILE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace prefacer {

class OpenFile {
 public:
  static constexpr std::int32_t kCapacity = 4096;

  // None when the platform refuses the open; a refused buffer is no failure.
  static std::optional<OpenFile> open_for_reading(Platform& platform, const std::string& path);
  static std::optional<OpenFile> open_for_rewriting(Platform& platform, const std::string& path,
                                                    bool* created = nullptr);

  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&&) = delete;
  OpenFile(const OpenFile&) = delete;
  ~OpenFile();  // closes a file that is still open, ignoring the result

  // The next byte (0-255), or -1 at the end of the file or after a failed read.
  int take_byte() {
    if (unread_ > 0) return static_cast<unsigned char>(buffer_[filled_ - unread_--]);
    return refill_and_take();
  }
  // Every byte not yet handed out, at once, from a refill where none is
  // left; empty at the end of the file or after a failed read. Only with a
  // buffer; the bytes stay valid until the next byte or block is taken.
  std::string_view take_block();
  // The byte last taken becomes the next byte again.
  void give_back_byte();
  // True when no byte is left; looks one byte ahead.
  bool at_end();
  // The file's size as the platform gives it now.
  std::optional<std::uint64_t> size() const { return platform_->size(handle_); }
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
  // Reading: bytes of the buffer not yet handed out, and bytes that the
  // last refill placed in it.
  std::int32_t unread_ = 0;
  std::int32_t filled_ = 0;
  // Writing: bytes of the buffer still free.
  std::int32_t room_ = 0;
  bool reading_ = true;
  bool open_ = true;
  bool read_failed_ = false;
};

}  // namespace prefacer

#endif  // PREFACER_SOURCE_OPEN_FILE_H_
