// Whole recovery runs over failing sources and interrupted runs: sectors that fail with an
// I/O error, a source that goes away in the middle, and cancels at random points. The run
// must go on where it can, say what it could not read, end, and never count a file that is
// not on disk.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "common/fault_source.h"
#include "common/image_builders.h"
#include "common/test_util.h"
#include "engine/SearchBuffer.h"
#include "engine/DriveReader.h"
#include "engine/Recovery.h"
#include "platform/BlockSource.h"
#include "platform/Drives.h"
#include "support/Paths.h"
#include "support/Language.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

using imagebuild::Append;
using imagebuild::Jpeg;

// A little-endian TIFF with one strip right after its IFD.
Bytes Tiff(uint32_t size) { return imagebuild::Tiff(true, 64, size - 64, size); }

struct Placed {
  int64_t at;
  Bytes bytes;
};

// A 1 MiB card (four windows of 256 KiB) with JPEGs and TIFFs at odd offsets, some across
// window edges.
struct Card {
  Bytes bytes = Bytes(1 << 20, 0);
  std::vector<Placed> images;
  Card() {
    int64_t at = 65;
    uint8_t seed = 1;
    while (at < (1 << 20) - 60000) {
      Bytes img = seed % 4 == 0 ? Tiff(9000 + seed * 300) : Jpeg(5000 + seed * 1700, seed);
      std::copy(img.begin(), img.end(), bytes.begin() + at);
      images.push_back({at, img});
      at += static_cast<int64_t>(img.size()) + 3001 + seed * 17;
      ++seed;
    }
  }
  // The images that no sector of `bad` touches.
  std::vector<const Placed*> Untouched(const std::set<int64_t>& bad) const {
    std::vector<const Placed*> out;
    for (const Placed& p : images) {
      const int64_t first = p.at / 512, last = (p.at + static_cast<int64_t>(p.bytes.size()) - 1) / 512;
      if (bad.lower_bound(first) == bad.end() || *bad.lower_bound(first) > last) out.push_back(&p);
    }
    return out;
  }
};

class Host : public engine::RecoveryHost {
 public:
  std::string root, folder, finish;
  std::vector<std::string> errors;
  std::function<void(int64_t)> onRead;
  std::function<void()> onCreated;
  std::string SelectedDrive() override { return root; }
  int SizeIndex() override { return 0; }
  std::string DestFolderText() override { return folder; }
  void SetTargetRoot(const std::string&) override {}
  void SetSectionLabel(const std::string&) override {}
  void SetProgressPosition(int) override {}
  void SetFinishLabel(const std::string& text) override { finish = text; }
  void ShowErrorBox(const std::string& text) override { errors.push_back(text); }
  std::string Translate(const std::string& key) override { return Language.Translate(key); }
  std::string UniqueFileName(const std::string& wanted) override { return GetUniqueFileName(wanted); }
  void FileCreated(const std::string&) override {
    if (onCreated) onCreated();
  }
  void ReadProgress(int64_t readPos, int64_t) override {
    if (onRead) onRead(readPos);
  }
};

class FaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::MemoryStream table;
    const std::string text = BuiltInEnglishTable();
    table.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    table.Rewind();
    Language.LoadFromStream(table);
  }
  void SetUp() override {
    path = dir / "card.img";
    testutil::WriteFile(path, card.bytes);
    std::string error;
    letter = platform::RegisterImageDrive(path, &error);
    ASSERT_NE(letter, 0) << error;
    host.root = std::string(1, letter) + ":\\";
    NewFolder();
  }
  void TearDown() override {
    testutil::ClearAllSourceFaults();
    platform::UnregisterImageDrive(letter);
  }
  void NewFolder() {
    host.folder = dir / ("out" + std::to_string(folders++));
    fs::create_directories(host.folder);
  }
  std::vector<Bytes> Files() const {
    std::vector<Bytes> out;
    for (const auto& e : fs::directory_iterator(host.folder)) out.push_back(testutil::ReadFile(e.path().string()));
    return out;
  }
  engine::RecoveryResult Run() { return run.RecoverImages(); }

  testutil::TempDir dir;
  Card card;
  std::string path;
  char letter = 0;
  int folders = 0;
  Host host;
  engine::DriveReader rda;
  engine::WindowSearchBuffer searchBuf;
  engine::RecoveryRun run{rda, searchBuf, host};
};

