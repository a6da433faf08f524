/*
 * Opens block devices and image files read-only and reads byte ranges from them, narrowing an I/O
 * error down to the sectors that cause it. OpenSource goes to the installed opener or to
 * BlockSource::Open, whose Attach gets its descriptor from OpenSourceDescriptor; that falls back
 * on a process-wide table of granted descriptors when permission is refused. ReadAt reads in bulk
 * and hands the rest of the range to RetryBySector on EIO. The opener and the grant table each
 * have their own mutex, while a BlockSource has no lock for its own state.
 */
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

std::mutex gOpenerMutex;
SourceOpener gOpener;

std::mutex gGrantMutex;
std::map<std::string, int> gGrants;  // real path -> descriptor
int64_t gGrantGeneration = 0;

// Resolving links lets two spellings of one path share a grant. When realpath fails, the path as
// given is the key.
std::string GrantKey(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out(real);
  std::free(real);
  return out;
}

// The same device or file: a reused device node or a replaced image is another source.
bool SameSource(const struct stat& a, const struct stat& b) {
  if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode)) return a.st_rdev == b.st_rdev;
  if (S_ISREG(a.st_mode) && S_ISREG(b.st_mode)) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  return false;
}

// A duplicate of the descriptor granted for path, or -1 (errno untouched) when there is none
// or the path names another source now.
int GrantedDescriptor(const std::string& path) {
  const int saved = errno;
  // Held until the duplicate exists, so that a revocation or a replacement cannot close the
  // descriptor in between.
  std::lock_guard<std::mutex> lock(gGrantMutex);
  auto it = gGrants.find(GrantKey(path));
  int fd = -1;
  struct stat now {
  }, granted{};
  if (it != gGrants.end() && ::stat(path.c_str(), &now) == 0 && fstat(it->second, &granted) == 0 &&
      SameSource(now, granted))
    fd = fcntl(it->second, F_DUPFD_CLOEXEC, 0);
  errno = saved;
  return fd;
}

// Why a file of this kind is no source.
const char* NotASource(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO is not a block device or disk image";
  if (S_ISCHR(mode)) return "a character device is not a block device or disk image";
  if (S_ISSOCK(mode)) return "a socket is not a block device or disk image";
  return "not a block device or disk image";
}

}  // namespace

int BlockSourceOpenFlags() { return O_RDONLY | O_CLOEXEC; }

int OpenSourceDescriptor(const std::string& path, std::string* error) {
  // errno is set last because building the message may change it.
  auto fail = [&](int err, const std::string& why) {
    if (error) *error = path + ": " + why;
    errno = err;
    return -1;
  };
  int fd = ::open(path.c_str(), BlockSourceOpenFlags() | O_NOCTTY | O_NONBLOCK);
  // Only a permission refusal turns to the grants. Without a usable grant the first refusal is
  // what gets reported.
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    const int refused = errno;
    fd = GrantedDescriptor(path);
    if (fd < 0) errno = refused;
  }
  if (fd < 0) return fail(errno, std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err, std::strerror(err));
  }
  // The kind is checked on the open descriptor, not on the path, so it holds for the very file
  // that will be read. A granted duplicate passes the same check.
  if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR, std::strerror(EISDIR));
    return fail(ENOTBLK, NotASource(st.st_mode));
  }
  // O_NONBLOCK only served the open. A duplicate shares these status flags with the granted
  // descriptor, so the change reaches both.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err, std::strerror(err));
  }
  return fd;
}

// Takes over any fd that is not negative: it is either stored or closed, so the caller must not
// close it afterwards.
bool GrantSourceDescriptor(const std::string& path, int fd) {
  if (fd < 0) return false;
  // Only a descriptor open for reading alone stands in for the reader's own open.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) {
    ::close(fd);
    return false;
  }
  std::lock_guard<std::mutex> lock(gGrantMutex);
  // emplace leaves an existing entry alone, so the old descriptor is closed here before it is
  // overwritten. Granting the same number again must not close it.
  auto [it, added] = gGrants.emplace(GrantKey(path), fd);
  if (!added) {
    if (it->second != fd) ::close(it->second);
    it->second = fd;
  }
  ++gGrantGeneration;
  return true;
}

bool HasSourceGrant(const std::string& path) {
  std::lock_guard<std::mutex> lock(gGrantMutex);
  return gGrants.count(GrantKey(path)) != 0;
}

// Closes only the table's own descriptors. Sources opened through a grant hold duplicates and can
// go on reading.
void RevokeSourceGrants() {
  std::lock_guard<std::mutex> lock(gGrantMutex);
  for (auto& [path, fd] : gGrants) ::close(fd);
  gGrants.clear();
  ++gGrantGeneration;
}

int64_t SourceGrantGeneration() {
  std::lock_guard<std::mutex> lock(gGrantMutex);
  return gGrantGeneration;
}

