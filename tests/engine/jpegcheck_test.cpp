// The strict JPEG check on real encoded photos (the sample card's and cjpeg's), whole, cut,
// with their markers broken, and spliced at sector boundaries with random data, zeros and
// another photo's scan data.
#include "engine/formats/JpegCheck.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "common/photo_set.h"
#include "common/test_util.h"
#include "engine/JpegBreaks.h"

namespace {

using engine::formats::CheckJpeg;
using engine::formats::JpegCheck;
using engine::formats::JpegVerdict;
using photoset::Bytes;
using photoset::Photo;

engine::formats::ReadAtFn Over(const Bytes& b) {
  return [&b](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
    const int64_t size = static_cast<int64_t>(b.size());
    if (pos < 0 || pos >= size) return 0;
    n = std::min(n, size - pos);
    std::memcpy(out, b.data() + pos, static_cast<size_t>(n));
    return n;
  };
}

JpegCheck Check(const Bytes& b, int64_t start = 0, int64_t limit = INT64_MAX) {
  return CheckJpeg(Over(b), start, limit);
}

// The sample card's originals (Exif photos with thumbnails, progressive, restart markers)
// and the cjpeg variants.
const std::vector<Photo>& Photos() {
  static const std::vector<Photo> photos = [] {
    std::vector<Photo> v = photoset::SamplePhotos(std::string(SNW_SAMPLE_DIR) + "/originals");
    for (Photo& p : photoset::CjpegPhotos()) v.push_back(std::move(p));
    return v;
  }();
  return photos;
}

TEST(JpegCheck, WholePhotosAreCompleteWhereverTheyLie) {
  for (const Photo& p : Photos()) {
    SCOPED_TRACE(p.name);
    ASSERT_GT(p.bytes.size(), 1000u) << "cjpeg (libjpeg-turbo-progs) missing?";
    const JpegCheck alone = Check(p.bytes);
    EXPECT_EQ(alone.Verdict, JpegVerdict::Complete) << JpegVerdictName(alone.Verdict) << " at " << alone.At;
    EXPECT_EQ(alone.At, static_cast<int64_t>(p.bytes.size()));
    // Inside a card, at an odd offset, with bytes after its end.
    Bytes card(777, 0x5A);
    card.insert(card.end(), p.bytes.begin(), p.bytes.end());
    card.resize(card.size() + 3000, 0xFF);
    const JpegCheck in = Check(card, 777);
    EXPECT_EQ(in.Verdict, JpegVerdict::Complete);
    EXPECT_EQ(in.At, 777 + static_cast<int64_t>(p.bytes.size()));
  }
}

TEST(JpegCheck, OtherCodingsAndNonImagesAreToldApart) {
  const Bytes arith = photoset::Cjpeg("-arithmetic", 200, 150, 9);
  ASSERT_FALSE(arith.empty());
  EXPECT_EQ(Check(arith).Verdict, JpegVerdict::CannotCheck);
  // The sample card's photo whose end was overwritten ends with the source.
  const Bytes cut = testutil::ReadFile(std::string(SNW_SAMPLE_DIR) + "/originals/IMG_0004.JPG");
  const JpegCheck c = Check(cut);
  EXPECT_EQ(c.Verdict, JpegVerdict::Truncated);
  EXPECT_EQ(c.At, static_cast<int64_t>(cut.size()));
  EXPECT_EQ(Check(testutil::Hex("FF D8 FF D9")).Verdict, JpegVerdict::Corrupt);
  EXPECT_EQ(Check(testutil::Hex("FF D8 00")).Verdict, JpegVerdict::Corrupt);
  EXPECT_EQ(Check(testutil::Hex("FF D8 FF E0 00")).Verdict, JpegVerdict::Truncated);
  EXPECT_EQ(Check(Bytes{}).Verdict, JpegVerdict::Truncated);
  EXPECT_EQ(Check(testutil::Hex("FF")).Verdict, JpegVerdict::Truncated);
}

TEST(JpegCheck, CutPhotosAreTruncatedAtTheirEnd) {
  for (const Photo& p : Photos()) {
    SCOPED_TRACE(p.name);
    const int64_t size = static_cast<int64_t>(p.bytes.size());
    for (const int64_t cut : {int64_t{3}, int64_t{100}, size / 3, size / 2, size - 3}) {
      SCOPED_TRACE(cut);
      const Bytes part(p.bytes.begin(), p.bytes.begin() + cut);
      const JpegCheck r = Check(part);
      EXPECT_EQ(r.Verdict, JpegVerdict::Truncated) << JpegVerdictName(r.Verdict) << " at " << r.At;
      EXPECT_LE(r.At, cut);
      EXPECT_GE(r.At, std::min<int64_t>(cut, static_cast<int64_t>(photoset::ScanStart(p.bytes))) - 8);
      // The limit cuts as the end of the source does.
      const JpegCheck l = Check(p.bytes, 0, cut);
      EXPECT_EQ(l.Verdict, r.Verdict);
      EXPECT_EQ(l.At, r.At);
    }
  }
}

// Positions of the restart markers of a photo's scan data.
std::vector<size_t> Restarts(const Bytes& b) {
  std::vector<size_t> v;
  for (size_t i = photoset::ScanStart(b); i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7) v.push_back(i);
  return v;
}

TEST(JpegCheck, RestartMarkersMustComeInSequenceAtEveryInterval) {
  const Photo& p = Photos()[4];  // IMG_0006: restart markers every two MCU rows
  std::vector<size_t> rst = Restarts(p.bytes);
  ASSERT_GE(rst.size(), 3u);
  const size_t at = rst[1];
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes wrongNumber = p.bytes;
  wrongNumber[at + 1] = static_cast<uint8_t>(0xD0 + ((wrongNumber[at + 1] - 0xD0 + 2) & 7));
  Bytes missing = p.bytes;
  missing.erase(missing.begin() + static_cast<long>(at), missing.begin() + static_cast<long>(at) + 2);
  Bytes notRestart = p.bytes;
  notRestart[at + 1] = 0xD9;
  for (const Case& c : {Case{"wrong number", wrongNumber}, Case{"missing", missing}, Case{"EOI early", notRestart}}) {
    SCOPED_TRACE(c.what);
    const JpegCheck r = Check(c.bytes);
    EXPECT_EQ(r.Verdict, JpegVerdict::Corrupt);
    EXPECT_GE(r.At, static_cast<int64_t>(rst[0]));
    EXPECT_LE(r.At, static_cast<int64_t>(at) + 1);
    // The check took the data up again after the previous marker.
    EXPECT_EQ(r.Sync, static_cast<int64_t>(rst[0]) + 2);
  }
}

// A splice at a sector boundary B of the card: the photo lies at an odd offset, and from B
// on the card holds random data, zeros, or another photo's scan data from some sector on.
// The check must never accept it and must not fire before B; the rates of firing within
// one sector (random, zeros) and eight (foreign data) are measured as in the issue.
TEST(JpegCheck, SplicesFailAtOrSoonAfterTheBreak) {
  const auto& photos = Photos();
  constexpr int64_t kLead = 512 * 3 + 37;
  struct Tally {
    int n = 0, within512 = 0, within4k = 0;
  } tally[3];
  const char* kinds[3] = {"random", "zeros", "foreign"};
  photoset::Rng rng(42);
  for (size_t pi = 0; pi < photos.size(); ++pi) {
    const Bytes& photo = photos[pi].bytes;
    const int64_t scan = static_cast<int64_t>(photoset::ScanStart(photo));
    const int64_t first = (kLead + scan + 511) / 512 * 512, last = kLead + static_cast<int64_t>(photo.size()) - 600;
    if (last <= first) continue;
    for (int trial = 0; trial < 12; ++trial) {
      const int64_t B = first + rng.Below((last - first) / 512) * 512;
      for (int kind = 0; kind < 3; ++kind) {
        Bytes card(static_cast<size_t>(kLead), 0x33);
        card.insert(card.end(), photo.begin(), photo.begin() + (B - kLead));
        if (kind == 0) {
          for (int i = 0; i < 64 * 1024; ++i) card.push_back(static_cast<uint8_t>(rng.Next() >> 24));
        } else if (kind == 1) {
          card.resize(card.size() + 64 * 1024, 0);
        } else {
          const Bytes& other =
              photos[(pi + 1 + rng.Below(static_cast<int64_t>(photos.size()) - 1)) % photos.size()].bytes;
          const size_t from =
              std::min(other.size() - 1, photoset::ScanStart(other) + 512 * static_cast<size_t>(rng.Below(8)));
          card.insert(card.end(), other.begin() + static_cast<long>(from), other.end());
        }
        const JpegCheck r = Check(card, kLead);
        SCOPED_TRACE(photos[pi].name + " " + kinds[kind] + " at " + std::to_string(B));
        ASSERT_NE(r.Verdict, JpegVerdict::Complete);
        ASSERT_GE(r.At, B);
        Tally& t = tally[kind];
        ++t.n;
        t.within512 += r.At - B < 512;
        t.within4k += r.At - B < 4096;
      }
    }
  }
  for (int k = 0; k < 3; ++k)
    std::printf("%-8s splices %3d  caught within 512 B %5.1f %%  within 4 KiB %5.1f %%\n", kinds[k], tally[k].n,
                100.0 * tally[k].within512 / tally[k].n, 100.0 * tally[k].within4k / tally[k].n);
  EXPECT_GE(tally[0].within512 * 10, tally[0].n * 9);
  EXPECT_EQ(tally[1].within512, tally[1].n);
  EXPECT_GE(tally[2].within4k * 10, tally[2].n * 8);
}

// A hand-made greyscale JPEG: the segments are written as given, the entropy-coded data
// bit by bit (stuffed), each scan's last byte padded with the bits asked for.
class HandJpeg {
 public:
  HandJpeg() { Put({0xFF, 0xD8}); }
  void Put(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void Segment(uint8_t marker, const Bytes& body) {
    Put({0xFF, marker, static_cast<uint8_t>((body.size() + 2) >> 8), static_cast<uint8_t>(body.size() + 2)});
    Put(body);
  }
  // One component (id 1, table 0), or n of them, 1x1, w x h.
  void Frame(uint8_t sof, int w, int h, int n = 1) {
    Bytes f = {8, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h), static_cast<uint8_t>(w >> 8),
               static_cast<uint8_t>(w), static_cast<uint8_t>(n)};
    for (int i = 1; i <= n; ++i) f.insert(f.end(), {static_cast<uint8_t>(i), 0x11, 0});
    Segment(0xDB, Bytes(65, 1));  // every step 1, table 0
    Segment(sof, f);
  }
  // DC table th: one code "0" for difference size 0. AC table th: "0" EOB, "10" EOB run of
  // 2^14 (14 extra bits).
  void Tables(int th = 0) {
    Bytes dc = {static_cast<uint8_t>(th), 1};
    dc.resize(17, 0);
    dc.push_back(0x00);
    Segment(0xC4, dc);
    Bytes ac = {static_cast<uint8_t>(0x10 | th), 1, 1};
    ac.resize(17, 0);
    ac.insert(ac.end(), {0x00, 0xE0});
    Segment(0xC4, ac);
  }
  void Sos(int ss, int se, int ah, int al, int table = 0) {
    Segment(0xDA, {1, 1, static_cast<uint8_t>(table << 4 | table), static_cast<uint8_t>(ss), static_cast<uint8_t>(se),
                   static_cast<uint8_t>(ah << 4 | al)});
  }
  void Bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = acc_ << 1 | (v >> i & 1);
      if (++nb_ == 8) Byte();
    }
  }
  void Pad(int bit) {
    while (nb_ != 0) Bits(bit, 1);
  }
  void End(uint8_t marker = 0xD9) {
    Pad(1);
    Put({0xFF, marker});
  }
  Bytes out_;

 private:
  void Byte() {
    out_.push_back(static_cast<uint8_t>(acc_));
    if (static_cast<uint8_t>(acc_) == 0xFF) out_.push_back(0);
    acc_ = 0;
    nb_ = 0;
  }
  uint32_t acc_ = 0;
  int nb_ = 0;
};

