/* Loaded with LD_PRELOAD into the tool: fails chosen calls on one file.
 *
 *   cc -shared -fPIC -o fault_interposer.so fault_interposer.c -ldl
 *
 * Only calls on the file named by FAULT_FILE are counted or failed: a path
 * call (open, stat) whose path is that file, and a descriptor call whose
 * descriptor is open on it (same device and inode, so an O_PATH handle or
 * a reopen through /proc/self/fd counts too). Standard error and the other
 * descriptors are left alone. The calls fall into kinds, each counted on
 * its own from 1:
 *
 *   open       open open64 openat openat64 __open_2 __open64_2
 *   read       read pread pread64
 *   write      write pwrite pwrite64
 *   lseek      lseek lseek64
 *   fstat      fstat fstat64 __fxstat __fxstat64 fstatat fstatat64 statx
 *              stat stat64 lstat lstat64
 *   fallocate  posix_fallocate posix_fallocate64 fallocate fallocate64
 *   ftruncate  ftruncate ftruncate64
 *   flock      flock
 *   fcntl      fcntl fcntl64
 *   close      close
 *
 * FAULT_PLAN lists the faults, KIND:N:WHAT separated by commas: the Nth
 * call of KIND fails with the errno named WHAT (EIO, ENOSPC, ...) without
 * doing anything, or, for WHAT short:B, moves at most B bytes (less than
 * asked for; read and write only). For WHAT partial:E a fallocate first
 * takes part of the room, the file growing half way to the size asked
 * for, as a disk that fills up meanwhile leaves it, then fails with E. For
 * WHAT signal:S (TERM, INT, HUP or QUIT) the process sends itself SIGS
 * just before the call, which then goes ahead as asked: an interrupt that
 * arrives at that very point of the run. For WHAT pause the run stops just
 * before the call: the interposer writes its process id into the file
 * FAULT_PAUSE_READY, waits
 * until the file FAULT_PAUSE_GO exists (60 s at most), then makes the call
 * as asked, so that a test can change the file, or send a signal, at that
 * point. A failed close still releases the descriptor, as Linux does.
 * posix_fallocate returns the number.
 *
 * FAULT_LOG, when set, is a file the interposer appends lines to: with
 * FAULT_COUNT=1 one line for every call on the file, "KIND SYMBOL DETAIL"
 * (DETAIL: the open flags, the fcntl command, the flock operation, the
 * lseek origin or the size asked for), and for every fault met a line
 * "fault KIND N WHAT".
 */
/* Debian 13's 32-bit ARM compiler makes off_t and time_t 64 bits wide by
 * default, which would make open and open64 one symbol: the interposer keeps
 * the classic sizes and takes the time64 entry points too (below). */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum Kind {
  kOpen,
  kRead,
  kWrite,
  kLseek,
  kFstat,
  kFallocate,
  kFtruncate,
  kFlock,
  kFcntl,
  kClose,
  kKinds
};
static const char* const kind_names[kKinds] = {"open", "read", "write", "lseek", "fstat",
                                               "fallocate", "ftruncate", "flock", "fcntl", "close"};

static const struct {
  const char* name;
  int value;
} errno_names[] = {
    {"EIO", EIO},
    {"ENOSPC", ENOSPC},
    {"EDQUOT", EDQUOT},
    {"EFBIG", EFBIG},
    {"EINTR", EINTR},
    {"EACCES", EACCES},
    {"EPERM", EPERM},
    {"EMFILE", EMFILE},
    {"ENFILE", ENFILE},
    {"ENOMEM", ENOMEM},
    {"EAGAIN", EAGAIN},
    {"EWOULDBLOCK", EWOULDBLOCK},
    {"EROFS", EROFS},
    {"ETXTBSY", ETXTBSY},
    {"EINVAL", EINVAL},
    {"EOVERFLOW", EOVERFLOW},
    {"ENOLCK", ENOLCK},
    {"EOPNOTSUPP", EOPNOTSUPP},
    {"ENOSYS", ENOSYS},
    {"EBADF", EBADF},
};

#define MAX_FAULTS 16
static struct Fault {
  int kind;
  long call;
  int error;  /* 0 for a short transfer */
  long bytes; /* the most a short transfer moves */
  int partial;
  int signal; /* sent just before the call, which then goes ahead */
  int pause;  /* the run waits for FAULT_PAUSE_GO before the call */
  char what[24];
} faults[MAX_FAULTS];
static int fault_count;
static long calls[kKinds];
static int log_fd = -1;
static int counting;
static int ready;
static struct stat target;
static int have_target;
static const char* target_path;

