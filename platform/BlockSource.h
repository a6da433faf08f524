// Read-only access to a raw source (block device or image file). A source is only ever
// opened with O_RDONLY | O_CLOEXEC; there is no way to open one for writing.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform {

// The flags every source is opened with.
int BlockSourceOpenFlags();

struct BlockReadResult {
  int64_t bytesRead = 0;           // bytes that reached the target (unreadable sectors count as not read)
  int64_t filled = 0;              // bytes from the target's start that now hold read or zeroed data
  int64_t unreadableSectors = 0;   // sectors that failed with an I/O error even on their own
  // Byte offsets of the unreadable sectors, in ascending order.
  std::vector<int64_t> unreadableOffsets;
  bool endOfSource = false;        // the range reached past the end of the source
  int error = 0;                   // errno of a failure that stopped the read (0: none)
  // True when every byte asked for was delivered.
  bool complete = false;
};

class BlockSource {
 public:
  // Opens path read-only; null with *error set when that fails.
  static std::unique_ptr<BlockSource> Open(const std::string& path, std::string* error = nullptr);
  ~BlockSource();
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
  // read again sector by sector, so that only the unreadable sectors stay zero.
  BlockReadResult ReadAt(int64_t offset, void* target, int64_t count);

  // Sectors found unreadable by this source since it was opened.
  int64_t UnreadableSectors() const { return unreadable_; }
  // errno of the last failure that stopped a read (0 when none).
  int LastError() const { return lastError_; }

 private:
  BlockSource() = default;
  ssize_t RawRead(bool direct, void* buf, size_t n, int64_t off);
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
  std::string faultKey_;
};

// Fault injection for tests and hardening work: reads of a source opened from this path
// fail as a failing card would. Sectors are counted in sectorSize units from byte 0.
struct SourceFaults {
  int32_t sectorSize = 512;
  std::set<int64_t> badSectors;  // any read touching one of them fails with EIO
  int64_t vanishAfterReads = -1; // after this many reads every read fails (-1: never)
  int vanishError = 19;          // errno of a vanished source (ENODEV)
};
void SetSourceFaults(const std::string& path, const SourceFaults& faults);
void ClearSourceFaults(const std::string& path);
void ClearAllSourceFaults();
// Reads issued so far against a faulted path (for tests).
int64_t SourceFaultReads(const std::string& path);

}  // namespace platform
