// The media extent rules over files written by real encoders (ffmpeg, heif-enc, avifenc,
// cwebp) and over structure-level builds of what no encoder here writes (RAF, CR3-like
// boxes, MPF indexes, motion photos, hostile tables). Each file is placed between filler
// in a larger source: the rule must end it exactly, at the end of the source when the
// source cuts it, and find nothing where its structure is broken at the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "common/media_builders.h"
#include "common/process_util.h"
#include "common/test_util.h"
#include "engine/formats/MediaRules.h"

namespace {

using namespace mediabuild;
using engine::formats::ByteExtent;
using engine::formats::ReadAtFn;
namespace f = engine::formats;

// A reader over bytes in memory that counts its calls and the bytes it copied.
struct Source {
  Bytes bytes;
  int64_t calls = 0, copied = 0;
  ReadAtFn Reader() {
    return [this](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
      ++calls;
      const int64_t size = int64_t(bytes.size());
      if (pos < 0 || pos >= size || n <= 0) return 0;
      const int64_t k = std::min(n, size - pos);
      std::memcpy(out, bytes.data() + pos, size_t(k));
      copied += k;
      return k;
    };
  }
};

constexpr int64_t At = 1536;  // where the file under test starts in its source

// Filler, the file at At, then `after` (filler by default).
Source Placed(const Bytes& file, const Bytes& after) {
  Source s;
  s.bytes = Filler(size_t(At), 7);
  Append(s.bytes, file);
  Append(s.bytes, after);
  return s;
}
Source Placed(const Bytes& file) { return Placed(file, Filler(3000, 11)); }

using Rule = ByteExtent (*)(const ReadAtFn&, int64_t);

// The file, whole between filler and cut by the end of the source, must end exactly, and
// say it is incomplete only when cut.
void ExpectWhole(Rule rule, const Bytes& file, const std::string& kind, const std::string& ext) {
  Source s = Placed(file);
  const ByteExtent e = rule(s.Reader(), At);
  EXPECT_EQ(e.End, At + int64_t(file.size()));
  EXPECT_EQ(e.Kind, kind);
  EXPECT_EQ(e.Ext, ext);
  EXPECT_FALSE(e.Incomplete) << "a whole file says it is incomplete";
  // Back to back with a copy of itself: the first ends where the second begins.
  Source twice = Placed(file, file);
  EXPECT_EQ(rule(twice.Reader(), At).End, At + int64_t(file.size()));
  // Cut short by the end of the source, two thirds in.
  Source cut = Placed(Bytes(file.begin(), file.begin() + long(file.size() * 2 / 3)), {});
  const ByteExtent c = rule(cut.Reader(), At);
  EXPECT_EQ(c.End, int64_t(cut.bytes.size()));
  EXPECT_TRUE(c.Incomplete) << "a file the source cuts does not say it is incomplete";
}

// Files made once by the encoders for the whole suite; a missing encoder skips its tests.
class Encoded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testutil::TempDir>();
    const std::string ff = "ffmpeg";
    const std::vector<std::string> in = {
        ff, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10"};
    const std::vector<std::string> av = {"-f", "lavfi", "-i", "sine=r=8000"};
    auto ffmpeg = [&](const std::string& name, std::vector<std::string> args, bool audio) {
      std::vector<std::string> argv = in;
      if (audio) argv.insert(argv.end(), av.begin(), av.end());
      argv.insert(argv.end(), args.begin(), args.end());
      argv.push_back(*dir_ / name);
      Make(name, argv);
    };
    ffmpeg("a.png", {"-frames:v", "1"}, false);
    ffmpeg("a.jpg", {"-frames:v", "1"}, false);
    ffmpeg("a.apng", {"-t", "0.5", "-f", "apng", "-plays", "0"}, false);
    ffmpeg("a.gif", {"-t", "0.5"}, false);
    const std::vector<std::string> mp4 = {"-t", "1", "-c:v", "mpeg4", "-c:a", "aac"};
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
      a.insert(a.end(), more);
      return a;
    };
    ffmpeg("last.mp4", mp4, true);
    ffmpeg("fast.mp4", with(mp4, {"-movflags", "+faststart"}), true);
    ffmpeg("frag.mp4", with(mp4, {"-g", "3", "-movflags", "frag_keyframe+empty_moov+default_base_moof"}), true);
    ffmpeg("a.mov", {"-t", "1", "-c:v", "mpeg4"}, false);
    ffmpeg("seq.y4m", {"-t", "0.5", "-pix_fmt", "yuv420p"}, false);
    if (Have("seq.y4m"))  // an image sequence: brand avis, with a moov
      Make("seq.avif", {"avifenc", *dir_ / "seq.y4m", *dir_ / "seq.avif"});
    ffmpeg("a.3gp", {"-t", "1", "-s", "176x144", "-c:v", "h263"}, false);
    if (Have("a.png")) {
      Make("a.heic", {"heif-enc", "-o", *dir_ / "a.heic", *dir_ / "a.png"});
      Make("a.avif", {"avifenc", *dir_ / "a.png", *dir_ / "a.avif"});
      // Two images and a thumbnail in one HEIF.
      Make("multi.heic", {"heif-enc", "-t", "32", "-o", *dir_ / "multi.heic", *dir_ / "a.png", *dir_ / "a.png"});
      Make("lossy.webp", {"cwebp", "-quiet", *dir_ / "a.png", "-o", *dir_ / "lossy.webp"});
      Make("lossless.webp", {"cwebp", "-quiet", "-lossless", *dir_ / "a.png", "-o", *dir_ / "lossless.webp"});
    }
  }
  static void TearDownTestSuite() {
    files_.clear();
    dir_.reset();
  }
  static void Make(const std::string& name, const std::vector<std::string>& argv) {
    testutil::SpawnOptions o;
    o.searchPath = true;
    const testutil::RunResult r = testutil::Run(argv, o);
    if (r.code != 0) return;
    Bytes b = testutil::ReadFile(*dir_ / name);
    if (!b.empty()) files_[name] = std::move(b);
  }
  static bool Have(const std::string& name) { return files_.count(name) > 0; }
  // The encoder's JPEG (its full set of tables before the scan), else a built one.
  static const Bytes& Jpeg() {
    static const Bytes built = imagebuild::Jpeg(800, 1);
    return Have("a.jpg") ? files_["a.jpg"] : built;
  }
  // The file, or a skip of the test when its encoder is missing.
  static const Bytes* File(const std::string& name) { return Have(name) ? &files_[name] : nullptr; }

  static std::unique_ptr<testutil::TempDir> dir_;
  static std::map<std::string, Bytes> files_;
};
std::unique_ptr<testutil::TempDir> Encoded::dir_;
std::map<std::string, Bytes> Encoded::files_;

