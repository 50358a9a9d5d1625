/* Loaded with LD_PRELOAD: the first open of the file named by
 * PAUSE_OPEN_FILE for writing (O_WRONLY or O_RDWR) first creates the file
 * PAUSE_OPEN_READY, then waits until the file PAUSE_OPEN_GO exists (at most
 * 60 s), then opens as asked. While the tool waits there, between its read
 * and its rewrite, the test changes the file as another program would.
 *
 *   cc -shared -fPIC -o pause_open.so pause_open.c -ldl
 */
/* The classic off_t, where the compiler makes it 64 bits by default (Debian
 * 13's 32-bit ARM), so that open and open64 stay two symbols. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int paused;

static void pause_if_asked(const char *path, int flags) {
  const char *file = getenv("PAUSE_OPEN_FILE");
  const char *ready = getenv("PAUSE_OPEN_READY");
  const char *go = getenv("PAUSE_OPEN_GO");
  if (paused || !file || !ready || !go || strcmp(path, file) != 0) return;
  if ((flags & O_ACCMODE) == O_RDONLY) return;
  paused = 1;
  static int (*real_open)(const char *, int, ...);
  if (!real_open) real_open = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
  const int marker = real_open(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (marker >= 0) close(marker);
  struct stat info;
  const struct timespec step = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 6000 && stat(go, &info) != 0; ++i) nanosleep(&step, NULL);
}

static mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  static int (*real)(const char *, int, ...);
  if (!real) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
  pause_if_asked(path, flags);
  return real(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  static int (*real)(const char *, int, ...);
  if (!real) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open64");
  pause_if_asked(path, flags);
  return real(path, flags, mode);
}
