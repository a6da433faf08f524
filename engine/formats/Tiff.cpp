// The TIFF family's whole extent, a pure function over the source's bytes.
//
// The extent is the furthest end of everything the structure reaches: every IFD of every
// chain, SubIFDs (330), the EXIF, GPS and Interoperability IFDs, every out-of-line value,
// all strips and tiles (273/279, 324/325), the JPEG interchange format (513/514) and so the
// maker note's bytes. The walk is bounded: each IFD is read once, at most kMaxIfds of them
// at most kMaxDepth deep, at most TiffMaxEntries entries each and kMaxEntries in all, at
// most kMaxValues array values in all; a walk that meets a bound is incomplete. An IFD other than the first with an entry of unknown
// type is no IFD.
// Every read lies at the start plus an offset taken from bytes read before, so that whether
// a file is found, and its end less its start, depend on those bytes alone and not on where
// the start lies (the run passes over copies of a false header on that ground).
#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/formats/Formats.h"
#include "engine/formats/Registry.h"

namespace engine::formats {

namespace {

constexpr int kMaxIfds = 8192;  // pages of a multi-page scan or fax, at most
constexpr int64_t kMaxEntries = int64_t{1} << 20;  // IFD entries read in all
constexpr int kMaxDepth = 8;
constexpr int64_t kMaxValues = int64_t{1} << 22;
constexpr int64_t kBlockValues = 4096;
// Pieces at sector starts kept as items: a tiled TIFF of a million JPEG tiles still keeps
// each one its own (8 MiB at most).
constexpr size_t kMaxItems = size_t{1} << 20;

constexpr uint16_t kTagMake = 271;
constexpr uint16_t kTagTileOffsets = 324;
constexpr uint16_t kTagTileByteCounts = 325;
constexpr uint16_t kTagSubIfds = 330;
constexpr uint16_t kTagJpegIf = 513;
constexpr uint16_t kTagJpegIfLength = 514;
constexpr uint16_t kTagExifIfd = 34665;
constexpr uint16_t kTagGpsIfd = 34853;
constexpr uint16_t kTagInteropIfd = 40965;
constexpr uint16_t kTagDngVersion = 50706;
constexpr uint16_t kTagRw2RawOffset = 280;

struct Field {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  uint8_t raw[4] = {};  // the value bytes of the entry
  uint32_t value = 0;   // those bytes as a LONG
  int64_t Bytes() const { return int64_t{count} * TiffTypeSize(type); }
};

// The buffers a walk works in, kept from walk to walk on each thread: the false starts of
// a card of repeated headers then cost no allocation each.
struct Scratch {
  std::vector<uint8_t> entries, buf;
  std::vector<Field> fields;
  std::vector<uint32_t> visited;  // sorted
  std::vector<std::pair<int64_t, int64_t>> tables;  // the IFD tables read, sorted
  std::vector<std::pair<uint32_t, int>> queue;
  std::vector<uint32_t> one, offs, cnts, children;
  bool busy = false;
};

// The thread's scratch, or one of the walk's own when a walk is already using it.
Scratch& LeaseScratch(std::unique_ptr<Scratch>& own) {
  thread_local Scratch shared;
  if (shared.busy) {
    own = std::make_unique<Scratch>();
    return *own;
  }
  shared.busy = true;
  shared.visited.clear();
  shared.tables.clear();
  shared.queue.clear();
  return shared;
}

class FamilyWalk {
 public:
  FamilyWalk(const ReadAtFn& read, int64_t base, bool le) : s_(LeaseScratch(own_)), read_(read), base_(base), le_(le) {}
  ~FamilyWalk() { s_.busy = false; }
  FamilyWalk(const FamilyWalk&) = delete;
  FamilyWalk& operator=(const FamilyWalk&) = delete;

