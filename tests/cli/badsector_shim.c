/* Preloaded into snapwell-recover by the image tests: a file that reads like a failing card.
 * Reads of the file named in SNW_FAULT_FILE (matched by device and inode) that touch one of
 * the 512-byte sectors listed in SNW_FAULT_SECTORS (comma-separated) fail with EIO. With
 * SNW_FAULT_KILL_AFTER=N the program is killed (SIGKILL) at its N-th read of the file, so
 * that a test can end it at a chosen point of its work without depending on time;
 * SNW_FAULT_SIGNAL names another signal to send there instead (SIGTERM: a cancel).
 * SNW_FAULT_KILL_MOVE=N kills it at its N-th renameat2 call (the move of a finished file to
 * its sorted name), before the call, or after it with SNW_FAULT_MOVE_DONE=1. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_BAD 256

static int loaded = 0;
static dev_t fileDev;
static ino_t fileIno;
static int haveFile = 0;
static long long bad[MAX_BAD];
static int nbad = 0;
static long killAfter = 0;
static long reads = 0;
static int killSignal = SIGKILL;

static void load(void) {
  if (loaded) return;
  loaded = 1;
  const char* path = getenv("SNW_FAULT_FILE");
  struct stat st;
  if (path && stat(path, &st) == 0) {
    fileDev = st.st_dev;
    fileIno = st.st_ino;
    haveFile = 1;
  }
  const char* list = getenv("SNW_FAULT_SECTORS");
  for (const char* p = list; p && *p && nbad < MAX_BAD;) {
    char* end = NULL;
    const long long v = strtoll(p, &end, 10);
    if (end == p) break;
    bad[nbad++] = v;
    p = *end == ',' ? end + 1 : end;
  }
  const char* kill = getenv("SNW_FAULT_KILL_AFTER");
  if (kill) killAfter = strtol(kill, NULL, 10);
  const char* sig = getenv("SNW_FAULT_SIGNAL");
  if (sig && atoi(sig) > 0) killSignal = atoi(sig);
}

static int faulted(int fd, size_t n, off_t off) {
  load();
  if (!haveFile) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != fileDev || st.st_ino != fileIno) return 0;
  if (killAfter > 0 && ++reads >= killAfter) raise(killSignal);
  if (n == 0) return 0;
  const long long first = (long long)off / 512, last = ((long long)off + (long long)n - 1) / 512;
  for (int i = 0; i < nbad; ++i)
    if (bad[i] >= first && bad[i] <= last) return 1;
  return 0;
}

typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);

static ssize_t call(const char* name, int fd, void* buf, size_t n, off_t off) {
  static pread_fn real64 = NULL, real = NULL;
  pread_fn* slot = strcmp(name, "pread64") == 0 ? &real64 : &real;
  if (!*slot) *slot = (pread_fn)dlsym(RTLD_NEXT, name);
  if (faulted(fd, n, off)) {
    errno = EIO;
    return -1;
  }
  return (*slot)(fd, buf, n, off);
}

ssize_t pread(int fd, void* buf, size_t n, off_t off) { return call("pread", fd, buf, n, off); }
ssize_t pread64(int fd, void* buf, size_t n, off_t off) { return call("pread64", fd, buf, n, off); }

typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned int);

int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath, unsigned int flags) {
  static renameat2_fn real = NULL;
  static long moves = 0;
  if (!real) real = (renameat2_fn)dlsym(RTLD_NEXT, "renameat2");
  const char* at = getenv("SNW_FAULT_KILL_MOVE");
  const long killAt = at ? strtol(at, NULL, 10) : 0;
  const char* done = getenv("SNW_FAULT_MOVE_DONE");
  const int after = done && done[0] == '1';
  const int due = killAt > 0 && ++moves == killAt;
  if (due && !after) raise(SIGKILL);
  const int r = real(olddir, oldpath, newdir, newpath, flags);
  if (due && after) raise(SIGKILL);
  return r;
}
