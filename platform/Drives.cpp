#include "platform/Drives.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/BlockSource.h"
#include "platform/DriveScan.h"
#include "platform/Text.h"

namespace platform {

namespace {

using namespace scan;

struct ImageEntry {
  char letter = 0;
  std::string path;
};

// The block devices as drives: the device holding "/" first, then by kind, and by kernel
// name within each kind.
std::vector<DriveInfo> BlockDrives(MachineState& m, const DriveNamespaceRoots& roots) {
  const std::string rootName = RootDeviceName(m);
  for (BlockEntry& b : m.blocks)
    if (b.name == rootName) b.group = 0;
  std::sort(m.blocks.begin(), m.blocks.end(), [](const BlockEntry& a, const BlockEntry& b) {
    if (a.group != b.group) return a.group < b.group;
    return NaturalLess(a.name, b.name);
  });
  std::vector<DriveInfo> out;
  for (const BlockEntry& b : m.blocks) {
    if (IsPackageImage(b, m)) continue;
    DriveInfo di;
    di.type = b.type;
    di.kernelName = b.name;
    di.devicePath = roots.dev + "/" + b.name;
    di.model = b.model;
    di.bus = b.bus;
    di.sizeBytes = b.sizeBytes;
    di.hasMedium = b.hasMedium;
    di.logicalSectorSize = b.sectorSize > 0 ? b.sectorSize : 512;
    if (const MountEntry* mount = m.FirstMountOf(b.name)) {
      di.mountPoint = mount->target;
      di.fsType = mount->fsType;
    }
    out.push_back(std::move(di));
  }
  return out;
}

// Network mounts, one drive per mount point, in the order of their mount points.
std::vector<DriveInfo> RemoteDrives(const std::vector<MountEntry>& mounts) {
  std::vector<DriveInfo> remote;
  for (const MountEntry& m : mounts) {
    if (!IsRemoteFs(m.fsType)) continue;
    if (std::any_of(remote.begin(), remote.end(), [&](const DriveInfo& r) { return r.mountPoint == m.target; }))
      continue;
    DriveInfo di;
    di.type = DriveType::Remote;
    di.devicePath = m.source;
    di.mountPoint = m.target;
    di.fsType = m.fsType;
    di.bus = "network";
    remote.push_back(std::move(di));
  }
  std::sort(remote.begin(), remote.end(),
            [](const DriveInfo& a, const DriveInfo& b) { return a.mountPoint < b.mountPoint; });
  return remote;
}

// Gives letters in list order, skipping the letters the images hold: a source keeps the
// letter it was given while it stays present, the others take the lowest free letter from
// C:. Sources beyond Z: stay without a letter (letter 0, empty root) but stay listed.
void AssignLetters(std::vector<DriveInfo>& sources, const std::vector<ImageEntry>& images,
                   std::map<std::string, char>& remembered) {
  auto key = [](const DriveInfo& d) {
    return d.kernelName.empty() ? "mount:" + d.mountPoint : d.kernelName + "@" + d.devicePath;
  };
  std::vector<bool> used(26, false);
  for (const ImageEntry& e : images) used[static_cast<size_t>(e.letter - 'A')] = true;
  for (DriveInfo& di : sources) {
    auto it = remembered.find(key(di));
    if (it != remembered.end() && !used[static_cast<size_t>(it->second - 'A')]) {
      di.letter = it->second;
      used[static_cast<size_t>(di.letter - 'A')] = true;
    }
  }
  std::map<std::string, char> given;
  char next = 'C';
  for (DriveInfo& di : sources) {
    if (di.letter == 0) {
      while (next <= 'Z' && used[static_cast<size_t>(next - 'A')]) ++next;
      if (next > 'Z') continue;
      di.letter = next;
      used[static_cast<size_t>(next - 'A')] = true;
    }
    given[key(di)] = di.letter;
  }
  remembered = std::move(given);
}

DriveInfo ImageDrive(const ImageEntry& e) {
  DriveInfo di;
  di.letter = e.letter;
  di.type = DriveType::Removable;
  di.devicePath = e.path;
  di.bus = "image";
  di.isImage = true;
  di.logicalSectorSize = 512;
  struct stat st {};
  if (::stat(e.path.c_str(), &st) != 0) {
    di.hasMedium = false;
    return di;
  }
  if (S_ISBLK(st.st_mode)) {
    if (auto src = OpenSource(e.path)) {
      di.sizeBytes = src->Size();
      di.logicalSectorSize = src->SectorSize();
    }
  } else {
    di.sizeBytes = st.st_size;
  }
  return di;
}

std::mutex gFactsMutex;
ServiceFactsSource gFactsSource;

// What the disk service tells, or nothing when no source is installed or no service answers.
std::optional<std::vector<ServiceDriveFacts>> ServiceFacts() {
  ServiceFactsSource source;
  {
    std::lock_guard<std::mutex> lock(gFactsMutex);
    source = gFactsSource;
  }
  std::vector<ServiceDriveFacts> facts;
  if (!source || !source(facts)) return std::nullopt;
  return facts;
}

// The disk service's facts are added to the kernel's listing, which stays the base so that a
// device shows as soon as it is there: the service adds what a user without access to the
// device node cannot read (its size, label, mount points) and which disks are the system's.
// Marks each fact used.
void AddServiceFacts(std::vector<DriveInfo>& drives, const std::vector<ServiceDriveFacts>& facts,
                     std::vector<bool>& used) {
  for (DriveInfo& di : drives) {
    if (di.devicePath.empty() || di.type == DriveType::Remote) continue;
    const std::string real = RealPathOr(di.devicePath);
    for (size_t i = 0; i < facts.size(); ++i) {
      const ServiceDriveFacts& f = facts[i];
      if (f.device != di.devicePath && f.device != real) continue;
      used[i] = true;
      di.listedByService = true;
      di.systemDisk = f.hintSystem;
      if (f.size > 0 && di.sizeBytes <= 0) di.sizeBytes = f.size;
      if (di.label.empty()) di.label = f.label;
      if (di.fsType.empty()) di.fsType = f.fsType;
      if (di.mountPoint.empty() && !f.mountPoints.empty()) di.mountPoint = f.mountPoints.front();
      if (di.model.empty()) di.model = f.model;
      break;
    }
  }
}

// A device the service lists and the kernel's listing has not (yet): a drive of its own.
DriveInfo ServiceOnlyDrive(const ServiceDriveFacts& f) {
  DriveInfo di;
  di.type = f.hintSystem ? DriveType::Fixed : DriveType::Removable;
  di.devicePath = f.device;
  di.kernelName = f.device.substr(f.device.rfind('/') + 1);
  di.label = f.label;
  di.fsType = f.fsType;
  di.model = f.model;
  di.bus = f.bus;
  di.sizeBytes = f.size;
  di.hasMedium = f.size > 0;
  if (!f.mountPoints.empty()) di.mountPoint = f.mountPoints.front();
  di.listedByService = true;
  di.systemDisk = f.hintSystem;
  return di;
}

// One listing of the machine: the block devices, the network mounts and the registered
// images, with their letters, lettered drives in letter order and the unlettered after them.
std::vector<DriveInfo> BuildDrives(const DriveNamespaceRoots& roots, const std::vector<ImageEntry>& images,
                                   std::map<std::string, char>& remembered) {
  MachineState machine = ReadMachine(roots);
  std::vector<DriveInfo> sources = BlockDrives(machine, roots);
  // A device registered by its path (one that had no letter) is listed once, as registered.
  if (!images.empty())
    std::erase_if(sources, [&](const DriveInfo& di) {
      return !di.kernelName.empty() && std::any_of(images.begin(), images.end(), [&](const ImageEntry& e) {
        return e.path == RealPathOr(di.devicePath);
      });
    });
  std::vector<DriveInfo> registered;
  for (const ImageEntry& e : images) registered.push_back(ImageDrive(e));
  if (const std::optional<std::vector<ServiceDriveFacts>> facts = ServiceFacts()) {
    std::vector<bool> used(facts->size(), false);
    AddServiceFacts(sources, *facts, used);
    AddServiceFacts(registered, *facts, used);
    // A device the kernel's listing passed over (an empty loop device, a partition table's
    // whole disk) stays out, and so does a path that is no device node (an image file is a
    // drive once registered); one the kernel's tree does not show (a sandbox without /sys)
    // comes in.
    for (size_t i = 0; i < facts->size(); ++i) {
      const std::string& device = (*facts)[i].device;
      struct stat st {};
      if (used[i] || device.empty() ||
          ::stat((roots.sysClassBlock + "/" + device.substr(device.rfind('/') + 1)).c_str(), &st) == 0 ||
          (::stat(device.c_str(), &st) == 0 && !S_ISBLK(st.st_mode)))
        continue;
      sources.push_back(ServiceOnlyDrive((*facts)[i]));
    }
  }
  for (DriveInfo& r : RemoteDrives(machine.mounts)) sources.push_back(std::move(r));
  AssignLetters(sources, images, remembered);
  std::vector<DriveInfo> out = std::move(sources);
  for (DriveInfo& di : registered) out.push_back(std::move(di));
  std::stable_sort(out.begin(), out.end(), [](const DriveInfo& a, const DriveInfo& b) {
    return (a.letter == 0 ? 'Z' + 1 : a.letter) < (b.letter == 0 ? 'Z' + 1 : b.letter);
  });
  for (DriveInfo& di : out) di.root = di.letter ? std::string(1, di.letter) + ":\\" : std::string();
  return out;
}

// The name a volume gives its own file system.
std::string FileSystemName(const std::string& type, const std::string& version) {
  if (type == "vfat") return version == "FAT32" ? "FAT32" : "FAT";
  if (type == "exfat") return "exFAT";
  if (type == "ntfs") return "NTFS";
  if (type == "iso9660") return "CDFS";
  if (type == "udf") return "UDF";
  return type;
}

// Serial number from the UUID text of a volume: "1234-ABCD" gives 0x1234ABCD; a 64-bit
// serial gives its low half; a long UUID has no 32-bit serial.
uint32_t SerialFromUuid(const std::string& uuid) {
  std::string hex;
  for (char c : uuid) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
    else if (c != '-') return 0;
  }
  if (hex.empty() || hex.size() > 16) return 0;
  return static_cast<uint32_t>(std::stoull(hex, nullptr, 16) & 0xFFFFFFFFu);
}

VolumeIdentity ProbeDescriptor(int fd) {
  VolumeIdentity v;
  blkid_probe pr = blkid_new_probe();
  if (pr && blkid_probe_set_device(pr, fd, 0, 0) == 0) {
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(
        pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
    blkid_probe_enable_partitions(pr, 0);
    if (blkid_do_safeprobe(pr) == 0) {
      auto value = [&](const char* name) {
        const char* data = nullptr;
        size_t len = 0;
        if (blkid_probe_lookup_value(pr, name, &data, &len) != 0 || !data) return std::string();
        return std::string(data, strnlen(data, len));
      };
      v.fsType = value("TYPE");
      v.label = value("LABEL");
      v.serialNumber = SerialFromUuid(value("UUID"));
      v.fsName = FileSystemName(v.fsType, value("VERSION"));
      v.found = !v.fsType.empty();
    }
  }
  if (pr) blkid_free_probe(pr);
  return v;
}

// Opens a drive once: whether it can be opened, and the identity of its volume.
void ProbeDrive(DriveInfo& di, VolumeIdentity& identity) {
  if (!di.hasMedium || di.type == DriveType::Remote) return;
  const int fd = OpenSourceDescriptor(di.devicePath);
  if (fd < 0) {
    di.openError = errno;
    return;
  }
  identity = ProbeDescriptor(fd);
  ::close(fd);
  if (!identity.found) return;
  di.label = identity.label;
  di.fsType = identity.fsType;
}

// The drive table as one listing left it. A new listing is taken when something that
// changes drives happened since: a device event of the kernel (plug, unplug, medium change,
// loop attach), a change of the mount table, an image registered or dropped, or an explicit
// refresh. Letter lookups read it; each drive is opened and probed at most once per listing.
struct Snapshot {
  bool taken = false;
  std::string stamp;
  std::vector<DriveInfo> drives;
  std::vector<bool> probed;
  std::vector<VolumeIdentity> identities;
};

std::mutex gMutex;
DriveNamespaceRoots gRoots;
std::vector<ImageEntry> gImages;
// Letters handed out in this process, by source, so that a drive keeps its letter while it
// is present even when others come and go.
std::map<std::string, char> gGiven;
uint64_t gGeneration = 0;  // bumped by every change made through this namespace
Snapshot gSnapshot;
int64_t gListings = 0;

// What must stay the same for the listing to stand. Without a device-event counter nothing
// tells a listing is still right, so every lookup takes a new one.
std::string CurrentStamp() {
  if (gRoots.events.empty()) return {};
  const std::string events = ReadText(gRoots.events);
  if (events.empty()) return {};
  std::string stamp = std::to_string(gGeneration) + "|" + std::to_string(SourceGrantGeneration()) + "|" + events + "|" +
                      ReadWhole(gRoots.mounts);
  for (const ImageEntry& e : gImages) {
    struct stat st {};
    const bool there = ::stat(e.path.c_str(), &st) == 0;
    stamp += "|" + (there ? std::to_string(st.st_size) + "." + std::to_string(st.st_mtim.tv_nsec) : "-");
  }
  return stamp;
}

// The current listing, taken anew when it no longer stands. Call with gMutex held.
Snapshot& CurrentSnapshot() {
  std::string stamp = CurrentStamp();
  if (gSnapshot.taken && !stamp.empty() && stamp == gSnapshot.stamp) return gSnapshot;
  gSnapshot.drives = BuildDrives(gRoots, gImages, gGiven);
  gSnapshot.probed.assign(gSnapshot.drives.size(), false);
  gSnapshot.identities.assign(gSnapshot.drives.size(), VolumeIdentity{});
  gSnapshot.stamp = std::move(stamp);
  gSnapshot.taken = true;
  ++gListings;
  return gSnapshot;
}

// The index of a lettered drive in the listing, or -1.
int IndexOf(const Snapshot& snap, char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (letter == 0) return -1;
  for (size_t i = 0; i < snap.drives.size(); ++i)
    if (snap.drives[i].letter == letter) return static_cast<int>(i);
  return -1;
}

void EnsureProbed(Snapshot& snap, size_t i) {
  if (snap.probed[i]) return;
  ProbeDrive(snap.drives[i], snap.identities[i]);
  snap.probed[i] = true;
}

}  // namespace

std::vector<DriveInfo> RefreshDrives() {
  std::lock_guard<std::mutex> lock(gMutex);
  ++gGeneration;
  Snapshot& snap = CurrentSnapshot();
  for (size_t i = 0; i < snap.drives.size(); ++i) EnsureProbed(snap, i);
  return snap.drives;
}

int64_t DriveListings() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gListings;
}

