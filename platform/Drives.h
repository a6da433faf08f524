// The drive namespace: one letter per raw source (disks, partitions, card readers,
// optical drives, RAM disks, registered image files), with the type, size and identity
// the rest of the program asks of a drive.
//
// Errors in the platform layer: nothing throws out of it (only the stream classes' read and
// write errors, which their callers expect). A routine that talks to the system returns its
// status: false, a null pointer, -1, an empty optional or a "known"/"found" flag, with a
// reason text through an optional std::string* where a user will read it, and errno kept
// (or stored in an error field: DriveInfo::openError, DriveSpace::error,
// BlockReadResult::error) where the caller must tell causes apart. A failure is never
// reported as success.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Codes match the drive-type table of the drive picker: 0..6.
enum class DriveType : int { Unknown = 0, NoRoot = 1, Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

struct DriveInfo {
  char letter = 0;   // 'C'...'Z'
  std::string root;  // "E:\\"  (letter, colon, backslash)
  DriveType type = DriveType::Unknown;
  std::string devicePath;  // "/dev/sdb1" or the image file's absolute path
  std::string label;       // volume label from libblkid, may be empty
  std::string fsType;      // "vfat", "exfat", ... may be empty
  std::string model;       // "SD reader", vendor+model from sysfs, may be empty
  std::string bus;         // "usb", "mmc", "memstick", "ata", "nvme", "virtio", "loop", "image", ...
  std::string mountPoint;  // first mount point, empty when not mounted
  int64_t sizeBytes = 0;   // whole size of the device/image, 0 when unknown / no medium
  bool hasMedium = true;   // false for an empty card reader / optical drive
  bool isImage = false;    // registered image file

  // Added: the kernel's name of the block device ("sdb1"), empty for images and remote mounts.
  std::string kernelName;
  // Added: logical sector size from sysfs (0 when unknown); images report 512.
  int32_t logicalSectorSize = 0;
  // errno of the open that failed when the drive was probed (EACCES, ENOMEDIUM, ...); 0 when
  // it opened or was not tried. A drive that cannot be opened has no size to show.
  int openError = 0;
  // What the disk service (SetServiceFactsSource) says of the drive, when it knows it.
  bool listedByService = false;
  bool systemDisk = false;  // the service's hint: a disk of the system, not a card
};

// Every lookup below reads the current listing of the machine; a new one is taken only
// after something changed the drives (a kernel device event, a mount, an image registered or
// dropped, new roots) or on RefreshDrives. Each drive is probed (opened, libblkid) at most
// once per listing.
//
// Letters run from C: to Z:. Sources beyond Z: are listed at the end with letter 0 and an
// empty root, and cannot be looked up by letter; a source registered by its path takes A:
// or B: when every letter from C: is held.
std::vector<DriveInfo> ListDrives();              // lettered drives in letter order, then the unlettered
std::optional<DriveInfo> FindDrive(char letter);  // letter case-insensitive
DriveType GetDriveType(const std::string& root);  // "E:\\" / "e:" / "E"; NoRoot for an unknown letter
std::vector<std::string> LogicalDriveRoots();     // "C:\\", "E:\\", ... in letter order
// A user's "look again": takes a new listing now, probes every drive, and returns it.
std::vector<DriveInfo> RefreshDrives();
// Listings taken so far in this process (for tests and benchmarks).
int64_t DriveListings();

// Registers a disk image file or a block-device path as a drive (image files are Removable).
// Returns the letter, or 0 with *error set; a source the user may not open (EACCES, EPERM)
// is registered all the same, and its open error comes with the drive. Registering the same path twice gives the same
// letter.
char RegisterImageDrive(const std::string& path, std::string* error = nullptr);
void UnregisterImageDrive(char letter);
void ClearImageDrives();

// Test seam: read sysfs / mount table / dev from other roots (fake trees in a temp folder).
struct DriveNamespaceRoots {
  std::string sysClassBlock = "/sys/class/block";
  std::string mounts = "/proc/self/mounts";
  std::string dev = "/dev";
  // The kernel's device-event counter; a listing stands while it and the mount table stay
  // the same. Empty or unreadable: every lookup takes a new listing.
  std::string events = "/sys/kernel/uevent_seqnum";
};
void SetDriveNamespaceRoots(const DriveNamespaceRoots& roots);
// What a disk service on the system tells of one block device (diskservice/ fills it in).
struct ServiceDriveFacts {
  std::string device;  // "/dev/sdb1", matched against a drive's devicePath
  int64_t size = 0;    // 0: no medium, or not told
  std::string label, fsType, model;
  std::string bus;  // "usb", "sdio", ... as the service names it
  std::vector<std::string> mountPoints;
  bool hintSystem = false;  // a disk of the system, not a card a user plugs in
};
// A device the service lists that the kernel's block tree does not show (in a sandbox without
// /sys, say) is a drive of its own (fixed when a system disk, else removable). Fills facts and returns true, or false
// when there is no service to ask. Called for each new listing with the namespace locked: it must not look drives up
// itself.
using ServiceFactsSource = std::function<bool(std::vector<ServiceDriveFacts>& facts)>;
// Installs the source (an empty one removes it) and returns the one it replaces; the next
// lookup takes a new listing.
ServiceFactsSource SetServiceFactsSource(ServiceFactsSource source);

// Added: the roots in use.
DriveNamespaceRoots GetDriveNamespaceRoots();

// Added: what a drive reports of its size, from the source itself (not its file system).
struct DriveSpace {
  bool known = false;          // false: the source cannot be opened (no medium, no permission)
  int32_t bytesPerSector = 0;  // logical sector size
  int64_t totalBytes = 0;      // whole size of the block device or image file
  int64_t freeBytes = 0;       // free bytes of the mounted file system, 0 when not mounted
  // errno of the open that failed (0: it opened, or no such drive). Known with an error: the
  // disk service told the size of a drive this user may not open (EACCES, EPERM).
  int error = 0;
};
DriveSpace QueryDriveSpace(char letter);

// Added: identity of the volume on a drive, from libblkid; empty when it has none.
struct VolumeIdentity {
  bool found = false;
  uint32_t serialNumber = 0;  // from the volume's UUID/serial ("1234-ABCD" -> 0x1234ABCD)
  std::string label;
  std::string fsType;  // libblkid's name ("vfat", "exfat", "ntfs", ...)
  std::string fsName;  // the name a volume reports of itself ("FAT32", "exFAT", "NTFS", ...)
};
VolumeIdentity QueryVolumeIdentity(char letter);
// Added: the same for any path (device node or image file).
VolumeIdentity ProbeVolumeIdentity(const std::string& path);

}  // namespace platform