#define NEED(var, name)                                                                      \
  const Bytes* var##_p = File(name);                                                         \
  if (!var##_p) GTEST_SKIP() << name << ": its encoder is not installed (scripts/setup.sh)"; \
  const Bytes& var = *var##_p

// Top-level boxes of an ISO base media file: (offset, size, type).
struct TopBox {
  size_t pos, size;
  std::string type;
};
std::vector<TopBox> TopBoxes(const Bytes& b) {
  std::vector<TopBox> out;
  for (size_t p = 0; p + 8 <= b.size();) {
    size_t s = (size_t(b[p]) << 24) | (size_t(b[p + 1]) << 16) | (size_t(b[p + 2]) << 8) | b[p + 3];
    out.push_back({p, s, std::string(b.begin() + long(p) + 4, b.begin() + long(p) + 8)});
    if (s < 8) break;
    p += s;
  }
  return out;
}

TEST_F(Encoded, IsoBmffEndsEveryEncoderLayoutExactly) {
  const struct {
    const char* file;
    const char* kind;
    const char* ext;
  } cases[] = {
      {"last.mp4", "MP4", "mp4"},                                // mdat, then moov
      {"fast.mp4", "MP4", "mp4"},                                // moov first
      {"frag.mp4", "MP4", "mp4"},                                // moof/mdat pairs and mfra
      {"a.mov", "MOV", "mov"},                                   // wide, mdat, moov
      {"a.3gp", "3GP", "3gp"},      {"a.heic", "HEIC", "heic"},  // meta, mdat
      {"a.avif", "AVIF", "avif"},   {"multi.heic", "HEIC", "heic"},
      {"seq.avif", "AVIF", "avif"},  // ftyp, meta, moov, mdat
  };
  std::string missing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes* b = File(c.file);
    if (!b) {
      missing += std::string(" ") + c.file;
      continue;
    }
    ExpectWhole(f::IsoBmffExtent, *b, c.kind, c.ext);
  }
  if (!missing.empty()) GTEST_SKIP() << "not made, their encoders are not installed (scripts/setup.sh):" << missing;
}

