// The ISO base media rule (HEIC, HEIF, AVIF, CR3, MP4, MOV, 3GP): an ftyp box at the
// start, then top-level boxes one after another; the file is their sum.
//
// Rules of the walk:
// - The ftyp box holds a printable major brand, a minor version and whole compatible
//   brands, in 16 to IsoMaxFtypSize bytes.
// - A box is a 32-bit big-endian size and a type; size 1 means a 64-bit size follows the
//   type, size 0 means the box runs to the end of the file (written by recorders that did
//   not know it). A size below the header's is no box.
// - Only the types that stand at the top of such files go on (TopLevel); any other run of
//   bytes, or a second ftyp (the next file), ends the file before it.
// - A box that runs to the end of the file ends where the last sample that the moov's
//   sample tables place (chunk offsets stco/co64, samples per chunk stsc, sample sizes
//   stsz/stz2) ends, or, after a movie fragment, the last sample of its track runs
//   (tfhd, trun); without either before it, at a long run of zeros (a recorder that
//   stopped leaves the card's empty sectors after its data) or at the end of the source.
// - A file cut by the end of the source, or whose walk meets its bound, is incomplete; one
//   that holds nothing but its ftyp and padding boxes is no file.
#include <algorithm>
#include <memory>

#include "engine/formats/MediaRead.h"
#include "engine/formats/MediaRules.h"

