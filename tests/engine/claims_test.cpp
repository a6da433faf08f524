// Whole runs over cards where a file claims more than its own bytes: every claim, the
// tail a JPEG's metadata adds included, ends at another file's start; a claim that is
// not met gives a short file, counted and told as short; the files after it come back.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "common/image_builders.h"
#include "common/media_builders.h"
#include "engine/Report.h"
#include "engine/run_util.h"

namespace {

using namespace mediabuild;
using runutil::Outcome;
using runutil::RunCard;

constexpr size_t kSector = 512;

// Filler up to the next sector start, then a sector more.
void ToSector(Bytes& card, uint32_t seed) {
  Append(card, Filler((kSector - card.size() % kSector) % kSector + kSector, seed));
}

bool Holds(const Outcome& o, const Bytes& file) { return std::find(o.files.begin(), o.files.end(), file) != o.files.end(); }

// A small MP4 as a motion photo appends it.
Bytes SmallVideo() { return Cat({Ftyp("isom", {"isom", "mp41"}), Box("mdat", Filler(3000, 21))}); }

constexpr uint64_t kClaim = 60'000'000;

// A JPEG whose metadata claims a tail of kClaim bytes, in each of the three ways.
struct TailClaim {
  const char* name;
  Bytes (*make)(const Bytes& jpeg);
};

Bytes MotionItem(const Bytes& jpeg) { return Cat({WithSegment(jpeg, 0xE1, XmpPayload(MotionXmp(kClaim))), SmallVideo()}); }

Bytes MicroVideo(const Bytes& jpeg) {
  const std::string xmp = "<x:xmpmeta><rdf:Description GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"" +
                          std::to_string(kClaim) + "\"/></x:xmpmeta>";
  return Cat({WithSegment(jpeg, 0xE1, XmpPayload(xmp)), SmallVideo()});
}

Bytes MpfIndex(const Bytes& jpeg) {
  const size_t segment = 4 + MpfPayload(0, {{0, 0}}).size();
  const uint32_t primary = uint32_t(jpeg.size() + segment);
  return Cat({WithSegment(jpeg, 0xE2, MpfPayload(primary, {{primary, uint32_t(kClaim)}})), imagebuild::Jpeg(900, 4)});
}

class JpegTailClaim : public ::testing::TestWithParam<TailClaim> {};

TEST_P(JpegTailClaim, EndsAtTheNextFileAndIsShort) {
  const Bytes photo = imagebuild::Jpeg(5000, 2);
  const Bytes claimer = GetParam().make(photo);
  const std::vector<Bytes> after = {imagebuild::Jpeg(20000, 5), imagebuild::Jpeg(9000, 6), Png(Filler(4000, 8))};
  Bytes card = Filler(4096, 1);
  Append(card, claimer);
  for (const Bytes& f : after) {
    ToSector(card, uint32_t(card.size()));
    Append(card, Filler(64 << 10, 3));
    Append(card, f);
  }
  ToSector(card, 9);
  card.resize((card.size() + 65535) / 65536 * 65536, 0);
  const Outcome o = RunCard(card);
  EXPECT_EQ(o.result.End, engine::RecoveryEnd::reCompleted);
  for (const Bytes& f : after) EXPECT_TRUE(Holds(o, f)) << "a file of " << f.size() << " bytes after the claim is lost";
  // The claimer is kept from its start up to the next file's start, and said to be short.
  bool kept = false;
  for (const Bytes& f : o.files)
    kept = kept || (f.size() >= claimer.size() && std::equal(claimer.begin(), claimer.end(), f.begin()) &&
                    f.size() < claimer.size() + (64 << 10) + 2 * kSector);
  EXPECT_TRUE(kept);
  EXPECT_EQ(o.result.Shortened, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegTailClaim,
                         ::testing::Values(TailClaim{"MotionItem", MotionItem}, TailClaim{"MicroVideo", MicroVideo},
                                           TailClaim{"MpfIndex", MpfIndex}),
                         [](const ::testing::TestParamInfo<TailClaim>& info) { return std::string(info.param.name); });

TEST(JpegTailClaim, ItsOwnPartsAtSectorStartsKeepItWhole) {
  // An MPF image and a motion video, each at a sector start of the tail its metadata gives:
  // its own parts, not other files.
  Bytes lead = Filler(4096, 1);
  Bytes jpeg = imagebuild::Jpeg(5000, 2);
  const size_t segment = 4 + MpfPayload(0, {{0, 0}}).size();
  // Scan bytes that bring the EOI to a sector boundary of the card.
  const size_t head = lead.size() + jpeg.size() + segment;
  const size_t pad = (kSector - head % kSector) % kSector;
  jpeg = imagebuild::Jpeg(5000 + pad, 2);
  const uint32_t primary = uint32_t(jpeg.size() + segment);
  const Bytes second = imagebuild::Jpeg(2000, 7);
  const Bytes mpf = Cat({WithSegment(jpeg, 0xE2, MpfPayload(primary, {{primary, uint32_t(second.size())}})), second});
  ASSERT_EQ((lead.size() + primary) % kSector, 0u);
  Bytes card = lead;
  Append(card, mpf);
  ToSector(card, 4);
  const Bytes next = imagebuild::Jpeg(7000, 9);
  Append(card, next);
  ToSector(card, 5);
  card.resize((card.size() + 65535) / 65536 * 65536, 0);
  const Outcome o = RunCard(card);
  EXPECT_TRUE(Holds(o, mpf));
  EXPECT_TRUE(Holds(o, next));
  EXPECT_EQ(o.result.Shortened, 0);
}

TEST(IncompleteFiles, AreKeptAndToldAsShortOrDamaged) {
  // A PNG whose image data fails its CRC (damaged in itself: kept whole), a GIF that
  // another file's start overwrites before its trailer (kept up to it), a whole GIF.
  Bytes png = Png(Filler(3000, 3));
  png[PngHead().size() + 8 + 1000] ^= 0x40;
  const Bytes gif = Gif(Filler(6000, 4));
  const Bytes gifHead(gif.begin(), gif.begin() + 2000);
  const Bytes wholeGif = Gif(Filler(900, 6));
  const Bytes photo = imagebuild::Jpeg(9000, 7);
  Bytes card = Filler(4096, 1);
  Append(card, png);
  ToSector(card, 2);
  Append(card, gifHead);
  ToSector(card, 3);
  Append(card, photo);
  ToSector(card, 4);
  Append(card, wholeGif);
  ToSector(card, 5);
  card.resize((card.size() + 65535) / 65536 * 65536, 0);
  const Outcome o = RunCard(card);
  EXPECT_TRUE(Holds(o, png));
  EXPECT_TRUE(Holds(o, photo));
  EXPECT_TRUE(Holds(o, wholeGif));
  bool cutGif = false;
  for (const Bytes& f : o.files)
    cutGif = cutGif || (f.size() > gifHead.size() && f.size() < gifHead.size() + 2 * kSector &&
                        std::equal(gifHead.begin(), gifHead.end(), f.begin()));
  EXPECT_TRUE(cutGif);
  EXPECT_EQ(o.result.Shortened, 1);
  EXPECT_EQ(o.result.Damaged, 1);
  // The report says which: the PNG damaged in itself, the GIF short, the others kept.
  std::map<std::string, std::string> status;
  for (const engine::ReportFile& f : o.report) {
    const std::string csv = engine::ReportCsv({f});
    const std::string line = csv.substr(csv.find('\n') + 1);
    for (const char* s : {",damaged in itself,", ",short,", ",kept,"})
      if (line.find(s) != std::string::npos) status[f.Kind] += std::string(s).substr(1, std::string(s).size() - 2) + ";";
  }
  EXPECT_EQ(status["png"], "damaged in itself;");
  EXPECT_EQ(status["gif"], "short;kept;");
  EXPECT_EQ(status["jpg"], "kept;");
}

// A TIFF of `pages` IFDs in a chain, each with its own strip of `strip` bytes.
Bytes PagedTiff(int pages, size_t strip) {
  Bytes t = imagebuild::TiffHeader(true);
  for (int i = 0; i < pages; ++i) {
    const uint32_t at = uint32_t(t.size()), n = 8;
    const uint32_t data = at + 2 + 12 * n + 4;
    const uint32_t next = i + 1 < pages ? data + uint32_t(strip) : 0;
    imagebuild::Put16(t, true, uint16_t(n));
    const uint32_t fields[8][4] = {{256, 3, 1, 4}, {257, 3, 1, uint32_t(strip / 4)}, {258, 3, 1, 8}, {259, 3, 1, 1},
                                   {262, 3, 1, 1}, {273, 4, 1, data}, {278, 3, 1, uint32_t(strip / 4)},
                                   {279, 4, 1, uint32_t(strip)}};
    for (const auto& f : fields) {
      imagebuild::Put16(t, true, uint16_t(f[0])), imagebuild::Put16(t, true, uint16_t(f[1]));
      imagebuild::Put32(t, true, f[2]), imagebuild::Put32(t, true, f[3]);
    }
    imagebuild::Put32(t, true, next);
    Append(t, Filler(strip, uint32_t(i)));
  }
  return t;
}

TEST(IncompleteFiles, TiffPagesToTheWalksBound) {
  // 1,500 pages come back whole; more pages than the walk reads give a short file that
  // says so; a strip past the end of the card too.
  const Bytes pages1500 = PagedTiff(1500, 64);
  const Bytes pagesMany = PagedTiff(8200, 16);
  const Bytes photo = imagebuild::Jpeg(9000, 7);
  Bytes card = Filler(4096, 1);
  Append(card, pages1500);
  ToSector(card, 2);
  Append(card, pagesMany);
  ToSector(card, 3);
  Append(card, photo);
  ToSector(card, 4);
  card.resize((card.size() + 65535) / 65536 * 65536, 0);
  const Bytes last = PagedTiff(3, 4000);
  const size_t lastAt = card.size() - 3000;
  std::copy(last.begin(), last.begin() + 3000, card.begin() + long(lastAt));
  const Outcome o = RunCard(card);
  EXPECT_TRUE(Holds(o, pages1500));
  EXPECT_TRUE(Holds(o, photo));
  bool cut = false;
  for (const Bytes& f : o.files)
    cut = cut || (f.size() < pagesMany.size() && f.size() > pagesMany.size() / 2 &&
                  std::equal(f.begin(), f.end(), pagesMany.begin()));
  EXPECT_TRUE(cut);
  EXPECT_EQ(o.result.Shortened, 2);
}

TEST(NoRoom, AFileTooLargeIsLeftOutAndTheRunGoesOn) {
  // The target takes files of at most 1 MiB (a file-size limit: writes past it fail with
  // EFBIG, as a full disk fails them with ENOSPC): the 3 MiB TIFF is left out and told,
  // the photos after it are written, the run completes.
  const Bytes big = imagebuild::Tiff(true, 64, 3 << 20, (3 << 20) + 64);
  const std::vector<Bytes> after = {imagebuild::Jpeg(20000, 5), imagebuild::Jpeg(9000, 6)};
  Bytes card = Filler(4096, 1);
  Append(card, big);
  for (const Bytes& f : after) {
    ToSector(card, 2);
    Append(card, f);
  }
  ToSector(card, 3);
  card.resize((card.size() + 65535) / 65536 * 65536, 0);

  testutil::TempDir dir;
  const std::string path = dir / "card.img";
  testutil::WriteFile(path, card);
  std::string error;
  const char letter = platform::RegisterImageDrive(path, &error);
  ASSERT_NE(letter, 0) << error;
  struct Host : runutil::Host {
    std::vector<std::string> notWritten;
    void FileNotWritten(const std::string& p, int e) override {
      EXPECT_EQ(e, EFBIG);
      notWritten.push_back(p);
    }
  } host;
  host.root = std::string(1, letter) + ":\\";
  host.folder = dir / "out";
  std::filesystem::create_directories(host.folder);
  engine::DriveReader rda;
  engine::WindowSearchBuffer buf;
  engine::RecoveryRun run(rda, buf, host);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 1 << 20;
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const engine::RecoveryResult r = run.RecoverImages();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  platform::UnregisterImageDrive(letter);

  EXPECT_EQ(r.End, engine::RecoveryEnd::reCompleted);
  EXPECT_EQ(r.NotWritten, 1);
  EXPECT_EQ(host.notWritten.size(), 1u);
  EXPECT_TRUE(host.errors.empty());
  std::vector<Bytes> files;
  for (const auto& e : std::filesystem::directory_iterator(host.folder)) files.push_back(testutil::ReadFile(e.path()));
  EXPECT_EQ(files.size(), after.size()) << "the file left out is taken away";
  for (const Bytes& f : after) EXPECT_NE(std::find(files.begin(), files.end(), f), files.end());
}

TEST(OpenMdat, EndsAtTheZerosOfTheCard) {
  // A recorder's ftyp and a size-0 mdat, then the card's empty sectors: no file of zeros,
  // and what follows comes back. With data before the zeros, the video ends at them, short.
  const Bytes ftyp = Ftyp("isom", {"isom", "mp41"});
  const Bytes open = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
  const Bytes photo = imagebuild::Jpeg(20000, 5);
  for (const bool data : {false, true}) {
    SCOPED_TRACE(data);
    const Bytes video = Cat({ftyp, open, data ? Filler(5000, 3) : Bytes{}});
    Bytes card = Filler(4096, 1);
    Append(card, video);
    card.resize(card.size() + (size_t(3) << 20), 0);
    Append(card, photo);
    ToSector(card, 9);
    card.resize((card.size() + 65535) / 65536 * 65536, 0);
    const Outcome o = RunCard(card);
    EXPECT_TRUE(Holds(o, photo));
    EXPECT_EQ(o.files.size(), data ? 2u : 1u);
    if (data) EXPECT_TRUE(Holds(o, video));
    EXPECT_EQ(o.result.Shortened, data ? 1 : 0);
    EXPECT_LT(o.outputBytes, int64_t(photo.size() + video.size() + kSector));
  }
}

}  // namespace
