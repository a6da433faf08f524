// What the file-system walk hands back: the volumes it opened and, for each name it met,
// where the file's bytes lie in the source. Everything here came from card-controlled
// metadata through a child process, so the parent checks it again before it uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace filesystem {

// A stretch of a file's bytes in the source: offset from the start of the source, length.
struct Run {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const Run&) const = default;
};

// One file system found in the source.
struct Volume {
  uint64_t offset = 0;     // of its first byte in the source
  uint32_t blockSize = 0;  // its cluster or block size
  std::string type;        // "fat32", "exfat", "ntfs", "ext4", ...
  std::string partition;   // the partition table's description, empty on a bare file system
};

struct Entry {
  uint32_t volume = 0;  // index into Listing::volumes
  uint64_t inode = 0;   // the file system's address of the entry's metadata
  std::string folder;   // the folders above it, '/'-joined, no leading or trailing '/'
  std::string name;     // as the file system stores it (UTF-8 from TSK), never made safe here
  uint64_t size = 0;
  // Seconds since 1970 as the file system gives them; 0 when it keeps none.
  int64_t modified = 0, accessed = 0, changed = 0, created = 0;
  bool deleted = false;  // the name or its metadata is no longer allocated
  // The runs hold exactly the file's bytes in order (their lengths add up to size, every
  // one inside the source). False for resident, sparse, compressed or encrypted data and
  // for a deleted entry whose metadata no longer says where its data lay.
  bool runsKnown = false;
  std::vector<Run> runs;
};

// How the walk ended.
enum class WalkEnd : uint8_t {
  Complete = 0,      // every name was read
  NoFileSystem = 1,  // the source holds no file system the library knows
  EntriesLimit = 2,  // the count of names reached its bound
  BytesLimit = 3,    // the bytes the walk may read from the source ran out
  OutOfMemory = 4,   // the walk's memory bound was reached
  WalkError = 5,     // the library gave up on the metadata part of the way
  Died = 6,          // the walk's process ended without saying how (a crash, its CPU guard)
  HandBackLimit = 7, // it handed back more than the parent takes
  BadHandBack = 8,   // what it handed back breaks the format
  NotStarted = 9,    // the walk's process could not be started
  Cancelled = 10,    // the caller stopped it
};

// A short English text for the end (for warnings and the report).
const char* WalkEndText(WalkEnd end);

struct Listing {
  // The media the image holds: its size and format ("raw", "ewf", ...); runs are offsets
  // in the media, which for a raw image are offsets in the file.
  uint64_t mediaSize = 0;
  std::string imageType;
  std::vector<Volume> volumes;
  std::vector<Entry> entries;
  WalkEnd end = WalkEnd::NotStarted;
  uint64_t namesSeen = 0;  // names the walk visited (directories and files), as it counted them
  uint64_t bytesRead = 0;  // bytes it read from the source
  // Whether every name was read (or there was no file system to read).
  bool Complete() const { return end == WalkEnd::Complete || end == WalkEnd::NoFileSystem; }
  // For the user when the walk did not end as it should: says that names were not read.
  std::string Warning() const;
};

}  // namespace filesystem
