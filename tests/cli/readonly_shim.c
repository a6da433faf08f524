/* Preloaded into snapwell-recover by the read-only test. Every open of a watched file
 * (named in SNW_READONLY_WATCH, colon-separated; matched by device and inode, so any
 * spelling of the path counts) is logged to SNW_READONLY_LOG, one line each:
 *   READ <call> <path> <flags>    an open for reading only
 *   WRITE <call> <path> <flags>   an open that could change the file
 * A write-open is refused with EACCES as well, so that nothing can reach the source even
 * when the test is about to fail. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Entries past the eighth in SNW_READONLY_WATCH are not loaded, so opens of those files go through
   unlogged. */
#define MAX_WATCHED 8

static struct {
  dev_t dev;
  ino_t ino;
} watched[MAX_WATCHED];
/* -1 means the list has not been read yet, and 0 means it was read and names nothing to watch. The
   list is read once per process, at the first checked call. */
static int nwatched = -1;

static void load_watch_list(void) {
  if (nwatched >= 0) return;
  /* Set before the variable is looked at, so that an unset list also counts as loaded and later
     calls return at once. */
  nwatched = 0;
  const char* list = getenv("SNW_READONLY_WATCH");
  if (!list) return;
  /* strtok_r writes into the string it splits, and getenv's result must not be changed, so the
     list is split in a copy. The copy holds at most 4095 bytes. */
  char buf[4096];
  snprintf(buf, sizeof buf, "%s", list);
  for (char *save = NULL, *p = strtok_r(buf, ":", &save); p && nwatched < MAX_WATCHED; p = strtok_r(NULL, ":", &save)) {
    struct stat st;
    /* A name that cannot be looked up takes no slot. A watched file therefore has to exist by the
       first checked call. */
    if (stat(p, &st) == 0) {
      watched[nwatched].dev = st.st_dev;
      watched[nwatched].ino = st.st_ino;
      ++nwatched;
    }
  }
}

static int is_watched(int dirfd, const char* path) {
  load_watch_list();
  if (nwatched == 0 || !path) return 0;
  struct stat st;
  /* Flags of 0 follow symbolic links, so a link to a watched file matches too. A path that does
     not exist yet cannot be a watched file, so creating a new one is let through. */
  if (fstatat(dirfd, path, &st, 0) != 0) return 0;
  for (int i = 0; i < nwatched; ++i)
    if (watched[i].dev == st.st_dev && watched[i].ino == st.st_ino) return 1;
  return 0;
}

/* Looks up the C library's open once and keeps it. log_open goes through this pointer because a
   plain open would enter the wrapper below and be checked in its turn. */
static int (*real_open_fn(void))(const char*, int, ...) {
  static int (*fn)(const char*, int, ...);
  if (!fn) fn = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  return fn;
}

static void log_open(const char* kind, const char* call, const char* path, const char* flags) {
  const char* log = getenv("SNW_READONLY_LOG");
  if (!log) return;
  /* The log is opened and closed for each line, and O_APPEND puts each write at the current end,
     so several processes of one run can share it. */
  const int fd = real_open_fn()(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[4600];
  const int n = snprintf(line, sizeof line, "%s %s %s %s\n", kind, call, path, flags);
  if (n > 0) {
    /* snprintf returns the length it wanted, not what fitted: for a line of 5000 bytes n is 5000,
       but 4599 bytes are written. */
    ssize_t w = write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    (void)w;
  }
  close(fd);
}

/* 1 when the open is allowed to go on. */
static int check_flags(const char* call, int dirfd, const char* path, int flags) {
  if (!is_watched(dirfd, path)) return 1;
  /* O_RDONLY is 0 on Linux, so it can't be tested as a bit and the access mode is masked out
     first. O_RDONLY | O_TRUNC still counts as a write, since it empties the file. */
  const int writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0;
  char text[32];
  snprintf(text, sizeof text, "0x%x", (unsigned)flags);
  log_open(writes ? "WRITE" : "READ", call, path, text);
  if (writes) {
    /* Set after log_open, whose own calls may change errno. The wrapper then returns -1 and its
       caller sees EACCES. */
    errno = EACCES;
    return 0;
  }
  return 1;
}

static int check_mode(const char* call, const char* path, const char* mode) {
  if (!is_watched(AT_FDCWD, path)) return 1;
  /* "rb" is a read; "r+", "w" and "ab" are writes. A null mode counts as a read and is logged as
     "(null)". */
  const int writes = mode && (strpbrk(mode, "wa+") != NULL);
  log_open(writes ? "WRITE" : "READ", call, path, mode ? mode : "(null)");
  if (writes) {
    errno = EACCES;
    return 0;
  }
  return 1;
}

/* Callers pass a mode only when the open may create a file, and reading an argument that was not
   passed is undefined. The 0 used otherwise is ignored by the real call. */
static mode_t mode_arg(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0; }

/* RTLD_NEXT finds the definition after this library in the search order. Calling the plain name
   would enter the wrapper again without end. */
#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (!check_flags("open", AT_FDCWD, path, flags)) return -1;
  return real_open_fn()(path, flags, mode);
}