  // The walk from the first IFD, whose entry count (read by the caller) is firstCount.
  ByteExtent Run(uint32_t firstIfd, uint32_t firstCount) {
    ByteExtent x;
    firstCount_ = firstCount;
    s_.queue.push_back({firstIfd, 0});
    bool first = true;
    while (!s_.queue.empty() && static_cast<int>(s_.visited.size()) < kMaxIfds && !atBound_) {
      const auto [off, depth] = s_.queue.back();
      s_.queue.pop_back();
      if (!Visit(off)) continue;
      if (!Ifd(off, depth, first) && first) return x;
      first = false;
    }
    if (!hasData_ || end_ <= TiffHeaderSize) return x;
    x.End = base_ + end_;
    // A bound of the walk that is reached leaves IFDs or pieces unread: the file may be
    // longer than what was seen, and says so.
    for (const auto& [off, depth] : s_.queue) atBound_ = atBound_ || !Visited(off);
    x.Incomplete = atBound_;
    x.Items = std::move(items_);
    return x;
  }

  bool dng = false;
  bool rw2Raw = false;
  std::string make;

 private:
  uint32_t U(const uint8_t* b, int w) const {
    uint32_t v = 0;
    if (le_)
      for (int i = w - 1; i >= 0; --i) v = (v << 8) | b[i];
    else
      for (int i = 0; i < w; ++i) v = (v << 8) | b[i];
    return v;
  }

  bool Read(int64_t rel, uint8_t* out, int64_t n) { return read_(base_ + rel, out, n) == n; }

  // Takes [from, to) as an IFD table unless it overlaps one taken already.
  bool OwnTable(int64_t from, int64_t to) {
    auto& t = s_.tables;
    const auto it = std::lower_bound(t.begin(), t.end(), std::make_pair(from, from));
    if (it != t.end() && it->first < to) return false;
    if (it != t.begin() && std::prev(it)->second > from) return false;
    t.insert(it, {from, to});
    return true;
  }

  bool Visited(uint32_t off) const { return std::binary_search(s_.visited.begin(), s_.visited.end(), off); }

  // False when the IFD at off was walked already.
  bool Visit(uint32_t off) {
    const auto it = std::lower_bound(s_.visited.begin(), s_.visited.end(), off);
    if (it != s_.visited.end() && *it == off) return false;
    s_.visited.insert(it, off);
    return true;
  }

  void Note(int64_t relEnd) { end_ = std::max(end_, relEnd); }
  void Item(int64_t rel) {
    if ((base_ + rel) % SectorSize == 0 && items_.size() < kMaxItems) items_.push_back(base_ + rel);
  }

  // The IFD at off; false when it is no IFD (its bytes then count for nothing).
  bool Ifd(uint32_t off, int depth, bool first) {
    uint32_t n = firstCount_;
    if (!first) {
      uint8_t nb[2];
      if (!Read(off, nb, 2)) return false;
      n = U(nb, 2);
    }
    if (n == 0 || n > TiffMaxEntries) return false;
    // IFDs do not share bytes: a table over one read already is no IFD (SubIFD lists that
    // point 12 bytes apart into one region would read it once per entry).
    if (!OwnTable(off, int64_t{off} + 2 + 12 * int64_t{n} + 4)) return false;
    if ((entriesRead_ += n) > kMaxEntries) {
      atBound_ = true;
      return false;
    }
    std::vector<uint8_t>& e = s_.entries;
    e.resize(static_cast<size_t>(12 * n + 4));
    if (!Read(int64_t{off} + 2, e.data(), static_cast<int64_t>(e.size()))) return false;
    std::vector<Field>& fields = s_.fields;
    fields.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* q = &e[12 * i];
      Field& f = fields[i];
      f.tag = static_cast<uint16_t>(U(q, 2));
      f.type = static_cast<uint16_t>(U(q + 2, 2));
      f.count = U(q + 4, 4);
      std::copy(q + 8, q + 12, f.raw);
      f.value = U(q + 8, 4);
      if (!first && (TiffTypeSize(f.type) == 0 || f.count == 0)) return false;
    }
    Note(int64_t{off} + 2 + 12 * int64_t{n} + 4);
    const Field* stripOff = nullptr;
    const Field* stripCnt = nullptr;
    const Field* tileOff = nullptr;
    const Field* tileCnt = nullptr;
    uint32_t jpegIf = 0, jpegLen = 0;
    for (const Field& f : fields) {
      if (f.Bytes() > 4) {
        Note(int64_t{f.value} + f.Bytes());
        // A large value may hold a picture of its own (RW2's JpgFromRaw, a maker note's
        // preview): one at a sector start is this file's, not a file after it.
        if (f.Bytes() >= SectorSize) Item(f.value);
      }
      switch (f.tag) {
        case TiffTagStripOffsets: stripOff = &f; break;
        case TiffTagStripByteCounts: stripCnt = &f; break;
        case kTagTileOffsets: tileOff = &f; break;
        case kTagTileByteCounts: tileCnt = &f; break;
        case kTagJpegIf: jpegIf = Scalar(f); break;
        case kTagJpegIfLength: jpegLen = Scalar(f); break;
        case kTagDngVersion: dng = true; break;
        case kTagMake:
          if (first) make = Text(f);
          break;
        case kTagRw2RawOffset:
          if (rw2_ && first) {
            const uint32_t raw = Scalar(f);
            if (raw > 0) {
              rw2Raw = hasData_ = true;
              Note(raw);
              Item(raw);
            }
          }
          break;
        case kTagSubIfds:
        case kTagExifIfd:
        case kTagGpsIfd:
        case kTagInteropIfd:
          if (depth + 1 < kMaxDepth) Children(f, depth + 1);
          break;
        default: break;
      }
    }
    if (stripOff) Pieces(*stripOff, stripCnt);
    if (tileOff) Pieces(*tileOff, tileCnt);
    if (jpegIf > 0 && jpegLen > 0) {
      Note(int64_t{jpegIf} + jpegLen);
      Item(jpegIf);
      if (rawKind_) hasData_ = true;
    }
    const uint32_t next = U(&e[12 * n], 4);
    if (next != 0) s_.queue.push_back({next, depth});
    return true;
  }

