/* Preloaded into snapwell-recover by tests that need something to happen at an exact point
 * of a run. The first read of the watched source (SNW_EVENT_WATCH, matched by device and
 * inode, or by device number for a block device) at a byte from SNW_EVENT_AT up to (not
 * including) SNW_EVENT_AT + 1 MiB does, before the read itself, what SNW_EVENT_DO says (the
 * bound keeps the probes of a drive's label, near its start and end, from setting it off):
 *   term       raise SIGTERM (the run sees it at its next look, inside the copy under way)
 *   truncate   cut SNW_EVENT_FILE to SNW_EVENT_SIZE bytes
 *   loop       the same, then have the loop device being read take its backing file's new size
 *   symlink    put a symbolic link to SNW_EVENT_TARGET in place of SNW_EVENT_FILE
 * It happens once per process. Apart from reads, SNW_EVENT_KILL_CREATING kills the process
 * with SIGKILL just after it creates a file whose path holds that text. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <linux/loop.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static int loaded = 0, done = 0;
static struct stat watched;
static long long at = -1;

static void load(void) {
  if (loaded) return;
  loaded = 1;
  const char* w = getenv("SNW_EVENT_WATCH");
  const char* a = getenv("SNW_EVENT_AT");
  if (!w || !a || stat(w, &watched) != 0) {
    done = 1;
    return;
  }
  at = atoll(a);
}

static int is_watched(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  if (S_ISBLK(watched.st_mode)) return S_ISBLK(st.st_mode) && st.st_rdev == watched.st_rdev;
  return st.st_dev == watched.st_dev && st.st_ino == watched.st_ino;
}

static void before_read(int fd, long long offset) {
  load();
  if (done || offset < at || offset >= at + (1 << 20) || !is_watched(fd)) return;
  done = 1;
  const char* what = getenv("SNW_EVENT_DO");
  const char* file = getenv("SNW_EVENT_FILE");
  const char* size = getenv("SNW_EVENT_SIZE");
  if (!what) return;
  if (what[0] == 't' && what[1] == 'e') {
    raise(SIGTERM);
    return;
  }
  if (what[0] == 's' && file) {
    const char* target = getenv("SNW_EVENT_TARGET");
    unlink(file);
    if (target) symlink(target, file);
    return;
  }
  if (!file || !size || truncate(file, atoll(size)) != 0) return;
  if (what[0] == 'l') ioctl(fd, LOOP_SET_CAPACITY, 0);
}

typedef int (*openat_fn)(int, const char*, int, ...);

static void after_open(const char* path, int flags, int fd) {
  const char* kill_at = getenv("SNW_EVENT_KILL_CREATING");
  if (fd >= 0 && (flags & O_CREAT) && kill_at && *kill_at && strstr(path, kill_at)) raise(SIGKILL);
}

int openat(int dirfd, const char* path, int flags, ...) {
  static openat_fn real = 0;
  if (!real) real = (openat_fn)dlsym(RTLD_NEXT, "openat");
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
  va_end(ap);
  const int fd = real(dirfd, path, flags, mode);
  after_open(path, flags, fd);
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  static openat_fn real = 0;
  if (!real) real = (openat_fn)dlsym(RTLD_NEXT, "openat64");
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
  va_end(ap);
  const int fd = real(dirfd, path, flags, mode);
  after_open(path, flags, fd);
  return fd;
}

int open(const char* path, int flags, ...) {
  static openat_fn real = 0;
  if (!real) real = (openat_fn)dlsym(RTLD_NEXT, "openat");
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
  va_end(ap);
  const int fd = real(AT_FDCWD, path, flags, mode);
  after_open(path, flags, fd);
  return fd;
}

int open64(const char* path, int flags, ...) {
  static openat_fn real = 0;
  if (!real) real = (openat_fn)dlsym(RTLD_NEXT, "openat64");
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
  va_end(ap);
  const int fd = real(AT_FDCWD, path, flags, mode);
  after_open(path, flags, fd);
  return fd;
}

typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);
typedef ssize_t (*preadv_fn)(int, const struct iovec*, int, off_t);
typedef ssize_t (*read_fn)(int, void*, size_t);

#define REAL(name, type) \
  static type real = 0;  \
  if (!real) real = (type)dlsym(RTLD_NEXT, name)

ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  REAL("pread", pread_fn);
  before_read(fd, (long long)off);
  return real(fd, buf, n, off);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t off) {
  REAL("pread64", pread_fn);
  before_read(fd, (long long)off);
  return real(fd, buf, n, off);
}

ssize_t preadv(int fd, const struct iovec* iov, int cnt, off_t off) {
  REAL("preadv", preadv_fn);
  before_read(fd, (long long)off);
  return real(fd, iov, cnt, off);
}

ssize_t read(int fd, void* buf, size_t n) {
  REAL("read", read_fn);
  load();
  if (!done) {
    const off_t off = lseek(fd, 0, SEEK_CUR);
    if (off >= 0) before_read(fd, (long long)off);
  }
  return real(fd, buf, n);
}
