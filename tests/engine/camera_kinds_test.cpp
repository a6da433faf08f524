// The further kinds that cameras write (AVI, MPEG program streams, 192-byte transport
// streams, CRW, MRW), over files made by ffmpeg and over structure-level builds of what it
// does not write (OpenDML forms, broken chunks, end codes, CIFF heaps, MRW blocks): each rule
// ends its file exactly between filler, at the end of a source that cuts it (as short), and
// a run over a card gives the file whole and none of the frames inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "common/ciff_builders.h"
#include "common/media_builders.h"
#include "common/mrw_builders.h"
#include "common/process_util.h"
#include "common/test_util.h"
#include "engine/formats/CameraRules.h"
#include "engine/formats/Registry.h"
#include "engine/run_util.h"

namespace {

using namespace mediabuild;
using engine::formats::ByteExtent;
using engine::formats::ReadAtFn;
namespace f = engine::formats;

ReadAtFn Reader(const Bytes& b) {
  return [&b](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
    const int64_t size = int64_t(b.size());
    if (pos < 0 || pos >= size || n <= 0) return 0;
    const int64_t k = std::min(n, size - pos);
    std::memcpy(out, b.data() + pos, size_t(k));
    return k;
  };
}

constexpr int64_t At = 1000;  // where the file under test starts in its source

Bytes Placed(const Bytes& file, const Bytes& after) { return Cat({Filler(size_t(At), 5), file, after}); }

using Rule = ByteExtent (*)(const ReadAtFn&, int64_t);

// The file whole between filler and back to back with itself; cut by the end of the source,
// kept to it and told as short.
void ExpectWhole(Rule rule, const Bytes& file, const std::string& kind, const std::string& ext) {
  const Bytes whole = Placed(file, Filler(3000, 9));
  ByteExtent e = rule(Reader(whole), At);
  EXPECT_EQ(e.End, At + int64_t(file.size()));
  EXPECT_EQ(e.Kind, kind);
  EXPECT_EQ(e.Ext, ext);
  EXPECT_FALSE(e.Incomplete);
  const Bytes twice = Placed(file, file);
  EXPECT_EQ(rule(Reader(twice), At).End, At + int64_t(file.size()));
  const Bytes cut = Placed(Bytes(file.begin(), file.begin() + long(file.size() * 2 / 3)), {});
  e = rule(Reader(cut), At);
  EXPECT_EQ(e.End, int64_t(cut.size()));
  EXPECT_TRUE(e.Incomplete);
}

// Files made once by ffmpeg for the whole suite; without it their tests are skipped.
class Made : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testutil::TempDir>();
    auto ffmpeg = [&](const std::string& name, std::vector<std::string> args) {
      std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=160x120:rate=10"};
      argv.insert(argv.end(), args.begin(), args.end());
      argv.push_back(*dir_ / name);
      testutil::SpawnOptions o;
      o.searchPath = true;
      if (testutil::Run(argv, o).code != 0) return;
      Bytes b = testutil::ReadFile(*dir_ / name);
      if (!b.empty()) files_[name] = std::move(b);
    };
    ffmpeg("mjpeg.avi", {"-t", "3", "-c:v", "mjpeg", "-q:v", "3"});
    ffmpeg("h264.avi", {"-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ffmpeg("sound.avi", {"-f", "lavfi", "-i", "sine=r=8000", "-t", "2", "-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    ffmpeg("mpeg1.mpg", {"-t", "2", "-r", "25", "-c:v", "mpeg1video", "-f", "mpeg"});
    ffmpeg("sound.mpg", {"-f", "lavfi", "-i", "sine", "-t", "2", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpeg"});
    ffmpeg("dvd.mpg", {"-f", "lavfi", "-i", "sine", "-t", "2", "-s", "352x288", "-target", "pal-dvd"});
    ffmpeg("h264.mts", {"-f", "lavfi", "-i", "sine", "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "ac3",
                        "-f", "mpegts", "-mpegts_m2ts_mode", "1"});
    ffmpeg("mpeg2.mts", {"-t", "1", "-c:v", "mpeg2video", "-f", "mpegts", "-mpegts_m2ts_mode", "1"});
  }
  static void TearDownTestSuite() {
    files_.clear();
    dir_.reset();
  }
  static const Bytes* File(const std::string& name) { return files_.count(name) ? &files_[name] : nullptr; }

  static std::unique_ptr<testutil::TempDir> dir_;
  static std::map<std::string, Bytes> files_;
};
std::unique_ptr<testutil::TempDir> Made::dir_;
std::map<std::string, Bytes> Made::files_;

#define NEED(var, name)                                                                \
  const Bytes* var##_p = File(name);                                                   \
  if (!var##_p) GTEST_SKIP() << name << ": ffmpeg is not installed (scripts/setup.sh)"; \
  const Bytes& var = *var##_p

uint32_t Le32At(const Bytes& b, size_t at) {
  return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void SetLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Where each Motion-JPEG frame's bytes begin in an AVI (the payloads of its 00dc chunks).
std::vector<size_t> FrameStarts(const Bytes& avi) {
  std::vector<size_t> out;
  for (size_t p = 0; p + 12 <= avi.size(); ++p)
    if (std::memcmp(avi.data() + p, "00dc", 4) == 0 && avi[p + 8] == 0xFF && avi[p + 9] == 0xD8) out.push_back(p + 8);
  return out;
}

// A RIFF chunk.
Bytes RiffChunk(std::string_view type, const Bytes& data) {
  Bytes b = Text(type);
  Put32(b, true, uint32_t(data.size()));
  Append(b, data);
  if (data.size() % 2) b.push_back(0);
  return b;
}
// An OpenDML extension form holding a movi list of the chunks.
Bytes Avix(const Bytes& chunks) {
  Bytes movi = Text("LIST");
  Put32(movi, true, uint32_t(4 + chunks.size()));
  Append(movi, Text("movi"));
  Append(movi, chunks);
  Bytes form = Text("RIFF");
  Put32(form, true, uint32_t(4 + movi.size()));
  Append(form, Text("AVIX"));
  Append(form, movi);
  return form;
}

TEST_F(Made, AviEndsWhereItsFormsEnd) {
  NEED(mjpeg, "mjpeg.avi");
  NEED(h264, "h264.avi");
  NEED(sound, "sound.avi");
  for (const Bytes* avi : {&mjpeg, &h264, &sound}) ExpectWhole(f::AviExtent, *avi, "AVI", "avi");
  // OpenDML: two extension forms after the first are the file's; one cut by the source
  // leaves it short.
  const Bytes odml = Cat({mjpeg, Avix(RiffChunk("00dc", Filler(3001, 2))), Avix(RiffChunk("01wb", Filler(64, 3)))});
  ExpectWhole(f::AviExtent, odml, "AVI", "avi");
  // Through the RIFF forms' dispatch: the AVI, and a WebP as before.
  const Bytes placed = Placed(mjpeg, Filler(100, 1));
  EXPECT_EQ(f::RiffFormExtent(Reader(placed), At).End, At + int64_t(mjpeg.size()));
  const Bytes webp = Placed(WebP("VP8L", Filler(51, 7)), Filler(100, 1));
  EXPECT_EQ(f::RiffFormExtent(Reader(webp), At).Ext, "webp");
}

TEST_F(Made, AviBrokenOrNoAvi) {
  NEED(mjpeg, "mjpeg.avi");
  const std::vector<size_t> frames = FrameStarts(mjpeg);
  ASSERT_GT(frames.size(), 10u);
  // A frame chunk's header overwritten: the file ends before it, as short.
  Bytes broken = mjpeg;
  const size_t chunk = frames[10] - 8;
  broken[chunk] = 0x01;
  ByteExtent e = f::AviExtent(Reader(Placed(broken, Filler(100, 1))), At);
  EXPECT_EQ(e.End, At + int64_t(chunk));
  EXPECT_TRUE(e.Incomplete);
  // A frame whose size runs past its movi list.
  Bytes over = mjpeg;
  SetLe32(over, chunk + 4, 0x7FFFFFF0);
  e = f::AviExtent(Reader(Placed(over, Filler(100, 1))), At);
  EXPECT_EQ(e.End, At + int64_t(chunk));
  EXPECT_TRUE(e.Incomplete);
  // No AVI: another form type, no avih, a header list larger than the form; an AVIX form
  // alone is no file's start.
  Bytes wave = mjpeg, noAvih = mjpeg, big = mjpeg;
  std::memcpy(wave.data() + 8, "WAVE", 4);
  std::memcpy(noAvih.data() + 24, "strl", 4);
  SetLe32(big, 16, Le32At(big, 4));
  const Bytes avix = Avix(RiffChunk("00dc", Filler(300, 2)));
  for (const Bytes* b : std::initializer_list<const Bytes*>{&wave, &noAvih, &big, &avix}) {
    EXPECT_FALSE(f::AviExtent(Reader(Placed(*b, {})), At).Found());
    EXPECT_FALSE(f::RiffFormProbe(Reader(Placed(*b, {})), At).Found());
  }
}

TEST_F(Made, AviOnACardComesBackWholeWithoutItsFrames) {
  NEED(mjpeg, "mjpeg.avi");
  NEED(h264, "h264.avi");
  const std::vector<size_t> frames = FrameStarts(mjpeg);
  ASSERT_GT(frames.size(), 20u);
  // The AVI placed so that one of its frames begins at a sector start, with a JPEG after it.
  const size_t lead = 4096 - frames[20] % 512;
  const Bytes jpeg = imagebuild::Jpeg(3000, 4);
  Bytes card = Filler(lead, 3);
  Append(card, mjpeg);
  Append(card, Filler(1777, 4));
  Append(card, h264);
  Append(card, Filler(900, 5));
  Append(card, jpeg);
  Append(card, Filler(5000, 6));
  const runutil::Outcome all = runutil::RunCard(card);
  ASSERT_EQ(all.files.size(), 3u);
  EXPECT_EQ(std::count(all.files.begin(), all.files.end(), mjpeg), 1);
  EXPECT_EQ(std::count(all.files.begin(), all.files.end(), h264), 1);
  EXPECT_EQ(std::count(all.files.begin(), all.files.end(), jpeg), 1);
  // Videos left out: the AVIs are passed over whole, their frames with them.
  const runutil::Outcome photos = runutil::RunCard(card, f::JpegMaxSize, f::TiffMaxSize, f::AllKinds & ~f::kgVideo);
  ASSERT_EQ(photos.files.size(), 1u);
  EXPECT_EQ(photos.files[0], jpeg);
}

TEST_F(Made, MpegPsEndsWhereItsPacksEnd) {
  NEED(mpeg1, "mpeg1.mpg");
  NEED(sound, "sound.mpg");
  NEED(dvd, "dvd.mpg");
  // Back to back with itself: the second recording's clock starts again, and ends the first.
  for (const Bytes* mpg : {&mpeg1, &sound, &dvd}) ExpectWhole(f::MpegPsExtent, *mpg, "MPG", "mpg");
  // With the end code: the file ends after it, whatever follows.
  const Bytes ended = Cat({sound, {0, 0, 1, 0xB9}});
  EXPECT_EQ(f::MpegPsExtent(Reader(Placed(ended, Cat({{0, 0, 1, 0xE0, 0, 4}, Filler(900, 2)}))), At).End,
            At + int64_t(ended.size()));
  // No stream: a pack without its system header, a pack whose fixed bits are wrong.
  Bytes noSystem = sound, badPack = sound;
  noSystem[15] = 0xBC;
  badPack[4] ^= 0x01;
  for (const Bytes* b : std::initializer_list<const Bytes*>{&noSystem, &badPack}) {
    EXPECT_FALSE(f::MpegPsExtent(Reader(Placed(*b, {})), At).Found());
    EXPECT_FALSE(f::MpegPsProbe(Reader(Placed(*b, {})), At).Found());
  }
}

TEST_F(Made, M2tsEndsWhereItsPacketsStop) {
  NEED(h264, "h264.mts");
  NEED(mpeg2, "mpeg2.mts");
  // Back to back with itself: the second recording's first tables break the counts.
  for (const Bytes* mts : {&h264, &mpeg2}) ExpectWhole(f::M2tsExtent, *mts, "MTS", "mts");
  // Overwritten from a packet on, by zeros or by a packet of a PID no table announces: the
  // stream ends before it.
  const size_t at = 40 * 192;
  Bytes zeros = h264, stranger = h264;
  std::fill(zeros.begin() + long(at), zeros.end(), 0);
  stranger[at + 5] = 0x1A;  // PID 0x1Axx
  for (const Bytes* b : std::initializer_list<const Bytes*>{&zeros, &stranger})
    EXPECT_EQ(f::M2tsExtent(Reader(Placed(*b, Filler(500, 3))), At).End, At + int64_t(at));
  // No stream: a first packet that is no PAT or SDT, packets out of sync.
  Bytes notFirst = h264, outOfSync = h264;
  notFirst[6] = 0x42;
  outOfSync[192 + 4] = 0x48;
  for (const Bytes* b : std::initializer_list<const Bytes*>{&notFirst, &outOfSync}) {
    EXPECT_FALSE(f::M2tsExtent(Reader(Placed(*b, {})), At).Found());
    EXPECT_FALSE(f::M2tsProbe(Reader(Placed(*b, {})), At).Found());
  }
}

TEST_F(Made, MpegStreamsOnACardComeBackWhole) {
  NEED(dvd, "dvd.mpg");
  NEED(sound, "sound.mpg");
  NEED(h264, "h264.mts");
  NEED(mpeg2, "mpeg2.mts");
  // At sector starts, so that the DVD stream's later packs with system headers and the
  // transport streams' later PATs lie at sector starts too: they are the files' own.
  const Bytes jpeg = imagebuild::Jpeg(3000, 4);
  Bytes card = Filler(4096, 1);
  for (const Bytes* b : {&dvd, &h264, &sound, &mpeg2, &jpeg}) {
    Append(card, *b);
    Append(card, Filler(512 - card.size() % 512 + 1024, uint32_t(card.size())));
  }
  const runutil::Outcome o = runutil::RunCard(card);
  ASSERT_EQ(o.files.size(), 5u);
  for (const Bytes* b : {&dvd, &h264, &sound, &mpeg2, &jpeg})
    EXPECT_EQ(std::count(o.files.begin(), o.files.end(), *b), 1);
}

TEST(Crw, EndsWhereItsRootTablePointsBack) {
  const Bytes crw = ciffbuild::Crw(imagebuild::Jpeg(2500, 1), 40000, 1);
  ExpectWhole(f::CrwExtent, crw, "CRW", "crw");
  // Its JPEG at a sector start (here from the file's start) is its item, and so is the
  // data of the heap of settings.
  const ByteExtent e = f::CrwExtent(Reader(Cat({crw, Filler(700, 2)})), 0);
  ASSERT_EQ(e.End, int64_t(crw.size()));
  EXPECT_FALSE(e.Items.empty());
  for (const int64_t item : e.Items) EXPECT_EQ(item % 512, 0);
  // The root table overwritten: no end is found, and the file is kept to the source's end
  // as short; another header is no CRW.
  Bytes broken = crw;
  broken[broken.size() - 4 - 30 - 2] ^= 0x40;  // the table's record count
  const Bytes source = Placed(broken, Filler(5000, 3));
  ByteExtent b = f::CrwExtent(Reader(source), At);
  EXPECT_EQ(b.End, int64_t(source.size()));
  EXPECT_TRUE(b.Incomplete);
  Bytes other = crw;
  other[2] = 0x1C;
  EXPECT_FALSE(f::CrwExtent(Reader(Placed(other, {})), At).Found());
}

TEST(Crw, OnACardComesBackWholeWithoutItsPreview) {
  const Bytes crw = ciffbuild::Crw(imagebuild::Jpeg(4000, 2), 90000, 2);
  const Bytes jpeg = imagebuild::Jpeg(3000, 4);
  const Bytes card = Cat({Filler(2048, 1), crw, Filler(512 - crw.size() % 512 + 512, 2), jpeg, Filler(3000, 3)});
  const runutil::Outcome o = runutil::RunCard(card);
  ASSERT_EQ(o.files.size(), 2u);
  EXPECT_EQ(std::count(o.files.begin(), o.files.end(), crw), 1);
  EXPECT_EQ(std::count(o.files.begin(), o.files.end(), jpeg), 1);
}

TEST(Mrw, EndsAfterTheRawDataItsPrdBlockSizes) {
  const Bytes tiff = imagebuild::Tiff(false, 8, 300, 400);
  for (const bool packed : {true, false}) {
    SCOPED_TRACE(packed);
    const Bytes mrw = mrwbuild::Mrw(240, 160, packed, tiff, 3);
    ExpectWhole(f::MrwExtent, mrw, "MRW", "mrw");
    // A block that breaks, a PRD of no known storage: no MRW.
    Bytes broken = mrw, storage = mrw;
    broken[8 + 8 + 24] = 1;          // the TTW block's first byte
    storage[8 + 8 + 18] = 0x40;      // the PRD's storage method
    for (const Bytes* b : std::initializer_list<const Bytes*>{&broken, &storage})
      EXPECT_FALSE(f::MrwExtent(Reader(Placed(*b, Filler(100, 1))), At).Found());
  }
  // On a card beside a JPEG: both whole, and the TIFF inside the MRW not on its own.
  const Bytes mrw = mrwbuild::Mrw(320, 200, true, tiff, 4);
  const Bytes jpeg = imagebuild::Jpeg(3000, 4);
  const Bytes card = Cat({Filler(1536, 1), mrw, Filler(512 - mrw.size() % 512 + 512, 2), jpeg, Filler(3000, 3)});
  const runutil::Outcome o = runutil::RunCard(card);
  ASSERT_EQ(o.files.size(), 2u);
  EXPECT_EQ(std::count(o.files.begin(), o.files.end(), mrw), 1);
  EXPECT_EQ(std::count(o.files.begin(), o.files.end(), jpeg), 1);
}

}  // namespace
