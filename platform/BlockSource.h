// Read-only access to a raw source (block device or image file). A source is only ever
// opened with O_RDONLY | O_CLOEXEC; there is no way to open one for writing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The access flags every source is opened with (the open adds O_NOCTTY, and O_NONBLOCK
// until it knows the kind of file).
int BlockSourceOpenFlags();

// Opens path read-only as a source descriptor: only a block device or a regular file is a
// source. The open does not wait (a FIFO without a writer would block it for ever); anything
// else is refused before a byte is read. -1 with *error ("path: reason") and errno set.
// A path whose open is refused (EACCES, EPERM) but for which a descriptor was granted
// (GrantSourceDescriptor) opens as a duplicate of that descriptor.
int OpenSourceDescriptor(const std::string& path, std::string* error = nullptr);

// The seam "open this device read-only" for a user who may not open it himself: a descriptor
// that a service opened for this process (diskservice/), by the path it stands for. The table
// owns fd; a later grant for the same path replaces it. A grant is used only while the path
// still names the device or file it was opened on. A descriptor not open read-only is closed
// and refused (false).
bool GrantSourceDescriptor(const std::string& path, int fd);
bool HasSourceGrant(const std::string& path);
void RevokeSourceGrants();
// Bumped by each grant and revocation: a drive listing taken before it probed without it.
int64_t SourceGrantGeneration();

struct BlockReadResult {
  int64_t bytesRead = 0;          // bytes that reached the target (unreadable sectors count as not read)
  int64_t filled = 0;             // bytes from the target's start that now hold read or zeroed data
  int64_t unreadableSectors = 0;  // sectors that failed with an I/O error even on their own
  // Byte offsets of the unreadable sectors, in ascending order.
  std::vector<int64_t> unreadableOffsets;
  bool endOfSource = false;  // the range reached past the end of the source
  int error = 0;             // errno of a failure that stopped the read (0: none)
  // True when every byte asked for was delivered.
  bool complete = false;
};

class BlockSource {
 public:
  // Opens path read-only; null with *error set (and errno kept) when that fails.
  static std::unique_ptr<BlockSource> Open(const std::string& path, std::string* error = nullptr);
  virtual ~BlockSource();
  BlockSource(const BlockSource&) = delete;
  BlockSource& operator=(const BlockSource&) = delete;

  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }
  bool IsBlockDevice() const { return isBlockDevice_; }
  // Whole size in bytes: the block device's size, or the file's.
  int64_t Size() const { return size_; }
  // Logical sector size of a block device; 512 for an image file.
  int32_t SectorSize() const { return sectorSize_; }

  // Reads count bytes at byte offset into target. A range that fails with an I/O error is
  // read again sector by sector, so that only the unreadable sectors stay zero. Without
  // retryBySector such a range ends the read with error EIO instead (an image copy skips
  // it and comes back later in smaller steps).
  BlockReadResult ReadAt(int64_t offset, void* target, int64_t count, bool retryBySector = true);

  // Sectors found unreadable by this source since it was opened.
  int64_t UnreadableSectors() const { return unreadable_; }
  // errno of the last failure that stopped a read (0 when none).
  int LastError() const { return lastError_; }

 protected:
  BlockSource() = default;
  // Opens path into this object (once); false with *error set and errno kept.
  bool Attach(const std::string& path, std::string* error);
  // One positioned read of the source; direct reads go through a descriptor that bypasses the
  // page cache. Returns what pread returns, with errno set on failure.
  virtual ssize_t RawRead(bool direct, void* buf, size_t n, int64_t off);

 private:
  ssize_t DirectRead(void* buf, size_t n, int64_t off);
  BlockReadResult RetryBySector(int64_t offset, uint8_t* target, int64_t count);

  std::string path_;
  int fd_ = -1;
  int directFd_ = -2;  // -2: not tried yet, -1: unavailable
  bool isBlockDevice_ = false;
  int64_t size_ = 0;
  int32_t sectorSize_ = 512;
  int64_t unreadable_ = 0;
  int lastError_ = 0;
};

// How the drive namespace and the reader open a source. Production opens plain sources; a
// test installs an opener whose sources wrap real ones and fail as a failing card would.
// The opener is asked once per open, never per read.
using SourceOpener = std::function<std::unique_ptr<BlockSource>(const std::string& path, std::string* error)>;
// Installs the opener (an empty one restores BlockSource::Open); returns the one replaced.
SourceOpener SetSourceOpener(SourceOpener opener);
// Opens path through the opener in use.
std::unique_ptr<BlockSource> OpenSource(const std::string& path, std::string* error = nullptr);

}  // namespace platform
