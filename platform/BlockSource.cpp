#include "platform/BlockSource.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {

namespace {

struct FaultState {
  SourceFaults faults;
  int64_t reads = 0;
};

std::mutex gFaultMutex;
std::map<std::string, FaultState>& FaultTable() {
  static std::map<std::string, FaultState> table;
  return table;
}

std::string CanonicalPath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  return path;
}

}  // namespace

int BlockSourceOpenFlags() { return O_RDONLY | O_CLOEXEC; }

void SetSourceFaults(const std::string& path, const SourceFaults& faults) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  FaultTable()[CanonicalPath(path)] = FaultState{faults, 0};
}

void ClearSourceFaults(const std::string& path) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  FaultTable().erase(CanonicalPath(path));
}

void ClearAllSourceFaults() {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  FaultTable().clear();
}

int64_t SourceFaultReads(const std::string& path) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  auto it = FaultTable().find(CanonicalPath(path));
  return it == FaultTable().end() ? 0 : it->second.reads;
}

std::unique_ptr<BlockSource> BlockSource::Open(const std::string& path, std::string* error) {
  auto fail = [&](int err) -> std::unique_ptr<BlockSource> {
    if (error) *error = path + ": " + std::strerror(err);
    return nullptr;
  };
  const std::string key = CanonicalPath(path);
  bool faulted = false;
  {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    auto it = FaultTable().find(key);
    if (it != FaultTable().end()) {
      faulted = true;
      const FaultState& st = it->second;
      if (st.faults.vanishAfterReads >= 0 && st.reads >= st.faults.vanishAfterReads)
        return fail(st.faults.vanishError);
    }
  }
  const int fd = ::open(path.c_str(), BlockSourceOpenFlags());
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  std::unique_ptr<BlockSource> src(new BlockSource);
  src->path_ = path;
  src->fd_ = fd;
  if (faulted) src->faultKey_ = key;
  if (S_ISBLK(st.st_mode)) {
    src->isBlockDevice_ = true;
    uint64_t bytes = 0;
    int ssz = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return fail(errno);
    if (ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz > 0) src->sectorSize_ = ssz;
    src->size_ = static_cast<int64_t>(bytes);
  } else if (S_ISREG(st.st_mode)) {
    src->size_ = st.st_size;
  } else {
    return fail(S_ISDIR(st.st_mode) ? EISDIR : ENOTBLK);
  }
  return src;
}

BlockSource::~BlockSource() {
  if (fd_ >= 0) ::close(fd_);
  if (directFd_ >= 0) ::close(directFd_);
}

ssize_t BlockSource::RawRead(bool direct, void* buf, size_t n, int64_t off) {
  if (!faultKey_.empty()) {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    auto it = FaultTable().find(faultKey_);
    if (it != FaultTable().end()) {
      FaultState& st = it->second;
      const SourceFaults& f = st.faults;
      if (f.vanishAfterReads >= 0 && st.reads >= f.vanishAfterReads) {
        errno = f.vanishError;
        return -1;
      }
      ++st.reads;
      if (n > 0 && !f.badSectors.empty() && f.sectorSize > 0) {
        const int64_t first = off / f.sectorSize;
        const int64_t last = (off + static_cast<int64_t>(n) - 1) / f.sectorSize;
        auto bad = f.badSectors.lower_bound(first);
        if (bad != f.badSectors.end() && *bad <= last && *bad * f.sectorSize < size_) {
          errno = EIO;
          return -1;
        }
      }
    }
  }
  return ::pread(direct ? directFd_ : fd_, buf, n, off);
}

// One whole aligned sector through a descriptor that bypasses the page cache, so that a
// bad sector costs only itself and not the rest of its page.
ssize_t BlockSource::DirectRead(void* buf, size_t n, int64_t off) {
  if (directFd_ == -2) {
    directFd_ = isBlockDevice_ ? ::open(path_.c_str(), BlockSourceOpenFlags() | O_DIRECT) : -1;
    if (directFd_ < 0) directFd_ = -1;
  }
  if (directFd_ < 0 || n != static_cast<size_t>(sectorSize_) || off % sectorSize_ != 0)
    return RawRead(false, buf, n, off);
  void* bounce = nullptr;
  const size_t align = sectorSize_ < 4096 ? 4096 : static_cast<size_t>(sectorSize_);
  if (posix_memalign(&bounce, align, n) != 0) return RawRead(false, buf, n, off);
  const ssize_t got = RawRead(true, bounce, n, off);
  const int err = errno;
  if (got > 0) std::memcpy(buf, bounce, static_cast<size_t>(got));
  std::free(bounce);
  errno = err;
  return got;
}

BlockReadResult BlockSource::ReadAt(int64_t offset, void* target, int64_t count) {
  BlockReadResult r;
  if (count <= 0) {
    r.complete = true;
    return r;
  }
  if (offset < 0 || fd_ < 0) {
    r.error = EINVAL;
    lastError_ = r.error;
    return r;
  }
  uint8_t* out = static_cast<uint8_t*>(target);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = RawRead(false, out + done, static_cast<size_t>(count - done), offset + done);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n == 0) {
      r.endOfSource = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EIO) {
      BlockReadResult rest = RetryBySector(offset + done, out + done, count - done);
      rest.bytesRead += done;
      rest.filled += done;
      rest.complete = rest.bytesRead == count;
      return rest;
    }
    r.error = errno;
    lastError_ = r.error;
    break;
  }
  r.bytesRead = done;
  r.filled = done;
  r.complete = done == count;
  return r;
}

BlockReadResult BlockSource::RetryBySector(int64_t offset, uint8_t* target, int64_t count) {
  BlockReadResult r;
  const int64_t ss = sectorSize_ > 0 ? sectorSize_ : 512;
  int64_t pos = 0;
  while (pos < count) {
    const int64_t at = offset + pos;
    const int64_t chunk = std::min(count - pos, (at / ss + 1) * ss - at);
    int64_t got = 0;
    bool bad = false;
    while (got < chunk) {
      const ssize_t n = DirectRead(target + pos + got, static_cast<size_t>(chunk - got), at + got);
      if (n > 0) {
        got += n;
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno == EIO) {
        bad = true;
        break;
      }
      r.error = errno;
      lastError_ = r.error;
      r.bytesRead += got;
      r.filled = pos + got;
      return r;
    }
    if (bad) {
      // What an unreadable sector holds is unknown: it stays zero.
      std::memset(target + pos, 0, static_cast<size_t>(chunk));
      ++r.unreadableSectors;
      ++unreadable_;
      r.unreadableOffsets.push_back(at);
    } else {
      r.bytesRead += got;
      if (got < chunk) {
        r.endOfSource = true;
        r.filled = pos + got;
        return r;
      }
    }
    pos += chunk;
  }
  r.filled = pos;
  return r;
}

}  // namespace platform
