/* Loaded with LD_PRELOAD into the tool: a writer that keeps the file growing
 * in step with the tool's reading, the same way on every run.
 *
 *   cc -shared -fPIC -o grow_on_read.so grow_on_read.c -ldl
 *
 * GROW_FILE names the file. Each time the reads on a descriptor open on it
 * (same device and inode) pass another GROW_EVERY bytes, the file is made
 * GROW_STEP bytes longer (NUL bytes, sparse), until it reaches GROW_UPTO
 * bytes. Every other descriptor is left alone.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static ssize_t (*real_read)(int, void*, size_t);
static int ready, active;
static dev_t file_dev;
static ino_t file_ino;
static unsigned long long every, step, upto, read_so_far, next_mark;

static unsigned long long number(const char* name) {
  const char* text = getenv(name);
  return text ? strtoull(text, NULL, 10) : 0;
}

static void set_up(void) {
  struct stat st;
  const char* path = getenv("GROW_FILE");
  ready = 1;
  real_read = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  every = number("GROW_EVERY");
  step = number("GROW_STEP");
  upto = number("GROW_UPTO");
  if (!path || every == 0 || step == 0 || stat(path, &st) != 0) return;
  file_dev = st.st_dev;
  file_ino = st.st_ino;
  next_mark = every;
  active = 1;
}

static void grow(int fd) {
  struct stat st;
  char path[64];
  int out;
  if (fstat(fd, &st) != 0 || (unsigned long long)st.st_size >= upto) return;
  unsigned long long size = (unsigned long long)st.st_size + step;
  if (size > upto) size = upto;
  /* A descriptor of its own for writing: the tool's own is opened to read. */
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  out = open(path, O_WRONLY | O_CLOEXEC);
  if (out < 0 || ftruncate(out, (off_t)size) != 0) {
    perror("grow_on_read");
    abort();
  }
  close(out);
}

ssize_t read(int fd, void* buffer, size_t size) {
  struct stat st;
  ssize_t got;
  if (!ready) set_up();
  got = real_read(fd, buffer, size);
  if (!active || got <= 0 || fstat(fd, &st) != 0 || st.st_dev != file_dev || st.st_ino != file_ino)
    return got;
  read_so_far += (unsigned long long)got;
  while (read_so_far >= next_mark) {
    grow(fd);
    next_mark += every;
  }
  return got;
}
