// Where a target folder lies compared with the source of a run: a folder whose writes can
// land on the source's blocks (the same device, a partition of it, the disk it is part of, a
// loop device over the source image, or a mount of any of those) must never receive the
// recovered files, since they would overwrite the deleted photos being recovered.
//
// The device of a folder comes from the kernel's own tables: stat's st_dev, the mount table
// of /proc/self/mountinfo (for file systems whose st_dev names no block device: btrfs,
// overlay, FUSE) and the block devices of sysfs (partitions, device-mapper slaves, loop
// backing files). Every table is read from a root that tests point at a fake tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct StorageRoots {
  std::string mountInfo = "/proc/self/mountinfo";
  std::string sys = "/sys";  // holds dev/block/MAJ:MIN and class/block/NAME
  std::string dev = "/dev";
};

// One line of a mountinfo table, with its octal escapes undone.
struct MountInfoEntry {
  std::string devNumber;  // "259:0": st_dev of the files in this mount
  std::string root;       // the folder of the file system mounted here ("/" for all of it)
  std::string mountPoint;
  std::string fsType;
  std::string source;        // "/dev/sdb1", "overlay", "tmpfs", ...
  std::string superOptions;  // "rw,lowerdir=...,upperdir=..."
};
std::vector<MountInfoEntry> ParseMountInfo(const std::string& text);

enum class TargetPlace {
  Separate,  // no write into the folder can reach the source
  OnSource,  // writes into the folder land on the source's blocks
  Unknown,   // the folder's device could not be determined
};

struct TargetCheck {
  TargetPlace place = TargetPlace::Unknown;
  // Kernel name of the block device that holds the folder ("sdb1"); empty when none is known.
  std::string targetDevice;
  // OnSource: what met ("loop3p1 is a partition of loop3"); Unknown: why nothing was found.
  std::string detail;
};

// Compares the folder (or, while it does not exist yet, its nearest existing parent, so that
// a refusal writes nothing) with the source: a block device or an image file.
TargetCheck CheckTargetPlace(const std::string& folder, const std::string& sourcePath, const StorageRoots& roots = {});

// Bytes an unprivileged writer may still put into the folder's file system (or its nearest
// existing parent's); -1 when it cannot be asked.
int64_t FreeBytesAt(const std::string& folder);

}  // namespace platform