std::vector<DriveInfo> ListDrives() {
  std::lock_guard<std::mutex> lock(gMutex);
  Snapshot& snap = CurrentSnapshot();
  for (size_t i = 0; i < snap.drives.size(); ++i) EnsureProbed(snap, i);
  return snap.drives;
}

std::optional<DriveInfo> FindDrive(char letter) {
  std::lock_guard<std::mutex> lock(gMutex);
  Snapshot& snap = CurrentSnapshot();
  const int i = IndexOf(snap, letter);
  if (i < 0) return std::nullopt;
  EnsureProbed(snap, static_cast<size_t>(i));
  return snap.drives[static_cast<size_t>(i)];
}

DriveType GetDriveType(const std::string& root) {
  const char letter = ParseDriveLetter(root);
  if (letter == 0) return DriveType::NoRoot;
  std::lock_guard<std::mutex> lock(gMutex);
  const Snapshot& snap = CurrentSnapshot();
  const int i = IndexOf(snap, letter);
  return i < 0 ? DriveType::NoRoot : snap.drives[static_cast<size_t>(i)].type;
}

std::vector<std::string> LogicalDriveRoots() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<std::string> roots;
  for (const DriveInfo& di : CurrentSnapshot().drives)
    if (di.letter != 0) roots.push_back(di.root);
  return roots;
}

