// The parent's half of the walk. The Sleuth Kit parses card-controlled metadata in C, so it
// runs in a forked child with bounds of its own (counted names and bytes read, address
// space, a CPU-time guard, no core file); the child streams its listing back over a pipe,
// and the parent keeps what arrived whatever became of the child. The child is forked
// without exec, so that the layer needs no program of its own: it runs only the library and
// this layer, whose allocator glibc keeps usable after a fork of a process with threads.
#include "filesystem/Walk.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "filesystem/HandBack.h"
#include "filesystem/TskWalk.h"

namespace filesystem {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The address space the process holds now (from /proc/self/statm), 0 when unknown.
uint64_t AddressSpaceNow() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long pages = 0;
  const int got = std::fscanf(f, "%llu", &pages);
  std::fclose(f);
  return got == 1 ? pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

void Limit(int resource, uint64_t value) {
  struct rlimit r;
  r.rlim_cur = r.rlim_max = static_cast<rlim_t>(value);
  setrlimit(resource, &r);
}

[[noreturn]] void Child(int out, const std::string& path, int fd, uint64_t size, const WalkLimits& limits,
                        uint64_t addressSpace) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  signal(SIGPIPE, SIG_IGN);
  // A crash leaves no core file anywhere, not even through a core-dump helper.
  Limit(RLIMIT_CORE, 0);
  prctl(PR_SET_DUMPABLE, 0);
  Limit(RLIMIT_CPU, limits.cpuSeconds);
  // The sanitizers reserve terabytes of shadow memory, which no address-space bound admits.
  if (!kSanitized && addressSpace > 0) Limit(RLIMIT_AS, addressSpace + limits.memoryBytes);
  HandBackWriter writer([out](std::string_view bytes) { return WriteAll(out, bytes); });
  try {
    tsk::Walk(path, fd, size, limits, writer);
  } catch (const std::bad_alloc&) {
    // What the writer held may be lost with the memory; the parent keeps what came before.
    writer.End(WalkEnd::OutOfMemory, 0, 0);
  }
  _exit(0);
}

Listing WalkInChild(const std::string& path, int fd, uint64_t size, const WalkLimits& limits,
                    const KeepGoing& keepGoing) {
  Listing failed;
  failed.end = WalkEnd::NotStarted;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return failed;
  const uint64_t addressSpace = AddressSpaceNow();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return failed;
  }
  if (pid == 0) {
    close(pipeFds[0]);
    Child(pipeFds[1], path, fd, size, limits, addressSpace);
  }
  close(pipeFds[1]);
  std::string bytes;
  bool overLimit = false, cancelled = false;
  char chunk[65536];
  for (;;) {
    if (keepGoing && !keepGoing()) {
      cancelled = true;
      break;
    }
    struct pollfd p = {pipeFds[0], POLLIN, 0};
    const int ready = poll(&p, 1, keepGoing ? 100 : -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (bytes.size() + static_cast<size_t>(n) > limits.maxHandBack) {
      overLimit = true;
      break;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  if (overLimit || cancelled) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Listing listing = DecodeHandBack(bytes);
  if (cancelled) listing.end = WalkEnd::Cancelled;
  else if (overLimit) listing.end = WalkEnd::HandBackLimit;
  else if (listing.end != WalkEnd::BadHandBack && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    listing.end = WalkEnd::Died;
  CheckRuns(listing);
  return listing;
}

}  // namespace

const char* WalkEndText(WalkEnd end) {
  switch (end) {
    case WalkEnd::Complete: return "every name was read";
    case WalkEnd::NoFileSystem: return "no file system was found";
    case WalkEnd::EntriesLimit: return "the walk met its bound of names";
    case WalkEnd::BytesLimit: return "the walk met its bound of bytes read";
    case WalkEnd::OutOfMemory: return "the walk met its memory bound";
    case WalkEnd::WalkError: return "the file system's metadata is damaged";
    case WalkEnd::Died: return "the file-system walk ended abnormally";
    case WalkEnd::HandBackLimit: return "the walk handed back more than its bound";
    case WalkEnd::BadHandBack: return "the walk handed back a broken listing";
    case WalkEnd::NotStarted: return "the file-system walk could not be started";
    case WalkEnd::Cancelled: return "the walk was stopped";
  }
  return "the file-system walk ended in an unknown way";
}

std::string Listing::Warning() const {
  if (Complete()) return {};
  return std::string("names were not read: ") + WalkEndText(end) + " (" + std::to_string(entries.size()) +
         " files listed before)";
}

void CheckRuns(Listing& listing) {
  for (Entry& e : listing.entries) {
    if (!e.runsKnown) continue;
    uint64_t total = 0;
    bool fits = !e.runs.empty() || e.size == 0;
    for (const Run& run : e.runs) {
      if (run.length == 0 || run.offset > listing.mediaSize || listing.mediaSize - run.offset < run.length ||
          total > UINT64_MAX - run.length) {
        fits = false;
        break;
      }
      total += run.length;
    }
    if (!fits || total != e.size) e.runsKnown = false;
  }
}

Listing ReadListing(const std::string& path, const WalkLimits& limits, const KeepGoing& keepGoing) {
  // The library opens the image itself; only a regular file or a device is handed to it,
  // so that a FIFO cannot make the child wait for ever.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    Listing listing;
    listing.end = WalkEnd::NotStarted;
    return listing;
  }
  return WalkInChild(path, -1, 0, limits, keepGoing);
}

bool MayHoldFileSystem(const uint8_t* head, size_t n) {
  const auto at = [&](size_t offset, const char* text, size_t length) {
    return offset + length <= n && std::memcmp(head + offset, text, length) == 0;
  };
  return at(510, "\x55\xAA", 2) ||                  // a DOS table or GPT's guard; FAT, exFAT and NTFS boot sectors
         at(512, "EFI PART", 8) ||                  // GPT
         at(1080, "\x53\xEF", 2) ||                 // ext2, ext3, ext4
         at(1024, "H+", 2) || at(1024, "HX", 2) ||  // HFS+, HFSX
         at(32769, "CD001", 5) ||                   // ISO 9660
         at(32, "NXSB", 4) ||                       // APFS
         at(8192 + 1372, "\x54\x19\x01\x00", 4) || at(65536 + 1372, "\x19\x01\x54\x19", 4);  // UFS1, UFS2
}

Listing ReadListingFrom(int fd, uint64_t size, const WalkLimits& limits, const KeepGoing& keepGoing) {
  // Most of what a fuzzed or blank source holds begins nothing the library knows: those are
  // told in the parent from their first bytes, without a child.
  std::vector<uint8_t> head(kProbeBytes);
  ssize_t got = 0;
  while (static_cast<size_t>(got) < head.size()) {
    const ssize_t r = ::pread(fd, head.data() + got, head.size() - static_cast<size_t>(got), got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += r;
  }
  if (got >= 0 && !MayHoldFileSystem(head.data(), static_cast<size_t>(got))) {
    Listing none;
    none.mediaSize = size;
    none.end = WalkEnd::NoFileSystem;
    return none;
  }
  return WalkInChild({}, fd, size, limits, keepGoing);
}

}  // namespace filesystem
