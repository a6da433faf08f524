/*
 * Turns a sysfs block folder, a mount table and a device folder into plain records, keeping
 * nothing between calls. ReadMachine runs the steps in order: it scans the devices, parses the
 * mounts, then resolves each mount source to a kernel name stored at the same index as its mount.
 * IsPackageImage and RootDeviceName join the two tables through those names. Files that cannot be
 * read come back as empty text, which the code treats as zero, absent or not set.
 */
#include "platform/DriveScan.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/Text.h"

namespace platform::scan {

namespace {

// stat: a path counts only where what it names (through links) is there.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A component such as "usb1", "mmc0", "ata3": the prefix followed by digits only.
bool HasNumberedComponent(const std::string& path, const std::string& prefix) {
  // The part must be longer than the prefix, so a bare "usb" fails, as does "ata_port", which goes
  // on with no digit.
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

// The order of the tests decides. The path of a USB or ATA disk usually holds a "host2" component
// as well, so "usb" and "ata" are looked for before "host"; otherwise such disks would all come
// out as "scsi". An unknown bus gives an empty string.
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
  // In the resolved tree a partition's folder lies inside its disk's folder, and the queue,
  // removable and device entries belong to the disk. This needs sysPath free of links: the parent
  // of the link itself would be the class folder.
  const std::string diskPath = isPartition ? DirName(sysPath) : sysPath;
  const std::string disk = BaseName(diskPath);

  BlockEntry b;
  b.name = name;
  b.devNumber = ReadText(sysPath + "/dev");
  // sysfs counts the size in units of 512 bytes whatever the sector size of the drive: "2048" is 1
  // MiB even on a 4096-byte disk. A missing file reads as 0 and so as no medium.
  b.sizeBytes = std::atoll(ReadText(sysPath + "/size").c_str()) * 512;
  b.sectorSize = std::atoi(ReadText(diskPath + "/queue/logical_block_size").c_str());
  b.bus = BusOf(disk, diskPath);
  const bool removableFlag = ReadText(diskPath + "/removable") == "1";
  const std::string scsiType = ReadText(diskPath + "/device/type");
  // Tested before the removable case, since an optical drive often has the removable flag or sits
  // on USB and would land in group 2.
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

// Follows symbolic links even when the final target does not exist (as in a fake tree).
std::string ResolveLinks(std::string path) {
  // The limit ends a circle of links, which RealPath can never resolve.
  for (int hops = 0; hops < 40; ++hops) {
    const std::string real = RealPath(path);
    if (!real.empty()) return real;
    char buf[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return path;
    std::string target(buf, static_cast<size_t>(n));
    // A relative target counts from the folder of the link: "/dev/disk/by-uuid/X" pointing to
    // "../../sdb1" becomes "/dev/sdb1" once normalized.
    if (target[0] != '/') target = DirName(path) + "/" + target;
    path = std::filesystem::path(target).lexically_normal().string();
  }
  return path;
}

}  // namespace

bool MountEntry::ReadOnly() const {
  // Whole options are compared, so "errors=remount-ro" does not count as read-only.
  std::stringstream ss(options);
  std::string option;
  while (std::getline(ss, option, ','))
    if (option == "ro") return true;
  return false;
}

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

// Digit runs are compared as text without leading zeros, first by length and then by character, so
// a run of any length cannot overflow. For "sda2" and "sda10", "2" is shorter than "10" and sorts
// first. "a01" and "a1" count as equal.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      const std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
      // For a run of zeros only, the search finds nothing and min caps the position at the end,
      // leaving an empty text that sorts below every other number.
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
  // At least one text is used up here, so the one with nothing left is less: "sda" comes before
  // "sda1".
  return a.size() - i < b.size() - j;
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
    // Unescaping has to follow the split: a blank in "/mnt/My\040Disk" restored earlier would cut
    // the target in two.
    m.source = platform::UnescapeMountField(m.source);
    m.target = platform::UnescapeMountField(m.target);
    out.push_back(std::move(m));
  }
  return out;
}

bool IsRemoteFs(const std::string& fs) {
  static const char* const kRemote[] = {"nfs",        "nfs4",  "cifs",  "smb3",        "smbfs",
                                        "ncpfs",      "afs",   "ceph",  "glusterfs",   "fuse.glusterfs",
                                        "fuse.sshfs", "sshfs", "davfs", "fuse.davfs2", "coda"};
  return std::any_of(std::begin(kRemote), std::end(kRemote), [&](const char* r) { return fs == r; });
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
    // A device that went away after its name was read no longer resolves and is left out.
    if (sysPath.empty()) continue;
    if (std::optional<BlockEntry> b = DescribeBlock(name, sysPath)) out.push_back(std::move(*b));
  }
  return out;
}

std::string KernelNameOfSource(const std::string& source, const DriveNamespaceRoots& roots) {
  // Sources such as "tmpfs" or "server:/share" name no device node.
  if (source.empty() || source[0] != '/') return {};
  std::string path = source;
  // With another device folder "/tmp/dev", "/dev/sdb1" becomes "/tmp/dev/sdb1"; substr(4) keeps
  // the slash.
  if (roots.dev != "/dev" && StartsWith(path, "/dev/")) path = roots.dev + path.substr(4);
  path = ResolveLinks(path);
  // The path has been resolved by now, so it is compared with the resolved device folder; a link
  // inside that folder may also lead to plain "/dev/".
  const std::string realDev = RealPath(roots.dev);
  const std::string devPrefix = (realDev.empty() ? roots.dev : realDev) + "/";
  if (!StartsWith(path, devPrefix) && !StartsWith(path, "/dev/")) return {};
  return BaseName(path);
}

MachineState ReadMachine(const DriveNamespaceRoots& roots) {
  MachineState m;
  m.blocks = ScanBlockDevices(roots.sysClassBlock);
  m.mounts = ParseMounts(roots.mounts);
  m.mountNames.reserve(m.mounts.size());
  // An unresolved source still adds an empty name, because mountNames and mounts must keep the
  // same length and order.
  for (const MountEntry& e : m.mounts) m.mountNames.push_back(KernelNameOfSource(e.source, roots));
  return m;
}

bool IsPackageImage(const BlockEntry& b, const MachineState& m) {
  if (b.bus != "loop") return false;
  for (size_t i = 0; i < m.mounts.size(); ++i)
    if (m.mountNames[i] == b.name && m.mounts[i].fsType == "squashfs" && m.mounts[i].ReadOnly()) return true;
  return false;
}

std::string RootDeviceName(const MachineState& m) {
  auto listed = [&](const std::string& n) {
    return std::any_of(m.blocks.begin(), m.blocks.end(), [&](const BlockEntry& b) { return b.name == n; });
  };
  std::string rootName;
  // The loop runs to the end so that the last matching mount on "/" wins, as a later mount covers
  // an earlier one.
  for (size_t i = 0; i < m.mounts.size(); ++i)
    if (m.mounts[i].target == "/" && !m.mountNames[i].empty() && listed(m.mountNames[i])) rootName = m.mountNames[i];
  if (!rootName.empty()) return rootName;
  struct stat st {};
  if (::stat("/", &st) != 0) return {};
  // Built in the form of the sysfs "dev" file, so major 8 and minor 2 give "8:2". When no device
  // has that number, the result stays empty.
  const std::string num = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  for (const BlockEntry& b : m.blocks)
    if (b.devNumber == num) rootName = b.name;
  return rootName;
}

}  // namespace platform::scan
