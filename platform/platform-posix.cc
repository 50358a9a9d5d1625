#include "platform/platform-posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/dialog-posix.h"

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

volatile sig_atomic_t lease_wait_over = 0;
void end_lease_wait(int) { lease_wait_over = 1; }

// Opens `path` with `flags`, waiting as any program's open does (for a
// lease to break), but for `left_ms` at most, which the wait then takes
// from. A timer's SIGALRM, its handler installed without SA_RESTART, ends
// the open with EINTR; it fires again every 20 ms after the first time, so
// that one that came just before the open still ends it.
int open_waiting_at_most(const char* path, int flags, long& left_ms) {
  if (left_ms <= 0) {
    errno = EWOULDBLOCK;
    return -1;
  }
  struct sigaction quick {
  }, old{};
  quick.sa_handler = end_lease_wait;
  sigemptyset(&quick.sa_mask);
  if (sigaction(SIGALRM, &quick, &old) != 0) return -1;
  itimerval timer{}, off{};
  timer.it_value.tv_sec = left_ms / 1000;
  timer.it_value.tv_usec = (left_ms % 1000) * 1000;
  timer.it_interval.tv_usec = 20000;
  lease_wait_over = 0;
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  int fd = -1;
  if (setitimer(ITIMER_REAL, &timer, nullptr) == 0) {
    do fd = ::open(path, flags);
    while (fd < 0 && errno == EINTR && !lease_wait_over);
  }
  const int error = errno;
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  clock_gettime(CLOCK_MONOTONIC, &end);
  left_ms -= (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
  if (lease_wait_over) left_ms = 0;
  errno = error;
  return fd;
}

// A lease (a file server's) makes an open that does not wait fail. The
// file found at `path` is opened again, waiting for the lease to break as
// any program's open does, for `left_ms` at most, but only when it is a
// regular file: through /proc, the very file that was checked, so a FIFO
// or device put there meanwhile is never waited on. -1 when that cannot be
// done.
int open_past_lease(const std::string& path, int flags, long& left_ms) {
#ifdef O_PATH
  const int found = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (found < 0) return -1;
  struct stat info;
  int fd = -1;
  int error = EWOULDBLOCK;
  if (fstat(found, &info) == 0 && S_ISREG(info.st_mode)) {
    const std::string same = "/proc/self/fd/" + std::to_string(found);
    fd = open_waiting_at_most(same.c_str(), (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC, left_ms);
    error = errno;
  }
  ::close(found);
  errno = error;
  return fd;
#else
  static_cast<void>(path);
  static_cast<void>(flags);
  static_cast<void>(left_ms);
  errno = EWOULDBLOCK;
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
// On failure errno is the open's own, or EWOULDBLOCK for a file refused
// after it was opened.
std::optional<FileHandle> open_regular(const std::string& path, int flags, int lock, long& lease_left_ms) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) fd = open_past_lease(path, flags, lease_left_ms);
  if (fd < 0) return std::nullopt;
  struct stat info;
  const bool locked = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && lock_or_lockless(fd, lock);
  const int now = locked ? fcntl(fd, F_GETFL) : -1;
  if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
    ::close(fd);
    errno = EWOULDBLOCK;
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
  return open_regular(path, O_RDONLY, LOCK_SH, lease_wait_left_ms_);
}

// A file removed since it was read is made again, but only where nothing
// is at the path: O_EXCL refuses a dangling link as well as a new file.
std::optional<FileHandle> PosixPlatform::open_for_rewriting(const std::string& path, bool* created) {
  if (created) *created = false;
  std::optional<FileHandle> fd = open_regular(path, O_RDWR, LOCK_EX, lease_wait_left_ms_);
  if (fd || errno != ENOENT) return fd;
  fd = open_regular(path, O_RDWR | O_CREAT | O_EXCL, LOCK_EX, lease_wait_left_ms_);
  if (fd && created) *created = true;
  return fd;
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

std::int64_t PosixPlatform::write_at(FileHandle file, const char* bytes, std::size_t size,
                                     std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::pwrite(fd_of(file), bytes + done, size - done, static_cast<off_t>(offset + done));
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

namespace {

// ftruncate, again when a signal cut it short.
bool cut_to(int fd, off_t size) {
  int result;
  do result = ftruncate(fd, size);
  while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace

bool PosixPlatform::reserve(FileHandle file, std::uint64_t size) {
  struct stat info;
  if (fstat(fd_of(file), &info) != 0) return false;
  if (size == 0) return true;
  // Room kept past the end is no growth as far as a file size limit goes:
  // the limit is checked here, as a write would meet it.
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
    errno = EFBIG;
    return false;
  }
  // Real blocks, not a sparse hole, so that a full disk shows here; past
  // the end without moving it, where the file system can.
#ifdef FALLOC_FL_KEEP_SIZE
  int kept_size;
  do kept_size = fallocate(fd_of(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  while (kept_size != 0 && errno == EINTR);
  if (kept_size == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) {
    // Blocks taken past the end are let go; the length is the same.
    cut_to(fd_of(file), info.st_size);
    return false;
  }
#endif
  if (posix_fallocate(fd_of(file), 0, static_cast<off_t>(size)) == 0) return true;
  // Part of the room may have been taken: give the file its old length back
  // (nothing more to do when this fails too).
  cut_to(fd_of(file), info.st_size);
  return false;
}

bool PosixPlatform::set_end(FileHandle file, std::uint64_t size) {
  return cut_to(fd_of(file), static_cast<off_t>(size));
}

namespace {

sigset_t interrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
  return set;
}

}  // namespace

bool PosixPlatform::hold_interrupts() {
  const sigset_t set = interrupts();
  return sigprocmask(SIG_BLOCK, &set, &held_mask_) == 0;
}

void PosixPlatform::release_interrupts() { sigprocmask(SIG_SETMASK, &held_mask_, nullptr); }

bool PosixPlatform::close(FileHandle file) {
  // Linux releases the descriptor even when close reports EINTR.
  return ::close(fd_of(file)) == 0;
}

void PosixPlatform::notice(std::string_view title, std::string_view text) {
  const std::string lines = posix_lines(text);
  std::string line(title);
  line.append(": ").append(lines).append("\n");
  write_stderr(line);
  if (!desktop_) desktop_ = probe_desktop(probe_wait_ms_);
  if (desktop_->reachable()) show_dialog(*desktop_, title, lines);
}

void PosixPlatform::exit(int status) { std::exit(status); }

}  // namespace prefacer