// The check of a file the run wrote: whether JpegBreaks has it cut (a file damaged in
// itself is told, not cut).
bool Cuts(const Bytes& jpeg, int64_t& cut) {
  const std::string path = testing::TempDir() + "/jpegcheck-" + std::to_string(::getpid()) + ".jpg";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(jpeg.data(), 1, jpeg.size(), f);
    std::fclose(f);
  }
  engine::JpegBreakCheck::Break b;
  const bool broken = engine::JpegBreakCheck::CheckFile({path, 0, static_cast<int64_t>(jpeg.size())}, 512, b);
  std::remove(path.c_str());
  cut = broken && !b.Damaged ? b.Cut : static_cast<int64_t>(jpeg.size());
  return cut < static_cast<int64_t>(jpeg.size());
}

// Padding bits before a marker are the encoder's to choose: decoders take 0s as they take
// 1s (a console's stereo photos pad with 0), so they never make a break.
TEST(JpegCheck, PaddingBeforeAMarkerIsNeverABreak) {
  for (const int bit : {0, 1}) {
    SCOPED_TRACE(bit);
    // 64 x 8: four blocks of one code each for DC and EOB, a restart every three blocks,
    // so both a restart marker and the EOI follow padding; then a second image, as in a
    // stereo photo.
    HandJpeg j;
    j.Frame(0xC0, 32, 8);
    j.Tables();
    j.Segment(0xDD, {0, 3});
    j.Sos(0, 63, 0, 0);
    for (int block = 0; block < 4; ++block) {
      j.Bits(0, 2);
      if (block == 2) {
        j.Pad(bit);
        j.Put({0xFF, 0xD0});
      }
    }
    j.Pad(bit);
    j.Put({0xFF, 0xD9});
    const int64_t size = static_cast<int64_t>(j.out_.size());
    Bytes mpo = j.out_;
    mpo.insert(mpo.end(), j.out_.begin(), j.out_.end());
    const JpegCheck r = Check(mpo);
    EXPECT_EQ(r.Verdict, JpegVerdict::Complete) << JpegVerdictName(r.Verdict) << " at " << r.At;
    EXPECT_EQ(r.At, size);
    int64_t cut = 0;
    EXPECT_FALSE(Cuts(mpo, cut)) << cut;
  }
}

