// The format in which the walk's child process hands its listing back over a pipe: a small
// binary format of our own, because the parent must read it as hostile input (the child
// parses card-controlled metadata through C code and may be anything by the time it
// writes). Every record and field is length-checked; a stream cut anywhere gives the
// records before the cut.
//
//   header  "SNWFSL1\n"
//   record  u8 tag, u32 payload length, payload (all integers little-endian)
//   image   (tag 4) u64 media size, u8 n + image type; before any volume
//   volume  (tag 1) u64 offset, u32 block size, u8 n + type, u16 n + partition
//   entry   (tag 2) u32 volume, u64 inode, u16 n + folder, u16 n + name, u64 size,
//           i64 modified, accessed, changed, created, u8 flags (1 deleted, 2 runs known),
//           u32 runs, runs x (u64 offset, u64 length)
//   end     (tag 3) u8 WalkEnd, u64 names seen, u64 bytes read; the last record
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "filesystem/Listing.h"

namespace filesystem {

// Bounds of the format: a field past them is cut (writer) or a broken stream (reader).
inline constexpr size_t kMaxTypeBytes = 32;
inline constexpr size_t kMaxPartitionBytes = 256;
inline constexpr size_t kMaxFolderBytes = 4096;
inline constexpr size_t kMaxNameBytes = 1024;
inline constexpr size_t kMaxRuns = 1u << 16;
inline constexpr size_t kMaxVolumes = 64;

// Writes records into a buffer and hands it to sink whenever it holds 64 KiB, and at
// Flush. A sink that returns false (the reader is gone) makes every later call a no-op.
class HandBackWriter {
 public:
  explicit HandBackWriter(std::function<bool(std::string_view)> sink);
  bool SetImage(uint64_t mediaSize, const std::string& imageType);
  // False once the sink has refused a write, or once kMaxVolumes volumes were written.
  bool AddVolume(const Volume& volume);
  // A folder or name past its bound is cut to it; runs past kMaxRuns are dropped and the
  // entry's runs marked unknown.
  bool AddEntry(const Entry& entry);
  bool End(WalkEnd end, uint64_t namesSeen, uint64_t bytesRead);
  bool Flush();

 private:
  bool Record(uint8_t tag, const std::string& payload);
  std::function<bool(std::string_view)> sink_;
  std::string buffer_;
  size_t volumes_ = 0;
  bool failed_ = false;
};

// Reads a hand-back stream. The listing's end is the end record's; without one (the stream
// stops, even inside a record) WalkEnd::Died; a record that breaks the format (an unknown
// tag, a field past its bound or its record, an entry of a volume not yet given, bytes
// after the end record) WalkEnd::BadHandBack. In every case the records before stand.
Listing DecodeHandBack(std::string_view bytes);

}  // namespace filesystem