TEST_F(FaultTest, BadSectorsAreSkippedCountedAndTheRunEnds) {
  ASSERT_GE(card.images.size(), 10u);
  const int64_t firstImageSector = card.images[1].at / 512 + 3;  // inside the second image
  struct Case {
    const char* what;
    std::set<int64_t> bad;
    int64_t expectUnreadable;
  } cases[] = {
      {"none", {}, 0},
      {"in the gaps and the first sector", {0, card.images[0].at / 512 + 40, 2047}, -1},
      {"inside an image", {firstImageSector}, 1},
      {"a run of sixteen at a window edge", {}, 16},
      {"beyond the end of the source", {4096, 99999}, 0},
  };
  for (int64_t s = 504; s < 520; ++s) cases[3].bad.insert(s);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewFolder();
    testutil::SourceFaults f;
    f.badSectors = c.bad;
    testutil::SetSourceFaults(path, f);
    host.errors.clear();
    const engine::RecoveryResult r = Run();
    EXPECT_EQ(r.End, engine::RecoveryEnd::reCompleted);
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(r.BytesScanned, static_cast<int64_t>(card.bytes.size()));
    std::set<int64_t> inside;
    for (int64_t s : c.bad)
      if (s < static_cast<int64_t>(card.bytes.size() / 512)) inside.insert(s);
    EXPECT_EQ(r.UnreadableSectors, static_cast<int64_t>(inside.size()));
    if (!inside.empty())
      EXPECT_NE(host.finish.find(std::to_string(inside.size()) + " sectors could not be read"), std::string::npos)
          << host.finish;
    // Every image that no bad sector touches comes back whole; nothing is counted that is
    // not on disk.
    const std::vector<Bytes> files = Files();
    EXPECT_EQ(static_cast<int64_t>(files.size()), r.Count);
    for (const Placed* p : card.Untouched(c.bad))
      EXPECT_EQ(std::count(files.begin(), files.end(), p->bytes), 1) << "image at " << p->at;
    testutil::ClearSourceFaults(path);
  }
}

// A header walk that fails in the next window sends the search back into the window before
// it, which is read again: its bad sector is still one unreadable sector.
TEST_F(FaultTest, SectorReadAgainIsCountedOnce) {
  Bytes bytes(1 << 20, 0);
  const Bytes bogus = testutil::Hex("FF D8 FF E0 FF FF");  // a 64 KiB segment leading nowhere
  std::copy(bogus.begin(), bogus.end(), bytes.begin() + (256 << 10) - 100);
  testutil::WriteFile(path, bytes);
  platform::UnregisterImageDrive(letter);
  letter = platform::RegisterImageDrive(path);
  host.root = std::string(1, letter) + ":\\";
  testutil::SourceFaults f;
  f.badSectors = {10};
  testutil::SetSourceFaults(path, f);
  const engine::RecoveryResult r = Run();
  EXPECT_EQ(r.End, engine::RecoveryEnd::reCompleted);
  EXPECT_GT(testutil::SourceFaultReads(path), 4);  // the first window was read twice
  EXPECT_EQ(r.UnreadableSectors, 1);
}

// A file that is one of the card's images, whole.
bool WholeImage(const Card& card, const Bytes& file) {
  return std::any_of(card.images.begin(), card.images.end(), [&](const Placed& p) { return file == p.bytes; });
}

// The source goes away after every possible number of reads: the run ends and says so, and
// the images counted are the files on disk, each one whole; the image the loss cut through
// (the one at 239,045 crosses into the second window) leaves no file.
TEST_F(FaultTest, SourceVanishingAfterAnyReadEndsTheRun) {
  testutil::SetSourceFaults(path, testutil::SourceFaults{});
  ASSERT_EQ(Run().Count, static_cast<int32_t>(card.images.size()));
  const int64_t cleanReads = testutil::SourceFaultReads(path);
  ASSERT_GE(cleanReads, 4);
  for (int64_t reads = 0; reads <= cleanReads; ++reads) {
    SCOPED_TRACE(reads);
    NewFolder();
    testutil::SourceFaults f;
    f.vanishAfterReads = reads;
    testutil::SetSourceFaults(path, f);
    host.errors.clear();
    const engine::RecoveryResult r = Run();
    const std::vector<Bytes> files = Files();
    EXPECT_EQ(static_cast<int64_t>(files.size()), r.Count);
    if (reads == cleanReads) {
      // The source never missed a read.
      EXPECT_EQ(r.End, engine::RecoveryEnd::reCompleted);
      EXPECT_EQ(r.Count, static_cast<int32_t>(card.images.size()));
      continue;
    }
    EXPECT_EQ(r.End, engine::RecoveryEnd::reDriveUnreadable);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].rfind("Cannot read drive " + std::string(1, letter) + ":", 0), 0u) << host.errors[0];
    EXPECT_NE(
        host.finish.find("could not be read. Program restored " + std::to_string(r.Count) + " photos and videos."),
        std::string::npos)
        << host.finish;
    EXPECT_LT(r.Count, static_cast<int32_t>(card.images.size()));
    for (const Bytes& file : files)
      EXPECT_TRUE(WholeImage(card, file)) << "a file of " << file.size() << " bytes is no whole image";
    testutil::ClearSourceFaults(path);
  }
}

