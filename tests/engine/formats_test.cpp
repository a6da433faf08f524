// The format rules over bytes in memory and through the search buffer, and the run that
// asks them: whole TIFF-family files, their kinds, bounded walks over hostile structures,
// claims that end at another file's start, and the kinds a run is asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "common/image_builders.h"
#include "common/media_builders.h"
#include "common/raw_builders.h"
#include "engine/SearchBuffer.h"
#include "engine/formats/Registry.h"
#include "engine/run_util.h"

namespace {

using imagebuild::Append;
using imagebuild::Bytes;
using rawbuild::Layout;
namespace fmt = engine::formats;
using namespace rawbuild;

fmt::ByteExtent Family(const Bytes& b, int64_t start = 0) { return fmt::TiffFamilyExtent(imagebuild::ReadAt(b), start); }

// EXIF, GPS and Interoperability IFDs, a maker note and an out-of-line value that reach
// past the strips.
Bytes WithExif(bool le) {
  Layout l(le);
  l.Ifd(8, {{kStripOffsets, 4, 1, 100}, {kStripByteCounts, 4, 1, 50}, {kExifIfd, 4, 1, 200}, {kGpsIfd, 4, 1, 3000}});
  l.Data(100, 50);
  l.Ifd(200, {{kMakerNote, 7, 1000, 1500}, {kInteropIfd, 4, 1, 260}});
  l.Ifd(260, {{1, 2, 4, 0x00303952}, {700, 7, 64, 3100}});
  l.Data(1500, 1000, 0x55);
  l.Ifd(3000, {{1, 2, 2, 0x4E}});
  return l.Data(3100, 64, 0x66).bytes();
}

TEST(TiffFamily, ExtentIsTheFurthestEndOfTheWholeStructure) {
  struct Case {
    const char* what;
    Bytes file;
    const char* kind;
    const char* ext;
  } cases[] = {
      {"multi-page LE", MultiPage(true), "TIFF", "tif"},
      {"multi-page BE", MultiPage(false), "TIFF", "tif"},
      {"tiles SHORT counts", Tiled(true, 2), "TIFF", "tif"},
      {"tiles LONG counts", Tiled(false, 4), "TIFF", "tif"},
      {"EXIF, GPS, Interop, maker note", WithExif(true), "TIFF", "tif"},
      {"DNG", Dng(true, 1024, 5000, 20000), "DNG", "dng"},
      {"DNG BE, raw before preview", Dng(false, 30000, 1024, 20000), "DNG", "dng"},
      {"CR2, raw last", Cr2(1024, 8192, 40000), "CR2", "cr2"},
      {"NEF", ByMake(false, "NIKON CORPORATION", 1024, 4096, 9000), "NEF", "nef"},
      {"ARW", ByMake(true, "SONY", 1024, 4096, 9000), "ARW", "arw"},
      {"PEF", ByMake(true, "PENTAX Corporation", 1024, 4096, 9000), "PEF", "pef"},
      {"SRW", ByMake(true, "SAMSUNG", 1024, 4096, 9000), "SRW", "srw"},
      {"TIFF by another maker", ByMake(true, "Scanner Co", 1024, 4096, 9000), "TIFF", "tif"},
      {"ORF IIRO", Orf(true, 0x4F52, 512, 3000), "ORF", "orf"},
      {"ORF IIRS", Orf(true, 0x5352, 512, 3000), "ORF", "orf"},
      {"ORF MMOR", Orf(false, 0x4F52, 512, 3000), "ORF", "orf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Behind some bytes, with more after it: the extent is the file and nothing else.
    Bytes card(1536, 0x17);
    Append(card, c.file);
    card.resize(card.size() + 5000, 0x17);
    const fmt::ByteExtent x = Family(card, 1536);
    EXPECT_EQ(x.End, 1536 + static_cast<int64_t>(c.file.size()));
    EXPECT_EQ(x.Kind, c.kind);
    EXPECT_EQ(x.Ext, c.ext);
    EXPECT_FALSE(x.OpenEnd);
  }
}

TEST(TiffFamily, Rw2RunsOnFromItsRawOffset) {
  const Bytes rw2 = Rw2(2048, 10000);
  const fmt::ByteExtent x = Family(rw2);
  EXPECT_EQ(x.Ext, "rw2");
  EXPECT_TRUE(x.OpenEnd);
  EXPECT_EQ(x.End, 2048);  // what the structure reaches; the run goes on from there
}

TEST(TiffFamily, ItemsAreTheSectorStartsTheStructurePointsAt) {
  const Bytes dng = Dng(true, 1024, 5120, 20000);
  const fmt::ByteExtent x = Family(dng);
  for (const int64_t at : {1024, 5120}) EXPECT_NE(std::find(x.Items.begin(), x.Items.end(), at), x.Items.end()) << at;
  for (const int64_t at : x.Items) EXPECT_EQ(at % 512, 0);
}

TEST(TiffFamily, HostileStructuresAreWalkedWithinBounds) {
  // A next-IFD chain that loops, SubIFDs that point at each other, a chain far deeper and
  // longer than the bounds, a strip table claiming four billion strips, an IFD claiming
  // more entries than the source holds: each walk ends, and any extent it gives reaches
  // past the header.
  std::vector<std::pair<const char*, Bytes>> cases;
  {
    Layout l(true);
    l.Ifd(8, {{kStripOffsets, 4, 1, 100}, {kStripByteCounts, 4, 1, 10}}, 8);
    cases.push_back({"self loop", l.Data(100, 10).Size(200).bytes()});
  }
  {
    Layout l(true);
    l.Ifd(8, {{kStripOffsets, 4, 1, 100}, {kStripByteCounts, 4, 1, 10}, {kSubIfds, 4, 1, 40}});
    l.Ifd(40, {{kSubIfds, 4, 1, 8}, {kExifIfd, 4, 1, 40}}, 8);
    cases.push_back({"SubIFD cycle", l.Data(100, 10).Size(200).bytes()});
  }
  {
    Layout l(false);
    for (uint32_t i = 0; i < 3000; ++i)
      l.Ifd(8 + 32 * i, {{kSubIfds, 4, 1, 8 + 32 * (i + 1)}, {kStripOffsets, 4, 1, 8}}, 8 + 32 * (i + 1));
    cases.push_back({"deep and long chain", l.bytes()});
  }
  {
    Layout l(true);
    l.Ifd(8, {{kStripOffsets, 4, 0xFFFFFFFF, 100}, {kStripByteCounts, 4, 0xFFFFFFFF, 200}});
    cases.push_back({"four billion strips", l.Size(4096).bytes()});
  }
  {
    Bytes b = imagebuild::TiffHeader(true);
    imagebuild::Put16(b, true, 4000);
    b.resize(600, 0x49);
    cases.push_back({"entries past the end", b});
  }
  for (const auto& [what, b] : cases) {
    SCOPED_TRACE(what);
    const fmt::ByteExtent x = Family(b);
    if (x.Found()) EXPECT_GT(x.End, 8);
  }
}

// The rules read the same bytes through the search buffer, window by window, as from
// memory: every rule of the registry at every start of a card of them.
TEST(Registry, RulesGiveTheSameAnswersThroughTheSearchBuffer) {
  std::mt19937 r(7);
  Bytes card(512, 0);
  for (const Bytes& f : {MultiPage(true), Tiled(false, 2), Dng(true, 1024, 5120, 3000), Cr2(1024, 4096, 3000),
                         Orf(false, 0x4F52, 512, 700), Rw2(1024, 900), imagebuild::JpegWithThumbnail(700, 3)}) {
    Append(card, f);
    card.resize((card.size() / 512 + 1) * 512 + r() % 3 * 512, 0x29);
  }
  std::vector<int64_t> starts;
  for (size_t i = 0; i + 4 < card.size(); ++i)
    if (card[i] == 0xFF || card[i] == 0x49 || card[i] == 0x4D) starts.push_back(static_cast<int64_t>(i));
  for (const int64_t window : {1, 7, 512, 4096}) {
    SCOPED_TRACE(window);
    engine::WindowSearchBuffer buf;
    buf.SetReader([&](int64_t& start, platform::MemoryStream& w, int64_t pos) {
      if (pos >= static_cast<int64_t>(card.size())) return true;
      w.Clear();
      start = pos / window * window;
      w.Write(card.data() + start, std::min<int64_t>(static_cast<int64_t>(card.size()), start + window) - start);
      return false;
    });
    const fmt::ReadAtFn windowed = [&](int64_t p, uint8_t* o, int64_t n) { return buf.ReadAt(p, o, n); };
    for (const fmt::FormatRule& rule : fmt::Rules()) {
      for (const int64_t s : starts) {
        const fmt::ByteExtent a = rule.Extent(imagebuild::ReadAt(card), s);
        const fmt::ByteExtent b = rule.Extent(windowed, s);
        ASSERT_EQ(a.End, b.End) << rule.Name << " at " << s;
        ASSERT_EQ(a.Ext, b.Ext) << rule.Name << " at " << s;
      }
    }
  }
}

// The JPEG rule's pure extent gives the end that the run's streamed copy reaches.
TEST(Registry, JpegExtentIsTheStreamedCarve) {
  struct Case {
    const char* what;
    Bytes card;
  } cases[] = {
      {"whole", imagebuild::Jpeg(2000, 1)},
      {"with a thumbnail", imagebuild::JpegWithThumbnail(3000, 2)},
      {"no end, then another", mediabuild::Cat({imagebuild::Jpeg(900, 3, false), imagebuild::Jpeg(500, 4)})},
      {"cut by the end of the source", imagebuild::Jpeg(70000, 5, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fmt::ByteExtent x = fmt::JpegExtent(imagebuild::ReadAt(c.card), 0);
    const runutil::Outcome o = runutil::RunCard(c.card);
    ASSERT_FALSE(o.files.empty());
    Bytes first;
    for (size_t i = 0; i < o.names.size(); ++i)
      if (o.names[i] == "img.jpg") first = o.files[i];
    EXPECT_EQ(x.End, static_cast<int64_t>(first.size()));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), c.card.begin()));
  }
}

TEST(Registry, KindsParseAndPrint) {
  struct Case {
    const char* text;
    bool ok;
    fmt::KindSet kinds;
  } cases[] = {
      {"jpg", true, fmt::kgJpeg},
      {"JPG,Raw", true, fmt::kgJpeg | fmt::kgRaw},
      {"jpg,tif,raw,heic,png,gif,webp,video", true, fmt::AllKinds},
      {"", false, 0},
      {"jpg,", false, 0},
      {"jpeg", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fmt::KindSet k = 0;
    EXPECT_EQ(fmt::ParseKinds(c.text, k), c.ok);
    if (c.ok) {
      EXPECT_EQ(k, c.kinds);
      fmt::KindSet again = 0;
      EXPECT_TRUE(fmt::ParseKinds(fmt::KindsText(k), again));
      EXPECT_EQ(again, k);
    }
  }
  // Every extension a rule may give belongs to a group.
  for (const char* ext : {"jpg", "tif", "dng", "cr2", "nef", "arw", "pef", "srw", "orf", "rw2"})
    EXPECT_NE(fmt::GroupOfExt(ext), 0u) << ext;
}

// A card of sector-aligned files between random filler, as a camera's card holds them.
struct Card {
  Bytes bytes;
  std::vector<Bytes> files;
  std::mt19937 r{11};
  void Filler(size_t sectors) {
    for (size_t i = 0; i < sectors * 512; ++i) bytes.push_back(static_cast<uint8_t>(r()));
  }
  void Put(const Bytes& f, bool keep = true) {
    Append(bytes, f);
    if (keep) files.push_back(f);
    bytes.resize((bytes.size() + 511) / 512 * 512, 0);
  }
};

// Files as short texts (size, first bytes, a hash), sorted: a mismatch reads at a glance.
std::vector<std::string> Sorted(const std::vector<Bytes>& v) {
  std::vector<std::string> out;
  for (const Bytes& b : v) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t x : b) h = (h ^ x) * 1099511628211ull;
    char t[64];
    std::snprintf(t, sizeof t, "%zu bytes %02X%02X%02X%02X #%016llx", b.size(), b.size() > 0 ? b[0] : 0,
                  b.size() > 1 ? b[1] : 0, b.size() > 2 ? b[2] : 0, b.size() > 3 ? b[3] : 0,
                  static_cast<unsigned long long>(h));
    out.push_back(t);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RunFormats, EveryTiffFamilyFileComesBackWholeWithoutItsPreviews) {
  Card c;
  c.Filler(3);
  // Previews and raw data at sector starts inside each file: none is carved on its own.
  for (const Bytes& f :
       {MultiPage(true), Tiled(false, 4), WithExif(true), Dng(true, 1024, 5120, 20000), Dng(false, 25600, 1024, 20000),
        Cr2(1024, 8192, 40000), ByMake(false, "NIKON CORPORATION", 1024, 4096, 9000),
        ByMake(true, "SONY", 1536, 4096, 9000), ByMake(true, "PENTAX Corporation", 1024, 4096, 9000),
        ByMake(true, "SAMSUNG", 1024, 4096, 9000), Orf(true, 0x4F52, 512, 3000), Orf(false, 0x4F52, 512, 3000)}) {
    c.Put(f);
    c.Filler(1 + c.r() % 3);
  }
  // Back to back, then an RW2 that runs to the next file's start.
  c.Put(imagebuild::Jpeg(3000, 5));
  c.Put(MultiPage(false));
  Bytes rw2 = Rw2(2048, 10000);
  rw2.resize(12288, 0);
  c.Put(rw2);
  // Its JPEG preview at a sector start before the raw data.
  Bytes rw2b = Rw2(4096, 9000, 1024);
  rw2b.resize(13312, 0);
  c.Put(rw2b);
  c.Put(imagebuild::JpegWithThumbnail(5000, 2));
  c.Filler(2);
  const runutil::Outcome o = runutil::RunCard(c.bytes);
  EXPECT_EQ(Sorted(o.files), Sorted(c.files));
  std::vector<std::string> names = o.names;
  std::sort(names.begin(), names.end());
  const std::vector<std::string> want = {"img.arw",  "img.cr2",  "img.dng",  "img.jpg",  "img.nef",  "img.orf",
                                         "img.pef",  "img.rw2",  "img.srw",  "img.tif",  "img1.dng", "img1.jpg",
                                         "img1.orf", "img1.rw2", "img1.tif", "img2.tif", "img3.tif"};
  EXPECT_EQ(names, want);
}

TEST(RunFormats, AClaimEndsAtAStrongStartAtASectorBoundary) {
  // A TIFF whose strip claims far more than is left of it (overwritten by the photos after
  // it): it ends at the first of them, short and kept, and each photo comes back.
  Layout l(true);
  l.Ifd(8, {{kStripOffsets, 4, 1, 512}, {kStripByteCounts, 4, 1, 200000}});
  const Bytes claim = l.Data(512, 3584).bytes();
  const Bytes jpeg = imagebuild::JpegWithThumbnail(4000, 6);
  const Bytes dng = Dng(true, 1024, 5120, 6000);
  Card c;
  c.Filler(2);
  c.Put(claim);
  c.Put(jpeg);
  c.Put(dng);
  // A false start at a sector boundary (no JPEG header walks from it) ends nothing.
  Bytes fake = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00};
  fake.resize(512, 0x33);
  c.Put(fake, false);
  c.Filler(500);
  const runutil::Outcome o = runutil::RunCard(c.bytes);
  ASSERT_EQ(o.files.size(), 3u);
  EXPECT_EQ(Sorted(o.files), Sorted(c.files));
}

