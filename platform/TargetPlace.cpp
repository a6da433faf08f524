#include "platform/TargetPlace.h"
#include "platform/Text.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string FirstLine(const std::string& path) {
  std::string text = ReadAll(path);
  const size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// lstat: a link in sysfs counts as there even where its target is gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string DevNumber(dev_t d) { return std::to_string(major(d)) + ":" + std::to_string(minor(d)); }

// The folder itself when it exists, else its nearest existing parent, made absolute and
// free of links.
std::string NearestExisting(const std::string& folder) {
  std::error_code ec;
  // Not normalised by its text: "link/.." is the link's target's parent, as the system sees it.
  std::filesystem::path p = std::filesystem::absolute(folder.empty() ? "." : folder, ec);
  while (true) {
    const std::string real = RealPath(p.string());
    if (!real.empty()) return real;
    if (!p.has_relative_path()) return {};
    p = p.parent_path();
  }
}

// Option value of "name=" in a comma-separated list; empty when absent.
std::string OptionValue(const std::string& options, const std::string& name) {
  std::stringstream ss(options);
  std::string part;
  while (std::getline(ss, part, ','))
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
  return {};
}

// File systems that hold no local block device: writes there cannot reach a card.
bool HasNoBlockDevice(const std::string& fs) {
  static const char* const kNone[] = {"tmpfs",   "ramfs",  "proc",      "sysfs",      "devtmpfs", "devpts", "cgroup",
                                      "cgroup2", "mqueue", "hugetlbfs", "nfs",        "nfs4",     "cifs",   "smb3",
                                      "smbfs",   "9p",     "virtiofs",  "fuse.sshfs", "sshfs",    "afs",    "ceph"};
  return std::any_of(std::begin(kNone), std::end(kNone), [&](const char* n) { return fs == n; });
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
  bool operator==(const FileId& o) const {
    if (ino != 0 && o.ino != 0) return dev == o.dev && ino == o.ino;
    return !path.empty() && path == o.path;
  }
};