// A greyscale progressive image of bw x bh blocks whose every coefficient is zero: DC
// first (point transform al), one AC first scan of empty-block runs, and with al 1 the
// refinements of both.
Bytes EmptyProgressive(int bw, int bh, int al) {
  HandJpeg j;
  j.Frame(0xC2, bw * 8, bh * 8);
  j.Tables();
  const int64_t blocks = int64_t{bw} * bh;
  EXPECT_EQ(blocks % 16384, 0);
  const auto runs = [&] {
    for (int64_t r = 0; r < blocks / 16384; ++r) j.Bits(0b10, 2), j.Bits(0, 14);
  };
  j.Sos(0, 0, 0, al);
  for (int64_t b = 0; b < blocks; ++b) j.Bits(0, 1);
  j.Pad(1);
  j.Sos(1, 63, 0, al);
  runs();
  if (al > 0) {
    j.Pad(1);
    j.Sos(1, 63, 1, 0);
    runs();
    j.Pad(1);
    j.Sos(0, 0, 1, 0);
    for (int64_t b = 0; b < blocks; ++b) j.Bits(0, 1);
  }
  j.End();
  return j.out_;
}

// The check's own bounds (the coefficient history it keeps, the scans of one image, the
// components it follows) answer "cannot check" where they are reached, never a break;
// what the standard allows and decoders take (restart markers between segments, tables
// 2 and 3 in a baseline frame) is checked as any other image.
TEST(JpegCheck, BoundsOfTheCheckNeverMakeABreak) {
  // 16448 x 16384: 2^22 + 2^14 blocks, past the history the check keeps.
  const Bytes huge = EmptyProgressive(2056, 2048, 1);
  const Bytes hugeFirstOnly = EmptyProgressive(2056, 2048, 0);
  // 317 scans: DC, then each AC coefficient alone, first at point transform 4 and refined
  // four times.
  HandJpeg many;
  many.Frame(0xC2, 8, 8);
  many.Tables();
  many.Sos(0, 0, 0, 0);
  many.Bits(0, 1);
  for (int k = 1; k < 64; ++k)
    for (int ah = 0; ah <= 4; ++ah) {
      many.Pad(1);
      many.Sos(k, k, ah == 0 ? 0 : 5 - ah, ah == 0 ? 4 : 4 - ah);
      many.Bits(0, 1);
    }
  many.End();
  // Five components.
  HandJpeg five;
  five.Frame(0xC0, 8, 8, 5);
  five.Tables();
  five.Segment(0xDA, {5, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 63, 0});
  five.Bits(0, 10);
  five.End();
  // A baseline frame coded with tables 3; restart markers (and TEM) between segments.
  HandJpeg table3;
  table3.Frame(0xC0, 16, 8);
  table3.Tables(3);
  table3.Put({0xFF, 0xD3, 0xFF, 0x01});
  table3.Sos(0, 63, 0, 0, 3);
  table3.Bits(0, 4);
  table3.End(0xD0);
  table3.Put({0xFF, 0xD9});
  // Two components, a scan for the first only: odd, but its bytes end at its EOI.
  HandJpeg uncoded;
  uncoded.Frame(0xC0, 8, 8, 2);
  uncoded.Tables();
  uncoded.Sos(0, 63, 0, 0);
  uncoded.Bits(0, 2);
  uncoded.End();
  struct Case {
    const char* what;
    const Bytes& bytes;
    JpegVerdict verdict;
  };
  for (const Case& c : {Case{"huge, refined", huge, JpegVerdict::CannotCheck},
                        Case{"a component no scan codes", uncoded.out_, JpegVerdict::CannotCheck},
                        Case{"huge, first scans only", hugeFirstOnly, JpegVerdict::Complete},
                        Case{"317 scans", many.out_, JpegVerdict::CannotCheck},
                        Case{"five components", five.out_, JpegVerdict::CannotCheck},
                        Case{"table 3, restart markers between segments", table3.out_, JpegVerdict::Complete}}) {
    SCOPED_TRACE(c.what);
    const JpegCheck r = Check(c.bytes);
    EXPECT_EQ(r.Verdict, c.verdict) << JpegVerdictName(r.Verdict) << " at " << r.At;
    if (c.verdict == JpegVerdict::Complete) EXPECT_EQ(r.At, static_cast<int64_t>(c.bytes.size()));
    int64_t cut = 0;
    EXPECT_FALSE(Cuts(c.bytes, cut)) << cut;
  }
  // Below the bound the first scans are still checked: a block with a coefficient past
  // the band breaks the huge image where it lies.
  Bytes bad = hugeFirstOnly;
  const size_t acScan = bad.size() - 2 - 257 * 2;
  bad[acScan + 100] = 0xFF;
  bad.insert(bad.begin() + static_cast<long>(acScan) + 101, 0x00);
  const JpegCheck r = Check(bad);
  EXPECT_EQ(r.Verdict, JpegVerdict::Corrupt) << JpegVerdictName(r.Verdict) << " at " << r.At;
}

