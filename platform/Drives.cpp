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

namespace platform {

namespace {

struct ImageEntry {
  char letter = 0;
  std::string path;
};

std::mutex gMutex;
DriveNamespaceRoots gRoots;
std::vector<ImageEntry> gImages;
// Letters handed out in this process, by source, so that a drive keeps its letter while it
// is present even when others come and go.
std::map<std::string, char> gGiven;

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return Trim(ss.str());
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  return {};
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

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
  std::string source, target, fsType;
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
    const std::string entry = root + "/" + name;
    std::string sysPath = RealPath(entry);
    if (sysPath.empty()) continue;
    if (ReadText(sysPath + "/hidden") == "1") continue;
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
      if (!keep) continue;
    }
    if (b.bus == "loop") {
      b.model = ReadText(diskPath + "/loop/backing_file");
    } else if (b.bus == "mmc") {
      b.model = ReadText(diskPath + "/device/name");
    } else {
      // Without a model name the vendor file is a bus id (virtio's "0x1af4"), not a maker.
      const std::string model = ReadText(diskPath + "/device/model");
      const std::string vendor = model.empty() ? std::string() : ReadText(diskPath + "/device/vendor");
      b.model = Trim(vendor.empty() ? model : vendor + " " + model);
    }
    out.push_back(std::move(b));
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
  if (!StartsWith(path, devPrefix.c_str()) && !StartsWith(path, "/dev/")) return {};
  return BaseName(path);
}

std::string ImageBus(const std::string&) { return "image"; }

// Builds the drive list. Letters: C: for the device holding "/", then the other sources in
// a stable order (fixed, removable, optical, RAM disks, network mounts; by kernel name
// within each kind), skipping the letters that registered images hold. A source keeps the
// letter it was given while it stays present, so a card plugged in or an image dropped
// never moves another drive's letter.
std::vector<DriveInfo> BuildDrives(const DriveNamespaceRoots& roots, const std::vector<ImageEntry>& images,
                                   std::map<std::string, char>& remembered) {
  std::vector<BlockEntry> blocks = ScanBlockDevices(roots.sysClassBlock);
  const std::vector<MountEntry> mounts = ParseMounts(roots.mounts);
  // Each mount source is resolved once, not once for every block device it is matched with.
  std::vector<std::string> mountNames;
  mountNames.reserve(mounts.size());
  for (const MountEntry& m : mounts) mountNames.push_back(KernelNameOfSource(m.source, roots));

  std::string rootName;
  for (size_t i = 0; i < mounts.size(); ++i)
    if (mounts[i].target == "/") {
      const std::string& n = mountNames[i];
      if (!n.empty() && std::any_of(blocks.begin(), blocks.end(), [&](const BlockEntry& b) { return b.name == n; }))
        rootName = n;
    }
  if (rootName.empty()) {
    struct stat st {};
    if (::stat("/", &st) == 0) {
      const std::string num = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
      for (const BlockEntry& b : blocks)
        if (b.devNumber == num) rootName = b.name;
    }
  }
  for (BlockEntry& b : blocks)
    if (b.name == rootName) b.group = 0;
  std::sort(blocks.begin(), blocks.end(), [](const BlockEntry& a, const BlockEntry& b) {
    if (a.group != b.group) return a.group < b.group;
    return NaturalLess(a.name, b.name);
  });

  std::vector<DriveInfo> sources;
  for (const BlockEntry& b : blocks) {
    DriveInfo di;
    di.type = b.type;
    di.kernelName = b.name;
    di.devicePath = roots.dev + "/" + b.name;
    di.model = b.model;
    di.bus = b.bus;
    di.sizeBytes = b.sizeBytes;
    di.hasMedium = b.hasMedium;
    di.logicalSectorSize = b.sectorSize > 0 ? b.sectorSize : 512;
    for (size_t i = 0; i < mounts.size(); ++i)
      if (mountNames[i] == b.name) {
        di.mountPoint = mounts[i].target;
        di.fsType = mounts[i].fsType;
        break;
      }
    sources.push_back(std::move(di));
  }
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
    di.sizeBytes = 0;
    remote.push_back(std::move(di));
  }
  std::sort(remote.begin(), remote.end(),
            [](const DriveInfo& a, const DriveInfo& b) { return a.mountPoint < b.mountPoint; });
  for (DriveInfo& r : remote) sources.push_back(std::move(r));

  auto key = [](const DriveInfo& d) {
    return d.kernelName.empty() ? "mount:" + d.mountPoint : d.kernelName + "@" + d.devicePath;
  };
  std::vector<bool> used(26, false);
  for (const ImageEntry& e : images) used[static_cast<size_t>(e.letter - 'A')] = true;
  // Letters already given keep their sources; the rest are handed out in order.
  std::map<std::string, char> given;
  for (DriveInfo& di : sources) {
    auto it = remembered.find(key(di));
    if (it != remembered.end() && !used[static_cast<size_t>(it->second - 'A')]) {
      di.letter = it->second;
      used[static_cast<size_t>(di.letter - 'A')] = true;
    }
  }
  std::vector<DriveInfo> out;
  char next = 'C';
  for (DriveInfo& di : sources) {
    if (di.letter == 0) {
      while (next <= 'Z' && used[static_cast<size_t>(next - 'A')]) ++next;
      if (next > 'Z') continue;
      di.letter = next;
      used[static_cast<size_t>(next - 'A')] = true;
    }
    given[key(di)] = di.letter;
    out.push_back(std::move(di));
  }
  remembered = std::move(given);
  for (const ImageEntry& e : images) {
    DriveInfo di;
    di.letter = e.letter;
    di.type = DriveType::Removable;
    di.devicePath = e.path;
    di.bus = ImageBus(e.path);
    di.isImage = true;
    di.logicalSectorSize = 512;
    struct stat st {};
    if (::stat(e.path.c_str(), &st) == 0) {
      if (S_ISBLK(st.st_mode)) {
        if (auto src = BlockSource::Open(e.path)) {
          di.sizeBytes = src->Size();
          di.logicalSectorSize = src->SectorSize();
        }
      } else {
        di.sizeBytes = st.st_size;
      }
      di.hasMedium = true;
    } else {
      di.hasMedium = false;
    }
    out.push_back(std::move(di));
  }
  std::sort(out.begin(), out.end(), [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });
  for (DriveInfo& di : out) di.root = std::string(1, di.letter) + ":\\";
  return out;
}

