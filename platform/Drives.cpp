#include "platform/Drives.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/BlockSource.h"
#include "platform/Text.h"

namespace platform {

namespace {

struct ImageEntry {
  char letter = 0;
  std::string path;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return Trim(ss.str());
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// "sda2" < "sda10": runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      const std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
      const std::string ta = na.substr(std::min(na.find_first_not_of('0'), na.size()));
      const std::string tb = nb.substr(std::min(nb.find_first_not_of('0'), nb.size()));
      if (ta.size() != tb.size()) return ta.size() < tb.size();
      if (ta != tb) return ta < tb;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// A component such as "usb1", "mmc0", "ata3": the prefix followed by digits only.
bool HasNumberedComponent(const std::string& path, const std::string& prefix) {
  std::stringstream ss(path);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part.size() > prefix.size() && part.compare(0, prefix.size(), prefix) == 0 &&
        std::all_of(part.begin() + static_cast<std::ptrdiff_t>(prefix.size()), part.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return true;
  }
  return false;
}

// Mount table: "source target fstype options ...", with octal escapes for blanks.
struct MountEntry {
  std::string source, target, fsType, options;
  bool ReadOnly() const {
    std::stringstream ss(options);
    std::string option;
    while (std::getline(ss, option, ','))
      if (option == "ro") return true;
    return false;
  }
};

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<MountEntry> ParseMounts(const std::string& file) {
  std::vector<MountEntry> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    MountEntry m;
    if (!(ls >> m.source >> m.target >> m.fsType)) continue;
    ls >> m.options;
    m.source = Unescape(m.source);
    m.target = Unescape(m.target);
    out.push_back(std::move(m));
  }
  return out;
}

bool IsRemoteFs(const std::string& fs) {
  static const char* const kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph",
                                        "glusterfs", "fuse.glusterfs", "fuse.sshfs", "sshfs",
                                        "davfs", "fuse.davfs2", "coda"};
  return std::any_of(std::begin(kRemote), std::end(kRemote), [&](const char* r) { return fs == r; });
}

// One block device (disk or partition) as sysfs shows it.
struct BlockEntry {
  std::string name;
  std::string devNumber;  // "8:17"
  int64_t sizeBytes = 0;
  int32_t sectorSize = 0;
  DriveType type = DriveType::Fixed;
  std::string bus, model;
  bool hasMedium = true;
  int group = 0;  // order of the kinds of drive
};

std::string BusOf(const std::string& disk, const std::string& sysPath) {
  if (StartsWith(disk, "loop")) return "loop";
  if (StartsWith(disk, "zram") || StartsWith(disk, "ram")) return "ram";
  if (StartsWith(disk, "dm-")) return "dm";
  if (StartsWith(disk, "md")) return "md";
  if (HasNumberedComponent(sysPath, "usb")) return "usb";
  if (StartsWith(disk, "mmcblk") || HasNumberedComponent(sysPath, "mmc")) return "mmc";
  if (StartsWith(disk, "msblk") || StartsWith(disk, "mspblk") || HasNumberedComponent(sysPath, "memstick"))
    return "memstick";
  if (StartsWith(disk, "nvme")) return "nvme";
  if (HasNumberedComponent(sysPath, "ata")) return "ata";
  if (HasNumberedComponent(sysPath, "virtio")) return "virtio";
  if (HasNumberedComponent(sysPath, "host")) return "scsi";
  if (sysPath.find("/devices/virtual/") != std::string::npos) return "virtual";
  return {};
}

// The model text of a drive: a loop device's backing file, an MMC card's name, or the
// vendor and model of a disk.
std::string ModelOf(const std::string& bus, const std::string& diskPath) {
  if (bus == "loop") return ReadText(diskPath + "/loop/backing_file");
  if (bus == "mmc") return ReadText(diskPath + "/device/name");
  // Without a model name the vendor file is a bus id (virtio's "0x1af4"), not a maker.
  const std::string model = ReadText(diskPath + "/device/model");
  const std::string vendor = model.empty() ? std::string() : ReadText(diskPath + "/device/vendor");
  return Trim(vendor.empty() ? model : vendor + " " + model);
}

// One entry of the block-device folder; nothing when it is no drive (hidden, or an unused
// loop, RAM or network device).
std::optional<BlockEntry> DescribeBlock(const std::string& name, const std::string& sysPath) {
  if (ReadText(sysPath + "/hidden") == "1") return std::nullopt;
  const bool isPartition = Exists(sysPath + "/partition");
  const std::string diskPath = isPartition ? DirName(sysPath) : sysPath;
  const std::string disk = BaseName(diskPath);

  BlockEntry b;
  b.name = name;
  b.devNumber = ReadText(sysPath + "/dev");
  b.sizeBytes = std::atoll(ReadText(sysPath + "/size").c_str()) * 512;
  b.sectorSize = std::atoi(ReadText(diskPath + "/queue/logical_block_size").c_str());
  b.bus = BusOf(disk, diskPath);
  const bool removableFlag = ReadText(diskPath + "/removable") == "1";
  const std::string scsiType = ReadText(diskPath + "/device/type");
  if (StartsWith(disk, "sr") || scsiType == "5") {
    b.type = DriveType::CdRom;
    b.group = 3;
  } else if (b.bus == "ram") {
    b.type = DriveType::RamDisk;
    b.group = 4;
  } else if (b.bus == "loop" || removableFlag || b.bus == "usb" || b.bus == "mmc" || b.bus == "memstick") {
    // Loop devices stand for images, which count as cards.
    b.type = DriveType::Removable;
    b.group = 2;
  } else {
    b.type = DriveType::Fixed;
    b.group = 1;
  }
  b.hasMedium = b.sizeBytes > 0;
  if (!b.hasMedium) {
    // An empty reader or optical drive is a drive; an unused loop, RAM or network device is not.
    const bool keep = b.type == DriveType::CdRom || (b.type == DriveType::Removable && b.bus != "loop");
    if (!keep) return std::nullopt;
  }
  b.model = ModelOf(b.bus, diskPath);
  return b;
}

std::vector<BlockEntry> ScanBlockDevices(const std::string& root) {
  std::vector<BlockEntry> out;
  DIR* d = opendir(root.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  for (const std::string& name : names) {
    const std::string sysPath = RealPath(root + "/" + name);
    if (sysPath.empty()) continue;
    if (std::optional<BlockEntry> b = DescribeBlock(name, sysPath)) out.push_back(std::move(*b));
  }
  return out;
}

// Follows symbolic links even when the final target does not exist (as in a fake tree).
std::string ResolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    const std::string real = RealPath(path);
    if (!real.empty()) return real;
    char buf[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return path;
    std::string target(buf, static_cast<size_t>(n));
    if (target[0] != '/') target = DirName(path) + "/" + target;
    path = std::filesystem::path(target).lexically_normal().string();
  }
  return path;
}

// The kernel name behind a mount source such as "/dev/sdb1" or "/dev/disk/by-uuid/...".
std::string KernelNameOfSource(const std::string& source, const DriveNamespaceRoots& roots) {
  if (source.empty() || source[0] != '/') return {};
  std::string path = source;
  if (roots.dev != "/dev" && StartsWith(path, "/dev/")) path = roots.dev + path.substr(4);
  path = ResolveLinks(path);
  const std::string realDev = RealPath(roots.dev);
  const std::string devPrefix = (realDev.empty() ? roots.dev : realDev) + "/";
  if (!StartsWith(path, devPrefix) && !StartsWith(path, "/dev/")) return {};
  return BaseName(path);
}

// The machine as one listing reads it: its block devices and its mount table, each mount
// source resolved to its kernel name once.
struct MachineState {
  std::vector<BlockEntry> blocks;
  std::vector<MountEntry> mounts;
  std::vector<std::string> mountNames;  // kernel name of each mount's source, or empty