namespace engine::formats {
namespace {

using namespace media;

constexpr uint32_t Fcc(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

bool TopLevel(uint32_t t) {
  switch (t) {
    case Fcc("moov"):
    case Fcc("mdat"):
    case Fcc("moof"):
    case Fcc("mfra"):
    case Fcc("sidx"):
    case Fcc("styp"):
    case Fcc("uuid"):
    case Fcc("meta"):
    case Fcc("wide"):
    case Fcc("free"):
    case Fcc("skip"):
    // Further file-level boxes of the base format: progressive download, event messages,
    // producer reference time, subsegment index, additional metadata.
    case Fcc("pdin"):
    case Fcc("emsg"):
    case Fcc("prft"):
    case Fcc("ssix"):
    case Fcc("meco"):
    // Boxes that recorders of the QuickTime family leave at the top: user data, padding,
    // a preview's description.
    case Fcc("udta"):
    case Fcc("junk"):
    case Fcc("pnot"): return true;
    default: return false;
  }
}

// Boxes that hold nothing of the file's media.
bool Padding(uint32_t t) { return t == Fcc("free") || t == Fcc("skip") || t == Fcc("wide") || t == Fcc("junk"); }

// Zeros this long end a box that runs to the end of the file and whose samples no table places.
constexpr int64_t LongZeroRun = int64_t{1} << 20;

// Where a run of LongZeroRun zero bytes begins at or after from, or the end of the source.
int64_t ZeroRunOrEnd(const ReadAtFn& read, int64_t from) {
  static constexpr int64_t Piece = 65536;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[Piece]);
  int64_t zeroFrom = from, at = from;
  for (;;) {
    const int64_t n = read(at, buf.get(), Piece);
    if (n <= 0) return at;
    int64_t last = n - 1;
    while (last >= 0 && buf[size_t(last)] == 0) --last;
    if (last >= 0) zeroFrom = at + last + 1;
    at += n;
    if (at - zeroFrom >= LongZeroRun) return zeroFrom;
    if (n < Piece) return at;
  }
}

bool Printable(uint32_t fcc) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = uint8_t(fcc >> (8 * i));
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// One box: where it begins, where its payload begins, where it ends.
struct BoxHead {
  uint32_t Type = 0;
  int64_t Pos = 0, Body = 0, End = 0;
  bool ToEnd = false;  // size 0: runs to the end of its parent or the file
};

// The box header at pos, ending at most at limit (its parent's end); false for no box.
bool ReadBox(ByteCursor& c, int64_t pos, int64_t limit, BoxHead& b) {
  uint8_t h[16];
  if (limit - pos < 8 || !c.Get(pos, h, 8)) return false;
  b.Pos = pos;
  b.Type = Be32(h + 4);
  b.ToEnd = false;
  const uint32_t s32 = Be32(h);
  if (s32 == 1) {
    uint64_t large;
    if (limit - pos < 16 || !c.U64(pos + 8, large)) return false;
    if (large < 16 || large > uint64_t(limit - pos)) return false;
    b.Body = pos + 16;
    b.End = pos + int64_t(large);
  } else if (s32 == 0) {
    b.Body = pos + 8;
    b.End = limit;
    b.ToEnd = true;
  } else {
    if (s32 < 8 || s32 > uint64_t(limit - pos)) return false;
    b.Body = pos + 8;
    b.End = pos + s32;
  }
  return true;
}

// The first child of a type in [from, to), or false.
bool Child(ByteCursor& c, int64_t from, int64_t to, uint32_t type, BoxHead& out) {
  int64_t pos = from;
  for (int n = 0; n < IsoMaxChildren; ++n) {
    BoxHead b;
    if (!ReadBox(c, pos, to, b)) return false;
    if (b.Type == type) {
      out = b;
      return true;
    }
    pos = b.End;
  }
  return false;
}

// Sample sizes of one track, read in order: stsz (one size for all, or a table of 32-bit
// sizes) or stz2 (a table of 4-, 8- or 16-bit sizes).
class SampleSizes {
 public:
  explicit SampleSizes(const ReadAtFn& read) : c_(read) {}
  bool Init(const BoxHead& b, bool compact) {
    uint8_t h[12];
    if (b.End - b.Body < 12 || !c_.Get(b.Body, h, 12)) return false;
    count_ = Be32(h + 8);
    pos_ = b.Body + 12;
    if (compact) {
      bits_ = h[7];
      if (bits_ != 4 && bits_ != 8 && bits_ != 16) return false;
      count_ = std::min<int64_t>(count_, (b.End - pos_) * 8 / bits_);
    } else {
      fixed_ = Be32(h + 4);
      if (fixed_ == 0) count_ = std::min<int64_t>(count_, (b.End - pos_) / 4);
    }
    return true;
  }
  int64_t Count() const { return count_; }
  int64_t Fixed() const { return bits_ ? 0 : fixed_; }
  // The size of sample i (read in increasing order), 0 when it cannot be read.
  int64_t At(int64_t i) {
    if (bits_ == 0) {
      uint32_t v = 0;
      return c_.U32(pos_ + 4 * i, v) ? v : 0;
    }
    if (bits_ == 16) {
      uint8_t b[2];
      return c_.Get(pos_ + 2 * i, b, 2) ? Be16(b) : 0;
    }
    if (bits_ == 8) return std::max(c_.At(pos_ + i), 0);
    const int v = std::max(c_.At(pos_ + i / 2), 0);
    return i % 2 ? (v & 0x0F) : (v >> 4);
  }

