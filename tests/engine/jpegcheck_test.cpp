// The strict JPEG check on real encoded photos (the sample card's and cjpeg's), whole, cut,
// with their markers broken, and spliced at sector boundaries with random data, zeros and
// another photo's scan data.
#include "engine/formats/JpegCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "common/photo_set.h"
#include "common/test_util.h"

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

}  // namespace
