// What the run carves at the edges of the extent rules: files never shorter than their
// signature, size caps, and where the search goes on after a TIFF that claims too much.
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/image_builders.h"
#include "common/test_util.h"
#include "engine/KelClasses.h"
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
  struct Case {
    uint32_t extent;
    bool written;
  } cases[] = {{3, false}, {8, false}, {9, true}, {40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extent);
    Bytes card(512, 0);
    Append(card, OffsetOnlyTiff(c.extent));
    card.resize(8192, 0);
    engine::TKelSearchBuffer probe;
    probe.Window->Write(card.data(), static_cast<int64_t>(card.size()));
    probe.EndOfData = false;
    ASSERT_EQ(probe.TiffExtent(true, 512), 512 + c.extent);
    const runutil::Outcome o = RunCard(card);
    ASSERT_EQ(o.files.size(), c.written ? 1u : 0u);
    if (c.written) EXPECT_EQ(o.files[0], Bytes(card.begin() + 512, card.begin() + 512 + c.extent));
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
  engine::TKelSearchBuffer probe;
  probe.Window->Write(card.data(), static_cast<int64_t>(card.size()));
  probe.EndOfData = false;
  EXPECT_EQ(probe.TiffExtent(false, 42), 45);
  const runutil::Outcome o = RunCard(card);
  EXPECT_FALSE(o.files.empty());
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
  // A TIFF claiming more than its cap, with a JPEG inside the claimed bytes.
  const Bytes jpeg = imagebuild::JpegWithThumbnail(3000, 4);
  Bytes claim = imagebuild::TiffHeader(true);
  Append(claim, imagebuild::Ifd(true, {{273, 4, 1, 0x100000}, {279, 4, 1, 0x100}}));
  claim.resize(4096, 0);
  Append(claim, jpeg);
  claim.resize(262144, 0);
  const runutil::Outcome t = RunCard(claim, engine::formats::JpegMaxSize, 65536);
  ASSERT_EQ(t.files.size(), 2u);
  EXPECT_TRUE(Holds(t, Bytes(claim.begin(), claim.begin() + 65536)));
  EXPECT_TRUE(Holds(t, jpeg));
}

TEST(CarveRules, ATiffCutByTheEndOfTheSourceEndsTheRunThere) {
  // Strips past the end but within the cap: every byte to the end, counted, and the search
  // goes no further (the JPEG inside is part of the TIFF's file).
  const Bytes jpeg = imagebuild::Jpeg(500, 2);
  Bytes card(1024, 0);
  Bytes tiff = imagebuild::TiffHeader(true);
  Append(tiff, imagebuild::Ifd(true, {{273, 4, 1, 100000}, {279, 4, 1, 100}}));
  Append(card, tiff);
  card.resize(4096, 0);
  Append(card, jpeg);
  card.resize(65536, 0);
  const runutil::Outcome o = RunCard(card);
  ASSERT_EQ(o.files.size(), 1u);
  EXPECT_EQ(o.files[0], Bytes(card.begin() + 1024, card.end()));
}

}  // namespace