/* The C library's own functions, found once. */
#define REAL(name) static __typeof__(name)* real_##name
REAL(open);
REAL(open64);
REAL(openat);
REAL(openat64);
REAL(read);
REAL(write);
REAL(pread);
REAL(pread64);
REAL(pwrite);
REAL(pwrite64);
REAL(lseek);
REAL(lseek64);
REAL(fstat);
REAL(fstatat);
REAL(stat);
REAL(posix_fallocate);
REAL(posix_fallocate64);
REAL(fallocate);
REAL(fallocate64);
REAL(ftruncate);
REAL(ftruncate64);
REAL(flock);
REAL(fcntl);
REAL(close);
static int (*real___open_2)(const char*, int);
static int (*real___open64_2)(const char*, int);
static int (*real_fcntl64)(int, int, ...);
static int (*real_fstat64)(int, struct stat64*);
static int (*real___fxstat)(int, int, struct stat*);
static int (*real___fxstat64)(int, int, struct stat64*);
static int (*real_fstatat64)(int, const char*, struct stat64*, int);
static int (*real_statx)(int, const char*, int, unsigned, void*);
static int (*real_stat64)(const char*, struct stat64*);
static int (*real_lstat)(const char*, struct stat*);
static int (*real_lstat64)(const char*, struct stat64*);
#if __TIMESIZE == 32
/* A 32-bit tool built with 64-bit time_t calls these; the stat buffer is
 * passed on untouched. */
static int (*real___fstat64_time64)(int, void*);
static int (*real___fstatat64_time64)(int, const char*, void*, int);
static int (*real___stat64_time64)(const char*, void*);
static int (*real___lstat64_time64)(const char*, void*);
static int (*real___fcntl_time64)(int, int, ...);
#endif

static void parse_plan(const char* plan) {
  while (plan && *plan && fault_count < MAX_FAULTS) {
    const char* end = strchr(plan, ',');
    size_t length = end ? (size_t)(end - plan) : strlen(plan);
    char item[64];
    if (length < sizeof item) {
      memcpy(item, plan, length);
      item[length] = 0;
      char* first = strchr(item, ':');
      char* second = first ? strchr(first + 1, ':') : NULL;
      if (second) {
        *first = *second = 0;
        struct Fault f = {-1, atol(first + 1), 0, 0, 0, 0, 0, ""};
        for (int k = 0; k < kKinds; ++k)
          if (strcmp(item, kind_names[k]) == 0) f.kind = k;
        const char* what = second + 1;
        snprintf(f.what, sizeof f.what, "%s", what);
        static const struct {
          const char* name;
          int value;
        } signals[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}};
        if (strncmp(what, "short:", 6) == 0) {
          f.bytes = atol(what + 6);
        } else if (strcmp(what, "pause") == 0) {
          f.pause = 1;
        } else if (strncmp(what, "signal:", 7) == 0) {
          for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
            if (strcmp(what + 7, signals[i].name) == 0) f.signal = signals[i].value;
          if (f.signal == 0) f.kind = -1;
        } else {
          if (strncmp(what, "partial:", 8) == 0) {
            f.partial = 1;
            what += 8;
          }
          for (size_t e = 0; e < sizeof errno_names / sizeof errno_names[0]; ++e)
            if (strcmp(what, errno_names[e].name) == 0) f.error = errno_names[e].value;
          if (f.error == 0) f.kind = -1;
        }
        if (f.kind >= 0 && f.call > 0) faults[fault_count++] = f;
      }
    }
    plan = end ? end + 1 : NULL;
  }
}