// The positions of a JPEG's SOS markers.
std::vector<size_t> Scans(const Bytes& b) {
  std::vector<size_t> v;
  for (size_t i = 2; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) v.push_back(i);
  return v;
}

// A progressive photo whose data breaks inside a scan, after which its own segments and
// scans go on to its EOI, lies whole on the card: it is damaged in itself, and kept whole.
// (Garbage in a refinement scan may decode as correction bits for kilobytes before the
// check sees it, leaving the history of the blocks before the break in doubt: there the
// check may still find a break, as it did before; those are counted, not asserted.)
// Another photo's bytes after a break (from any sector of it on, to its own EOI), random
// data or zeros are never taken for the photo's own: those stay breaks.
TEST(JpegCheck, AFileDamagedInItselfIsToldFromASplice) {
  const auto& photos = Photos();
  std::vector<const Photo*> progressive;
  for (const Photo& p : photos)
    if (Check(p.bytes).Progressive) progressive.push_back(&p);
  ASSERT_GE(progressive.size(), 3u);
  photoset::Rng rng(7);
  // A small one as in the field (a file of about 1.4 kB), and every progressive photo
  // with 40 bytes overwritten in the middle of each scan but the last.
  std::vector<Photo> small = {{"small", photoset::Cjpeg("-progressive -quality 60", 48, 40, 3)}};
  small.push_back(*progressive[0]);
  for (const Photo* p : progressive) small.push_back(*p);
  small.erase(small.begin() + 1);
  int refinements = 0, refinementsDamaged = 0;
  for (const Photo& p : small) {
    const std::vector<size_t> sos = Scans(p.bytes);
    ASSERT_GE(sos.size(), 3u) << p.name;
    for (size_t k = 0; k + 1 < sos.size(); ++k) {
      const size_t from = sos[k] + 2 + (p.bytes[sos[k] + 2] << 8 | p.bytes[sos[k] + 3]);
      if (sos[k + 1] - from < 60) continue;
      SCOPED_TRACE(p.name + " scan " + std::to_string(k));
      Bytes b = p.bytes;
      const size_t at = from + (sos[k + 1] - from) / 2 - 20;
      for (size_t i = at; i < at + 40; ++i) b[i] = static_cast<uint8_t>(rng.Below(255));
      const JpegCheck r = Check(b);
      if (r.Verdict == JpegVerdict::Complete) continue;  // the new bytes happened to decode
      const bool refinement = (p.bytes[from - 1] >> 4) > 0;
      if (refinement) {
        ++refinements;
        refinementsDamaged += r.Verdict == JpegVerdict::Damaged;
        if (r.Verdict != JpegVerdict::Damaged) continue;
      }
      EXPECT_EQ(r.Verdict, JpegVerdict::Damaged) << JpegVerdictName(r.Verdict) << " at " << r.At;
      EXPECT_GE(r.At, static_cast<int64_t>(at));
      EXPECT_LE(r.At, static_cast<int64_t>(sos[k + 1]) + 1);
      EXPECT_EQ(r.End, static_cast<int64_t>(b.size()));
      int64_t cut = 0;
      EXPECT_FALSE(Cuts(b, cut)) << cut;
    }
  }
  std::printf("damage in refinement scans: %d, told damaged in itself %d\n", refinements, refinementsDamaged);
  // Splices at sector boundaries inside each scan but the last.
  int splices = 0, damaged = 0;
  for (const Photo* a : progressive) {
    const std::vector<size_t> sos = Scans(a->bytes);
    for (size_t k = 0; k + 1 < sos.size(); ++k) {
      for (size_t B = (sos[k] + 600) / 512 * 512; B + 100 < sos[k + 1]; B += 512 * 3) {
        for (int kind = 0; kind < 2 + static_cast<int>(photos.size()); ++kind) {
          Bytes card(a->bytes.begin(), a->bytes.begin() + static_cast<long>(B));
          if (kind == 0) {
            for (int i = 0; i < 16384; ++i) card.push_back(static_cast<uint8_t>(rng.Next() >> 24));
          } else if (kind == 1) {
            card.resize(card.size() + 16384, 0);
          } else {
            const Bytes& o = photos[static_cast<size_t>(kind - 2)].bytes;
            if (&o == &a->bytes) continue;
            const size_t first = photoset::ScanStart(o) / 512 * 512 + 512;
            const size_t from = first + 512 * static_cast<size_t>(rng.Below(static_cast<int64_t>((o.size() - first) / 512)));
            card.insert(card.end(), o.begin() + static_cast<long>(from), o.end());
          }
          const JpegCheck r = Check(card);
          ++splices;
          if (r.Verdict == JpegVerdict::Damaged || r.Verdict == JpegVerdict::Complete) {
            ++damaged;
            ADD_FAILURE() << a->name << " at " << B << " kind " << kind << ": " << JpegVerdictName(r.Verdict);
          }
        }
      }
    }
  }
  std::printf("progressive splices %d, taken for the photo's own %d\n", splices, damaged);
}

