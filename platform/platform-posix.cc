#include "platform/platform-posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/desktop-posix.h"

namespace prefacer {

namespace {

int fd_of(FileHandle file) { return static_cast<int>(file); }

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(2, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// A lease (a file server's) makes an open that does not wait fail. The
// file found at `path` is opened again, waiting for the lease to break as
// any program's open does, but only when it is a regular file: through
// /proc, the very file that was checked, so a FIFO or device put there
// meanwhile is never waited on. -1 when that cannot be done.
int open_past_lease(const std::string& path, int flags) {
#ifdef O_PATH
  const int found = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (found < 0) return -1;
  struct stat info;
  int fd = -1;
  if (fstat(found, &info) == 0 && S_ISREG(info.st_mode)) {
    const std::string same = "/proc/self/fd/" + std::to_string(found);
    do fd = ::open(same.c_str(), (flags & ~O_CREAT) | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
  }
  ::close(found);
  return fd;
#else
  static_cast<void>(path);
  static_cast<void>(flags);
  return -1;
#endif
}

// The lock at once; a file system that keeps no locks (NFS mounted
// without them, some FUSE ones) counts as no lock held elsewhere.
bool lock_or_lockless(int fd, int lock) {
  if (flock(fd, lock | LOCK_NB) == 0) return true;
  return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
}

// Opens `path` without waiting (a FIFO with no writer, a device), then
// keeps it only when it is a regular file that takes the lock at once.
std::optional<FileHandle> open_regular(const std::string& path, int flags, int lock) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) fd = open_past_lease(path, flags);
  if (fd < 0) return std::nullopt;
  struct stat info;
  const bool locked = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && lock_or_lockless(fd, lock);
  const int now = locked ? fcntl(fd, F_GETFL) : -1;
  if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

}  // namespace

void PosixPlatform::start_up() {
  // Past a file size limit, a write must fail rather than end the process;
  // a standard error whose reader is gone must not end it either.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // An ignored SIGCHLD survives exec and would make waitpid fail.
  signal(SIGCHLD, SIG_DFL);
}

std::string PosixPlatform::raw_command_line() {
  // The program's own path goes in quotes, so a quote inside it is left out.
  std::string line = "\"";
  if (argc_ > 0 && argv_[0]) {
    for (const char* c = argv_[0]; *c; ++c) {
      if (*c != '"') line += *c;
    }
  }
  line += '"';
  for (int i = 1; i < argc_; ++i) {
    line += ' ';
    line += argv_[i];
  }
  return line;
}

// Readers share the file; a rewrite has it alone. Neither waits for a lock.
std::optional<FileHandle> PosixPlatform::open_for_reading(const std::string& path) {
  return open_regular(path, O_RDONLY, LOCK_SH);
}

std::optional<FileHandle> PosixPlatform::open_for_rewriting(const std::string& path) {
  return open_regular(path, O_RDWR | O_CREAT, LOCK_EX);
}

std::optional<std::uint64_t> PosixPlatform::size(FileHandle file) {
  struct stat info;
  if (fstat(fd_of(file), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<FileState> PosixPlatform::file_state(FileHandle file) {
  struct stat info;
  if (fstat(fd_of(file), &info) != 0) return std::nullopt;
  FileState state;
  state.volume = static_cast<std::uint64_t>(info.st_dev);
  state.index = static_cast<std::uint64_t>(info.st_ino);
  state.size = static_cast<std::uint64_t>(info.st_size);
  state.changed_seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  state.changed_fraction = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  return state;
}

std::int64_t PosixPlatform::read(FileHandle file, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t got = ::read(fd_of(file), buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::int64_t PosixPlatform::write(FileHandle file, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd_of(file), bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return done > 0 ? static_cast<std::int64_t>(done) : -1;
    done += static_cast<std::size_t>(wrote);
  }
  return static_cast<std::int64_t>(done);
}

bool PosixPlatform::set_position(FileHandle file, std::int64_t offset, Origin origin) {
  return lseek(fd_of(file), static_cast<off_t>(offset),
               origin == Origin::kStart ? SEEK_SET : SEEK_CUR) >= 0;
}

bool PosixPlatform::reserve(FileHandle file, std::uint64_t size) {
  struct stat info;
  if (fstat(fd_of(file), &info) != 0) return false;
  if (size == 0) return true;
  // Real blocks, not a sparse hole, so that a full disk shows here.
  if (posix_fallocate(fd_of(file), 0, static_cast<off_t>(size)) == 0) return true;
  // Part of the room may have been taken: give the file its old length back.
  const int kept = ftruncate(fd_of(file), info.st_size);
  static_cast<void>(kept);  // nothing more to do when this fails too
  return false;
}

bool PosixPlatform::set_end(FileHandle file, std::uint64_t size) {
  int result;
  do result = ftruncate(fd_of(file), static_cast<off_t>(size));
  while (result != 0 && errno == EINTR);
  return result == 0;
}

bool PosixPlatform::close(FileHandle file) {
  // Linux releases the descriptor even when close reports EINTR.
  return ::close(fd_of(file)) == 0;
}

void PosixPlatform::notice(std::string_view title, std::string_view text) {
  const std::string lines = posix_lines(text);
  std::string line(title);
  line.append(": ").append(lines).append("\n");
  write_stderr(line);
  if (!desktop_) desktop_ = probe_desktop();
  if (desktop_->reachable()) show_dialog(*desktop_, title, lines);
}

void PosixPlatform::exit(int status) { std::exit(status); }

}  // namespace prefacer
