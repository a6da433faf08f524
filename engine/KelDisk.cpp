/*
 * Reads a logical drive as raw sectors, either into an internal buffer or straight into memory the
 * caller passes. Selecting a drive loads its geometry and identity but leaves it closed, so Open
 * must follow before a read can work. The buffered path is a count, a seek and then Read, with the
 * outcome left in a status code; the direct path skips that state and returns a bool. Both end in
 * one range reader, which turns sectors into byte offsets and records bad sectors, errors and a
 * source that shrank.
 */
#include "engine/KelDisk.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/Drives.h"

namespace engine {

const char* KelDiskStatusText(int32_t status) {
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

TKelDiskAccess::TKelDiskAccess(platform::Component* owner) : platform::Component(owner) {
  FBufferText.clear();
  FBufferTextLength = 0;
  SetStatus(kdsReady);
  // The extended absolute disk read belongs to a platform family this reader does not run on.
  FExtendedDiskIO = false;
  FOpened = false;
}

TKelDiskAccess::~TKelDiskAccess() {
  FBuffer.Clear();
  FBufferText.clear();
  FBufferTextLength = 0;
  Close();
}

void TKelDiskAccess::Loaded() {}

// Code and text change together here, so StatusText always describes Status.
void TKelDiskAccess::SetStatus(int32_t code) {
  FStatus = code;
  FStatusText = KelDiskStatusText(code);
}

void TKelDiskAccess::SetLogicalDrive(char letter) {
  // The old handle goes first, so it cannot be read with the new drive's geometry.
  Close();
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  FLogicalDrive = letter;
  // 'A' is 65 and gives 1, 'C' gives 3.
  FDriveNumber = static_cast<uint8_t>(static_cast<unsigned char>(letter) - 64);
  // No drive has no device name (rather than one holding a zero byte).
  FDevicePath = letter ? std::string("\\\\.\\") + letter + ":" : std::string();
  // One look at the drive table gives both the type and the device.
  const auto info = platform::FindDrive(letter);
  // A refused drive ends with letter 0 and no source path, which makes Open, the seeks and the
  // count setters refuse. Geometry and MediaId are not touched on this path.
  if (!info || info->type == platform::DriveType::Unknown || info->type == platform::DriveType::NoRoot) {
    SetStatus(kdsBadDrive);
    FLogicalDrive = 0;
    FDriveNumber = 0;
    FSourcePath.clear();
    return;
  }
  FSourcePath = info->devicePath;
  FUnreadableSectors = 0;
  FUnreadableRanges.clear();
  FLastReadError = 0;
  FLastOpenError = 0;
  FSourceEndedAt = -1;
  // Succeeds even if the geometry comes back all zero; the owner may then fill in Geometry itself.
  Geometry = GetDriveGeometry(letter);
  MediaId = GetMediaIdentifier();
  SetStatus(kdsSuccess);
}

// Sectors per cluster: the largest power of two whose cluster stays within
// kTargetClusterBytes and divides the source's whole sectors, so that a window is one
// read of up to 256 KiB and no window but a trailing partial sector reaches past the end.
static int32_t ChooseSectorsPerCluster(int32_t bytesPerSector, int64_t totalBytes) {
  if (bytesPerSector <= 0) return 0;
  int32_t spc = kTargetClusterBytes / bytesPerSector;
  if (spc < 1) return 1;
  // With 512-byte sectors the search starts at 512. A source of 1,000,000 sectors halves that to
  // 64, the first value that divides evenly, giving 32 KiB clusters. An odd sector count goes down
  // to 1.
  const int64_t sectors = totalBytes / bytesPerSector;
  while (spc > 1 && sectors % spc != 0) spc /= 2;
  return spc;
}

// Returns the geometry without storing it, but does overwrite FLastOpenError, even when the result
// is all zeros.
TDriveGeometry TKelDiskAccess::GetDriveGeometry(char letter) {
  TDriveGeometry g;
  const platform::DriveSpace space = platform::QueryDriveSpace(letter);
  // A size told by the disk service comes with the refused open: reading still needs access.
  FLastOpenError = space.error;
  if (!space.known || space.bytesPerSector <= 0) return g;
  g.BytesPerSector = space.bytesPerSector;
  g.SectorsPerCluster = ChooseSectorsPerCluster(space.bytesPerSector, space.totalBytes);
  g.ClusterSize = g.SectorsPerCluster * g.BytesPerSector;
  g.TotalBytes = space.totalBytes;
  g.FreeBytes = space.freeBytes;
  // ClusterSize cannot be zero here, because a positive sector size yields at least one sector per
  // cluster.
  g.TotalClusters = g.TotalBytes / g.ClusterSize;
  g.FreeClusters = g.FreeBytes / g.ClusterSize;
  return g;
}

// Looks up the selected drive, so FLogicalDrive must be set before the call.
TMediaIdentifier TKelDiskAccess::GetMediaIdentifier() {
  TMediaIdentifier id;
  if (FLogicalDrive == 0) return id;
  const platform::VolumeIdentity v = platform::QueryVolumeIdentity(FLogicalDrive);
  if (!v.found) return id;
  id.SerialNumber = v.serialNumber;
  id.VolumeLabel = v.label;
  id.FileSystemName = v.fsName;
  return id;
}

bool TKelDiskAccess::Open() {
  Close();
  if (FLogicalDrive == 0 || FSourcePath.empty()) return FOpened;
  FHandle = platform::OpenSource(FSourcePath);
  FOpened = FHandle != nullptr;
  // errno is picked up straight after the failed open, before another call can change it.
  FLastOpenError = FOpened ? 0 : errno;
  FOpenedSize = FOpened ? FHandle->Size() : 0;
  return FOpened;
}

// Can be called repeatedly. Error and unreadable-sector records survive it; only selecting a drive
// resets them.
bool TKelDiskAccess::Close() {
  FHandle.reset();
  FOpened = false;
  FOpenedSize = 0;
  return true;
}

// Sizes the buffer and its text together but only marks both as needing zeros. SettleBuffer,
// BufferText or Read does the work later, or FillBuffer cancels it.
void TKelDiskAccess::ResizeAndClear(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  // The same as filling the buffer with that many zero bytes, done when first needed.
  FBuffer.SetSize(bytes);
  FBuffer.SetPosition(0);
  FBufferZeroPending = bytes > 0;
  FBufferText.clear();
  FBufferTextLength = static_cast<size_t>(bytes);
  FBufferTextZeroPending = bytes > 0;
  SetStatus(FBuffer.Size() == 0 ? kdsBufferSizeNotSet : kdsSuccess);
}

void TKelDiskAccess::SettleBuffer() const {
  if (!FBufferZeroPending) return;
  FBufferZeroPending = false;
  if (FBuffer.Size() > 0) std::memset(FBuffer.Memory(), 0, static_cast<size_t>(FBuffer.Size()));
}

// Holds zeros or the bytes last given to FillBuffer; Read fills only FBuffer and leaves this text
// alone.
const std::string& TKelDiskAccess::BufferText() const {
  if (FBufferTextZeroPending) {
    FBufferTextZeroPending = false;
    FBufferText.assign(FBufferTextLength, '\0');
  }
  return FBufferText;
}

// Cluster and sector modes exclude each other, so choosing one zeroes the other's count and
// position. The current cluster is kept, so count and seek may come in either order. A count of 0
// leaves the buffer at its old size.
void TKelDiskAccess::SetClusterCount(int64_t count) {
  if (FLogicalDrive == 0) {
    SetStatus(kdsDriveNotSelected);
    return;
  }
  FClusterCount = count;
  FCurrentSector = 0;
  FSectorCount = 0;
  if (count > 0) ResizeAndClear(count * Geometry.ClusterSize);
  SetStatus(kdsSuccess);
}

void TKelDiskAccess::SetSectorCount(int64_t count) {
  if (FLogicalDrive == 0) {
    SetStatus(kdsDriveNotSelected);
    return;
  }
  FSectorCount = count;
  FCurrentCluster = 0;
  FClusterCount = 0;
  if (count > 0) ResizeAndClear(count * Geometry.BytesPerSector);
  SetStatus(kdsSuccess);
}

// A refused seek changes nothing but the status. An accepted one drops any sector count, so Read
// reports kdsNoCount until a cluster count is set.
void TKelDiskAccess::SeekCluster(int64_t cluster) {
  if (FLogicalDrive == 0) {
    SetStatus(kdsDriveNotSelected);
    return;
  }
  if (cluster > Geometry.TotalClusters) {
    SetStatus(kdsClusterTooHigh);
    return;
  }
  FCurrentCluster = cluster;
  FCurrentSector = 0;
  FSectorCount = 0;
  if (FClusterCount > 0) ResizeAndClear(FClusterCount * Geometry.ClusterSize);
  SetStatus(kdsSuccess);
}

void TKelDiskAccess::SeekSector(int64_t sector) {
  if (FLogicalDrive == 0) {
    SetStatus(kdsDriveNotSelected);
    return;
  }
  if (sector > Geometry.TotalClusters * Geometry.SectorsPerCluster) {
    SetStatus(kdsSectorTooHigh);
    return;
  }
  FCurrentSector = sector;
  FCurrentCluster = 0;
  FClusterCount = 0;
  if (FSectorCount > 0) ResizeAndClear(FSectorCount * Geometry.BytesPerSector);
  SetStatus(kdsSuccess);
}

void TKelDiskAccess::FillBuffer(const std::string& bytes) {
  if (FLogicalDrive == 0) {
    SetStatus(kdsDriveNotSelected);
    return;
  }
  if (FBuffer.Size() == 0) {
    SetStatus(kdsBufferSizeNotSet);
    return;
  }
  // The length must match exactly what the last count or seek set up; the buffer is not resized to
  // suit the input.
  if (bytes.size() != FBufferTextLength) {
    SetStatus(kdsBufferSizeMismatch);
    return;
  }
  FBufferText = bytes;
  // Both pending clears must be cancelled, or the next look at the buffer would wipe the new
  // bytes.
  FBufferTextZeroPending = false;
  FBufferZeroPending = false;
  FBuffer.SetSize(static_cast<int64_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(FBuffer.Memory(), bytes.data(), bytes.size());
  FBuffer.SetPosition(0);
  SetStatus(kdsSuccess);
}

// Does not advance the position: the caller seeks to the next window, which also marks the buffer
// for clearing.
void TKelDiskAccess::Read() {
  if (FClusterCount == 0 && FSectorCount == 0) {
    SetStatus(kdsNoCount);
    return;
  }
  SetStatus(kdsReading);
  // The geometry may have been overwritten since the buffer was sized: never read past it.
  const int64_t need = FClusterCount > 0 ? FClusterCount * Geometry.SectorsPerCluster * int64_t{Geometry.BytesPerSector}
                                         : FSectorCount * int64_t{Geometry.BytesPerSector};
  if (need > FBuffer.Size()) {
    SetStatus(kdsReadFailed);
    return;
  }
  // Bytes the read does not reach keep the zeros of the seek.
  const bool zeroPending = FBufferZeroPending;
  // Dropped before reading, since a later SettleBuffer would otherwise zero the data just read.
  FBufferZeroPending = false;
  int64_t filled = 0;
  bool ok = false;
  if (FClusterCount > 0) {
    if (FOpened && Geometry.BytesPerSector != 0 && Geometry.SectorsPerCluster != 0) {
      const uint64_t spc = static_cast<uint64_t>(Geometry.SectorsPerCluster);
      ok = ReadSectorRange(static_cast<uint64_t>(FCurrentCluster) * spc, static_cast<uint64_t>(FClusterCount) * spc,
                           FBuffer.Memory(), &filled);
    }
  } else {
    ok = ReadSectorRange(static_cast<uint64_t>(FCurrentSector), static_cast<uint64_t>(FSectorCount), FBuffer.Memory(),
                         &filled);
  }
  // If 100,000 of 262,144 bytes were filled, only the last 162,144 are zeroed. A refused read
  // leaves filled at 0, so the whole buffer is.
  if (zeroPending && filled < FBuffer.Size())
    std::memset(FBuffer.Memory() + filled, 0, static_cast<size_t>(FBuffer.Size() - filled));
  SetStatus(ok ? kdsSuccess : kdsReadFailed);
}

// Leaves the buffer, position and status alone; target must have room for count * ClusterSize
// bytes.
bool TKelDiskAccess::ReadClusters(uint64_t cluster, uint32_t count, void* target) {
  if (!FOpened || Geometry.BytesPerSector == 0 || Geometry.SectorsPerCluster == 0) return false;
  const uint64_t spc = static_cast<uint64_t>(Geometry.SectorsPerCluster);
  return ReadSectorRange(cluster * spc, count * spc, target);
}

bool TKelDiskAccess::ReadSectors(uint64_t sector, uint32_t count, void* target) {
  return ReadSectorRange(sector, count, target);
}

bool TKelDiskAccess::ReadSectorRange(uint64_t sector, uint64_t count, void* target, int64_t* filled) {
  if (filled) *filled = 0;
  if (Geometry.BytesPerSector <= 0 || !FHandle) return false;
  const int64_t bps = Geometry.BytesPerSector;
  const int64_t bytes = static_cast<int64_t>(count) * bps;
  const int64_t offset = static_cast<int64_t>(sector) * bps;
  const platform::BlockReadResult r = FHandle->ReadAt(offset, target, bytes);
  // Byte offsets round down to their sector: 1536 with 512-byte sectors is sector 3.
  for (const int64_t off : r.unreadableOffsets) NoteUnreadable(static_cast<uint64_t>(off / bps));
  if (filled) *filled = r.filled;
  // A later good read does not clear the error.
  if (r.error != 0) FLastReadError = r.error;
  // The end came before the size the source had when it was opened: it shrank, and the
  // bytes past its new end are gone as surely as those of a card pulled out.
  if (r.error == 0 && r.endOfSource && offset + r.filled < FOpenedSize) {
    FLastReadError = ENXIO;
    // Keeps the lowest end seen.
    if (FSourceEndedAt < 0 || offset + r.filled < FSourceEndedAt) FSourceEndedAt = offset + r.filled;
  }
  return r.complete;
}

// Keeps the ranges disjoint and never touching, so each sector is counted once. With [5, 8) and
// [9, 10) stored, sector 8 extends the first to 9, meets the second and leaves [5, 10).
void TKelDiskAccess::NoteUnreadable(uint64_t sector) {
  // Finds the first range starting after the sector, so only the one before it can contain or end
  // at the sector.
  auto next = FUnreadableRanges.upper_bound(sector);
  if (next != FUnreadableRanges.begin()) {
    auto prev = std::prev(next);
    if (sector < prev->second) return;  // counted before
    if (sector == prev->second) {
      prev->second = sector + 1;
      if (next != FUnreadableRanges.end() && next->first == prev->second) {
        prev->second = next->second;
        FUnreadableRanges.erase(next);
      }
      ++FUnreadableSectors;
      return;
    }
  }
  if (next != FUnreadableRanges.end() && next->first == sector + 1) {
    // A map key cannot be changed in place, so the range is re-entered with the lower start; its
    // end is saved before the erase invalidates the iterator.
    const uint64_t end = next->second;
    FUnreadableRanges.erase(next);
    FUnreadableRanges.emplace(sector, end);
  } else {
    FUnreadableRanges.emplace(sector, sector + 1);
  }
  ++FUnreadableSectors;
}

}  // namespace engine