TEST(RunFormats, AJpegEndsWhereItsOwnMetadataSaysAndWhatItHoldsIsNotCarvedAgain) {
  namespace mb = mediabuild;
  // A motion photo: the image, then an MP4 (at a sector start) that its XMP gives the
  // length of; an MPF file whose second image follows the first's end.
  const Bytes ftyp = mb::Ftyp("mp42", {"isom", "mp42"});
  const Bytes video = mb::Cat({ftyp, mb::Box("mdat", mb::Filler(2000, 3)), mb::Moov({ftyp.size() + 8}, 2, 2, 900)});
  Bytes image = mb::WithSegment(imagebuild::Jpeg(3000, 2, false), 0xE1, mb::XmpPayload(mb::MotionXmp(video.size())));
  image.resize((image.size() + 511) / 512 * 512 - 2, 0x11);  // the video at a sector start
  image.insert(image.end(), {0xFF, 0xD9});
  const Bytes motion = mb::Cat({image, video});
  const Bytes second = imagebuild::Jpeg(700, 9);
  const Bytes primary0 = imagebuild::Jpeg(1500, 8);
  const size_t mpfSegment = 4 + mb::MpfPayload(0, {{0, 0}}).size();
  const uint32_t primarySize = static_cast<uint32_t>(primary0.size() + mpfSegment);
  const Bytes mpf =
      mb::Cat({mb::WithSegment(primary0, 0xE2,
                               mb::MpfPayload(primarySize, {{primarySize, static_cast<uint32_t>(second.size())}})),
               second});
  Card c;
  c.Filler(2);
  c.Put(motion);
  c.Filler(1);
  c.Put(mpf);
  c.Filler(3);
  const runutil::Outcome o = runutil::RunCard(c.bytes);
  EXPECT_EQ(Sorted(o.files), Sorted(c.files));
}

