// Raw logical-drive reader: reads a drive letter's source as whole sectors, beneath its
// file system, and reports the drive's geometry and identity.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/BlockSource.h"
#include "platform/Component.h"
#include "platform/Stream.h"

namespace engine {

struct DriveGeometry {
  int32_t ClusterSize = 0;
  int32_t BytesPerSector = 0;
  int32_t SectorsPerCluster = 0;
  int64_t TotalClusters = 0;
  int64_t FreeClusters = 0;
  int64_t TotalBytes = 0;
  int64_t FreeBytes = 0;
};

struct MediaIdentifier {
  uint32_t SerialNumber = 0;
  std::string VolumeLabel;
  std::string FileSystemName;
};

// Status codes of DriveReader.
constexpr int32_t kdsReady = 0;
constexpr int32_t kdsDriveNotSelected = 1;
constexpr int32_t kdsBadDrive = 2;
constexpr int32_t kdsClusterTooHigh = 10;
constexpr int32_t kdsSectorTooHigh = 11;
constexpr int32_t kdsBufferSizeMismatch = 20;
constexpr int32_t kdsBufferSizeNotSet = 21;
constexpr int32_t kdsNoCount = 30;
constexpr int32_t kdsReadFailed = 5000;
constexpr int32_t kdsReading = 9997;
constexpr int32_t kdsSuccess = 9999;

// The text of a status code ("" for a code outside the table).
const char* DriveReaderStatusText(int32_t status);

// Bytes one cluster of a drive aims at: large enough for an efficient read.
constexpr int32_t kTargetClusterBytes = 256 * 1024;

class DriveReader : public platform::Component {
 public:
  explicit DriveReader(platform::Component* owner = nullptr);
  ~DriveReader() override;

  virtual void Loaded();

  // Selected drive letter, upper case; 0 means no drive.
  char LogicalDrive() const { return logicalDrive_; }
  void SetLogicalDrive(char letter);

  uint8_t DriveNumber() const { return driveNumber_; }
  const std::string& DevicePath() const { return devicePath_; }
  int64_t CurrentCluster() const { return currentCluster_; }
  int64_t CurrentSector() const { return currentSector_; }
  int64_t ClusterCount() const { return clusterCount_; }
  int64_t SectorCount() const { return sectorCount_; }
  platform::MemoryStream& Buffer() {
    SettleBuffer();
    return buffer_;
  }
  const platform::MemoryStream& Buffer() const {
    SettleBuffer();
    return buffer_;
  }
  const std::string& BufferText() const;
  int32_t Status() const { return status_; }
  const std::string& StatusText() const { return statusText_; }
  bool ExtendedDiskIO() const { return extendedDiskIO_; }
  // The open source, or null.
  platform::BlockSource* Handle() const { return handle_.get(); }
  bool Opened() const { return opened_; }

  // Public: the owner overwrites it when the drive reports no geometry.
  DriveGeometry Geometry;
  MediaIdentifier MediaId;

  bool Open();
  bool Close();
  void SetClusterCount(int64_t count);
  void SetSectorCount(int64_t count);
  void SeekCluster(int64_t cluster);
  void SeekSector(int64_t sector);
  void FillBuffer(const std::string& bytes);
  void Read();
  // Cluster and sector numbers are passed whole (64-bit), so sources beyond 2 TiB read
  // the sectors asked for.
  bool ReadClusters(uint64_t cluster, uint32_t count, void* target);
  bool ReadSectors(uint64_t sector, uint32_t count, void* target);
  DriveGeometry GetDriveGeometry(char letter);
  MediaIdentifier GetMediaIdentifier();

  // Sectors that stayed unreadable (zero) in reads since the drive was last selected.
  int64_t UnreadableSectors() const { return unreadableSectors_; }
  // errno of the last read that could not go on (a vanished source), 0 when none.
  int LastReadError() const { return lastReadError_; }
  // errno of the last failed open of the drive's source (selecting a drive opens it for its
  // size, Open for reading), 0 after an open that worked: tells "no permission" or "no medium"
  // from a drive that reports no geometry of its own.
  int LastOpenError() const { return lastOpenError_; }
  // Where the source ended when a read met its end before the size it had when it was
  // opened (it shrank: a truncated image, a resized device); -1 while it has not.
  // LastReadError is then ENXIO.
  int64_t SourceEndedAt() const { return sourceEndedAt_; }
  // Size of the source when it was opened; 0 while it is not open.
  int64_t OpenedSize() const { return openedSize_; }

 private:
  void SetStatus(int32_t code);
  void ResizeAndClear(int64_t bytes);
  bool ReadSectorRange(uint64_t sector, uint64_t count, void* target, int64_t* filled = nullptr);

  char logicalDrive_ = 0;
  uint8_t driveNumber_ = 0;
  std::string devicePath_;
  int64_t currentCluster_ = 0;
  int64_t currentSector_ = 0;
  int64_t clusterCount_ = 0;
  int64_t sectorCount_ = 0;
  // A seek clears the buffer; the clearing is deferred until the buffer is looked at, and a
  // read that fills it whole skips it, so a scan does not go over every window twice more.
  mutable platform::MemoryStream buffer_;
  mutable bool bufferZeroPending_ = false;
  mutable std::string bufferText_;
  mutable bool bufferTextZeroPending_ = false;
  size_t bufferTextLength_ = 0;
  void SettleBuffer() const;
  int32_t status_ = 0;
  std::string statusText_;
  bool extendedDiskIO_ = false;
  std::unique_ptr<platform::BlockSource> handle_;
  bool opened_ = false;
  std::string sourcePath_;
  int64_t unreadableSectors_ = 0;
  // Unreadable sectors as merged half-open ranges [first, last + 1), so that a window read
  // twice counts its bad sectors once and a dead card stays a few entries.
  std::map<uint64_t, uint64_t> unreadableRanges_;
  int lastReadError_ = 0;
  int lastOpenError_ = 0;
  int64_t sourceEndedAt_ = -1;
  int64_t openedSize_ = 0;
  void NoteUnreadable(uint64_t sector);
};

}  // namespace engine
