// The map of an image copy: which areas of the source are copied, which failed and at what
// step, and where the copy stands. Stored in the mapfile text format of GNU ddrescue, so that
// its tools (and any reader of that format) can read the map of a copy made here:
//
//   # comment lines
//   0x00120000     ?               1        <- current_pos  current_status  current_pass
//   0x00000000  0x00117000  +               <- pos  size  status, one line per area
//
// Area status: '?' non-tried, '*' non-trimmed (failed at a large read), '/' non-scraped
// (failed at a smaller read), '-' bad sector, '+' finished. Current status: '?' copying,
// '*' trimming, '/' scraping, '-' retrying, 'F' filling, 'G' generating, '+' finished.
//
// A map made here also names its source in comment lines before the status line
// ("# Source size: N", "# Source medium: ...", "# Source head: <SHA-256 of the first MiB>"),
// so that a copy is only ever taken up again from the source it was made of.
//
// A map on the disk is input like any other file: it is read within caps (bytes, line length,
// areas) and every field is checked before anything follows from it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace engine {

struct RescueArea {
  int64_t Pos = 0;
  int64_t Size = 0;
  char Status = '?';
  bool operator==(const RescueArea&) const = default;
};

// The source a map was made of, as its comment lines name it.
struct MapSource {
  bool Known = false;  // the map names its source (one made here)
  int64_t Size = 0;
  std::string Medium;  // label|file system|model, as the system knows them; may be empty
  std::string Head;    // SHA-256 of the first MiB as read when the copy began
  bool operator==(const MapSource&) const = default;
};

// What a map read from the disk may hold.
inline constexpr int64_t kMaxMapBytes = int64_t{256} << 20;
inline constexpr size_t kMaxMapLineBytes = 8192;
inline constexpr int64_t kMaxMapAreas = int64_t{4} << 20;

class RescueMap {
 public:
  int64_t CurrentPos = 0;
  char CurrentStatus = '?';
  int CurrentPass = 1;
  MapSource Source;

  // One non-tried area of size bytes (none for 0).
  void Reset(int64_t size);
  // The areas, ascending and contiguous; neighbours never share a status.
  std::vector<RescueArea> Areas() const;
  int64_t AreaCount() const { return static_cast<int64_t>(areas_.size()); }
  // Gives [pos, pos + size) the status; the part outside the map is ignored.
  void Mark(int64_t pos, int64_t size, char status);
  // Bytes the map covers: from the first area's start to the last one's end.
  int64_t Size() const;
  int64_t Start() const { return areas_.empty() ? 0 : areas_.begin()->first; }
  // Bytes with the status.
  int64_t Bytes(char status) const;
  // The first area with the status that ends after pos.
  std::optional<RescueArea> FindFrom(char status, int64_t pos) const;
  // The status of the byte at pos; 0 outside the map.
  char StatusAt(int64_t pos) const;
  // Areas visited by Mark and FindFrom so far: the work the map costs a copy.
  int64_t Work() const { return work_; }

  // Reads the text form. False with *error ("line N: reason") for a text that is no map:
  // a missing or malformed status line, an area line that is not three fields, a size of 0,
  // a gap or overlap between areas, an unknown status, a current_pos past the areas, a
  // source comment that does not read, or more than the caps above.
  bool Parse(const std::string& text, std::string* error);
  // The text form; header lines are written as comments before the source and status lines.
  std::string Format(const std::vector<std::string>& headerLines) const;

  bool operator==(const RescueMap& o) const {
    return CurrentPos == o.CurrentPos && CurrentStatus == o.CurrentStatus && CurrentPass == o.CurrentPass &&
           Source == o.Source && areas_ == o.areas_;
  }

 private:
  friend class MapReader;
  struct Span {
    int64_t Size = 0;
    char Status = '?';
    bool operator==(const Span&) const = default;
  };
  using Areas_ = std::map<int64_t, Span>;
  void Add(int64_t pos, Span span);
  void Remove(Areas_::iterator it);
  // Splits the area holding pos so that one starts there; the area starting at pos, or end.
  Areas_::iterator SplitAt(int64_t pos);

  Areas_ areas_;
  std::array<int64_t, 5> bytes_{};
  mutable int64_t work_ = 0;
};

bool IsAreaStatus(char c);
bool IsCurrentStatus(char c);

// Writes the map to path through a new temporary file beside it and a rename, synced, so
// that a crash leaves the old map or the new one. False with *error.
bool SaveRescueMap(const std::string& path, const RescueMap& map, const std::vector<std::string>& headerLines,
                   std::string* error);
// Reads and parses path, a regular file within kMaxMapBytes. False with *error (ENOENT in
// *errnoOut when there is no file, EFBIG over the caps, EINVAL for a text that is no map).
// fileOut, when given, receives the descriptor's device and inode (for the caller's checks).
struct MapFileId {
  uint64_t Dev = 0, Ino = 0;
};
bool LoadRescueMap(const std::string& path, RescueMap& map, std::string* error, int* errnoOut = nullptr,
                   MapFileId* fileOut = nullptr);

}  // namespace engine