// Cancels at random progress positions and at random file creations, seeded so that a
// failure repeats: no crash, the count is the files on disk, each file a whole image (a
// copy the cancel cut short leaves none). A JPEG whose file was just made when the cancel
// came is still copied whole; a TIFF stops before its first byte and leaves nothing.
TEST_F(FaultTest, CancelAtRandomPointsKeepsCountAndFilesInStep) {
  std::mt19937 rng(20261222);
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE(trial);
    NewFolder();
    const bool onCreate = trial % 3 == 2;
    const int64_t stopAt = static_cast<int64_t>(rng() % card.bytes.size()) / 1024 * 1024;
    const int stopAtFile = static_cast<int>(rng() % card.images.size()) + 1;
    int created = 0;
    host.onRead = [&](int64_t pos) {
      if (!onCreate && pos >= stopAt) run.Stop();
    };
    host.onCreated = [&] {
      if (onCreate && ++created == stopAtFile) run.Stop();
    };
    const engine::RecoveryResult r = Run();
    EXPECT_TRUE(r.End == engine::RecoveryEnd::reCancelled || r.End == engine::RecoveryEnd::reCompleted);
    const std::vector<Bytes> files = Files();
    EXPECT_EQ(static_cast<int64_t>(files.size()), r.Count);
    const std::string count = std::to_string(r.Count);
    if (r.End == engine::RecoveryEnd::reCancelled)
      EXPECT_EQ(host.finish, "Recovery was cancelled at " + std::to_string(r.StoppedAtPercent) +
                                 "%. Program restored " + count + " photos and videos until then.");
    else EXPECT_EQ(host.finish, "Program successfully restored " + count + " images!");
    for (const Bytes& file : files) {
      EXPECT_TRUE(WholeImage(card, file)) << "a file of " << file.size() << " bytes is no whole image";
    }
    if (onCreate) {
      const bool tiff = card.images[static_cast<size_t>(stopAtFile - 1)].bytes[0] == 0x49;
      EXPECT_EQ(r.Count, tiff ? stopAtFile - 1 : stopAtFile);
    }
    EXPECT_FALSE(rda.Opened());
  }
  host.onRead = nullptr;
  host.onCreated = nullptr;
  NewFolder();
  EXPECT_EQ(Run().Count, static_cast<int32_t>(card.images.size()));  // the run object is still usable
}

// The target folder fills up (a small tmpfs): each file that finds no room is left out and
// leaves no file, the run goes on to the end of the card and says how many were left out,
// every file kept is whole, and the same run object then runs again into a folder with room.
TEST_F(FaultTest, FullTargetLeavesFilesOutAndTheNextRunWorks) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string small = dir / "small";
  fs::create_directories(small);
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=96k"), 0);
  host.folder = small;
  const engine::RecoveryResult r = Run();
  const std::vector<Bytes> files = Files();
  ::umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(r.End, engine::RecoveryEnd::reCompleted);
  ASSERT_GE(r.Count, 1);
  ASSERT_GE(r.NotWritten, 1);
  EXPECT_EQ(r.Count + r.NotWritten, static_cast<int32_t>(card.images.size()));
  EXPECT_TRUE(host.errors.empty());
  EXPECT_NE(host.finish.find(std::to_string(r.NotWritten) + " files could not be written"), std::string::npos);
  for (const Bytes& file : files) EXPECT_TRUE(WholeImage(card, file)) << "a file of " << file.size() << " bytes";
  // The ones left out leave no file behind.
  EXPECT_EQ(files.size(), static_cast<size_t>(r.Count));

  host.errors.clear();
  NewFolder();
  const engine::RecoveryResult again = Run();
  EXPECT_EQ(again.End, engine::RecoveryEnd::reCompleted);
  EXPECT_EQ(again.Count, static_cast<int32_t>(card.images.size()));
  EXPECT_TRUE(host.errors.empty());
}

}  // namespace