static void set_up(void) {
  if (ready) return;
  ready = 1;
#define FIND(name) real_##name = dlsym(RTLD_NEXT, #name)
  FIND(open);
  FIND(open64);
  FIND(openat);
  FIND(openat64);
  FIND(__open_2);
  FIND(__open64_2);
  FIND(read);
  FIND(write);
  FIND(pread);
  FIND(pread64);
  FIND(pwrite);
  FIND(pwrite64);
  FIND(lseek);
  FIND(lseek64);
  FIND(fstat);
  FIND(fstat64);
  FIND(__fxstat);
  FIND(__fxstat64);
  FIND(fstatat);
  FIND(fstatat64);
  FIND(statx);
  FIND(stat);
  FIND(stat64);
  FIND(lstat);
  FIND(lstat64);
  FIND(posix_fallocate);
  FIND(posix_fallocate64);
  FIND(fallocate);
  FIND(fallocate64);
  FIND(ftruncate);
  FIND(ftruncate64);
  FIND(flock);
  FIND(fcntl);
  FIND(fcntl64);
  FIND(close);
#if __TIMESIZE == 32
  FIND(__fstat64_time64);
  FIND(__fstatat64_time64);
  FIND(__stat64_time64);
  FIND(__lstat64_time64);
  FIND(__fcntl_time64);
#endif
  target_path = getenv("FAULT_FILE");
  have_target = target_path && real_fstatat(AT_FDCWD, target_path, &target, 0) == 0;
  counting = getenv("FAULT_COUNT") && strcmp(getenv("FAULT_COUNT"), "1") == 0;
  parse_plan(getenv("FAULT_PLAN"));
  const char* log = getenv("FAULT_LOG");
  if (log) {
    const int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    /* Out of the way of the low numbers the tool gets. */
    log_fd = fd >= 0 ? real_fcntl(fd, F_DUPFD_CLOEXEC, 200) : -1;
    if (fd >= 0) real_close(fd);
  }
}

__attribute__((constructor)) static void start(void) { set_up(); }

static int same_file(const struct stat* info) {
  return have_target && info->st_dev == target.st_dev && info->st_ino == target.st_ino;
}

static int on_target_fd(int fd) {
  struct stat info;
  set_up();
  return fd >= 0 && have_target && real_fstat(fd, &info) == 0 && same_file(&info);
}

static int on_target_path(int dir, const char* path, int follow) {
  struct stat info;
  set_up();
  if (!have_target || !path) return 0;
  if (strcmp(path, target_path) == 0) return 1;
  if (*path == 0) return on_target_fd(dir);
  const int got = real_fstatat(dir, path, &info, follow ? 0 : AT_SYMLINK_NOFOLLOW);
  return got == 0 && same_file(&info);
}

static void log_line(const char* line) {
  if (log_fd < 0) return;
  const int saved = errno;
  real_write(log_fd, line, strlen(line));
  errno = saved;
}

/* Says it has stopped (FAULT_PAUSE_READY), then waits for FAULT_PAUSE_GO. */
static void pause_here(void) {
  const char* ready_path = getenv("FAULT_PAUSE_READY");
  const char* go = getenv("FAULT_PAUSE_GO");
  if (!ready_path || !go) return;
  const int saved = errno;
  const int marker = real_open(ready_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (marker >= 0) {
    char pid[24];
    const int length = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
    if (real_write(marker, pid, (size_t)length) != length) pid[0] = 0;
    real_close(marker);
  }
  struct stat info;
  const struct timespec step = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 6000 && real_fstatat(AT_FDCWD, go, &info, 0) != 0; ++i) nanosleep(&step, NULL);
  errno = saved;
}

/* Counts a call on the file; the fault planned for it, or NULL. */
static const struct Fault* meet(int kind, const char* symbol, long long detail) {
  char line[128];
  const long n = ++calls[kind];
  if (counting) {
    snprintf(line, sizeof line, "%s %s %lld\n", kind_names[kind], symbol, detail);
    log_line(line);
  }
  for (int i = 0; i < fault_count; ++i) {
    if (faults[i].kind == kind && faults[i].call == n) {
      snprintf(line, sizeof line, "fault %s %ld %s\n", kind_names[kind], n, faults[i].what);
      log_line(line);
      if (faults[i].pause) {
        pause_here();
        return NULL;
      }
      if (faults[i].signal) {
        const int saved = errno;
        kill(getpid(), faults[i].signal);
        errno = saved;
        return NULL;
      }
      return &faults[i];
    }
  }
  return NULL;
}

/* A short transfer moves fewer bytes than asked for, but at least one. */
static size_t shortened(const struct Fault* f, size_t size) {
  if (size <= 1) return size;
  size_t most = f->bytes > 0 ? (size_t)f->bytes : 1;
  return most < size ? most : size / 2;
}

#define FAIL_WITH(f, value) \
  do {                      \
    errno = (f)->error;     \
    return (value);         \
  } while (0)

static int mode_of(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(args, int) : 0;
}

