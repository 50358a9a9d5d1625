/*
 * Reads and writes one platform file through a single buffer that serves one direction at a time.
 * An open file starts out reading: refills load the buffer, and unread_ counts back from filled_
 * to the next byte. The first non-empty write_text steps the file back over bytes read ahead and
 * turns the buffer to output for good, with room_ counting its free bytes. Output still pending
 * reaches the file through flush, which close runs first.
 */
#include "source/open_file.h"

#include <cstring>
#include <utility>

namespace prefacer {

OpenFile::OpenFile(Platform& platform, FileHandle handle)
    : platform_(&platform), handle_(handle), buffer_(platform.allocate_buffer(kCapacity)) {}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : platform_(other.platform_),
      handle_(other.handle_),
      buffer_(std::move(other.buffer_)),
      unread_(other.unread_),
      filled_(other.filled_),
      room_(other.room_),
      reading_(other.reading_),
      open_(std::exchange(other.open_, false)),
      read_failed_(other.read_failed_) {}

OpenFile::~OpenFile() {
  if (open_) close();
}

std::optional<OpenFile> OpenFile::open_for_reading(Platform& platform, const std::string& path) {
  const std::optional<FileHandle> handle = platform.open_for_reading(path);
  if (!handle) return std::nullopt;
  return OpenFile(platform, *handle);
}

std::optional<OpenFile> OpenFile::open_for_rewriting(Platform& platform, const std::string& path,
                                                     bool* created) {
  const std::optional<FileHandle> handle = platform.open_for_rewriting(path, created);
  if (!handle) return std::nullopt;
  return OpenFile(platform, *handle);
}

int OpenFile::refill_and_take() {
  // Once writing has begun the buffer may hold pending output, which a refill would overwrite.
  if (read_failed_ || !reading_) return -1;
  if (!buffer_) {
    char byte;
    const std::int64_t got = platform_->read(handle_, &byte, 1);
    if (got < 0) read_failed_ = true;
    if (got <= 0) return -1;
    return static_cast<unsigned char>(byte);
  }
  const std::int64_t got = platform_->read(handle_, buffer_.get(), kCapacity);
  if (got < 0 || got > kCapacity) read_failed_ = true;
  if (got <= 0 || got > kCapacity) {
    unread_ = filled_ = 0;
    return -1;
  }
  filled_ = static_cast<std::int32_t>(got);
  // The first byte is returned right here, so it counts as taken: after a read of 3 bytes unread_
  // is 2, and take_byte goes on at index 3 - 2 = 1.
  unread_ = filled_ - 1;
  return static_cast<unsigned char>(buffer_[0]);
}

std::string_view OpenFile::take_block() {
  if (unread_ <= 0) {
    if (refill_and_take() < 0) return {};
    // Puts back the byte refill_and_take counted as taken, so the block starts at index 0.
    ++unread_;
  }
  const std::string_view block(buffer_.get() + (filled_ - unread_), static_cast<std::size_t>(unread_));
  unread_ = 0;
  return block;
}

void OpenFile::give_back_byte() {
  if (buffer_) {
    ++unread_;
    return;
  }
  // Without a buffer the byte goes back to the file itself.
  if (!platform_->set_position(handle_, -1, Origin::kCurrent)) read_failed_ = true;
}

bool OpenFile::at_end() {
  if (take_byte() < 0) return true;
  give_back_byte();
  return false;
}

bool OpenFile::write_all(const char* bytes, std::size_t size) {
  const std::int64_t wrote = platform_->write(handle_, bytes, size);
  // The sign is tested before the cast, which would turn a negative result into a huge count.
  return wrote >= 0 && static_cast<std::uint64_t>(wrote) == size;
}

bool OpenFile::write_text(std::string_view text) {
  if (text.empty()) return true;
  if (reading_) {
    // Step back over what was read ahead, so writing starts at the next byte.
    if (unread_ > 0 && !platform_->set_position(handle_, -unread_, Origin::kCurrent)) return false;
    reading_ = false;
    unread_ = 0;
    room_ = buffer_ ? kCapacity : 0;
  }
  if (!buffer_) return write_all(text.data(), text.size());
  // Strictly less, so room_ never drops to 0: with 100 bytes pending, 3995 more join them, while
  // 3996 send the 100 out first.
  if (text.size() < static_cast<std::size_t>(room_)) {
    std::memcpy(buffer_.get() + (kCapacity - room_), text.data(), text.size());
    room_ -= static_cast<std::int32_t>(text.size());
    return true;
  }
  if (!flush()) return false;
  if (text.size() >= static_cast<std::size_t>(kCapacity)) return write_all(text.data(), text.size());
  std::memcpy(buffer_.get(), text.data(), text.size());
  room_ = kCapacity - static_cast<std::int32_t>(text.size());
  return true;
}

bool OpenFile::flush() {
  if (reading_ || !buffer_) return true;
  const std::size_t pending = static_cast<std::size_t>(kCapacity - room_);
  // Reset before the write, so bytes whose write failed are dropped and a later close does not
  // write them over old bytes that rewrite_source has put back.
  room_ = kCapacity;
  return pending == 0 || write_all(buffer_.get(), pending);
}

bool OpenFile::close() {
  if (!open_) return false;
  const bool flushed = flush();
  // Cleared whatever the flush gave, so the handle is closed once and the destructor does not
  // close it again.
  open_ = false;
  buffer_.reset();
  const bool closed = platform_->close(handle_);
  return flushed && closed;
}

}  // namespace prefacer
