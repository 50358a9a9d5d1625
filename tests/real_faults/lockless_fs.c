/* A FUSE file system that passes every call through to a folder, except
 * flock, which fails with the errno named by LOCKLESS_ERRNO (ENOLCK,
 * EOPNOTSUPP or ENOSYS), as on NFS mounted without locks. Each flock is
 * appended to LOCKLESS_LOG as a line "flock", so a test can tell that the
 * calls reached it.
 *
 *   cc -o lockless_fs lockless_fs.c $(pkg-config --cflags --libs fuse3)
 *   LOCKLESS_ROOT=DIR LOCKLESS_ERRNO=ENOLCK lockless_fs MOUNTPOINT -f
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Set once in main before fuse_main starts and only read afterwards, as are log_path and
   lock_errno, so handlers running on several threads share them without a lock. */
static const char *root;
static const char *log_path;
static int lock_errno = ENOLCK;

/* The caller's buffer must hold PATH_MAX bytes. FUSE paths start with a slash, so root "/srv/d"
   and path "/a" give "/srv/d/a". */
static void real_path(char *out, const char *path) {
  snprintf(out, PATH_MAX, "%s%s", root, path);
}

static int lf_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  /* An open file is asked through its descriptor, which still answers after the name has been
     unlinked. */
  if (fi) return fstat((int)fi->fh, st) == 0 ? 0 : -errno;
  char p[PATH_MAX];
  real_path(p, path);
  /* lstat, not stat, so a symbolic link is reported as itself and not as its target. */
  return lstat(p, st) == 0 ? 0 : -errno;
}

static int lf_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  char p[PATH_MAX];
  real_path(p, path);
  DIR *dir = opendir(p);
  if (!dir) return -errno;
  struct dirent *entry;
  while ((entry = readdir(dir)) != NULL) fill(buf, entry->d_name, NULL, 0, 0);
  closedir(dir);
  return 0;
}

static int lf_open(const char *path, struct fuse_file_info *fi) {
  char p[PATH_MAX];
  real_path(p, path);
  const int fd = open(p, fi->flags & ~O_NONBLOCK);
  if (fd < 0) return -errno;
  /* The descriptor travels in fh to the read, write, truncate, fallocate and flock calls on this
     open file, until lf_release closes it. */
  fi->fh = (uint64_t)fd;
  return 0;
}

static int lf_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
  char p[PATH_MAX];
  real_path(p, path);
  const int fd = open(p, (fi->flags & ~O_NONBLOCK) | O_CREAT, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int lf_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi) {
  (void)path;
  /* pread takes its own offset, so concurrent requests on one descriptor do not disturb each
     other's position. */
  const ssize_t got = pread((int)fi->fh, buf, size, offset);
  return got < 0 ? -errno : (int)got;
}

static int lf_write(const char *path, const char *buf, size_t size, off_t offset,
                    struct fuse_file_info *fi) {
  (void)path;
  const ssize_t wrote = pwrite((int)fi->fh, buf, size, offset);
  return wrote < 0 ? -errno : (int)wrote;
}

static int lf_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
  if (fi) return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
  char p[PATH_MAX];
  real_path(p, path);
  return truncate(p, size) == 0 ? 0 : -errno;
}

static int lf_fallocate(const char *path, int mode, off_t offset, off_t length,
                        struct fuse_file_info *fi) {
  (void)path;
  /* posix_fallocate has no mode argument, so only plain allocation (mode 0) can be passed on. */
  if (mode) return -EOPNOTSUPP;
  /* posix_fallocate returns the error number itself and leaves errno alone, hence the negated
     result; success stays 0. */
  return -posix_fallocate((int)fi->fh, offset, length);
}

static int lf_unlink(const char *path) {
  char p[PATH_MAX];
  real_path(p, path);
  return unlink(p) == 0 ? 0 : -errno;
}

static int lf_release(const char *path, struct fuse_file_info *fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int lf_flock(const char *path, struct fuse_file_info *fi, int op) {
  (void)path;
  (void)fi;
  (void)op;
  /* Opened and closed on each call, so the line is in the log before the caller sees flock fail.
     Without a log the call fails just the same. */
  FILE *log = log_path ? fopen(log_path, "a") : NULL;
  if (log) {
    fputs("flock\n", log);
    fclose(log);
  }
  return -lock_errno;
}

/* The flock entry has to be here: without it the kernel would grant locks locally and no call
   would reach lf_flock. */
static const struct fuse_operations operations = {
    .getattr = lf_getattr,
    .readdir = lf_readdir,
    .open = lf_open,
    .create = lf_create,
    .read = lf_read,
    .write = lf_write,
    .truncate = lf_truncate,
    .fallocate = lf_fallocate,
    .unlink = lf_unlink,
    .release = lf_release,
    .flock = lf_flock,
};

int main(int argc, char *argv[]) {
  root = getenv("LOCKLESS_ROOT");
  log_path = getenv("LOCKLESS_LOG");
  const char *name = getenv("LOCKLESS_ERRNO");
  if (!root) {
    fputs("lockless_fs: LOCKLESS_ROOT is not set\n", stderr);
    return 2;
  }
  /* ENOLCK, or no name at all, keeps the initial value; an unknown name ends the program before
     anything is mounted. */
  if (name && strcmp(name, "EOPNOTSUPP") == 0) lock_errno = EOPNOTSUPP;
  else if (name && strcmp(name, "ENOSYS") == 0) lock_errno = ENOSYS;
  else if (name && strcmp(name, "EWOULDBLOCK") == 0) lock_errno = EWOULDBLOCK;
  else if (name && strcmp(name, "ENOLCK") != 0) {
    fprintf(stderr, "lockless_fs: unknown LOCKLESS_ERRNO %s\n", name);
    return 2;
  }
  return fuse_main(argc, argv, &operations, NULL);
}