  // A single SHORT or LONG value.
  uint32_t Scalar(const Field& f) const {
    if (f.type == TiffTypeShort) return U(f.raw, 2);
    return f.value;
  }

  std::string Text(const Field& f) {
    const int64_t n = std::min<int64_t>(f.count, 64);
    std::string s(static_cast<size_t>(n), '\0');
    if (n <= 4) std::copy(f.raw, f.raw + n, s.begin());
    else if (!Read(f.value, reinterpret_cast<uint8_t*>(s.data()), n)) return {};
    return s;
  }

  // Values k0 .. k0 + n of a SHORT, LONG or IFD array (in the entry when they fit); false when
  // the source ends first or the budget is spent.
  bool Values(const Field& f, int64_t k0, int64_t n, std::vector<uint32_t>& out) {
    const int w = f.type == TiffTypeShort ? 2 : 4;
    out.resize(static_cast<size_t>(n));
    if ((values_ += n) > kMaxValues) {
      atBound_ = true;
      return false;
    }
    if (f.Bytes() <= 4) {
      for (int64_t k = 0; k < n; ++k) out[static_cast<size_t>(k)] = U(f.raw + w * (k0 + k), w);
      return true;
    }
    std::vector<uint8_t>& buf = s_.buf;
    buf.resize(static_cast<size_t>(n * w));
    if (!Read(int64_t{f.value} + w * k0, buf.data(), n * w)) return false;
    for (int64_t k = 0; k < n; ++k) out[static_cast<size_t>(k)] = U(&buf[static_cast<size_t>(k * w)], w);
    return true;
  }

  static bool ArrayType(uint16_t t) { return t == TiffTypeShort || t == TiffTypeLong || t == TiffTypeIfd; }

  void Children(const Field& f, int depth) {
    if (!ArrayType(f.type)) return;
    std::vector<uint32_t>& v = s_.children;
    const int64_t n = std::min<int64_t>(f.count, kMaxIfds);
    if (!Values(f, 0, n, v)) return;
    // Pushed last first, so that they are taken in the order listed, which mostly keeps
    // the visited list growing at its end.
    for (auto it = v.rbegin(); it != v.rend(); ++it)
      if (*it != 0) s_.queue.push_back({*it, depth});
  }