std::vector<DriveInfo> Drives() {
  std::lock_guard<std::mutex> lock(gMutex);
  return BuildDrives(gRoots, gImages, gGiven);
}

char LetterOf(const std::string& root) {
  if (root.empty()) return 0;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
  if (c < 'A' || c > 'Z') return 0;
  if (root.size() > 1 && root[1] != ':') return 0;
  if (root.size() > 2 && !(root.size() == 3 && (root[2] == '\\' || root[2] == '/'))) return 0;
  return c;
}

void FillIdentity(DriveInfo& di) {
  if (!di.hasMedium || di.type == DriveType::Remote) return;
  const VolumeIdentity v = ProbeVolumeIdentity(di.devicePath);
  if (!v.found) return;
  di.label = v.label;
  di.fsType = v.fsType;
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

}  // namespace

std::vector<DriveInfo> ListDrives() {
  std::vector<DriveInfo> drives = Drives();
  for (DriveInfo& di : drives) FillIdentity(di);
  return drives;
}

std::optional<DriveInfo> FindDrive(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (DriveInfo& di : Drives())
    if (di.letter == letter) {
      FillIdentity(di);
      return di;
    }
  return std::nullopt;
}

DriveType GetDriveType(const std::string& root) {
  const char letter = LetterOf(root);
  if (letter == 0) return DriveType::NoRoot;
  for (const DriveInfo& di : Drives())
    if (di.letter == letter) return di.type;
  return DriveType::NoRoot;
}

std::vector<std::string> LogicalDriveRoots() {
  std::vector<std::string> roots;
  for (const DriveInfo& di : Drives()) roots.push_back(di.root);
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
  if (!BlockSource::Open(real, &why)) return fail(why);

  std::lock_guard<std::mutex> lock(gMutex);
  for (const ImageEntry& e : gImages)
    if (e.path == real) return e.letter;
  const std::vector<DriveInfo> drives = BuildDrives(gRoots, gImages, gGiven);
  char highest = 'B';
  for (const DriveInfo& di : drives) {
    if (!di.isImage && !di.kernelName.empty() && RealPath(di.devicePath) == real) return di.letter;
    highest = std::max(highest, di.letter);
  }
  // Images go after everything listed so far.
  char letter = highest < 'Z' ? static_cast<char>(highest + 1) : 0;
  if (letter == 0) {
    for (char c = 'C'; c <= 'Z'; ++c)
      if (std::none_of(drives.begin(), drives.end(), [&](const DriveInfo& d) { return d.letter == c; })) {
        letter = c;
        break;
      }
  }
  if (letter == 0) return fail("No drive letter is left for " + path + ".");
  gImages.push_back({letter, real});
  return letter;
}

void UnregisterImageDrive(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  std::lock_guard<std::mutex> lock(gMutex);
  gImages.erase(std::remove_if(gImages.begin(), gImages.end(), [&](const ImageEntry& e) { return e.letter == letter; }),
                gImages.end());
}

void ClearImageDrives() {
  std::lock_guard<std::mutex> lock(gMutex);
  gImages.clear();
}

void SetDriveNamespaceRoots(const DriveNamespaceRoots& roots) {
  std::lock_guard<std::mutex> lock(gMutex);
  gRoots = roots;
  gGiven.clear();
}

DriveNamespaceRoots GetDriveNamespaceRoots() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gRoots;
}

DriveSpace QueryDriveSpace(char letter) {
  DriveSpace space;
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  std::optional<DriveInfo> di;
  for (DriveInfo& d : Drives())
    if (d.letter == letter) di = std::move(d);
  if (!di || di->type == DriveType::Remote || !di->hasMedium) return space;
  auto src = BlockSource::Open(di->devicePath);
  if (!src) return space;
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
  VolumeIdentity v;
  const int fd = ::open(path.c_str(), BlockSourceOpenFlags());
  if (fd < 0) return v;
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
  ::close(fd);
  return v;
}

VolumeIdentity QueryVolumeIdentity(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const DriveInfo& d : Drives())
    if (d.letter == letter) {
      if (!d.hasMedium || d.type == DriveType::Remote) return {};
      return ProbeVolumeIdentity(d.devicePath);
    }
  return {};
}

}  // namespace platform