static int open_at(const char* symbol, int dir, const char* path, int flags, int mode, int wide) {
  set_up();
  if (on_target_path(dir, path, !(flags & O_NOFOLLOW))) {
    const struct Fault* f = meet(kOpen, symbol, flags);
    if (f && f->error) FAIL_WITH(f, -1);
  }
  if (dir == AT_FDCWD && !wide) return real_open(path, flags, mode);
  return wide ? real_openat64(dir, path, flags, mode) : real_openat(dir, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = mode_of(flags, args);
  va_end(args);
  return open_at("open", AT_FDCWD, path, flags, mode, 0);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = mode_of(flags, args);
  va_end(args);
  return open_at("open64", AT_FDCWD, path, flags, mode, 1);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = mode_of(flags, args);
  va_end(args);
  return open_at("openat", dir, path, flags, mode, 0);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = mode_of(flags, args);
  va_end(args);
  return open_at("openat64", dir, path, flags, mode, 1);
}

int __open_2(const char* path, int flags) { return open_at("__open_2", AT_FDCWD, path, flags, 0, 0); }
int __open64_2(const char* path, int flags) { return open_at("__open64_2", AT_FDCWD, path, flags, 0, 1); }

ssize_t read(int fd, void* buffer, size_t size) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kRead, "read", (long long)size);
    if (f && f->error) FAIL_WITH(f, -1);
    if (f) return real_read(fd, buffer, shortened(f, size));
  }
  return real_read(fd, buffer, size);
}

ssize_t write(int fd, const void* bytes, size_t size) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kWrite, "write", (long long)size);
    if (f && f->error) FAIL_WITH(f, -1);
    if (f) return real_write(fd, bytes, shortened(f, size));
  }
  return real_write(fd, bytes, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kRead, "pread", (long long)size);
    if (f && f->error) FAIL_WITH(f, -1);
    if (f) return real_pread(fd, buffer, shortened(f, size), offset);
  }
  return real_pread(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kRead, "pread64", (long long)size);
    if (f && f->error) FAIL_WITH(f, -1);
    if (f) return real_pread64(fd, buffer, shortened(f, size), offset);
  }
  return real_pread64(fd, buffer, size, offset);
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kWrite, "pwrite", (long long)size);
    if (f && f->error) FAIL_WITH(f, -1);
    if (f) return real_pwrite(fd, bytes, shortened(f, size), offset);
  }
  return real_pwrite(fd, bytes, size, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t size, off64_t offset) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kWrite, "pwrite64", (long long)size);
    if (f && f->error) FAIL_WITH(f, -1);
    if (f) return real_pwrite64(fd, bytes, shortened(f, size), offset);
  }
  return real_pwrite64(fd, bytes, size, offset);
}

off_t lseek(int fd, off_t offset, int origin) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kLseek, "lseek", origin);
    if (f && f->error) FAIL_WITH(f, -1);
  }
  return real_lseek(fd, offset, origin);
}

off64_t lseek64(int fd, off64_t offset, int origin) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kLseek, "lseek64", origin);
    if (f && f->error) FAIL_WITH(f, -1);
  }
  return real_lseek64(fd, offset, origin);
}

/* The stat family: a fault leaves the result untouched. */
#define STAT_FAULT(test, symbol)                       \
  do {                                                 \
    if (test) {                                        \
      const struct Fault* f = meet(kFstat, symbol, 0); \
      if (f && f->error) FAIL_WITH(f, -1);             \
    }                                                  \
  } while (0)

int fstat(int fd, struct stat* info) {
  STAT_FAULT(on_target_fd(fd), "fstat");
  return real_fstat(fd, info);
}

int fstat64(int fd, struct stat64* info) {
  STAT_FAULT(on_target_fd(fd), "fstat64");
  return real_fstat64(fd, info);
}

int __fxstat(int version, int fd, struct stat* info) {
  STAT_FAULT(on_target_fd(fd), "__fxstat");
  return real___fxstat(version, fd, info);
}

int __fxstat64(int version, int fd, struct stat64* info) {
  STAT_FAULT(on_target_fd(fd), "__fxstat64");
  return real___fxstat64(version, fd, info);
}

int fstatat(int dir, const char* path, struct stat* info, int flags) {
  STAT_FAULT(on_target_path(dir, path, !(flags & AT_SYMLINK_NOFOLLOW)), "fstatat");
  return real_fstatat(dir, path, info, flags);
}

int fstatat64(int dir, const char* path, struct stat64* info, int flags) {
  STAT_FAULT(on_target_path(dir, path, !(flags & AT_SYMLINK_NOFOLLOW)), "fstatat64");
  return real_fstatat64(dir, path, info, flags);
}

int statx(int dir, const char* path, int flags, unsigned mask, struct statx* info) {
  STAT_FAULT(on_target_path(dir, path, !(flags & AT_SYMLINK_NOFOLLOW)), "statx");
  return real_statx(dir, path, flags, mask, info);
}