  // Strips or tiles: every piece's offset + byte count (a single count serves every piece).
  void Pieces(const Field& offs, const Field* cnts) {
    if (!ArrayType(offs.type) || (cnts && !ArrayType(cnts->type))) return;
    const int64_t count = offs.count;
    // A table whose last byte lies outside the source is no table (garbage claims tables of
    // billions of pieces).
    if (offs.Bytes() > 4) {
      uint8_t b;
      if (!Read(int64_t{offs.value} + offs.Bytes() - 1, &b, 1)) return;
    }
    const bool perPiece = cnts && cnts->count == offs.count;
    uint32_t single = 0;
    if (cnts && !perPiece) {
      std::vector<uint32_t>& one = s_.one;
      if (!Values(*cnts, 0, 1, one)) return;
      single = one[0];
    }
    std::vector<uint32_t>& o = s_.offs;
    std::vector<uint32_t>& c = s_.cnts;
    for (int64_t k0 = 0; k0 < count; k0 += kBlockValues) {
      const int64_t n = std::min(kBlockValues, count - k0);
      if (!Values(offs, k0, n, o)) return;
      if (perPiece && !Values(*cnts, k0, n, c)) return;
      for (int64_t k = 0; k < n; ++k) {
        const uint32_t cnt = perPiece ? c[static_cast<size_t>(k)] : single;
        const uint32_t at = o[static_cast<size_t>(k)];
        if (cnt == 0) continue;
        hasData_ = true;
        Note(int64_t{at} + cnt);
        Item(at);
      }
    }
  }

 public:
  bool rw2_ = false;
  bool rawKind_ = false;

 private:
  std::unique_ptr<Scratch> own_;
  Scratch& s_;
  const ReadAtFn& read_;
  const int64_t base_;
  const bool le_;
  uint32_t firstCount_ = 0;
  int64_t end_ = 0;
  int64_t values_ = 0;
  int64_t entriesRead_ = 0;
  bool atBound_ = false;  // a bound of the walk was reached
  bool hasData_ = false;
  std::vector<int64_t> items_;
};

bool MakeIs(const std::string& make, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i)
    if (i >= make.size() || std::toupper(static_cast<unsigned char>(make[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

ByteExtent TiffFamilyExtent(const ReadAtFn& read, int64_t start) {
  // The header and the two bytes after it (a CR2's "CR") in one read.
  uint8_t h[10] = {};
  const int64_t head = read(start, h, 10);
  uint32_t firstIfd = 0;
  bool le = false;
  if (!TiffHeadLooksRight(h, head, firstIfd, le)) return {};
  const uint16_t magic = TiffFamilyMagic(h, le);
  const bool tiff = magic == 42;
  const bool orf = magic == 0x4F52 || magic == 0x5352;
  const bool rw2 = le && magic == 0x0055;
  // The first IFD's entry count is checked before any walk is set up: garbage that matches
  // the signature (a card of repeated headers) mostly fails here.
  // The count is often in the bytes read already (an IFD right after the header).
  uint8_t nb[2];
  if (int64_t{firstIfd} + 2 <= head) std::copy(h + firstIfd, h + firstIfd + 2, nb);
  else if (read(start + int64_t{firstIfd}, nb, 2) != 2) return {};
  if (!TiffEntryCountFits(nb, le)) return {};
  const uint32_t entries = le ? uint32_t{nb[0]} | uint32_t{nb[1]} << 8 : uint32_t{nb[0]} << 8 | nb[1];
  const bool cr2 = tiff && le && head == 10 && h[8] == 'C' && h[9] == 'R';
  FamilyWalk walk(read, start, le);
  walk.rw2_ = rw2;
  walk.rawKind_ = !tiff || cr2;
  ByteExtent x = walk.Run(firstIfd, entries);
  if (!x.Found()) return x;
  std::string kind = "TIFF", ext = "tif";
  if (orf) {
    kind = "ORF", ext = "orf";
  } else if (rw2) {
    kind = "RW2", ext = "rw2";
    x.OpenEnd = walk.rw2Raw;
  } else if (walk.dng) {
    kind = "DNG", ext = "dng";
  } else if (cr2) {
    kind = "CR2", ext = "cr2";
  } else if (MakeIs(walk.make, "NIKON")) {
    kind = "NEF", ext = "nef";
  } else if (MakeIs(walk.make, "SONY")) {
    kind = "ARW", ext = "arw";
  } else if (MakeIs(walk.make, "PENTAX")) {
    kind = "PEF", ext = "pef";
  } else if (MakeIs(walk.make, "SAMSUNG")) {
    kind = "SRW", ext = "srw";
  }
  x.Kind = kind;
  x.Ext = ext;
  return x;
}

}  // namespace engine::formats
