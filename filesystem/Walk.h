// The file-system layer's one entry: the names, folders, times and data runs of every file
// the source's file systems still list, read through The Sleuth Kit (partition tables,
// FAT12/16/32, exFAT, NTFS, ext2/3/4, HFS+, ISO 9660, and the image formats of the Debian
// build) in a child process with counted limits, so that a hostile file system costs at
// most the names, never the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "filesystem/Listing.h"

namespace filesystem {

struct WalkLimits {
  uint64_t maxNames = 1000000;            // names visited, directories among them
  uint64_t maxBytesRead = 1024ull << 20;  // bytes the library reads from the source
  uint64_t maxHandBack = 256ull << 20;    // bytes of the listing handed back
  uint64_t memoryBytes = 1024ull << 20;   // address space the child may add to what it had
  // A last guard against a loop that reads nothing; the counted bounds above are the
  // ones a normal walk meets, so that the listing does not depend on the machine's speed.
  uint64_t cpuSeconds = 600;
  // Also the names TSK finds outside the tree (its orphan search reads every metadata
  // slot, on FAT the whole data area), off by default for the cost.
  bool orphans = false;
};

// Called while the child works; false stops it (the listing ends Cancelled).
using KeepGoing = std::function<bool()>;

// Walks the image or device at path (a raw image, split raw given by its first segment,
// or an E01, AFF, VMDK or VHD image where the library has them), opened read-only.
Listing ReadListing(const std::string& path, const WalkLimits& limits = {}, const KeepGoing& keepGoing = {});

// The same over a descriptor the caller opened (a raw source of size bytes, read with
// pread), for a device whose path the caller may not open again.
Listing ReadListingFrom(int fd, uint64_t size, const WalkLimits& limits = {}, const KeepGoing& keepGoing = {});

// Whether the first bytes of a source (kProbeBytes of them, or all it has) show a partition
// table or a file system the walk knows: its signature where that kind keeps it. A source
// without one is no file system the library would open either.
inline constexpr size_t kProbeBytes = 65536 + 2048;
bool MayHoldFileSystem(const uint8_t* head, size_t n);

// What the parent checks of a decoded listing: every run of an entry inside the media,
// lengths without overflow that add up to the entry's size, or its runs are not known.
void CheckRuns(Listing& listing);

}  // namespace filesystem