int stat(const char* path, struct stat* info) {
  STAT_FAULT(on_target_path(AT_FDCWD, path, 1), "stat");
  return real_stat(path, info);
}

int stat64(const char* path, struct stat64* info) {
  STAT_FAULT(on_target_path(AT_FDCWD, path, 1), "stat64");
  return real_stat64(path, info);
}

int lstat(const char* path, struct stat* info) {
  STAT_FAULT(on_target_path(AT_FDCWD, path, 0), "lstat");
  return real_lstat(path, info);
}

int lstat64(const char* path, struct stat64* info) {
  STAT_FAULT(on_target_path(AT_FDCWD, path, 0), "lstat64");
  return real_lstat64(path, info);
}

#if __TIMESIZE == 32
int __fstat64_time64(int fd, void* info) {
  STAT_FAULT(on_target_fd(fd), "__fstat64_time64");
  return real___fstat64_time64(fd, info);
}

int __fstatat64_time64(int dir, const char* path, void* info, int flags) {
  STAT_FAULT(on_target_path(dir, path, !(flags & AT_SYMLINK_NOFOLLOW)), "__fstatat64_time64");
  return real___fstatat64_time64(dir, path, info, flags);
}

int __stat64_time64(const char* path, void* info) {
  STAT_FAULT(on_target_path(AT_FDCWD, path, 1), "__stat64_time64");
  return real___stat64_time64(path, info);
}

int __lstat64_time64(const char* path, void* info) {
  STAT_FAULT(on_target_path(AT_FDCWD, path, 0), "__lstat64_time64");
  return real___lstat64_time64(path, info);
}
#endif

/* Half the growth a fallocate asks for, really allocated. */
static void take_part(int fd, long long offset, long long length, const struct Fault* f) {
  struct stat info;
  if (!f->partial || real_fstat(fd, &info) != 0 || offset + length <= info.st_size) return;
  const int saved = errno;
  real_posix_fallocate(fd, info.st_size, (offset + length - info.st_size) / 2 + 1);
  errno = saved;
}

int posix_fallocate(int fd, off_t offset, off_t length) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kFallocate, "posix_fallocate", (long long)length);
    if (f) take_part(fd, offset, length, f);
    if (f && f->error) return f->error;
  }
  return real_posix_fallocate(fd, offset, length);
}

int posix_fallocate64(int fd, off64_t offset, off64_t length) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kFallocate, "posix_fallocate64", (long long)length);
    if (f) take_part(fd, offset, length, f);
    if (f && f->error) return f->error;
  }
  return real_posix_fallocate64(fd, offset, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kFallocate, "fallocate", (long long)length);
    if (f) take_part(fd, offset, length, f);
    if (f && f->error) FAIL_WITH(f, -1);
  }
  return real_fallocate(fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kFallocate, "fallocate64", (long long)length);
    if (f) take_part(fd, offset, length, f);
    if (f && f->error) FAIL_WITH(f, -1);
  }
  return real_fallocate64(fd, mode, offset, length);
}

int ftruncate(int fd, off_t length) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kFtruncate, "ftruncate", (long long)length);
    if (f && f->error) FAIL_WITH(f, -1);
  }
  return real_ftruncate(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kFtruncate, "ftruncate64", (long long)length);
    if (f && f->error) FAIL_WITH(f, -1);
  }
  return real_ftruncate64(fd, length);
}

int flock(int fd, int operation) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kFlock, "flock", operation);
    if (f && f->error) FAIL_WITH(f, -1);
  }
  return real_flock(fd, operation);
}

/* Every fcntl command takes an int, a pointer or nothing: passed on as a
 * pointer-sized word, as the C library itself does. */
static int fcntl_on(const char* symbol, int fd, int command, void* argument) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kFcntl, symbol, command);
    if (f && f->error) FAIL_WITH(f, -1);
  }
  return real_fcntl(fd, command, argument);
}

int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return fcntl_on("fcntl", fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return fcntl_on("fcntl64", fd, command, argument);
}

#if __TIMESIZE == 32
int __fcntl_time64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kFcntl, "__fcntl_time64", command);
    if (f && f->error) FAIL_WITH(f, -1);
  }
  return real___fcntl_time64(fd, command, argument);
}
#endif

int close(int fd) {
  if (on_target_fd(fd)) {
    const struct Fault* f = meet(kClose, "close", fd);
    if (f && f->error) {
      real_close(fd);
      FAIL_WITH(f, -1);
    }
  }
  return real_close(fd);
}
