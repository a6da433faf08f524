// Fixtures for drive tests: fake sysfs / mount / dev trees, images with a file system,
// and loop devices attached read-only where the machine allows it.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdint>
#include <filesystem>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/process_util.h"
#include "common/test_util.h"
#include "platform/Drives.h"

namespace drivetest {

inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text << "\n";
}

// A fake machine: <root>/sys/class/block links into <root>/sys/devices, like the real tree.
class FakeMachine {
 public:
  struct Disk {
    std::string name{};
    std::string parent{};  // device path below sys/devices, such as "pci0000:00/usb1/1-1/host2/target2:0:0/2:0:0:0"
    int64_t sectors = 0;   // 512-byte units, as sysfs counts
    bool removable = false;
    int lbs = 512;
    std::string vendor{}, model{}, scsiType{}, mmcName{}, backingFile{};
    std::string dev{};  // "8:16"
  };

  explicit FakeMachine(const testutil::TempDir& dir) : root_(dir.Path() + "/machine") {
    std::filesystem::create_directories(root_ + "/sys/class/block");
    std::filesystem::create_directories(root_ + "/dev");
    WriteText(root_ + "/mounts", "");
    WriteText(EventsFile(), "0");
  }

  // The kernel counts device events; every change to the fake tree is one.
  std::string EventsFile() const { return root_ + "/sys/kernel/uevent_seqnum"; }
  void DeviceEvent() { WriteText(EventsFile(), std::to_string(++events_)); }

  std::string DiskDir(const std::string& name) const { return diskDirs_.at(name); }

  void AddDisk(const Disk& d) {
    const std::string dir = root_ + "/sys/devices/" + d.parent + "/block/" + d.name;
    diskDirs_[d.name] = dir;
    WriteText(dir + "/size", std::to_string(d.sectors));
    WriteText(dir + "/removable", d.removable ? "1" : "0");
    WriteText(dir + "/queue/logical_block_size", std::to_string(d.lbs));
    WriteText(dir + "/dev", d.dev.empty() ? "250:" + std::to_string(next_++) : d.dev);
    if (!d.vendor.empty()) WriteText(dir + "/device/vendor", d.vendor);
    if (!d.model.empty()) WriteText(dir + "/device/model", d.model);
    if (!d.scsiType.empty()) WriteText(dir + "/device/type", d.scsiType);
    if (!d.mmcName.empty()) WriteText(dir + "/device/name", d.mmcName);
    if (!d.backingFile.empty()) WriteText(dir + "/loop/backing_file", d.backingFile);
    std::filesystem::create_directory_symlink(dir, root_ + "/sys/class/block/" + d.name);
    DeviceEvent();
  }

  void AddPartition(const std::string& disk, const std::string& name, int64_t sectors) {
    const std::string dir = diskDirs_.at(disk) + "/" + name;
    WriteText(dir + "/size", std::to_string(sectors));
    WriteText(dir + "/partition", "1");
    WriteText(dir + "/dev", "250:" + std::to_string(next_++));
    std::filesystem::create_directory_symlink(dir, root_ + "/sys/class/block/" + name);
    DeviceEvent();
  }

  // A device that goes away, as an unplugged reader.
  void RemoveBlock(const std::string& name) {
    std::filesystem::remove(root_ + "/sys/class/block/" + name);
    DeviceEvent();
  }

  // A regular file stands in for the device node.
  std::string AddNode(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = root_ + "/dev/" + name;
    testutil::WriteFile(path, bytes);
    DeviceEvent();
    return path;
  }

  void AddMount(const std::string& source, const std::string& target, const std::string& fs,
                const std::string& options = "rw") {
    std::ofstream(root_ + "/mounts", std::ios::app)
        << source << " " << target << " " << fs << " " << options << " 0 0\n";
  }

  platform::DriveNamespaceRoots Roots() const {
    platform::DriveNamespaceRoots r;
    r.sysClassBlock = root_ + "/sys/class/block";
    r.mounts = root_ + "/mounts";
    r.dev = root_ + "/dev";
    r.events = EventsFile();
    return r;
  }
  void Install() const { platform::SetDriveNamespaceRoots(Roots()); }
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
  std::map<std::string, std::string> diskDirs_;
  int next_ = 1;
  int events_ = 0;
};

// Runs a program with an argument vector; returns its exit code and its standard output.
inline int Run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  testutil::SpawnOptions options;
  options.searchPath = true;
  options.pipeStdout = true;
  const testutil::RunResult result = testutil::Finish(testutil::Spawn(argv, options));
  if (out) *out = result.out;
  return result.code;
}

// A FAT image of the given size in KiB with a label and a volume id, or "" when mkfs.vfat
// is missing.
inline std::string MakeFatImage(const std::string& path, int kib, const std::string& label,
                                const std::string& volumeId) {
  std::filesystem::remove(path);
  if (Run({"mkfs.vfat", "-C", "-n", label, "-i", volumeId, path, std::to_string(kib)}) != 0) return {};
  return path;
}

// A loop device attached read-only over a file; empty path when the machine refuses.
class ReadOnlyLoop {
 public:
  explicit ReadOnlyLoop(const std::string& file) {
    if (geteuid() != 0) {
      why_ = "loop devices need root";
      return;
    }
    std::string out;
    if (Run({"losetup", "-r", "-f", "--show", file}, &out) != 0) {
      why_ = "losetup -r refused to attach " + file;
      return;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    struct stat st {};
    if (out.empty() || ::stat(out.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
      why_ = "no device node for the loop device '" + out + "'";
      if (!out.empty()) Run({"losetup", "-d", out});
      return;
    }
    path_ = out;
  }
  ~ReadOnlyLoop() {
    if (!path_.empty()) Run({"losetup", "-d", path_});
  }
  ReadOnlyLoop(const ReadOnlyLoop&) = delete;
  ReadOnlyLoop& operator=(const ReadOnlyLoop&) = delete;
  const std::string& Path() const { return path_; }
  const std::string& Why() const { return why_; }

 private:
  std::string path_, why_;
};

// A pattern in which every 512-byte sector differs from every other.
inline std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 512 * 13 + 1) & 0xFF);
  return v;
}

}  // namespace drivetest
