#include "engine/DriveReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/Drives.h"

namespace engine {

const char* DriveReaderStatusText(int32_t status) {
  switch (status) {
    case kdsReady: return "Ready.";
    case kdsDriveNotSelected: return "Drive not selected first.";
    case kdsBadDrive: return "Bad drive ID or drive not responding.";
    case kdsClusterTooHigh: return "Cluster number too high.";
    case kdsSectorTooHigh: return "Sector number too high.";
    case kdsBufferSizeMismatch: return "Buffer size mismatch.";
    case kdsBufferSizeNotSet: return "Buffer size not set first.";
    case kdsNoCount: return "No cluster or sector count provided.";
    case kdsReadFailed: return "Read failed.";
    case kdsReading: return "Reading...";
    case kdsSuccess: return "Success!";
    default: return "";
  }
}

DriveReader::DriveReader(platform::Component* owner) : platform::Component(owner) {
  bufferText_.clear();
  bufferTextLength_ = 0;
  SetStatus(kdsReady);
  // The extended absolute disk read belongs to a platform family this reader does not run on.
  extendedDiskIO_ = false;
  opened_ = false;
}

DriveReader::~DriveReader() {
  buffer_.Clear();
  bufferText_.clear();
  bufferTextLength_ = 0;
  Close();
}

void DriveReader::Loaded() {}

void DriveReader::SetStatus(int32_t code) {
  status_ = code;
  statusText_ = DriveReaderStatusText(code);
}

void DriveReader::SetLogicalDrive(char letter) {
  Close();
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  logicalDrive_ = letter;
  driveNumber_ = static_cast<uint8_t>(static_cast<unsigned char>(letter) - 64);
  // No drive has no device name (rather than one holding a zero byte).
  devicePath_ = letter ? std::string("\\\\.\\") + letter + ":" : std::string();
  // One look at the drive table gives both the type and the device.
  const auto info = platform::FindDrive(letter);
  if (!info || info->type == platform::DriveType::Unknown || info->type == platform::DriveType::NoRoot) {
    SetStatus(kdsBadDrive);
    logicalDrive_ = 0;
    driveNumber_ = 0;
    sourcePath_.clear();
    return;
  }
  sourcePath_ = info->devicePath;
  unreadableSectors_ = 0;
  unreadableRanges_.clear();
  lastReadError_ = 0;
  lastOpenError_ = 0;
  sourceEndedAt_ = -1;
  Geometry = GetDriveGeometry(letter);
  MediaId = GetMediaIdentifier();
  SetStatus(kdsSuccess);
}

// Sectors per cluster: as many as make kTargetClusterBytes, whatever the number of sectors
// of the source, so that a window is one read of 256 KiB; the last window is cut at the end
// of the source when it is read.
static int32_t ChooseSectorsPerCluster(int32_t bytesPerSector) {
  if (bytesPerSector <= 0) return 0;
  return std::max<int32_t>(1, kTargetClusterBytes / bytesPerSector);
}

DriveGeometry DriveReader::GetDriveGeometry(char letter) {
  DriveGeometry g;
  const platform::DriveSpace space = platform::QueryDriveSpace(letter);
  // A size told by the disk service comes with the refused open: reading still needs access.
  lastOpenError_ = space.error;
  if (!space.known || space.bytesPerSector <= 0) return g;
  g.BytesPerSector = space.bytesPerSector;
  g.SectorsPerCluster = ChooseSectorsPerCluster(space.bytesPerSector);
  g.ClusterSize = g.SectorsPerCluster * g.BytesPerSector;
  g.TotalBytes = space.totalBytes;
  g.FreeBytes = space.freeBytes;
  g.TotalClusters = g.TotalBytes / g.ClusterSize;
  g.FreeClusters = g.FreeBytes / g.ClusterSize;
  return g;
}

MediaIdentifier DriveReader::GetMediaIdentifier() {
  MediaIdentifier id;
  if (logicalDrive_ == 0) return id;
  const platform::VolumeIdentity v = platform::QueryVolumeIdentity(logicalDrive_);
  if (!v.found) return id;
  id.SerialNumber = v.serialNumber;
  id.VolumeLabel = v.label;
  id.FileSystemName = v.fsName;
  return id;
}

bool DriveReader::Open() {
  Close();
  if (logicalDrive_ == 0 || sourcePath_.empty()) return opened_;
  handle_ = platform::OpenSource(sourcePath_);
  opened_ = handle_ != nullptr;
  lastOpenError_ = opened_ ? 0 : errno;
  openedSize_ = opened_ ? handle_->Size() : 0;
  return opened_;
}

bool DriveReader::Close() {
  handle_.reset();
  opened_ = false;
  openedSize_ = 0;
  return true;
}

void DriveReader::ResizeAndClear(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  // The same as filling the buffer with that many zero bytes, done when first needed.
  buffer_.SetSize(bytes);
  buffer_.SetPosition(0);
  bufferZeroPending_ = bytes > 0;
  bufferText_.clear();
  bufferTextLength_ = static_cast<size_t>(bytes);
  bufferTextZeroPending_ = bytes > 0;
  SetStatus(buffer_.Size() == 0 ? kdsBufferSizeNotSet : kdsSuccess);
}

void DriveReader::SettleBuffer() const {
  if (!bufferZeroPending_) return;
  bufferZeroPending_ = false;
  if (buffer_.Size() > 0) std::memset(buffer_.Memory(), 0, static_cast<size_t>(buffer_.Size()));
}

const std::string& DriveReader::BufferText() const {
  if (bufferTextZeroPending_) {
    bufferTextZeroPending_ = false;
    bufferText_.assign(bufferTextLength_, '\0');
  }
  return bufferText_;
}

void DriveReader::SetClusterCount(int64_t count) {
  if (logicalDrive_ == 0) {
    SetStatus(kdsDriveNotSelected);
    return;
  }
  clusterCount_ = count;
  currentSector_ = 0;
  sectorCount_ = 0;
  if (count > 0) ResizeAndClear(count * Geometry.ClusterSize);
  SetStatus(kdsSuccess);
}

void DriveReader::SetSectorCount(int64_t count) {
  if (logicalDrive_ == 0) {
    SetStatus(kdsDriveNotSelected);
    return;
  }
  sectorCount_ = count;
  currentCluster_ = 0;
  clusterCount_ = 0;
  if (count > 0) ResizeAndClear(count * Geometry.BytesPerSector);
  SetStatus(kdsSuccess);
}

void DriveReader::SeekCluster(int64_t cluster) {
  if (logicalDrive_ == 0) {
    SetStatus(kdsDriveNotSelected);
    return;
  }
  if (cluster > Geometry.TotalClusters) {
    SetStatus(kdsClusterTooHigh);
    return;
  }
  currentCluster_ = cluster;
  currentSector_ = 0;
  sectorCount_ = 0;
  if (clusterCount_ > 0) ResizeAndClear(clusterCount_ * Geometry.ClusterSize);
  SetStatus(kdsSuccess);
}

void DriveReader::SeekSector(int64_t sector) {
  if (logicalDrive_ == 0) {
    SetStatus(kdsDriveNotSelected);
    return;
  }
  if (Geometry.BytesPerSector <= 0 || sector > Geometry.TotalBytes / Geometry.BytesPerSector) {
    SetStatus(kdsSectorTooHigh);
    return;
  }
  currentSector_ = sector;
  currentCluster_ = 0;
  clusterCount_ = 0;
  if (sectorCount_ > 0) ResizeAndClear(sectorCount_ * Geometry.BytesPerSector);
  SetStatus(kdsSuccess);
}

void DriveReader::FillBuffer(const std::string& bytes) {
  if (logicalDrive_ == 0) {
    SetStatus(kdsDriveNotSelected);
    return;
  }
  if (buffer_.Size() == 0) {
    SetStatus(kdsBufferSizeNotSet);
    return;
  }
  if (bytes.size() != bufferTextLength_) {
    SetStatus(kdsBufferSizeMismatch);
    return;
  }
  bufferText_ = bytes;
  bufferTextZeroPending_ = false;
  bufferZeroPending_ = false;
  buffer_.SetSize(static_cast<int64_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(buffer_.Memory(), bytes.data(), bytes.size());
  buffer_.SetPosition(0);
  SetStatus(kdsSuccess);
}

void DriveReader::Read() {
  if (clusterCount_ == 0 && sectorCount_ == 0) {
    SetStatus(kdsNoCount);
    return;
  }
  SetStatus(kdsReading);
  // The geometry may have been overwritten since the buffer was sized: never read past it.
  const int64_t need = clusterCount_ > 0 ? clusterCount_ * Geometry.SectorsPerCluster * int64_t{Geometry.BytesPerSector}
                                         : sectorCount_ * int64_t{Geometry.BytesPerSector};
  if (need > buffer_.Size()) {
    SetStatus(kdsReadFailed);
    return;
  }
  // Bytes the read does not reach keep the zeros of the seek.
  const bool zeroPending = bufferZeroPending_;
  bufferZeroPending_ = false;
  int64_t filled = 0;
  bool ok = false;
  if (clusterCount_ > 0) {
    if (opened_ && Geometry.BytesPerSector != 0 && Geometry.SectorsPerCluster != 0) {
      const uint64_t spc = static_cast<uint64_t>(Geometry.SectorsPerCluster);
      ok = ReadSectorRange(static_cast<uint64_t>(currentCluster_) * spc, static_cast<uint64_t>(clusterCount_) * spc,
                           buffer_.Memory(), &filled);
    }
  } else {
    ok = ReadSectorRange(static_cast<uint64_t>(currentSector_), static_cast<uint64_t>(sectorCount_), buffer_.Memory(),
                         &filled);
  }
  if (zeroPending && filled < buffer_.Size())
    std::memset(buffer_.Memory() + filled, 0, static_cast<size_t>(buffer_.Size() - filled));
  SetStatus(ok ? kdsSuccess : kdsReadFailed);
}

bool DriveReader::ReadClusters(uint64_t cluster, uint32_t count, void* target) {
  if (!opened_ || Geometry.BytesPerSector == 0 || Geometry.SectorsPerCluster == 0) return false;
  const uint64_t spc = static_cast<uint64_t>(Geometry.SectorsPerCluster);
  return ReadSectorRange(cluster * spc, count * spc, target);
}

bool DriveReader::ReadSectors(uint64_t sector, uint32_t count, void* target) {
  return ReadSectorRange(sector, count, target);
}

bool DriveReader::ReadSectorRange(uint64_t sector, uint64_t count, void* target, int64_t* filled) {
  if (filled) *filled = 0;
  if (Geometry.BytesPerSector <= 0 || !handle_) return false;
  const int64_t bps = Geometry.BytesPerSector;
  const int64_t bytes = static_cast<int64_t>(count) * bps;
  const int64_t offset = static_cast<int64_t>(sector) * bps;
  // A range reaching past the end the source had when it was opened is read up to that end;
  // the rest stays zero, as past any end.
  const int64_t inside = openedSize_ > 0 ? std::clamp<int64_t>(openedSize_ - offset, 0, bytes) : bytes;
  const platform::BlockReadResult r = handle_->ReadAt(offset, target, inside);
  for (const int64_t off : r.unreadableOffsets) NoteUnreadable(static_cast<uint64_t>(off / bps));
  if (inside < bytes && r.filled == inside)
    std::memset(static_cast<uint8_t*>(target) + inside, 0, static_cast<size_t>(bytes - inside));
  if (filled) *filled = r.filled == inside ? bytes : r.filled;
  if (r.error != 0) lastReadError_ = r.error;
  // The end came before the size the source had when it was opened: it shrank, and the
  // bytes past its new end are gone as surely as those of a card pulled out.
  if (r.error == 0 && r.endOfSource && offset + r.filled < std::min(openedSize_, offset + inside)) {
    lastReadError_ = ENXIO;
    if (sourceEndedAt_ < 0 || offset + r.filled < sourceEndedAt_) sourceEndedAt_ = offset + r.filled;
  }
  return r.complete && inside == bytes;
}

void DriveReader::NoteUnreadable(uint64_t sector) {
  auto next = unreadableRanges_.upper_bound(sector);
  if (next != unreadableRanges_.begin()) {
    auto prev = std::prev(next);
    if (sector < prev->second) return;  // counted before
    if (sector == prev->second) {
      prev->second = sector + 1;
      if (next != unreadableRanges_.end() && next->first == prev->second) {
        prev->second = next->second;
        unreadableRanges_.erase(next);
      }
      ++unreadableSectors_;
      return;
    }
  }
  if (next != unreadableRanges_.end() && next->first == sector + 1) {
    const uint64_t end = next->second;
    unreadableRanges_.erase(next);
    unreadableRanges_.emplace(sector, end);
  } else {
    unreadableRanges_.emplace(sector, sector + 1);
  }
  ++unreadableSectors_;
}

}  // namespace engine
