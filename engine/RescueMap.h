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
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

struct RescueArea {
  int64_t Pos = 0;
  int64_t Size = 0;
  char Status = '?';
  bool operator==(const RescueArea&) const = default;
};

class RescueMap {
 public:
  int64_t CurrentPos = 0;
  char CurrentStatus = '?';
  int CurrentPass = 1;

  // One non-tried area of size bytes (none for 0).
  void Reset(int64_t size);
  // The areas, ascending and contiguous; neighbours never share a status.
  const std::vector<RescueArea>& Areas() const { return areas_; }
  // Gives [pos, pos + size) the status; the part outside the map is ignored.
  void Mark(int64_t pos, int64_t size, char status);
  // Bytes the map covers: from the first area's start to the last one's end.
  int64_t Size() const;
  int64_t Start() const { return areas_.empty() ? 0 : areas_.front().Pos; }
  // Bytes with the status.
  int64_t Bytes(char status) const;
  // The first area with the status that ends after pos; -1 when none.
  int FindFrom(char status, int64_t pos) const;

  // Reads the text form. False with *error ("line N: reason") for a text that is no map:
  // a missing or malformed status line, an area line that is not three fields, a size of 0,
  // a gap or overlap between areas, an unknown status.
  bool Parse(const std::string& text, std::string* error);
  // The text form; header lines are written as comments before the status line.
  std::string Format(const std::vector<std::string>& headerLines) const;

  bool operator==(const RescueMap&) const = default;

 private:
  std::vector<RescueArea> areas_;
};

bool IsAreaStatus(char c);
bool IsCurrentStatus(char c);

// Writes the map to path through a temporary file and a rename, synced, so that a crash
// leaves the old map or the new one. False with *error.
bool SaveRescueMap(const std::string& path, const RescueMap& map, const std::vector<std::string>& headerLines,
                   std::string* error);
// Reads and parses path. False with *error (ENOENT in *errnoOut when there is no file).
bool LoadRescueMap(const std::string& path, RescueMap& map, std::string* error, int* errnoOut = nullptr);

}  // namespace engine
