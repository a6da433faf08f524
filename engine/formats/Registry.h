// The formats the run looks for: each rule with the signatures it starts at and the
// function that gives a start's extent. The run builds its start patterns from this table
// and asks the rule of the pattern that matched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats/Rule.h"

namespace engine::formats {

// The groups of kinds a user can choose between (--kinds, the wizard's check boxes).
enum KindGroup : uint32_t {
  kgJpeg = 1u << 0,
  kgTiff = 1u << 1,
  kgRaw = 1u << 2,
  kgHeic = 1u << 3,
  kgPng = 1u << 4,
  kgGif = 1u << 5,
  kgWebp = 1u << 6,
  kgVideo = 1u << 7,
};
using KindSet = uint32_t;

// A group as the user names it, and the kinds it holds as the help lists them (empty when
// the name says it all).
struct KindGroupName {
  const char* Name;
  KindGroup Group;
  const char* Holds;
};
// The groups in the order of --kinds.
inline constexpr KindGroupName KindGroups[] = {
    {"jpg", kgJpeg, "JPEG"},
    {"tif", kgTiff, "TIFF"},
    {"raw", kgRaw, "camera RAW: DNG, CR2, CR3, CRW, NEF, ARW, PEF, SRW, ORF, RW2, RAF, MRW"},
    {"heic", kgHeic, "HEIC, HEIF, AVIF"},
    {"png", kgPng, ""},
    {"gif", kgGif, ""},
    {"webp", kgWebp, ""},
    {"video", kgVideo, "MP4, MOV, 3GP, AVI, MPG, MTS"},
};
inline constexpr KindSet AllKinds = [] {
  KindSet all = 0;
  for (const KindGroupName& g : KindGroups) all |= g.Group;
  return all;
}();

// "jpg,raw" to its set; false (with the first unknown name in bad) for an unknown name or an
// empty list.
bool ParseKinds(const std::string& text, KindSet& kinds, std::string* bad = nullptr);
// The set as --kinds takes it.
std::string KindsText(KindSet kinds);
// The group a carved file's extension belongs to, from the rules' kinds (0 for none known).
KindSet GroupOfExt(const std::string& ext);

// A start signature: Bytes lie Offset bytes after the file's first byte ("ftyp" at 4).
struct Signature {
  std::vector<uint8_t> Bytes;
  int32_t Offset = 0;
};

using ExtentRule = ByteExtent (*)(const ReadAtFn& read, int64_t start);
// For a JPEG whose first end marker ends at eoiEnd: where its own metadata says the file
// really ends (an MPF index, an appended motion-photo video); eoiEnd when it says nothing.
using TailRule = int64_t (*)(const ReadAtFn& read, int64_t start, int64_t eoiEnd);

// A kind of file a rule gives: the extension its extents name, and the group it is in.
struct FileKind {
  const char* Ext;
  KindGroup Group;
};

struct FormatRule {
  const char* Name = "";
  std::vector<FileKind> Kinds;  // every extension its extents give
  KindSet Groups = 0;           // the groups of its kinds, as the registry gathers them
  std::vector<Signature> Starts;
  // Bytes that may follow the first signature (all when empty); the search passes over a
  // start followed by any other byte.
  std::vector<bool> FollowAllowed;
  ExtentRule Extent = nullptr;
  // The run copies such a file with its own end search (JPEG: streamed to its end marker)
  // rather than from an extent; Extent then gives the same end for tests and checks.
  bool Streamed = false;
  TailRule Tail = nullptr;
  // A cheap check that a start found inside another file's claimed bytes is a file of its
  // own (JPEG: its header walks); Extent when null.
  ExtentRule Probe = nullptr;
  int64_t MaxSize = 0;  // largest file carved; a carve that reaches it is cut there
};

// Every rule, JPEG first, then the TIFF family, then the rest.
const std::vector<FormatRule>& Rules();

// The rules that can give a file of one of the kinds.
std::vector<const FormatRule*> RulesFor(KindSet kinds);

// The start patterns of a set of rules as the run searches for them: pattern i is a
// signature of Rule[i] that lies Offset[i] bytes after the file's first byte. Follow, when
// FollowIndex >= 0, is the rule on the byte after that pattern.
struct StartLookup {
  std::vector<std::vector<uint8_t>> Patterns;
  std::vector<const FormatRule*> Rule;
  std::vector<int32_t> Offset;
  int32_t FollowIndex = -1;
  std::vector<bool> Follow;
};
StartLookup StartTable(KindSet kinds);

// Whether a file of some rule starts at pos (a signature there, and the rule's Probe, or its
// Extent, finds a file that lies whole in the source): the strong starts that end another
// file's claim.
const FormatRule* StrongStartAt(const ReadAtFn& read, int64_t pos);
// A quick filter before StrongStartAt: whether the n bytes at p could begin a signature
// (their first two bytes do). False means no file starts there.
bool MaybeStartAt(const uint8_t* p, int64_t n);

// Sector size at which a strong start of another file ends a claimed extent.
inline constexpr int64_t SectorSize = 512;

// The rules of this tree.
ByteExtent JpegExtent(const ReadAtFn& read, int64_t start);
ByteExtent TiffFamilyExtent(const ReadAtFn& read, int64_t start);
// The first look of TiffFamilyExtent: TiffHeadLooksRight and TiffEntryCountFits
// (formats/Formats.h).
// The JPEG header alone: End is the end of its start-of-scan segment.
ByteExtent JpegHeaderProbe(const ReadAtFn& read, int64_t start);

}  // namespace engine::formats