char RegisterImageDrive(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> char {
    if (error) *error = why;
    return 0;
  };
  if (path.empty()) return fail("No image file given.");
  const std::string real = RealPath(path);
  if (real.empty()) return fail(path + ": " + std::strerror(errno));
  std::string why;
  // A source this user may not open is still named: a service may open it for him.
  if (!OpenSource(real, &why) && errno != EACCES && errno != EPERM) return fail(why);

  std::lock_guard<std::mutex> lock(gMutex);
  for (const ImageEntry& e : gImages)
    if (e.path == real) return e.letter;
  const std::vector<DriveInfo>& drives = CurrentSnapshot().drives;
  char highest = 'B';
  for (const DriveInfo& di : drives) {
    if (!di.isImage && !di.kernelName.empty() && di.letter != 0 && RealPath(di.devicePath) == real) return di.letter;
    highest = std::max(highest, di.letter);
  }
  auto taken = [&](char c) {
    return std::any_of(drives.begin(), drives.end(), [&](const DriveInfo& d) { return d.letter == c; });
  };
  // Images go after everything listed so far, else into the first gap. When every letter
  // from C: is held, A: and B: (which no device is given) take what the user names, so a
  // source given by its path always runs.
  char letter = highest < 'Z' ? static_cast<char>(highest + 1) : 0;
  for (const char c : std::string("CDEFGHIJKLMNOPQRSTUVWXYZAB"))
    if (letter == 0 && !taken(c)) letter = c;
  if (letter == 0) return fail("No drive letter is left for " + path + ".");
  gImages.push_back({letter, real});
  ++gGeneration;
  return letter;
}

