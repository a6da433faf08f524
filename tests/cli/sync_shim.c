/* Preloaded into snapwell-recover by the durability test: storage that does not take what
 * was written. SNW_SYNC_FAIL says which calls fail with EIO: "syncfs" that one only, "all"
 * syncfs, fsync and fdatasync; anything else fails none. Each call is logged, one name a
 * line, to SNW_SYNC_LOG when it is set. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void note(const char* call) {
  const char* log = getenv("SNW_SYNC_LOG");
  if (!log) return;
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const size_t n = strlen(call);
  if (write(fd, call, n) == (ssize_t)n) (void)!write(fd, "\n", 1);
  close(fd);
}

static int fails(const char* call) {
  const char* mode = getenv("SNW_SYNC_FAIL");
  if (!mode) return 0;
  return strcmp(mode, "all") == 0 || strcmp(mode, call) == 0;
}

#define SYNC_CALL(name)                                  \
  int name(int fd) {                                     \
    static int (*real)(int);                             \
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, #name); \
    note(#name);                                         \
    if (fails(#name)) {                                  \
      errno = EIO;                                       \
      return -1;                                         \
    }                                                    \
    return real(fd);                                     \
  }

SYNC_CALL(syncfs)
SYNC_CALL(fsync)
SYNC_CALL(fdatasync)