// A decoder-bomb test file as it lies whole on a card: a 64250 x 64250 progressive frame
// whose every scan holds a byte or two, cut short by its own next segment, through a whole
// progression to its EOI. Each scan breaks; the file's own structure goes on around them.
TEST(JpegCheck, AFileWhoseScansAllEndShortIsDamagedInItself) {
  HandJpeg j;
  j.Frame(0xC2, 64250, 64250, 3);
  j.Tables();
  struct Scan {
    Bytes comps;
    int ss, se, ah, al;
  };
  const Scan script[] = {{{1, 2, 3}, 0, 0, 0, 1}, {{1}, 1, 5, 0, 2},  {{3}, 1, 63, 0, 1}, {{2}, 1, 63, 0, 1},
                         {{1}, 6, 63, 0, 2},      {{1}, 1, 63, 2, 1}, {{1, 2, 3}, 0, 0, 1, 0}, {{3}, 1, 63, 1, 0},
                         {{2}, 1, 63, 1, 0},      {{1}, 1, 63, 1, 0}};
  for (const Scan& s : script) {
    Bytes sos = {static_cast<uint8_t>(s.comps.size())};
    for (const uint8_t c : s.comps) sos.insert(sos.end(), {c, 0});
    sos.insert(sos.end(), {static_cast<uint8_t>(s.ss), static_cast<uint8_t>(s.se),
                           static_cast<uint8_t>(s.ah << 4 | s.al)});
    j.Segment(0xDA, sos);
    j.Put({0x00, 0x00});
  }
  j.Put({0xFF, 0xD9});
  const JpegCheck r = Check(j.out_);
  EXPECT_EQ(r.Verdict, JpegVerdict::Damaged) << JpegVerdictName(r.Verdict) << " at " << r.At;
  EXPECT_EQ(r.End, static_cast<int64_t>(j.out_.size()));
  int64_t cut = 0;
  EXPECT_FALSE(Cuts(j.out_, cut)) << cut;
  // Its scans in an order no encoder writes (a coefficient coded twice from scratch), or
  // with one left out, and the bytes after the break are not taken for its own.
  for (const int drop : {-1, 4}) {
    HandJpeg k;
    k.Frame(0xC2, 64250, 64250, 3);
    k.Tables();
    for (int i = 0; i < 10; ++i) {
      if (i == drop) continue;
      const Scan& s = script[drop < 0 && i == 2 ? 1 : i];
      Bytes sos = {static_cast<uint8_t>(s.comps.size())};
      for (const uint8_t c : s.comps) sos.insert(sos.end(), {c, 0});
      sos.insert(sos.end(), {static_cast<uint8_t>(s.ss), static_cast<uint8_t>(s.se),
                             static_cast<uint8_t>(s.ah << 4 | s.al)});
      k.Segment(0xDA, sos);
      k.Put({0x00, 0x00});
    }
    k.Put({0xFF, 0xD9});
    SCOPED_TRACE(drop);
    EXPECT_EQ(Check(k.out_).Verdict, JpegVerdict::Corrupt);
  }
}