TEST(RunFormats, ACr3WithItsJpegAtASectorStartComesBackWhole) {
  namespace mb = mediabuild;
  // ftyp crx, a moov, then an mdat whose first sample, a JPEG, begins at a sector start.
  const Bytes ftyp = mb::Ftyp("crx ", {"crx ", "isom"});
  const Bytes jpeg = imagebuild::Jpeg(4000, 3);
  Bytes moov = mb::Box("moov", mb::Box("uuid", Bytes(40, 3)));
  const size_t pad = 512 - (ftyp.size() + moov.size() + 8 + 8) % 512;
  const Bytes skip = mb::Box("free", Bytes(pad, 0));
  const Bytes cr3 = mb::Cat({ftyp, moov, skip, mb::Box("mdat", mb::Cat({jpeg, mb::Filler(9000, 4)}))});
  ASSERT_EQ((ftyp.size() + moov.size() + skip.size() + 8) % 512, 0u);
  Card c;
  c.Filler(2);
  c.Put(cr3);
  c.Filler(2);
  const runutil::Outcome o = runutil::RunCard(c.bytes);
  EXPECT_EQ(Sorted(o.files), Sorted(c.files));
  EXPECT_EQ(o.names, std::vector<std::string>{"img.cr3"});
}

TEST(RunFormats, KindsLeftOutArePassedOverWhole) {
  const Bytes jpeg = imagebuild::Jpeg(2000, 1);
  const Bytes dng = Dng(true, 1024, 5120, 6000);  // its preview a JPEG at a sector start
  const Bytes tif = MultiPage(true);
  Card c;
  c.Put(jpeg);
  c.Put(dng);
  c.Put(tif);
  c.Filler(4);
  struct Case {
    fmt::KindSet kinds;
    std::vector<Bytes> want;
  } cases[] = {
      {fmt::kgJpeg, {jpeg}},
      {fmt::kgRaw, {dng}},
      {fmt::kgTiff | fmt::kgJpeg, {jpeg, tif}},
      {fmt::AllKinds, {jpeg, dng, tif}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::KindsText(k.kinds));
    const runutil::Outcome o = runutil::RunCard(c.bytes, fmt::JpegMaxSize, fmt::TiffMaxSize, k.kinds);
    EXPECT_EQ(Sorted(o.files), Sorted(k.want));
  }
}

}  // namespace