TEST_F(Encoded, IsoBmffReadsLargesizeAndSizeZeroMdat) {
  NEED(mov, "a.mov");
  NEED(fast, "fast.mp4");
  // The 64-bit mdat that a recorder writes over its wide placeholder when mdat outgrows
  // 32 bits: wide + mdat (8 + 8 bytes) become one 16-byte largesize header, samples unmoved.
  Bytes large = mov;
  const auto boxes = TopBoxes(mov);
  ASSERT_GE(boxes.size(), 4u);
  ASSERT_EQ(boxes[1].type, "wide");
  ASSERT_EQ(boxes[2].type, "mdat");
  const size_t w = boxes[1].pos;
  const uint64_t n = 16 + boxes[2].size - 8;
  const Bytes head = {
      0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  std::copy(head.begin(), head.end(), large.begin() + long(w));
  ExpectWhole(f::IsoBmffExtent, large, "MOV", "mov");

  // An mdat of size 0 (a recording that was never closed) after its moov: the end is where
  // the moov's sample tables put the last sample, not the end of the source.
  Bytes open = fast;
  const auto fb = TopBoxes(fast);
  ASSERT_EQ(fb.back().type, "mdat");
  std::fill(open.begin() + long(fb.back().pos), open.begin() + long(fb.back().pos) + 4, 0);
  Source s = Placed(open);
  EXPECT_EQ(f::IsoBmffExtent(s.Reader(), At).End, At + int64_t(open.size()));
  // The same in a fragmented recording: the last fragment's track runs place its end.
  NEED(frag, "frag.mp4");
  Bytes openFrag = frag;
  const auto rb = TopBoxes(frag);
  ASSERT_GE(rb.size(), 4u);
  const auto mdat = std::find_if(rb.rbegin(), rb.rend(), [](const TopBox& t) { return t.type == "mdat"; });
  ASSERT_NE(mdat, rb.rend());
  ASSERT_EQ((mdat + 1)->type, "moof");
  openFrag.resize(mdat->pos + mdat->size);  // mfra, written on closing, never came
  std::fill(openFrag.begin() + long(mdat->pos), openFrag.begin() + long(mdat->pos) + 4, 0);
  Source sf = Placed(openFrag);
  EXPECT_EQ(f::IsoBmffExtent(sf.Reader(), At).End, At + int64_t(openFrag.size()));
  // ... and with no moov before it, the source's end.
  const Bytes bare = Cat({Ftyp("isom", {"isom"}), Box("free", {}), {0, 0, 0, 0, 'm', 'd', 'a', 't'}, Bytes(50, 1)});
  Source b = Placed(bare);
  EXPECT_EQ(f::IsoBmffExtent(b.Reader(), At).End, int64_t(b.bytes.size()));
}

TEST(IsoBmff, SampleTablesOfEveryShape) {
  // A size-0 mdat after a moov whose tables are built here: 32- and 64-bit chunk offsets,
  // chunks out of order (the furthest counts, not the last). Offsets count from the file's
  // start.
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    const Bytes ftyp = Ftyp("isom", {"isom", "mp41"});
    const size_t moovSize = Moov({0, 0, 0}, 2, 6, 10, wide).size();
    const uint64_t data = ftyp.size() + moovSize + 8;
    const Bytes moov = Moov({data + 40, data, data + 20}, 2, 6, 10, wide);
    const Bytes file = Cat({ftyp, moov, {0, 0, 0, 0, 'm', 'd', 'a', 't'}, Bytes(60, 0x55)});
    Source s = Placed(file);
    EXPECT_EQ(f::IsoBmffExtent(s.Reader(), At).End, At + int64_t(data) + 60);
  }
  // Fragments: runs with and without their own data offset and per-sample sizes, a
  // default size from tfhd, and a second traf that follows the first's data.
  {
    auto tfhd = [](uint32_t flags, std::vector<uint32_t> rest) {
      Bytes b;
      Put32(b, false, flags);
      Put32(b, false, 1);
      for (uint32_t v : rest) Put32(b, false, v);
      return Box("tfhd", b);
    };
    auto trun = [](uint32_t flags, std::vector<uint32_t> rest) {
      Bytes b;
      Put32(b, false, flags);
      for (uint32_t v : rest) Put32(b, false, v);
      return Box("trun", b);
    };
    auto moofOf = [&](uint32_t dataOffset) {
      return Box("moof", Cat({Box("mfhd", Full({0, 0, 0, 1})),
                              Box("traf", Cat({tfhd(0x20000, {}),
                                               // sizes 10, 20, 30 with durations before them
                                               trun(0x301, {3, dataOffset, 1, 10, 1, 20, 1, 30}),
                                               trun(0x000, {2})})),                      // 2 samples of no size
                              Box("traf", Cat({tfhd(0x10, {7}), trun(0x000, {4})}))}));  // 4 x 7 after
    };
    const uint32_t moofSize = uint32_t(moofOf(0).size());
    const Bytes ftyp = Ftyp("iso5", {"iso5"});
    const Bytes moov = Box("moov", Box("mvhd", Full(Bytes(96, 0))));
    const Bytes file = Cat({ftyp, moov, moofOf(moofSize + 8), {0, 0, 0, 0, 'm', 'd', 'a', 't'}, Bytes(60 + 28, 9)});
    Source s = Placed(file);
    EXPECT_EQ(f::IsoBmffExtent(s.Reader(), At).End, At + int64_t(file.size()));
  }
  // Tables that claim more than they hold or point past the source end there, and cost
  // reads in proportion to the boxes, not to the counts they claim.
  {
    Bytes moov = Moov({1u << 31}, 0xFFFFFFFFu, 3, 0xFFFFFFFFu);
    const Bytes file = Cat({Ftyp("isom", {}), moov, {0, 0, 0, 0, 'm', 'd', 'a', 't'}});
    Source s = Placed(file);
    EXPECT_EQ(f::IsoBmffExtent(s.Reader(), At).End, int64_t(s.bytes.size()));
  }
  {
    // stsz and stco claim 2^32 - 1 entries in a few bytes.
    Bytes stbl = Cat({Box("stsz", Full({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1})),
                      Box("stsc", Full({0, 0, 0, 1, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1})),
                      Box("stco", Full({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}))});
    const Bytes moov = Box("moov", Box("trak", Box("mdia", Box("minf", Box("stbl", stbl)))));
    const Bytes file = Cat({Ftyp("isom", {}), moov, {0, 0, 0, 0, 'm', 'd', 'a', 't'}, Bytes(100, 0)});
    Source s = Placed(file);
    const ByteExtent e = f::IsoBmffExtent(s.Reader(), At);
    EXPECT_GE(e.End, At + int64_t(file.size()) - 100);
    EXPECT_LE(e.End, int64_t(s.bytes.size()));
    EXPECT_LT(s.calls, 200);
  }
}