FileId IdOf(const std::string& path) {
  FileId id;
  id.path = RealPath(path);
  if (id.path.empty()) id.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

// What a folder's writes can reach: block devices, and image files behind loop devices or
// FUSE mounts (with the loop device they were reached through; empty for FUSE).
struct Reach {
  std::vector<std::string> devices;
  std::vector<std::pair<FileId, std::string>> files;
  std::string unknown;  // why a part could not be resolved
};

class StorageView {
 public:
  explicit StorageView(const StorageRoots& roots) : roots_(roots) {
    const std::string text = ReadAll(roots.mountInfo);
    mounts_ = ParseMountInfo(text);
  }

  // Kernel name of the block device with this number; empty when there is none.
  std::string BlockByNumber(const std::string& number) const {
    const std::string real = RealPath(roots_.sys + "/dev/block/" + number);
    return real.empty() ? std::string() : BaseName(real);
  }

  std::string SysDir(const std::string& name) const { return RealPath(roots_.sys + "/class/block/" + name); }

  // The disk a partition is part of; empty for a whole disk.
  std::string Parent(const std::string& name) const {
    const std::string dir = SysDir(name);
    if (dir.empty() || !Exists(dir + "/partition")) return {};
    return BaseName(DirName(dir));
  }

  std::vector<std::string> Slaves(const std::string& name) const {
    std::vector<std::string> out;
    const std::string dir = SysDir(name);
    if (dir.empty()) return out;
    if (DIR* d = ::opendir((dir + "/slaves").c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') out.emplace_back(e->d_name);
      ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The loop device a block device belongs to (itself or the disk of a partition).
  std::string LoopOf(const std::string& name) const {
    for (const std::string& n : {name, Parent(name)})
      if (!n.empty() && Exists(SysDir(n) + "/loop/backing_file")) return n;
    return {};
  }

  std::string BackingFile(const std::string& loop) const {
    std::string file = FirstLine(SysDir(loop) + "/loop/backing_file");
    const std::string deleted = " (deleted)";
    if (file.size() > deleted.size() && file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
      file.resize(file.size() - deleted.size());
    return file;
  }

  // The block device a device path names ("/dev/sdb1", "/dev/disk/by-uuid/..."); empty when
  // it names none. Under the device folder the kernel name decides (a fake tree's nodes are
  // plain files); elsewhere only a block-device node does.
  std::string BlockOfPath(const std::string& path) const {
    std::string p = path;
    if (roots_.dev != "/dev" && p.rfind("/dev/", 0) == 0) p = roots_.dev + p.substr(4);
    const std::string real = RealPath(p);
    const std::string devRoot = RealPath(roots_.dev);
    if (!real.empty() && !devRoot.empty() && real.rfind(devRoot + "/", 0) == 0) {
      const std::string name = BaseName(real);
      if (!SysDir(name).empty()) return name;
    }
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return BlockByNumber(DevNumber(st.st_rdev));
    return {};
  }

  // The mount that holds an absolute, link-free path: the longest mount point above it, the
  // later of equal ones (a mount over another hides it).
  const MountInfoEntry* MountOf(const std::string& path) const {
    const MountInfoEntry* best = nullptr;
    for (const MountInfoEntry& m : mounts_) {
      const std::string& mp = m.mountPoint;
      const bool above =
          mp == "/" || path == mp || (path.rfind(mp, 0) == 0 && path.size() > mp.size() && path[mp.size()] == '/');
      if (above && (!best || mp.size() >= best->mountPoint.size())) best = &m;
    }
    return best;
  }

  void ReachPath(const std::string& path, Reach& r, int depth) const {
    if (depth > 8) {
      r.unknown = "too many nested mounts";
      return;
    }
    const std::string real = NearestExisting(path);
    struct stat st {};
    if (real.empty() || ::stat(real.c_str(), &st) != 0) {
      r.unknown = "cannot read the status of " + path;
      return;
    }
    const std::string direct = BlockByNumber(DevNumber(st.st_dev));
    if (!direct.empty()) {
      AddDevice(direct, r, depth);
      return;
    }
    const MountInfoEntry* m = MountOf(real);
    if (!m) {
      r.unknown = "no mount holds " + real;
      return;
    }
    if (const std::string byNumber = BlockByNumber(m->devNumber); !byNumber.empty()) {
      AddDevice(byNumber, r, depth);
    } else if (m->fsType == "overlay") {
      // Only the upper layer is ever written.
      const std::string upper = UnescapeMountField(OptionValue(m->superOptions, "upperdir"));
      if (!upper.empty()) ReachPath(upper, r, depth + 1);
    } else if (HasNoBlockDevice(m->fsType)) {
      // Nothing local is written.
    } else if (const std::string bySource = BlockOfPath(m->source); !bySource.empty()) {
      AddDevice(bySource, r, depth);  // btrfs, FUSE over a device, ...
    } else if (struct stat fs{}; !m->source.empty() && m->source[0] == '/' && ::stat(m->source.c_str(), &fs) == 0 &&
                                 S_ISREG(fs.st_mode)) {
      // A FUSE file system over an image file writes into that file.
      r.files.emplace_back(IdOf(m->source), std::string());
      ReachPath(m->source, r, depth + 1);
    } else {
      r.unknown = m->fsType + " file system from '" + m->source + "' at " + m->mountPoint;
    }
  }

  void AddDevice(const std::string& name, Reach& r, int depth) const {
    if (std::find(r.devices.begin(), r.devices.end(), name) != r.devices.end()) return;
    r.devices.push_back(name);
    for (const std::string& s : Slaves(name)) AddDevice(s, r, depth);  // device-mapper, md
    const std::string loop = LoopOf(name);
    if (loop.empty()) return;
    const std::string file = BackingFile(loop);
    if (file.empty()) return;
    r.files.emplace_back(IdOf(file), loop);
    // The backing file's own blocks lie wherever that file lives.
    ReachPath(file, r, depth + 1);
  }

 private:
  StorageRoots roots_;
  std::vector<MountInfoEntry> mounts_;
};

}  // namespace

std::vector<MountInfoEntry> ParseMountInfo(const std::string& text) {
  std::vector<MountInfoEntry> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    std::string w;
    while (ls >> w) f.push_back(w);
    // id parent maj:min root mount-point options [optional fields...] - fstype source super-options
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) continue;
    MountInfoEntry m;
    m.devNumber = f[2];
    m.root = UnescapeMountField(f[3]);
    m.mountPoint = UnescapeMountField(f[4]);
    m.fsType = UnescapeMountField(*(dash + 1));
    m.source = UnescapeMountField(*(dash + 2));
    if (f.end() - dash > 3) m.superOptions = *(dash + 3);
    out.push_back(std::move(m));
  }
  return out;
}

TargetCheck CheckTargetPlace(const std::string& folder, const std::string& sourcePath, const StorageRoots& roots) {
  TargetCheck check;
  const StorageView view(roots);

  // The source: a block device (with the image behind it, for a loop device) or an image file.
  std::string source = view.BlockOfPath(sourcePath);
  FileId sourceFile;
  std::string sourceLoop;
  struct stat sst {};
  const bool sourceStat = ::stat(sourcePath.c_str(), &sst) == 0;
  if (!source.empty()) {
    sourceLoop = view.LoopOf(source);
    if (!sourceLoop.empty()) sourceFile = IdOf(view.BackingFile(sourceLoop));
  } else if (sourceStat && S_ISREG(sst.st_mode)) {
    sourceFile = IdOf(sourcePath);
  }

  // Without sysfs, a folder whose st_dev is the source device's number still lies on it.
  const std::string real = NearestExisting(folder);
  struct stat tst {};
  if (sourceStat && S_ISBLK(sst.st_mode) && !real.empty() && ::stat(real.c_str(), &tst) == 0 &&
      tst.st_dev == sst.st_rdev) {
    check.place = TargetPlace::OnSource;
    check.targetDevice = source.empty() ? DevNumber(tst.st_dev) : source;
    check.detail = "the folder is on the source device itself";
    return check;
  }

  Reach reach;
  view.ReachPath(folder, reach, 0);
  if (!reach.devices.empty()) check.targetDevice = reach.devices.front();

  if (!source.empty()) {
    const std::string sourceParent = view.Parent(source);
    for (const std::string& t : reach.devices) {
      const std::string parent = view.Parent(t);
      std::string why;
      if (t == source) why = t + " is the source";
      else if (!parent.empty() && parent == source) why = t + " is a partition of " + source;
      else if (!sourceParent.empty() && sourceParent == t) why = source + " is a partition of " + t;
      if (!why.empty()) {
        check.place = TargetPlace::OnSource;
        check.detail = why;
        return check;
      }
    }
  }
  if (!sourceFile.path.empty()) {
    for (const auto& [file, loop] : reach.files) {
      // Partitions of the source's own loop device are judged by their blocks, above.
      if (file == sourceFile && (sourceLoop.empty() || loop != sourceLoop)) {
        check.place = TargetPlace::OnSource;
        check.detail = (loop.empty() ? std::string("a mount") : loop) + " writes into " + sourceFile.path;
        return check;
      }
    }
  }
  check.place = reach.unknown.empty() ? TargetPlace::Separate : TargetPlace::Unknown;
  check.detail = reach.unknown;
  return check;
}

int64_t FreeBytesAt(const std::string& folder) {
  const std::string real = NearestExisting(folder);
  struct statvfs vfs {};
  if (real.empty() || ::statvfs(real.c_str(), &vfs) != 0) return -1;
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

}  // namespace platform
