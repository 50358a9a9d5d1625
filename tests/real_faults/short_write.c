/* Loaded with LD_PRELOAD: on descriptors of the file named by
 * SHORT_WRITE_FILE, the first write moves at most 100 bytes, the second
 * fails with EIO and later ones go through. Each step taken is appended
 * to SHORT_WRITE_LOG as a line ("short", "eio", "through"), so the test
 * can tell that the fault was met. Other descriptors are not touched.
 *
 *   cc -shared -fPIC -o short_write.so short_write.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static ssize_t (*real_write)(int, const void*, size_t);
static int writes_seen;

static int is_target(int fd) {
  const char* path = getenv("SHORT_WRITE_FILE");
  struct stat target, open;
  if (!path || stat(path, &target) != 0 || fstat(fd, &open) != 0) return 0;
  return S_ISREG(open.st_mode) && open.st_dev == target.st_dev && open.st_ino == target.st_ino;
}

static void note(const char* step) {
  const char* log = getenv("SHORT_WRITE_LOG");
  if (!log) return;
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  real_write(fd, step, strlen(step));
  real_write(fd, "\n", 1);
  close(fd);
}

ssize_t write(int fd, const void* bytes, size_t size) {
  if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (!is_target(fd)) return real_write(fd, bytes, size);
  const int saved = errno;
  switch (++writes_seen) {
    case 1:
      note("short");
      errno = saved;
      return real_write(fd, bytes, size < 100 ? size : 100);
    case 2:
      note("eio");
      errno = EIO;
      return -1;
    default:
      note("through");
      errno = saved;
      return real_write(fd, bytes, size);
  }
}