 private:
  ByteCursor c_;
  int64_t count_ = 0, pos_ = 0;
  uint32_t fixed_ = 0;
  int bits_ = 0;
};

// The furthest end (from the file's start) of the samples of one track's sample table.
int64_t TrackEnd(const ReadAtFn& read, ByteCursor& c, const BoxHead& stbl) {
  BoxHead sz, sc, co;
  bool compact = false, wide = false;
  if (!Child(c, stbl.Body, stbl.End, Fcc("stsz"), sz)) {
    if (!Child(c, stbl.Body, stbl.End, Fcc("stz2"), sz)) return -1;
    compact = true;
  }
  if (!Child(c, stbl.Body, stbl.End, Fcc("stsc"), sc)) return -1;
  if (!Child(c, stbl.Body, stbl.End, Fcc("stco"), co)) {
    if (!Child(c, stbl.Body, stbl.End, Fcc("co64"), co)) return -1;
    wide = true;
  }
  SampleSizes sizes(read);
  if (!sizes.Init(sz, compact)) return -1;
  ByteCursor scc(read), coc(read);
  uint8_t h[8];
  if (sc.End - sc.Body < 8 || !scc.Get(sc.Body, h, 8)) return -1;
  const int64_t scN = std::min<int64_t>(Be32(h + 4), (sc.End - sc.Body - 8) / 12);
  if (co.End - co.Body < 8 || !coc.Get(co.Body, h, 8)) return -1;
  const int64_t step = wide ? 8 : 4;
  const int64_t chunks = std::min({int64_t(Be32(h + 4)), (co.End - co.Body - 8) / step, IsoMaxTableEntries});
  if (scN <= 0) return -1;

  // The stsc entry in force and the first chunk of the next one.
  int64_t j = -1, perChunk = 0, nextFirst = 1;
  auto advance = [&](int64_t chunk) {
    while (j + 1 < scN && chunk >= nextFirst) {
      ++j;
      uint32_t v;
      if (!scc.U32(sc.Body + 8 + 12 * j + 4, v)) return false;
      perChunk = v;
      if (j + 1 < scN) {
        if (!scc.U32(sc.Body + 8 + 12 * (j + 1), v)) return false;
        nextFirst = v;
      } else {
        nextFirst = INT64_MAX;
      }
    }
    return true;
  };
  int64_t far = -1, sample = 0, budget = IsoMaxTableEntries;
  for (int64_t k = 0; k < chunks && sample < sizes.Count(); ++k) {
    if (!advance(k + 1)) break;
    int64_t off;
    if (wide) {
      uint64_t v;
      if (!coc.U64(co.Body + 8 + 8 * k, v) || v > uint64_t(INT64_MAX / 2)) break;
      off = int64_t(v);
    } else {
      uint32_t v;
      if (!coc.U32(co.Body + 8 + 4 * k, v)) break;
      off = v;
    }
    const int64_t n = std::min(perChunk, sizes.Count() - sample);
    int64_t sum = 0;
    if (sizes.Fixed()) {
      // Both below 2^32, so their product fits in 64 unsigned bits.
      const uint64_t all = uint64_t(n) * uint64_t(sizes.Fixed());
      sum = all > uint64_t(INT64_MAX / 2) ? INT64_MAX / 2 : int64_t(all);
    } else {
      if (n > budget) break;
      budget -= n;
      for (int64_t i = 0; i < n; ++i) sum += sizes.At(sample + i);
    }
    sample += n;
    far = std::max(far, SatAdd(off, sum));
  }
  return far;
}

// The furthest end (from the file's start) of any track's samples in the moov box.
int64_t SamplesEnd(const ReadAtFn& read, const BoxHead& moov) {
  ByteCursor c(read);
  int64_t far = -1, pos = moov.Body;
  for (int n = 0, tracks = 0; n < IsoMaxChildren && tracks < IsoMaxTracks; ++n) {
    BoxHead trak;
    if (!ReadBox(c, pos, moov.End, trak)) break;
    pos = trak.End;
    if (trak.Type != Fcc("trak")) continue;
    ++tracks;
    BoxHead mdia, minf, stbl;
    if (Child(c, trak.Body, trak.End, Fcc("mdia"), mdia) && Child(c, mdia.Body, mdia.End, Fcc("minf"), minf) &&
        Child(c, minf.Body, minf.End, Fcc("stbl"), stbl))
      far = std::max(far, TrackEnd(read, c, stbl));
  }
  return far;
}

// The furthest end (from the file's start) of the samples that a movie fragment's track
// runs place: each traf's tfhd gives the base (an explicit offset, the moof's first byte, or
// the end of the previous traf's data) and a default sample size; each trun a data offset
// from that base and, when present, a size per sample.
int64_t FragmentEnd(const ReadAtFn& read, const BoxHead& moof, int64_t fileStart) {
  ByteCursor c(read), r(read);
  int64_t far = -1, pos = moof.Body, prevEnd = -1, budget = IsoMaxTableEntries;
  for (int n = 0; n < IsoMaxChildren; ++n) {
    BoxHead traf, tfhd;
    if (!ReadBox(c, pos, moof.End, traf)) break;
    pos = traf.End;
    if (traf.Type != Fcc("traf") || !Child(c, traf.Body, traf.End, Fcc("tfhd"), tfhd)) continue;
    uint32_t tf = 0;
    if (tfhd.End - tfhd.Body < 8 || !c.U32(tfhd.Body, tf)) continue;
    tf &= 0xFFFFFF;
    int64_t p = tfhd.Body + 8;  // past version, flags and track ID
    int64_t base = prevEnd >= 0 && !(tf & 0x20000) ? prevEnd : moof.Pos - fileStart;
    if (tf & 0x1) {  // base-data-offset
      uint64_t v;
      if (!c.U64(p, v) || v > uint64_t(INT64_MAX / 4)) continue;
      base = int64_t(v);
      p += 8;
    }
    if (tf & 0x2) p += 4;  // sample-description-index
    if (tf & 0x8) p += 4;  // default-sample-duration
    uint32_t defSize = 0;
    if ((tf & 0x10) && !c.U32(p, defSize)) continue;
    int64_t runEnd = base, tp = traf.Body;
    for (int m = 0; m < IsoMaxChildren; ++m) {
      BoxHead trun;
      if (!ReadBox(c, tp, traf.End, trun)) break;
      tp = trun.End;
      if (trun.Type != Fcc("trun")) continue;
      uint32_t rf = 0, count = 0;
      if (trun.End - trun.Body < 8 || !c.U32(trun.Body, rf) || !c.U32(trun.Body + 4, count)) break;
      rf &= 0xFFFFFF;
      int64_t q = trun.Body + 8, at = runEnd;
      if (rf & 0x1) {  // data-offset, signed, from the base
        uint32_t v;
        if (!c.U32(q, v)) break;
        at = base + int32_t(v);
        q += 4;
      }
      if (rf & 0x4) q += 4;  // first-sample-flags
      const int durationBytes = (rf & 0x100) ? 4 : 0;
      const int entry = durationBytes + ((rf & 0x200) ? 4 : 0) + ((rf & 0x400) ? 4 : 0) + ((rf & 0x800) ? 4 : 0);
      int64_t sum = 0;
      if (rf & 0x200) {
        const int64_t k = std::min<int64_t>(count, std::max<int64_t>(trun.End - q, 0) / entry);
        if (k > budget) break;
        budget -= k;
        for (int64_t i = 0; i < k; ++i) {
          uint32_t v;
          if (!r.U32(q + i * entry + durationBytes, v)) break;
          sum += v;
        }
      } else {
        sum = int64_t(uint64_t(count) * defSize > uint64_t(INT64_MAX / 4) ? INT64_MAX / 4 : uint64_t(count) * defSize);
      }
      if (at < 0) break;
      runEnd = SatAdd(at, sum);
      far = std::max(far, runEnd);
    }
    prevEnd = runEnd;
  }
  return far;
}

// Kind and extension from the brands: the major brand when it names one, else the most
// specific still kind that a compatible brand names.
void Classify(uint32_t major, const uint32_t* compat, int n, ByteExtent& e) {
  enum { None, Mp4, ThreeGp, Mov, HeifAny, Heic, Avif, Cr3 };
  auto cls = [](uint32_t b) {
    switch (b) {
      case Fcc("crx "): return Cr3;
      case Fcc("avif"):
      case Fcc("avis"): return Avif;
      case Fcc("heic"):
      case Fcc("heix"):
      case Fcc("heim"):
      case Fcc("heis"):
      case Fcc("hevc"):
      case Fcc("hevx"): return Heic;
      case Fcc("mif1"):
      case Fcc("msf1"): return HeifAny;
      case Fcc("qt  "): return Mov;
      default:
        if ((b >> 8) == (Fcc("3gp ") >> 8) || (b >> 8) == (Fcc("3g2 ") >> 8)) return ThreeGp;
        return None;
    }
  };
  // A compatible brand names only a still kind: recorders list 3gp4 or qt among the
  // compatible brands of files that are MP4 by their major brand.
  int k = cls(major);
  if (k == None || k == HeifAny) {
    int best = k;
    for (int i = 0; i < n; ++i) {
      const int c = cls(compat[i]);
      if (c >= HeifAny) best = std::max(best, c);
    }
    k = best;
  }
  switch (k) {
    case Cr3: e.Kind = "CR3", e.Ext = "cr3"; break;
    case Avif: e.Kind = "AVIF", e.Ext = "avif"; break;
    case Heic:
    case HeifAny: e.Kind = "HEIC", e.Ext = "heic"; break;
    case Mov: e.Kind = "MOV", e.Ext = "mov"; break;
    case ThreeGp: e.Kind = "3GP", e.Ext = "3gp"; break;
    default: e.Kind = "MP4", e.Ext = "mp4"; break;
  }
}

}  // namespace

namespace {

// The ftyp box at start, classified into e; its size, or 0 when it is no ftyp box.
uint32_t ReadFtyp(const ReadAtFn& read, int64_t start, ByteExtent& e) {
  if (start < 0) return 0;
  uint8_t ftyp[IsoMaxFtypSize];
  if (!ReadExact(read, start, ftyp, 16) || Be32(ftyp + 4) != Fcc("ftyp")) return 0;
  const uint32_t size = Be32(ftyp);
  if (size < 16 || size > IsoMaxFtypSize || size % 4 != 0) return 0;
  if (!ReadExact(read, start + 16, ftyp + 16, size - 16)) return 0;
  const uint32_t major = Be32(ftyp + 8);
  if (!Printable(major)) return 0;
  uint32_t compat[IsoMaxFtypSize / 4];
  const int n = int(size - 16) / 4;
  for (int i = 0; i < n; ++i) {
    compat[i] = Be32(ftyp + 16 + 4 * i);
    if (compat[i] != 0 && !Printable(compat[i])) return 0;
  }
  Classify(major, compat, n, e);
  return size;
}

}  // namespace

ByteExtent IsoBmffProbe(const ReadAtFn& read, int64_t start) {
  ByteExtent e;
  const uint32_t size = ReadFtyp(read, start, e);
  uint8_t h[8];
  if (size == 0 || !ReadExact(read, start + size, h, 8) || !TopLevel(Be32(h + 4))) return ByteExtent{};
  e.End = start + size + 8;
  return e;
}

ByteExtent IsoBmffExtent(const ReadAtFn& read, int64_t start) {
  ByteExtent none, e;
  const uint32_t size = ReadFtyp(read, start, e);
  if (size == 0) return none;

  ByteCursor c(read);
  const int64_t sourceLimit = INT64_MAX / 2;
  int64_t pos = start + size;
  BoxHead moov, moof;
  bool haveMoov = false, haveMoof = false, any = false, media = false;
  e.End = -1;
  for (int k = 0;; ++k) {
    if (k == IsoMaxTopBoxes) {
      e.Incomplete = true;  // the walk's bound: what it has seen is kept
      break;
    }
    BoxHead b;
    if (!ReadBox(c, pos, sourceLimit, b) || !TopLevel(b.Type)) break;
    any = true;
    if (b.ToEnd) {
      // The tables that place this box's samples: the last fragment's, when one came after
      // the moov, else the moov's.
      int64_t far = haveMoof ? FragmentEnd(read, moof, start) : haveMoov ? SamplesEnd(read, moov) : -1;
      if (far < 0) {
        e.End = ZeroRunOrEnd(read, b.Body);
        media = media || (!Padding(b.Type) && e.End > b.Body);
        e.Incomplete = true;
      } else {
        far = std::max(SatAdd(start, far), b.Body);
        e.End = Bounded(read, pos, far);
        e.Incomplete = e.End < far;
        media = media || !Padding(b.Type);
      }
      break;
    }
    if (!Holds(read, b.End)) {
      e.End = SourceEnd(read, pos);  // cut short by the end of the source
      e.Incomplete = true;
      media = media || (!Padding(b.Type) && e.End > b.Body);
      break;
    }
    media = media || !Padding(b.Type);
    if (b.Type == Fcc("moov")) {
      moov = b;
      haveMoov = true;
      haveMoof = false;
    } else if (b.Type == Fcc("moof")) {
      moof = b;
      haveMoof = true;
    }
    pos = b.End;
  }
  if (!any || !media) return none;
  if (e.End < 0) e.End = pos;
  return e;
}

}  // namespace engine::formats