SourceOpener SetSourceOpener(SourceOpener opener) {
  std::lock_guard<std::mutex> lock(gOpenerMutex);
  SourceOpener old = std::move(gOpener);
  gOpener = std::move(opener);
  return old;
}

std::unique_ptr<BlockSource> OpenSource(const std::string& path, std::string* error) {
  // Copied so that the opener runs without the mutex; one that calls OpenSource itself would
  // otherwise deadlock.
  SourceOpener opener;
  {
    std::lock_guard<std::mutex> lock(gOpenerMutex);
    opener = gOpener;
  }
  return opener ? opener(path, error) : BlockSource::Open(path, error);
}

std::unique_ptr<BlockSource> BlockSource::Open(const std::string& path, std::string* error) {
  std::unique_ptr<BlockSource> src(new BlockSource);
  if (!src->Attach(path, error)) return nullptr;
  return src;
}

bool BlockSource::Attach(const std::string& path, std::string* error) {
  // Resetting fd_ keeps the destructor from closing the same number twice.
  auto fail = [&](int err) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (error) *error = path + ": " + std::strerror(err);
    errno = err;
    return false;
  };
  fd_ = OpenSourceDescriptor(path, error);
  if (fd_ < 0) return false;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return fail(errno);
  path_ = path;
  if (S_ISBLK(st.st_mode)) {
    isBlockDevice_ = true;
    uint64_t bytes = 0;
    int ssz = 0;
    // If the request fails, the default of 512 stays.
    if (ioctl(fd_, BLKSSZGET, &ssz) == 0 && ssz > 0) sectorSize_ = ssz;
    if (ioctl(fd_, BLKGETSIZE64, &bytes) == 0) {
      size_ = static_cast<int64_t>(bytes);
    } else {
      // A descriptor that refuses the size request still knows where its device ends.
      const off_t end = ::lseek(fd_, 0, SEEK_END);
      if (end < 0) return fail(errno);
      size_ = end;
    }
  } else {
    // Taken once. ReadAt does not consult it and finds the end by a read that returns 0.
    size_ = st.st_size;
  }
  return true;
}

BlockSource::~BlockSource() {
  if (fd_ >= 0) ::close(fd_);
  if (directFd_ >= 0) ::close(directFd_);
}

// pread leaves the file offset alone, so neither the seek in Attach nor an offset shared with a
// duplicate affects a read.
ssize_t BlockSource::RawRead(bool direct, void* buf, size_t n, int64_t off) {
  return ::pread(direct ? directFd_ : fd_, buf, n, off);
}

// One whole aligned sector through a descriptor that bypasses the page cache, so that a
// bad sector costs only itself and not the rest of its page.
ssize_t BlockSource::DirectRead(void* buf, size_t n, int64_t off) {
  // Opened on the first retry. A failure is stored as -1, so the open is tried once, and image
  // files stay with the ordinary descriptor.
  if (directFd_ == -2) {
    directFd_ = isBlockDevice_ ? ::open(path_.c_str(), BlockSourceOpenFlags() | O_DIRECT) : -1;
    if (directFd_ < 0) directFd_ = -1;
  }
  // Direct reads need aligned offsets and lengths. With 512-byte sectors, 512 bytes at 1024 go
  // direct, but 200 bytes at 1024 do not.
  if (directFd_ < 0 || n != static_cast<size_t>(sectorSize_) || off % sectorSize_ != 0)
    return RawRead(false, buf, n, off);
  // The caller's buffer may have any alignment, so the sector lands in an aligned one first.
  void* bounce = nullptr;
  const size_t align = sectorSize_ < 4096 ? 4096 : static_cast<size_t>(sectorSize_);
  if (posix_memalign(&bounce, align, n) != 0) return RawRead(false, buf, n, off);
  const ssize_t got = RawRead(true, bounce, n, off);
  // RetryBySector decides by errno, so it must outlive the copy and the free.
  const int err = errno;
  if (got > 0) std::memcpy(buf, bounce, static_cast<size_t>(got));
  std::free(bounce);
  errno = err;
  return got;
}

BlockReadResult BlockSource::ReadAt(int64_t offset, void* target, int64_t count, bool retryBySector) {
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
    if (errno == EIO && retryBySector) {
      // The retry counts from the first undelivered byte, so done is added back. Of 4096 bytes
      // with 1024 delivered and one bad 512-byte sector after that, bytesRead is 2560 + 1024 =
      // 3584, filled is 4096 and complete is false.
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
    // Each chunk stops at the next sector boundary. For 1000 bytes at offset 700 with 512-byte
    // sectors the chunks are 324, 512 and 164 bytes.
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
      // Any error but EIO or EINTR ends the retry. filled still covers the sectors zeroed before
      // it.
      r.error = errno;
      lastError_ = r.error;
      r.bytesRead += got;
      r.filled = pos + got;
      return r;
    }
    // Bytes that arrived from this sector before the error are zeroed too and not counted as read.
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
