// What the run carves at the edges of the extent rules: files never shorter than their
// signature, size caps, and where the search goes on after a TIFF that claims too much.
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/image_builders.h"
#include "common/test_util.h"
#include "engine/formats/Registry.h"
#include "engine/run_util.h"

namespace {

using imagebuild::Append;
using imagebuild::Bytes;
using runutil::RunCard;

bool Holds(const runutil::Outcome& o, const Bytes& image) {
  for (const Bytes& f : o.files)
    if (f == image) return true;
  return false;
}

// A little-endian TIFF whose IFD begins inside its header (at offset 2, so its 42 entries
// begin at 4) and whose only strip field is StripOffsets SHORT with count 2, read as one
// 32-bit offset, without byte counts: its extent is the offset alone, as in the finding.
Bytes OffsetOnlyTiff(uint32_t offset) {
  Bytes b = imagebuild::TiffHeader(true, 2);
  b.resize(16, 0);
  imagebuild::Put16(b, true, 273);
  imagebuild::Put16(b, true, 3);
  imagebuild::Put32(b, true, 2);
  imagebuild::Put32(b, true, offset);
  b.resize(4 + 42 * 12 + 4, 0);
  return b;
}

TEST(CarveRules, TiffIsWrittenOnlyWhenItsExtentReachesPastItsHeader) {
  // The old first-IFD rule gave these the offset alone as their extent; a strip offset
  // without a byte count holds no data for the whole-structure rule, so none is carved.
  struct Case {
    uint32_t extent;
  } cases[] = {{3}, {8}, {9}, {40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extent);
    Bytes card(512, 0);
    Append(card, OffsetOnlyTiff(c.extent));
    card.resize(8192, 0);
    EXPECT_FALSE(engine::formats::TiffFamilyExtent(imagebuild::ReadAt(card), 512).Found());
    EXPECT_TRUE(RunCard(card).files.empty());
  }
}

// The whole-run fuzzer's finding: a big-endian header at 42 whose IFD (at offset 2, inside
// the header) has StripOffsets SHORT count 2 with value 3 and no byte counts, so its extent
// was 3 and the run wrote "4D 4D 00".
TEST(CarveRules, RegressionInputCarvesNoFileShorterThanItsHeader) {
  const char* root = std::getenv("SNW_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const Bytes card = testutil::ReadFile(std::string(root) + "/fuzz/regressions/recovery/3-byte-tif.bin");
  ASSERT_FALSE(card.empty());
  const runutil::Outcome o = RunCard(card);
  for (const Bytes& f : o.files) {
    ASSERT_GT(f.size(), 8u);
    const bool tiff = (f[0] == 0x49 && f[1] == 0x49) || (f[0] == 0x4D && f[1] == 0x4D);
    EXPECT_TRUE(tiff || (f[0] == 0xFF && f[1] == 0xD8));
  }
}

TEST(CarveRules, ACarveAtItsCapIsCutAndTheBytesAfterItsStartAreSearchedAgain) {
  // A JPEG without its end, then zeros, then a TIFF: the JPEG is cut at its cap and the
  // TIFF is still found.
  const Bytes tiff = imagebuild::Tiff(true, 100, 400, 500);
  Bytes card = imagebuild::Jpeg(1000, 9, false);
  card.resize(200000, 0);
  Append(card, tiff);
  card.resize(262144, 0);
  const runutil::Outcome o = RunCard(card, 100000);
  ASSERT_EQ(o.files.size(), 2u);
  EXPECT_TRUE(Holds(o, Bytes(card.begin(), card.begin() + 100000)));
  EXPECT_TRUE(Holds(o, tiff));
  // A TIFF claiming more than its cap, with a JPEG inside the claimed bytes (off a sector
  // boundary, where it does not end the claim).
  const Bytes jpeg = imagebuild::JpegWithThumbnail(3000, 4);
  Bytes claim = imagebuild::TiffHeader(true);
  Append(claim, imagebuild::Ifd(true, {{273, 4, 1, 0x100000}, {279, 4, 1, 0x100}}));
  claim.resize(4100, 0);
  Append(claim, jpeg);
  claim.resize(262144, 0);
  const runutil::Outcome t = RunCard(claim, engine::formats::JpegMaxSize, 65536);
  ASSERT_EQ(t.files.size(), 2u);
  EXPECT_TRUE(Holds(t, Bytes(claim.begin(), claim.begin() + 65536)));
  EXPECT_TRUE(Holds(t, jpeg));
}

TEST(CarveRules, RepeatedTiffHeadersGiveOneCutFilePerCapAndNoneForRejectedOnes) {
  // A header claiming a far strip, repeated: each cut at the cap holds the repeats inside
  // it, and the first repeat at or after its end starts the next cut file. Headers whose
  // strip table lies past the end give nothing, and a TIFF after them with the same first
  // bytes but a table in the source still comes back.
  constexpr int64_t kCap = 65536;
  Bytes unit = imagebuild::TiffHeader(true);
  Append(unit, imagebuild::Ifd(true, {{273, 4, 1, 0xFFFFFF00u}, {279, 4, 1, 0x100}}));
  unit.resize(64, 0);
  Bytes rejected = imagebuild::TiffHeader(true);
  Append(rejected, imagebuild::Ifd(true, {{273, 4, 0x7FFFFFFF, 32}, {279, 4, 0x7FFFFFFF, 32}}));
  rejected.resize(48, 0);
  Bytes card;
  while (card.size() < 3 * kCap) Append(card, unit);
  while (card.size() < 3 * kCap + 48 * 1000) Append(card, rejected);
  Bytes tiff = imagebuild::TiffHeader(true);
  Append(tiff, imagebuild::Ifd(true, {{273, 4, 2, 48}, {279, 4, 2, 56}}));
  tiff.resize(48, 0);
  for (const uint32_t v : {64u, 80u, 16u, 16u}) imagebuild::Put32(tiff, true, v);
  tiff.resize(96, 0x5A);
  Append(card, tiff);
  card.resize(card.size() + 4096, 0);
  const runutil::Outcome o = RunCard(card, engine::formats::JpegMaxSize, kCap);
  ASSERT_EQ(o.files.size(), 4u);
  for (int64_t at = 0; at < 3 * kCap; at += kCap)
    EXPECT_TRUE(Holds(o, Bytes(card.begin() + at, card.begin() + at + kCap))) << at;
  EXPECT_TRUE(Holds(o, tiff));
  // The same header bytes with the first IFD far from them: empty after the first header,
  // a TIFF's after the second.
  Bytes far = imagebuild::TiffHeader(true, 4096);
  far.resize(512, 0);
  Append(far, imagebuild::TiffHeader(true, 4096));
  far.resize(512 + 4096, 0);
  Append(far, imagebuild::Ifd(true, {{273, 4, 1, 4200}, {279, 4, 1, 100}}));
  far.resize(512 + 4300, 0x77);
  const Bytes second(far.begin() + 512, far.end());
  far.resize(8192, 0);
  const runutil::Outcome f = RunCard(far);
  ASSERT_EQ(f.files.size(), 1u);
  EXPECT_EQ(f.files[0], second);
}

TEST(CarveRules, ATiffCutByTheEndOfTheSourceEndsTheRunThere) {
  // Strips past the end but within the cap: every byte to the end, counted, and the search
  // goes no further (the JPEG inside, off a sector boundary, is part of the TIFF's file).
  const Bytes jpeg = imagebuild::Jpeg(500, 2);
  Bytes card(1024, 0);
  Bytes tiff = imagebuild::TiffHeader(true);
  Append(tiff, imagebuild::Ifd(true, {{273, 4, 1, 100000}, {279, 4, 1, 100}}));
  Append(card, tiff);
  card.resize(4100, 0);
  Append(card, jpeg);
  card.resize(65536, 0);
  const runutil::Outcome o = RunCard(card);
  ASSERT_EQ(o.files.size(), 1u);
  EXPECT_EQ(o.files[0], Bytes(card.begin() + 1024, card.end()));
}

}  // namespace
