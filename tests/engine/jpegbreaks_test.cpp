// Whole runs over photos the strict check once cut though they are whole on the card: one
// damaged in itself (its data breaks, its own scans go on to its EOI) comes back whole and
// is told apart from the short ones; a card of such photos gives back every byte.
#include "engine/JpegBreaks.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "common/photo_set.h"
#include "engine/Report.h"
#include "run_util.h"

namespace {

using photoset::Bytes;

// Bytes b with its scan k's entropy-coded data (-1: the longest but the last scan's)
// overwritten in its middle: 40 bytes, or a third of a shorter scan.
Bytes DamageScan(Bytes b, int scan, uint64_t seed) {
  std::vector<size_t> sos, data;
  for (size_t i = 2; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) {
      sos.push_back(i);
      data.push_back(i + 2 + (b[i + 2] << 8 | b[i + 3]));
    }
  EXPECT_GE(sos.size(), 3u);
  // The data ends at the next marker.
  auto end = [&](size_t k) {
    size_t j = data[k];
    while (j + 1 < b.size() && !(b[j] == 0xFF && b[j + 1] != 0 && (b[j + 1] < 0xD0 || b[j + 1] > 0xD7))) ++j;
    return j;
  };
  size_t k = static_cast<size_t>(scan);
  if (scan < 0)
    for (size_t i = k = 0; i + 1 < sos.size(); ++i)
      if (end(i) - data[i] > end(k) - data[k]) k = i;
  const size_t len = end(k) - data[k], n = std::min<size_t>(40, len / 3);
  const size_t at = data[k] + (len - n) / 2;
  photoset::Rng rng(seed);
  for (size_t i = at; i < at + n; ++i) b[i] = static_cast<uint8_t>(rng.Below(255));
  return b;
}

TEST(JpegBreaks, APhotoDamagedInItselfComesBackWholeAndIsToldSo) {
  const Bytes small = photoset::Cjpeg("-progressive -quality 60", 96, 64, 3);
  const Bytes big = photoset::Cjpeg("-progressive -quality 90", 640, 480, 11);
  ASSERT_FALSE(small.empty());
  const Bytes damaged[] = {DamageScan(small, -1, 5), DamageScan(big, 1, 6), DamageScan(big, 3, 7)};
  const Bytes whole = photoset::Cjpeg("-quality 85", 320, 240, 12);
  photoset::Rng rng(9);
  Bytes card;
  auto random = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) card.push_back(static_cast<uint8_t>(rng.Next() >> 24));
  };
  random(512 * 7);
  for (const Bytes& d : damaged) {
    card.insert(card.end(), d.begin(), d.end());
    random(512 * 9 + 100);
  }
  card.insert(card.end(), whole.begin(), whole.end());
  random(8192);
  const runutil::Outcome o = runutil::RunCard(card);
  for (const Bytes& d : damaged) EXPECT_EQ(std::count(o.files.begin(), o.files.end(), d), 1);
  EXPECT_EQ(std::count(o.files.begin(), o.files.end(), whole), 1);
  EXPECT_EQ(o.result.Shortened, 0);
  EXPECT_EQ(o.result.Damaged, 3);
  EXPECT_EQ(o.result.Count, 4);
  // The report's status column names them.
  engine::ReportFile f;
  f.Name = "img.jpg";
  f.Kind = "jpg";
  f.Damaged = true;
  EXPECT_NE(engine::ReportCsv({f}).find(",damaged in itself,"), std::string::npos);
}

}  // namespace