/* Preloading replaces functions by symbol name, so each variant a program may be linked against
   needs its own wrapper. This one serves programs built for 64-bit file offsets. */
int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (!check_flags("open64", AT_FDCWD, path, flags)) return -1;
  return NEXT("open64", int (*)(const char*, int, ...))(path, flags, mode);
}

/* glibc's fortified headers turn some open calls without a mode into this name. */
int __open_2(const char* path, int flags) {
  if (!check_flags("__open_2", AT_FDCWD, path, flags)) return -1;
  return NEXT("__open_2", int (*)(const char*, int))(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (!check_flags("__open64_2", AT_FDCWD, path, flags)) return -1;
  return NEXT("__open64_2", int (*)(const char*, int))(path, flags);
}

/* dirfd goes to the check as well, so a relative path is resolved just as the real call will
   resolve it. */
int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (!check_flags("openat", dirfd, path, flags)) return -1;
  return NEXT("openat", int (*)(int, const char*, int, ...))(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (!check_flags("openat64", dirfd, path, flags)) return -1;
  return NEXT("openat64", int (*)(int, const char*, int, ...))(dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char* path, int flags) {
  if (!check_flags("__openat_2", dirfd, path, flags)) return -1;
  return NEXT("__openat_2", int (*)(int, const char*, int))(dirfd, path, flags);
}

int creat(const char* path, mode_t mode) {
  /* creat takes no flags, so the equivalent open flags are passed. They always count as a write,
     and on x86 Linux are logged as 0x241. */
  if (!check_flags("creat", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC)) return -1;
  return NEXT("creat", int (*)(const char*, mode_t))(path, mode);
}

int creat64(const char* path, mode_t mode) {
  if (!check_flags("creat64", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC)) return -1;
  return NEXT("creat64", int (*)(const char*, mode_t))(path, mode);
}

int truncate(const char* path, off_t length) {
  /* No descriptor is opened here, but the file would change, so write flags are passed to have the
     call logged and refused like a write-open. */
  if (!check_flags("truncate", AT_FDCWD, path, O_WRONLY | O_TRUNC)) return -1;
  return NEXT("truncate", int (*)(const char*, off_t))(path, length);
}

/* The C library opens the file inside fopen without going through the preloaded open, so the
   stream functions are checked by their mode strings. */
FILE* fopen(const char* path, const char* mode) {
  if (!check_mode("fopen", path, mode)) return NULL;
  return NEXT("fopen", FILE * (*)(const char*, const char*))(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  if (!check_mode("fopen64", path, mode)) return NULL;
  return NEXT("fopen64", FILE * (*)(const char*, const char*))(path, mode);
}

FILE* freopen(const char* path, const char* mode, FILE* stream) {
  if (!check_mode("freopen", path, mode)) return NULL;
  return NEXT("freopen", FILE * (*)(const char*, const char*, FILE*))(path, mode, stream);
}
