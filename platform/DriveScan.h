// The machine's block devices and mount table as sysfs, the mount table and /dev show them:
// pure functions over the folders they are given, so that tests build fake trees. Used by
// the drive namespace only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Drives.h"

namespace platform::scan {

// A file's text, trimmed; empty when it cannot be read.
std::string ReadText(const std::string& path);
// A file's text as it stands; empty when it cannot be read.
std::string ReadWhole(const std::string& path);
// "sda2" < "sda10": runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b);

// Mount table: "source target fstype options ...", with octal escapes for blanks.
struct MountEntry {
  std::string source, target, fsType, options;
  bool ReadOnly() const;  // mounted with "ro"
};
std::vector<MountEntry> ParseMounts(const std::string& file);
bool IsRemoteFs(const std::string& fs);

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
// Every drive of the block-device folder (a /sys/class/block), in folder order.
std::vector<BlockEntry> ScanBlockDevices(const std::string& root);
// The kernel name behind a mount source such as "/dev/sdb1" or "/dev/disk/by-uuid/...".
std::string KernelNameOfSource(const std::string& source, const DriveNamespaceRoots& roots);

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
MachineState ReadMachine(const DriveNamespaceRoots& roots);
// A read-only package image (a squashfs loop device, dozens of them on some systems) is no
// card a user would recover.
bool IsPackageImage(const BlockEntry& b, const MachineState& m);
// The kernel name of the device that holds "/": from the mount table, or else from the
// device number of "/".
std::string RootDeviceName(const MachineState& m);

}  // namespace platform::scan
