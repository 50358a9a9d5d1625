// The platform on POSIX systems: descriptors for files, a line on standard
// error (and a dialog when a desktop is there) for notices.
#ifndef PREFACER_PLATFORM_PLATFORM_POSIX_H_
#define PREFACER_PLATFORM_PLATFORM_POSIX_H_

#include <signal.h>

#include <optional>

#include "platform/dialog-posix.h"
#include "platform/platform.h"

namespace prefacer {

class PosixPlatform : public Platform {
 public:
  // `probe_wait_ms`: how long the first notice waits for the displays to
  // answer (see probe_desktop).
  PosixPlatform(int argc, char** argv, long long probe_wait_ms = kProbeWaitMs)
      : argc_(argc), argv_(argv), probe_wait_ms_(probe_wait_ms) {}

  void start_up() override;
  // A double quote, argv[0] without its own double quotes, a double quote,
  // then " " and each argument as it stands.
  std::string raw_command_line() override;
  // Regular files only, never waiting for a lock: a shared lock for
  // reading, an exclusive one for rewriting; a lock held elsewhere fails the
  // open, a file system without locks does not. A regular file's lease is
  // waited out, for kLeaseWaitMs at most in all the run's opens together.
  // The rewrite opens the file without O_CREAT, and only when that finds
  // nothing there, creates it with O_CREAT | O_EXCL.
  std::optional<FileHandle> open_for_reading(const std::string& path) override;
  std::optional<FileHandle> open_for_rewriting(const std::string& path, bool* created) override;
  std::optional<std::uint64_t> size(FileHandle file) override;
  // Device, inode, size and change time.
  std::optional<FileState> file_state(FileHandle file) override;
  std::int64_t read(FileHandle file, char* buffer, std::size_t size) override;
  std::int64_t write(FileHandle file, const char* bytes, std::size_t size) override;
  std::int64_t write_at(FileHandle file, const char* bytes, std::size_t size, std::uint64_t offset) override;
  bool set_position(FileHandle file, std::int64_t offset, Origin origin) override;
  // fallocate with FALLOC_FL_KEEP_SIZE, the length unchanged; where the
  // file system cannot, posix_fallocate, which may lengthen the file.
  bool reserve(FileHandle file, std::uint64_t size) override;
  bool set_end(FileHandle file, std::uint64_t size) override;
  // Blocks SIGTERM, SIGINT, SIGHUP and SIGQUIT; the release sets the mask
  // back, and one that came meanwhile takes its default action then.
  bool hold_interrupts() override;
  void release_interrupts() override;
  bool close(FileHandle file) override;
  // "title: text" on standard error, each CR LF of the text as LF; when
  // DISPLAY or WAYLAND_DISPLAY names a display that answers, also the error
  // dialog of zenity, kdialog or xmessage on PATH, each tried in turn until
  // one shows it. The displays are probed at the first notice only.
  void notice(std::string_view title, std::string_view text) override;
  void exit(int status) override;

  // The longest time a run waits for leases to break, all opens together.
  static constexpr long kLeaseWaitMs = 5000;

 private:
  int argc_;
  char** argv_;
  long long probe_wait_ms_;
  std::optional<Desktop> desktop_;
  long lease_wait_left_ms_ = kLeaseWaitMs;
  sigset_t held_mask_;
};

}  // namespace prefacer

#endif  // PREFACER_PLATFORM_PLATFORM_POSIX_H_
