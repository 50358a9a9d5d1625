// The tool's whole surface on the outside world: the command line, files,
// notices and the exit. The run and the file code reach the system only
// through this interface, so a test can hand them a fake that fails any call.
#ifndef PREFACER_PLATFORM_PLATFORM_H_
#define PREFACER_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace prefacer {

// An open file as the platform knows it: a descriptor or a HANDLE.
using FileHandle = std::intptr_t;

// What tells one state of a file from another: which file it is and how
// long, and when it last changed. POSIX: device, inode, size and change
// time; Windows: volume serial, file index, size and last write time.
struct FileState {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t changed_seconds = 0;
  std::int64_t changed_fraction = 0;  // nanoseconds, or 100 ns units on Windows

  bool operator==(const FileState& other) const {
    return volume == other.volume && index == other.index && size == other.size &&
           changed_seconds == other.changed_seconds && changed_fraction == other.changed_fraction;
  }
  bool operator!=(const FileState& other) const { return !(*this == other); }
};

enum class Origin {
  kStart,
  kCurrent
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Once, before anything else; what the system needs at start-up.
  virtual void start_up() = 0;

  // The process's whole command line as one 8-bit string, program first.
  virtual std::string raw_command_line() = 0;

  // An existing file, read only; none when missing, refused or a directory.
  virtual std::optional<FileHandle> open_for_reading(const std::string& path) = 0;

  // Read and write, not truncated, at the first byte. Created only when
  // nothing is at the path (not even a dangling link); `*created` (when not
  // null) tells whether this open made the file.
  virtual std::optional<FileHandle> open_for_rewriting(const std::string& path, bool* created) = 0;

  // The file's length in bytes, or none when it cannot be told.
  virtual std::optional<std::uint64_t> size(FileHandle file) = 0;

  // The open file's identity and state, or none when it cannot be told.
  virtual std::optional<FileState> file_state(FileHandle file) = 0;

  // Up to `size` bytes into `buffer`: the count, 0 at the end, -1 on error.
  virtual std::int64_t read(FileHandle file, char* buffer, std::size_t size) = 0;

  // All of `size` bytes: the count written; fewer, or -1, means failure.
  virtual std::int64_t write(FileHandle file, const char* bytes, std::size_t size) = 0;

  // As write, at byte `offset` of the file, whatever the file position.
  virtual std::int64_t write_at(FileHandle file, const char* bytes, std::size_t size,
                                std::uint64_t offset) = 0;

  // Moves the file position; false when it could not.
  virtual bool set_position(FileHandle file, std::int64_t offset, Origin origin) = 0;

  // Allocates room for `size` bytes from the first. Where the system can
  // reserve past the end, the length stays as it is; elsewhere the file may
  // grow to `size`. On failure the file keeps the length it had.
  virtual bool reserve(FileHandle file, std::uint64_t size) = 0;

  // Cuts or extends the file to `size` bytes.
  virtual bool set_end(FileHandle file, std::uint64_t size) = 0;

  // Holds back what asks the process to end (POSIX: SIGTERM, SIGINT, SIGHUP
  // and SIGQUIT) until release_interrupts; false when it cannot.
  virtual bool hold_interrupts() = 0;

  // Lets them through again: one that came meanwhile takes its action now.
  virtual void release_interrupts() = 0;

  // Closes the file; the handle is gone either way.
  virtual bool close(FileHandle file) = 0;

  // A file buffer of `size` bytes, or null when memory is refused.
  virtual std::unique_ptr<char[]> allocate_buffer(std::size_t size);

  // A modal notice with one acknowledgement; returns once it is dismissed.
  virtual void notice(std::string_view title, std::string_view text) = 0;

  // Ends the process with `status`. Only a fake returns from it.
  virtual void exit(int status) = 0;
};

}  // namespace prefacer

#endif  // PREFACER_PLATFORM_PLATFORM_H_