// A sequential photo with restart markers whose data is damaged inside one interval, its
// markers untouched, goes on at the next interval where the file's own markers say: damaged
// in itself. After a splice (random data, zeros, or another photo with restart markers from
// any sector on, to its EOI) the markers and the count of blocks to the EOI do not fit.
TEST(JpegCheck, ADamagedRestartIntervalIsDamagedInItself) {
  const auto& photos = Photos();
  std::vector<const Photo*> withRestarts;
  for (const Photo& p : photos)
    if (!Check(p.bytes).Progressive && Restarts(p.bytes).size() >= 4) withRestarts.push_back(&p);
  ASSERT_GE(withRestarts.size(), 3u);
  photoset::Rng rng(11);
  int damaged = 0;
  for (const Photo* p : withRestarts) {
    const std::vector<size_t> rst = Restarts(p->bytes);
    for (size_t i = 0; i + 1 < rst.size(); i += std::max<size_t>(1, rst.size() / 6)) {
      if (rst[i + 1] - rst[i] < 40) continue;
      SCOPED_TRACE(p->name + " interval " + std::to_string(i));
      Bytes b = p->bytes;
      const size_t at = rst[i] + (rst[i + 1] - rst[i]) / 2 - 6;
      for (size_t k = at; k < at + 12; ++k) b[k] = static_cast<uint8_t>(rng.Below(255));
      const JpegCheck r = Check(b);
      if (r.Verdict == JpegVerdict::Complete) continue;
      EXPECT_EQ(r.Verdict, JpegVerdict::Damaged) << JpegVerdictName(r.Verdict) << " at " << r.At;
      EXPECT_EQ(r.End, static_cast<int64_t>(b.size()));
      int64_t cut = 0;
      EXPECT_FALSE(Cuts(b, cut)) << cut;
      ++damaged;
    }
  }
  EXPECT_GE(damaged, 10);
  int splices = 0;
  for (const Photo* a : withRestarts) {
    const size_t scan = photoset::ScanStart(a->bytes);
    for (size_t B = (scan + 1023) / 512 * 512; B + 1024 < a->bytes.size(); B += 512 * 5) {
      for (int kind = 0; kind < 2 + static_cast<int>(photos.size()); ++kind) {
        Bytes card(a->bytes.begin(), a->bytes.begin() + static_cast<long>(B));
        if (kind == 0) {
          for (int i = 0; i < 16384; ++i) card.push_back(static_cast<uint8_t>(rng.Next() >> 24));
        } else if (kind == 1) {
          card.resize(card.size() + 16384, 0);
        } else {
          const Bytes& o = photos[static_cast<size_t>(kind - 2)].bytes;
          if (&o == &a->bytes) continue;
          const size_t first = photoset::ScanStart(o) / 512 * 512 + 512;
          const size_t from =
              first + 512 * static_cast<size_t>(rng.Below(static_cast<int64_t>((o.size() - first) / 512)));
          card.insert(card.end(), o.begin() + static_cast<long>(from), o.end());
        }
        const JpegCheck r = Check(card);
        ++splices;
        EXPECT_NE(r.Verdict, JpegVerdict::Damaged) << a->name << " at " << B << " kind " << kind;
        EXPECT_NE(r.Verdict, JpegVerdict::Complete) << a->name << " at " << B << " kind " << kind;
      }
    }
  }
  std::printf("splices of photos with restart markers: %d\n", splices);
}