void UnregisterImageDrive(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  std::lock_guard<std::mutex> lock(gMutex);
  gImages.erase(std::remove_if(gImages.begin(), gImages.end(), [&](const ImageEntry& e) { return e.letter == letter; }),
                gImages.end());
  ++gGeneration;
}

void ClearImageDrives() {
  std::lock_guard<std::mutex> lock(gMutex);
  gImages.clear();
  ++gGeneration;
}

ServiceFactsSource SetServiceFactsSource(ServiceFactsSource source) {
  ServiceFactsSource old;
  {
    std::lock_guard<std::mutex> factsLock(gFactsMutex);
    old = std::exchange(gFactsSource, std::move(source));
  }
  std::lock_guard<std::mutex> lock(gMutex);
  ++gGeneration;
  return old;
}

void SetDriveNamespaceRoots(const DriveNamespaceRoots& roots) {
  std::lock_guard<std::mutex> lock(gMutex);
  gRoots = roots;
  gGiven.clear();
  ++gGeneration;
}

DriveNamespaceRoots GetDriveNamespaceRoots() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gRoots;
}

DriveSpace QueryDriveSpace(char letter) {
  DriveSpace space;
  std::optional<DriveInfo> di;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    const Snapshot& snap = CurrentSnapshot();
    const int i = IndexOf(snap, letter);
    if (i >= 0) di = snap.drives[static_cast<size_t>(i)];
  }
  if (!di || di->type == DriveType::Remote) return space;
  if (!di->hasMedium) {
    space.error = ENOMEDIUM;
    return space;
  }
  auto src = OpenSource(di->devicePath);
  if (!src) {
    space.error = errno;
    // The service knows the size of a device this user may not open yet: the size stands,
    // and the error tells that reading it needs access first.
    if (di->listedByService && di->sizeBytes > 0 && (space.error == EACCES || space.error == EPERM)) {
      space.known = true;
      space.bytesPerSector = di->logicalSectorSize > 0 ? di->logicalSectorSize : 512;
      space.totalBytes = di->sizeBytes;
    }
    return space;
  }
  space.known = true;
  space.bytesPerSector =
      src->IsBlockDevice() ? src->SectorSize() : (di->logicalSectorSize > 0 ? di->logicalSectorSize : 512);
  space.totalBytes = src->Size();
  if (!di->mountPoint.empty()) {
    struct statvfs vfs {};
    if (::statvfs(di->mountPoint.c_str(), &vfs) == 0)
      space.freeBytes = static_cast<int64_t>(vfs.f_bfree) * static_cast<int64_t>(vfs.f_frsize);
  }
  return space;
}

VolumeIdentity ProbeVolumeIdentity(const std::string& path) {
  const int fd = OpenSourceDescriptor(path);
  if (fd < 0) return {};
  const VolumeIdentity v = ProbeDescriptor(fd);
  ::close(fd);
  return v;
}

VolumeIdentity QueryVolumeIdentity(char letter) {
  std::lock_guard<std::mutex> lock(gMutex);
  Snapshot& snap = CurrentSnapshot();
  const int i = IndexOf(snap, letter);
  if (i < 0) return {};
  EnsureProbed(snap, static_cast<size_t>(i));
  return snap.identities[static_cast<size_t>(i)];
}

}  // namespace platform