TEST(IsoBmff, KindFromBrands) {
  const struct {
    const char* major;
    std::vector<std::string_view> compat;
    const char* ext;
  } cases[] = {
      {"heic", {"mif1", "heic"}, "heic"},
      {"heix", {}, "heic"},
      {"mif1", {"mif1", "heic"}, "heic"},
      {"mif1", {"mif1"}, "heic"},
      {"avif", {"mif1"}, "avif"},
      {"mif1", {"mif1", "avif"}, "avif"},
      {"avis", {}, "avif"},
      {"crx ", {"crx ", "isom"}, "cr3"},
      {"qt  ", {"qt  "}, "mov"},
      {"3gp5", {"3gp5", "isom"}, "3gp"},
      {"3g2a", {}, "3gp"},
      {"isom", {"isom", "avc1"}, "mp4"},
      {"M4V ", {"M4V ", "mp42"}, "mp4"},
      {"isom", {"isom", "3gp4"}, "mp4"},
      {"mp42", {"qt  "}, "mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.major));
    const Bytes file = Cat({Ftyp(c.major, c.compat), Box("meta", Bytes(5, 0))});
    Source s = Placed(file);
    const ByteExtent e = f::IsoBmffExtent(s.Reader(), At);
    EXPECT_EQ(e.End, At + int64_t(file.size()));
    EXPECT_EQ(e.Ext, c.ext);
  }
}

TEST(IsoBmff, Cr3LikeBoxesAndWhereTheWalkStops) {
  // The layout a CR3 has: ftyp crx, a moov holding uuid boxes, a uuid of previews, mdat.
  const Bytes cr3 = Cat({Ftyp("crx ", {"crx ", "isom"}), Box("moov", Box("uuid", Bytes(40, 3))),
                         Box("uuid", Bytes(300, 4)), LargeBox("mdat", Bytes(500, 5))});
  ExpectWhole(f::IsoBmffExtent, cr3, "CR3", "cr3");

  const Bytes ftyp = Ftyp("isom", {"isom"});
  const Bytes body = Box("moov", Bytes(20, 1));
  const struct {
    const char* what;
    Bytes file;
    int64_t end;  // past At; -1 for none
  } cases[] = {
      {"a box type that stands at no file's top ends the file before it", Cat({ftyp, body, Box("trak", Bytes(9, 0))}),
       int64_t(ftyp.size() + body.size())},
      {"a second ftyp is the next file", Cat({ftyp, body, ftyp, body}), int64_t(ftyp.size() + body.size())},
      {"a size below the header's is no box", Cat({ftyp, body, {0, 0, 0, 5, 'f', 'r', 'e', 'e'}}),
       int64_t(ftyp.size() + body.size())},
      {"an ftyp with nothing after it is no file", ftyp, -1},
      {"an ftyp size that is no ftyp", Cat({{0, 0, 0, 9, 'f', 't', 'y', 'p'}, Bytes(8, 'a'), body}), -1},
      {"an unprintable major brand", Cat({Ftyp(std::string_view("\x01\x02\x03\x04", 4), {}), body}), -1},
      {"an ftyp larger than any", Cat({{0, 0, 0x40, 0, 'f', 't', 'y', 'p'}, Bytes(0x4000, 'a'), body}), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Source s = Placed(c.file, Bytes(100, 0xEE));
    const ByteExtent e = f::IsoBmffExtent(s.Reader(), At);
    EXPECT_EQ(e.End, c.end < 0 ? -1 : At + c.end);
  }
}

TEST_F(Encoded, PngAndApngEndAfterIendCrc) {
  NEED(png, "a.png");
  NEED(apng, "a.apng");
  ExpectWhole(f::PngExtent, png, "PNG", "png");
  ExpectWhole(f::PngExtent, apng, "APNG", "png");
}

TEST(Png, BrokenStructure) {
  const Bytes good = Png(Filler(300, 3));
  ExpectWhole(f::PngExtent, good, "PNG", "png");
  // IEND's CRC is part of the file, and an IDAT holding the bytes of an IEND is stepped over.
  const Bytes tricky = Png(Cat({Chunk("IEND", {}), Filler(20, 4)}));
  ExpectWhole(f::PngExtent, tricky, "PNG", "png");

  Bytes badCrc = good;
  badCrc[29] ^= 1;
  Source s1 = Placed(badCrc);
  EXPECT_FALSE(f::PngExtent(s1.Reader(), At).Found()) << "an IHDR whose CRC fails proves no start";
  // A chunk overwritten by bytes that are no chunk: the file ends after its last whole chunk.
  const Bytes head = Cat({PngHead(), Chunk("IDAT", Filler(100, 5))});
  Source s2 = Placed(Cat({head, {0, 0, 0, 4, 0x01, 0x02, 0x03, 0x04}, Filler(50, 6)}));
  EXPECT_EQ(f::PngExtent(s2.Reader(), At).End, At + int64_t(head.size()));
  Source s3 = Placed(Cat({head, {0x80, 0, 0, 0, 'I', 'D', 'A', 'T'}}));
  EXPECT_EQ(f::PngExtent(s3.Reader(), At).End, At + int64_t(head.size()));
}

TEST(Png, IncompleteWhereItsChunksStopBeingWhole) {
  const Bytes good = Png(Filler(300, 3));
  Source whole = Placed(good);
  EXPECT_FALSE(f::PngExtent(whole.Reader(), At).Incomplete);
  // Data that fails its CRC while the chain goes on to IEND: kept whole, damaged in itself.
  Bytes damaged = good;
  damaged[PngHead().size() + 8 + 100] ^= 0x10;
  Source d = Placed(damaged);
  ByteExtent e = f::PngExtent(d.Reader(), At);
  EXPECT_EQ(e.End, At + int64_t(damaged.size()));
  EXPECT_FALSE(e.Incomplete);
  EXPECT_EQ(e.DamagedAt, At + int64_t(PngHead().size()));  // its IDAT
  // Cut by the end of the source, or by bytes that are no chunk: short.
  Source cut = Placed(Bytes(good.begin(), good.end() - 40), {});
  e = f::PngExtent(cut.Reader(), At);
  EXPECT_EQ(e.End, int64_t(cut.bytes.size()));
  EXPECT_TRUE(e.Incomplete);
  Source broken = Placed(Cat({PngHead(), Chunk("IDAT", Filler(100, 5)), {0, 0, 0, 4, 1, 2, 3, 4}}));
  EXPECT_TRUE(f::PngExtent(broken.Reader(), At).Incomplete);
  // Chunks after the IHDR that all fail their CRCs are no PNG's.
  Bytes forged = Cat({PngHead(), {0, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0}, {0, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0}});
  Source fs = Placed(forged);
  EXPECT_FALSE(f::PngExtent(fs.Reader(), At).Found());
  // The probe of a start inside another file's claim reads the head alone.
  Source probe = Placed(forged);
  EXPECT_TRUE(f::PngProbe(probe.Reader(), At).Found());
  EXPECT_LE(probe.copied, 33);
}

TEST_F(Encoded, GifFromTheEncoder) {
  NEED(gif, "a.gif");
  ExpectWhole(f::GifExtent, gif, "GIF", "gif");
}

TEST(Gif, BlockWalk) {
  // Image data whose bytes hold 00 3B many times: only the block walk finds the trailer.
  Bytes lzw = Filler(700, 9);
  for (size_t i = 0; i + 1 < lzw.size(); i += 37) lzw[i] = 0x00, lzw[i + 1] = 0x3B;
  const Bytes gif87 = Gif(lzw, false, 7);
  ExpectWhole(f::GifExtent, gif87, "GIF", "gif");
  ExpectWhole(f::GifExtent, Gif(lzw, true, 0), "GIF", "gif");

  // A local colour table and a comment and application extension before the image.
  Bytes withExt = Text("GIF89a");
  Append(withExt, {4, 0, 4, 0, 0x00, 0, 0});
  Append(withExt, {0x21, 0xFE}), Append(withExt, SubBlocks(Text("made here")));
  Append(withExt, {0x21, 0xFF}), Append(withExt, SubBlocks(Text("NETSCAPE2.0\x03\x01\x00\x00")));
  Append(withExt, {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0x81}), Append(withExt, Bytes(12, 0x20));
  withExt.push_back(2), Append(withExt, SubBlocks(lzw)), withExt.push_back(0x3B);
  ExpectWhole(f::GifExtent, withExt, "GIF", "gif");

  // Overwritten after the image: the file ends after its last whole block.
  Bytes cut(gif87.begin(), gif87.end() - 1);
  Source s = Placed(Cat({cut, {0x99}, Filler(40, 2)}));
  EXPECT_EQ(f::GifExtent(s.Reader(), At).End, At + int64_t(cut.size()));
  // No block at all after the header, or a code size no GIF has: nothing.
  Bytes none = Text("GIF89a");
  Append(none, {8, 0, 8, 0, 0, 0, 0, 0x99});
  Source s2 = Placed(none);
  EXPECT_FALSE(f::GifExtent(s2.Reader(), At).Found());
  Bytes code = Text("GIF89a");
  Append(code, {8, 0, 8, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 8, 0, 8, 0, 0, 14, 1, 0, 0, 0x3B});
  Source s3 = Placed(code);
  EXPECT_FALSE(f::GifExtent(s3.Reader(), At).Found());
}

TEST(Gif, IncompleteWithoutItsTrailer) {
  const Bytes gif = Gif(Filler(700, 9));
  Source whole = Placed(gif);
  EXPECT_FALSE(f::GifExtent(whole.Reader(), At).Incomplete);
  for (size_t keep : {gif.size() - 1, gif.size() - 300}) {
    SCOPED_TRACE(keep);
    Source cut = Placed(Bytes(gif.begin(), gif.begin() + long(keep)), {});
    const ByteExtent e = f::GifExtent(cut.Reader(), At);
    EXPECT_EQ(e.End, int64_t(cut.bytes.size()));
    EXPECT_TRUE(e.Incomplete);
  }
  Source overwritten = Placed(Cat({Bytes(gif.begin(), gif.end() - 1), {0x99}}));
  EXPECT_TRUE(f::GifExtent(overwritten.Reader(), At).Incomplete);
  // Cut inside its first block before any image: nothing of a picture, no file.
  Bytes ext = Text("GIF89a");
  Append(ext, {1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 200});
  Append(ext, Filler(100, 4));
  Source s = Placed(ext, {});
  EXPECT_FALSE(f::GifExtent(s.Reader(), At).Found());
  EXPECT_TRUE(f::GifProbe(s.Reader(), At).Found());
}

TEST(IsoBmff, IncompleteAndWhatIsNoFile) {
  const Bytes ftyp = Ftyp("isom", {"isom"});
  const Bytes file = Cat({ftyp, Box("moov", Bytes(20, 1)), Box("mdat", Filler(5000, 2))});
  Source whole = Placed(file);
  EXPECT_FALSE(f::IsoBmffExtent(whole.Reader(), At).Incomplete);
  Source cut = Placed(Bytes(file.begin(), file.end() - 100), {});
  ByteExtent e = f::IsoBmffExtent(cut.Reader(), At);
  EXPECT_EQ(e.End, int64_t(cut.bytes.size()));
  EXPECT_TRUE(e.Incomplete);
  // Nothing but padding after the ftyp: no file.
  Source pad = Placed(Cat({ftyp, Box("free", Bytes(100, 0)), Box("skip", Bytes(9, 0))}));
  EXPECT_FALSE(f::IsoBmffExtent(pad.Reader(), At).Found());
  // A size-0 mdat that no table places ends where a long run of zeros begins: what a
  // recorder that stopped leaves before the card's empty sectors.
  const Bytes open = Cat({ftyp, {0, 0, 0, 0, 'm', 'd', 'a', 't'}, Filler(3000, 5)});
  Source zeros = Placed(open, Cat({Bytes(size_t(1) << 21, 0), Filler(100, 6)}));
  e = f::IsoBmffExtent(zeros.Reader(), At);
  EXPECT_EQ(e.End, At + int64_t(open.size()));
  EXPECT_TRUE(e.Incomplete);
  // Zeros at once: an empty mdat is no file; a short run of zeros is part of the data.
  Source empty = Placed(Cat({ftyp, {0, 0, 0, 0, 'm', 'd', 'a', 't'}}), Bytes(size_t(1) << 21, 0));
  EXPECT_FALSE(f::IsoBmffExtent(empty.Reader(), At).Found());
  Source shortRun = Placed(open, Cat({Bytes(4096, 0), Filler(100, 6)}));
  EXPECT_EQ(f::IsoBmffExtent(shortRun.Reader(), At).End, int64_t(shortRun.bytes.size()));
}

TEST(IsoBmff, HoursOfFragmentsAndTheWalksBound) {
  // A fragmented recording of 72,003 top-level boxes ends after its last; one of more
  // boxes than the walk reads ends at its bound and says it is short.
  const Bytes ftyp = Ftyp("isom", {"isom", "iso5"});
  const Bytes frag = Cat({Box("moof", Bytes(8, 1)), Box("mdat", Bytes(16, 2))});
  for (const int boxes : {72'002, f::IsoMaxTopBoxes + 2}) {
    SCOPED_TRACE(boxes);
    Bytes file = Cat({ftyp, Box("moov", Bytes(20, 1))});
    file.reserve(file.size() + size_t(boxes / 2) * frag.size());
    for (int i = 0; i < boxes / 2; ++i) Append(file, frag);
    Source s = Placed(file);
    const ByteExtent e = f::IsoBmffExtent(s.Reader(), At);
    const bool over = boxes + 1 > f::IsoMaxTopBoxes;
    EXPECT_EQ(e.Incomplete, over);
    if (!over) EXPECT_EQ(e.End, At + int64_t(file.size()));
    else EXPECT_LT(e.End, At + int64_t(file.size()));
  }
}

TEST_F(Encoded, WebPFromTheEncoder) {
  NEED(lossy, "lossy.webp");
  NEED(lossless, "lossless.webp");
  ExpectWhole(f::RiffExtent, lossy, "WEBP", "webp");
  ExpectWhole(f::RiffExtent, lossless, "WEBP", "webp");
}

TEST(Riff, OnlyWebPForms) {
  ExpectWhole(f::RiffExtent, WebP("VP8X", Bytes(10, 0)), "WEBP", "webp");
  ExpectWhole(f::RiffExtent, WebP("VP8L", Filler(301, 1)), "WEBP", "webp");  // odd: padded
  Bytes wave = WebP("VP8 ", Bytes(40, 0));
  std::memcpy(wave.data() + 8, "WAVE", 4);
  Bytes chunk = WebP("ALPH", Bytes(40, 0));
  Bytes over = WebP("VP8 ", Bytes(40, 0));
  over[16] = 200;  // the first chunk does not fit in the form
  for (const Bytes* b : {&wave, &chunk, &over}) {
    Source s = Placed(*b);
    EXPECT_FALSE(f::RiffExtent(s.Reader(), At).Found());
  }
}

TEST(Riff, IncompleteWhereItsChunksStop) {
  // VP8X, then a VP8L chunk: the form is whole when its chunks walk to its end.
  Bytes webp = WebP("VP8X", Bytes(10, 0));
  const size_t second = webp.size();
  Append(webp, Text("VP8L")), Put32(webp, true, 301), Append(webp, Filler(301, 2)), webp.push_back(0);
  for (int i = 0; i < 4; ++i) webp[4 + size_t(i)] = uint8_t((webp.size() - 8) >> (8 * i));
  Source whole = Placed(webp);
  ByteExtent e = f::RiffExtent(whole.Reader(), At);
  EXPECT_EQ(e.End, At + int64_t(webp.size()));
  EXPECT_FALSE(e.Incomplete);
  Source cut = Placed(Bytes(webp.begin(), webp.end() - 50), {});
  e = f::RiffExtent(cut.Reader(), At);
  EXPECT_EQ(e.End, int64_t(cut.bytes.size()));
  EXPECT_TRUE(e.Incomplete);
  // The second chunk overwritten by bytes that are no chunk: the file ends before them.
  Bytes broken = webp;
  broken[second] = 0x01;
  Source b = Placed(broken);
  e = f::RiffExtent(b.Reader(), At);
  EXPECT_EQ(e.End, At + int64_t(second));
  EXPECT_TRUE(e.Incomplete);
}

TEST_F(Encoded, RafEndsAtItsFurthestPart) {
  const Bytes& jpg = Jpeg();
  ExpectWhole(f::RafExtent, Raf(jpg, Filler(200, 1), Filler(5000, 2)), "RAF", "raf");
  // The parts in another order: the raw data before the preview.
  Bytes r = Raf(jpg, Filler(64, 3), Filler(900, 4));
  const uint32_t dataOff = 0x94, jpegOff = 0x94 + 900 + 64;
  Bytes moved(r.begin(), r.begin() + 0x94);
  Append(moved, Filler(900, 4)), Append(moved, Filler(64, 3)), Append(moved, jpg);
  auto put = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  };
  put(moved, 0x54, jpegOff), put(moved, 0x5C, dataOff + 900), put(moved, 0x64, dataOff);
  ExpectWhole(f::RafExtent, moved, "RAF", "raf");

  Bytes version = Raf(jpg, Filler(64, 3), Filler(90, 4));
  version[0x12] = 'x';
  Bytes preview = Raf(Filler(200, 5), Filler(64, 3), Filler(90, 4));
  Bytes inside = Raf(jpg, Filler(64, 3), Filler(90, 4));
  put(inside, 0x5C, 0x10);  // a part inside the header
  for (const Bytes* b : {&version, &preview, &inside}) {
    Source s = Placed(*b);
    EXPECT_FALSE(f::RafExtent(s.Reader(), At).Found());
  }
}

// A motion photo or MPF file: the JPEG from the encoder with a segment after its SOI, then
// what its metadata says follows.
class JpegTail : public Encoded {
 protected:
  static int64_t TrueEnd(const Bytes& file, int64_t eoi, const Bytes& after = Filler(2000, 13)) {
    Source s = Placed(file, after);
    return f::JpegTrueEnd(s.Reader(), At, At + eoi) - At;
  }
};

TEST_F(JpegTail, PlainJpegEndsAtItsEoi) {
  const Bytes& jpg = Jpeg();
  EXPECT_EQ(TrueEnd(jpg, int64_t(jpg.size())), int64_t(jpg.size()));
  // Another JPEG right after is not part of it.
  EXPECT_EQ(TrueEnd(jpg, int64_t(jpg.size()), jpg), int64_t(jpg.size()));
}

TEST_F(JpegTail, MpfImagesAfterTheEoi) {
  const Bytes& jpg = Jpeg();
  const Bytes second = imagebuild::Jpeg(700, 3);
  for (bool le : {false, true}) {
    SCOPED_TRACE(le);
    const size_t segment = 4 + MpfPayload(0, {{0, 0}}, le).size();
    const uint32_t primary = uint32_t(jpg.size() + segment);
    const Bytes file =
        Cat({WithSegment(jpg, 0xE2, MpfPayload(primary, {{primary, uint32_t(second.size())}}, le)), second});
    EXPECT_EQ(TrueEnd(file, primary), int64_t(file.size()));
    // Cut by the end of the source: it ends there.
    Bytes cut(file.begin(), file.end() - 100);
    EXPECT_EQ(TrueEnd(cut, primary, {}), int64_t(cut.size()));
  }
  // An entry that points at no JPEG, or before the EOI (an image inside the first), moves
  // nothing.
  const size_t segment = 4 + MpfPayload(0, {{0, 0}, {0, 0}}).size();
  const uint32_t primary = uint32_t(jpg.size() + segment);
  const Bytes file = WithSegment(jpg, 0xE2, MpfPayload(primary, {{primary, 500}, {100, 900}}));
  EXPECT_EQ(TrueEnd(Cat({file, Filler(600, 1)}), primary), primary);
}

TEST_F(JpegTail, MotionPhotoVideoAfterTheImage) {
  const Bytes& jpg = Jpeg();
  NEED(video, "fast.mp4");
  for (uint64_t pad : {0, 8}) {
    SCOPED_TRACE(pad);
    const Bytes file0 = WithSegment(jpg, 0xE1, XmpPayload(MotionXmp(video.size(), pad)));
    const int64_t eoi = int64_t(file0.size());
    const Bytes file = Cat({file0, Bytes(pad, 0), video});
    EXPECT_EQ(TrueEnd(file, eoi), int64_t(file.size()));
    // The video is not where the directory says: nothing moves.
    const Bytes wrong = Cat({file0, Bytes(pad + 4, 0), video});
    EXPECT_EQ(TrueEnd(wrong, eoi), eoi);
  }
  // A gain map image between the primary and the video, listed in the directory and in
  // an MPF index both.
  {
    const Bytes gain = imagebuild::Jpeg(300, 5);
    const std::string xmp =
        "<x:xmpmeta><rdf:RDF><rdf:Description><Container:Directory><rdf:Seq>"
        "<rdf:li><Container:Item Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\"/></rdf:li>"
        "<rdf:li><Container:Item Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" Item:Length=\"" +
        std::to_string(gain.size()) +
        "\"/></rdf:li><rdf:li><Container:Item Item:Semantic=\"MotionPhoto\" Item:Mime=\"video/mp4\" "
        "Item:Length=\"" +
        std::to_string(video.size()) +
        "\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";
    const Bytes withXmp = WithSegment(jpg, 0xE1, XmpPayload(xmp));
    const size_t segment = 4 + MpfPayload(0, {{0, 0}}).size();
    const uint32_t primary = uint32_t(withXmp.size() + segment);
    const Bytes file0 = WithSegment(withXmp, 0xE2, MpfPayload(primary, {{primary, uint32_t(gain.size())}}));
    const Bytes file = Cat({file0, gain, video});
    EXPECT_EQ(TrueEnd(file, primary), int64_t(file.size()));
  }
  // The directory's items written as elements rather than attributes.
  {
    const std::string xmp =
        "<x:xmpmeta><rdf:RDF><rdf:Description><Container:Directory><rdf:Seq><rdf:li>"
        "<Container:Item><Item:Mime>image/jpeg</Item:Mime><Item:Semantic>Primary</Item:Semantic></Container:Item>"
        "</rdf:li><rdf:li><Container:Item>\n <Item:Mime>video/mp4</Item:Mime><Item:Length>" +
        std::to_string(video.size()) +
        "</Item:Length></Container:Item></rdf:li></rdf:Seq></Container:Directory></rdf:Description></rdf:RDF>"
        "</x:xmpmeta>";
    const Bytes file0 = WithSegment(jpg, 0xE1, XmpPayload(xmp));
    const Bytes file = Cat({file0, video});
    EXPECT_EQ(TrueEnd(file, int64_t(file0.size())), int64_t(file.size()));
  }
  // The older layout: the video's length from the end of the file, right after the image.
  const std::string micro =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description GCamera:MicroVideo=\"1\" "
      "GCamera:MicroVideoVersion=\"1\" GCamera:MicroVideoOffset=\"" +
      std::to_string(video.size()) + "\"/></rdf:RDF></x:xmpmeta>";
  const Bytes file0 = WithSegment(jpg, 0xE1, XmpPayload(micro));
  const Bytes file = Cat({file0, video});
  EXPECT_EQ(TrueEnd(file, int64_t(file0.size())), int64_t(file.size()));
  // A marker between the image and the video, which the offset does not count.
  const Bytes marked = Cat({file0, Text("MotionPhoto_Data"), video});
  EXPECT_EQ(TrueEnd(marked, int64_t(file0.size())), int64_t(marked.size()));
  // No video near the image: nothing moves.
  EXPECT_EQ(TrueEnd(Cat({file0, Filler(100, 3), video}), int64_t(file0.size())), int64_t(file0.size()));
  // Element form of the same property, with the video cut by the end of the source.
  const std::string element = "<x:xmpmeta><rdf:RDF><rdf:Description><GCamera:MicroVideoOffset>" +
                              std::to_string(video.size()) +
                              "</GCamera:MicroVideoOffset></rdf:Description></rdf:RDF></x:xmpmeta>";
  const Bytes file1 = WithSegment(jpg, 0xE1, XmpPayload(element));
  const Bytes cut = Cat({file1, Bytes(video.begin(), video.begin() + 900)});
  EXPECT_EQ(TrueEnd(cut, int64_t(file1.size()), {}), int64_t(cut.size()));
}

}  // namespace