// The joins try continuation after continuation from one state at a break: each answers
// as it would from a copy of that state of its own, whatever the ones before it decoded
// (a progressive photo's coefficient history is lent to each trial and put back).
TEST(JpegCheck, ContinuationsFromOneStateAnswerAsFromACopy) {
  using engine::formats::JpegResume;
  using engine::formats::ReadAtFn;
  const auto& photos = Photos();
  photoset::Rng rng(7);
  Bytes noise(256 * 1024);
  for (uint8_t& v : noise) v = static_cast<uint8_t>(rng.Next() >> 24);
  // From the fence on, the bytes of tail from off; before it, the photo's.
  const auto spliced = [](const Bytes& head, int64_t fence, const Bytes& tail, int64_t off) -> ReadAtFn {
    return [&head, &tail, fence, off](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
      int64_t done = 0;
      for (; done < n; ++done) {
        const int64_t p = pos + done;
        const Bytes& b = p < fence ? head : tail;
        const int64_t q = p < fence ? p : p - fence + off;
        if (q < 0 || q >= static_cast<int64_t>(b.size())) break;
        out[done] = b[static_cast<size_t>(q)];
      }
      return done;
    };
  };
  int progressive = 0;
  for (size_t pi = 0; pi < photos.size(); ++pi) {
    const Bytes& photo = photos[pi].bytes;
    const Bytes& other = photos[(pi + 1) % photos.size()].bytes;
    const int64_t size = static_cast<int64_t>(photo.size()), scan = static_cast<int64_t>(photoset::ScanStart(photo));
    const JpegCheck whole = Check(photo);
    for (const int64_t part : {3, 6, 9}) {
      const int64_t fence = (scan + (size - scan) * part / 10) / 512 * 512;
      if (fence <= scan) continue;
      JpegResume base(Over(photo), 0);
      if (!base.RunTo(fence)) continue;
      progressive += base.Result().Progressive;
      const int64_t otherAt = static_cast<int64_t>(photoset::ScanStart(other)) + 4096;
      const ReadAtFn tries[] = {spliced(photo, fence, photo, fence), spliced(photo, fence, noise, 0),
                                spliced(photo, fence, other, otherAt), spliced(photo, fence, noise, 777),
                                spliced(photo, fence, photo, fence)};
      JpegResume trial(ReadAtFn{}, 0);
      for (size_t t = 0; t < std::size(tries); ++t) {
        SCOPED_TRACE(photos[pi].name + " fenced at " + std::to_string(fence) + ", continuation " + std::to_string(t));
        JpegResume copy(base);
        const JpegCheck want = copy.Continue(tries[t]);
        const JpegCheck got = trial.ContinueFrom(base, tries[t]);
        EXPECT_EQ(got.Verdict, want.Verdict);
        EXPECT_EQ(got.At, want.At);
        if (t == 0 || t + 1 == std::size(tries)) {
          EXPECT_EQ(got.Verdict, whole.Verdict);
          EXPECT_EQ(got.At, whole.At);
        }
      }
    }
  }
  EXPECT_GT(progressive, 0);
}

}  // namespace