  // The first mount of a block device, or null.
  const MountEntry* FirstMountOf(const std::string& name) const {
    for (size_t i = 0; i < mounts.size(); ++i)
      if (mountNames[i] == name) return &mounts[i];
    return nullptr;
  }
};

MachineState ReadMachine(const DriveNamespaceRoots& roots) {
  MachineState m;
  m.blocks = ScanBlockDevices(roots.sysClassBlock);
  m.mounts = ParseMounts(roots.mounts);
  m.mountNames.reserve(m.mounts.size());
  for (const MountEntry& e : m.mounts) m.mountNames.push_back(KernelNameOfSource(e.source, roots));
  return m;
}

// A read-only package image (a squashfs loop device, dozens of them on some systems) is no
// card a user would recover.
bool IsPackageImage(const BlockEntry& b, const MachineState& m) {
  if (b.bus != "loop") return false;
  for (size_t i = 0; i < m.mounts.size(); ++i)
    if (m.mountNames[i] == b.name && m.mounts[i].fsType == "squashfs" && m.mounts[i].ReadOnly()) return true;
  return false;
}

// The kernel name of the device that holds "/": from the mount table, or else from the
// device number of "/".
std::string RootDeviceName(const MachineState& m) {
  auto listed = [&](const std::string& n) {
    return std::any_of(m.blocks.begin(), m.blocks.end(), [&](const BlockEntry& b) { return b.name == n; });
  };
  std::string rootName;
  for (size_t i = 0; i < m.mounts.size(); ++i)
    if (m.mounts[i].target == "/" && !m.mountNames[i].empty() && listed(m.mountNames[i])) rootName = m.mountNames[i];
  if (!rootName.empty()) return rootName;
  struct stat st {};
  if (::stat("/", &st) != 0) return {};
  const std::string num = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  for (const BlockEntry& b : m.blocks)
    if (b.devNumber == num) rootName = b.name;
  return rootName;
}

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
  for (DriveInfo& r : RemoteDrives(machine.mounts)) sources.push_back(std::move(r));
  AssignLetters(sources, images, remembered);
  std::vector<DriveInfo> out = std::move(sources);
  for (const ImageEntry& e : images) out.push_back(ImageDrive(e));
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
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE |
                                              BLKID_SUBLKS_VERSION);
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
  std::string stamp = std::to_string(gGeneration) + "|" + events + "|" + ReadWhole(gRoots.mounts);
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
  if (!OpenSource(real, &why)) return fail(why);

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
    return space;
  }
  space.known = true;
  space.bytesPerSector = src->IsBlockDevice() ? src->SectorSize() : (di->logicalSectorSize > 0 ? di->logicalSectorSize : 512);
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
