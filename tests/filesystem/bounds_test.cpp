// The walk's bounds and sources: a bound that is met ends the listing where it was met (the
// same place on every run) with a warning; partitioned, split and descriptor sources give the
// same files; damaged file systems never take the caller down nor hand back runs outside
// the source.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/process_util.h"
#include "common/test_util.h"
#include "filesystem/Walk.h"

namespace {

using testutil::TempDir;
using Bytes = std::vector<uint8_t>;

bool Tool(const std::vector<std::string>& argv) {
  testutil::SpawnOptions options;
  options.searchPath = true;
  options.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"MTOOLS_SKIP_CHECK", "1"}};
  const testutil::RunResult r = testutil::Run(argv, options);
  if (r.code != 0) ADD_FAILURE() << argv[0] << " failed: " << r.out << r.err;
  return r.code == 0;
}

bool HaveMtools() { return access("/usr/bin/mcopy", X_OK) == 0 && access("/usr/sbin/mkfs.vfat", X_OK) == 0; }

Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  return b;
}

// A FAT16 card of 12 MiB (at offset bytes into image, which is made first) with folders
// of small files, file i of 3000 + 37 i bytes.
bool MakeFatCard(const TempDir& dir, const std::string& image, int files, const std::string& at = "") {
  std::vector<std::string> copy = {"mcopy", "-i", image + at};
  for (int i = 0; i < files; ++i) {
    const std::string local = dir / ("F" + std::to_string(i) + ".JPG");
    testutil::WriteFile(local, Noise(3000 + 37 * i, i + 1));
    copy.push_back(local);
  }
  copy.push_back("::DCIM");
  return Tool({"mmd", "-i", image + at, "::DCIM"}) && Tool(copy);
}

Bytes ReadRuns(const std::string& image, const filesystem::Entry& e) {
  const Bytes all = testutil::ReadFile(image);
  Bytes out;
  for (const filesystem::Run& r : e.runs) out.insert(out.end(), all.begin() + r.offset, all.begin() + r.offset + r.length);
  return out;
}

void ExpectSameFiles(const filesystem::Listing& a, const filesystem::Listing& b) {
  ASSERT_EQ(a.entries.size(), b.entries.size());
  for (size_t i = 0; i < a.entries.size(); ++i) {
    EXPECT_EQ(a.entries[i].folder + "/" + a.entries[i].name, b.entries[i].folder + "/" + b.entries[i].name);
    EXPECT_EQ(a.entries[i].runs, b.entries[i].runs) << a.entries[i].name;
  }
}

class FatCard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveMtools()) GTEST_SKIP() << "mtools or dosfstools missing";
    image_ = dir_ / "card.img";
    ASSERT_TRUE(Tool({"truncate", "-s", "12M", image_}));
    ASSERT_TRUE(Tool({"mkfs.vfat", "-F", "16", image_}));
    ASSERT_TRUE(MakeFatCard(dir_, image_, 120));
  }
  TempDir dir_;
  std::string image_;
};

TEST_F(FatCard, ABoundThatIsMetEndsTheListingThereWithAWarningTheSameOnEveryRun) {
  const filesystem::Listing whole = filesystem::ReadListing(image_);
  ASSERT_EQ(whole.end, filesystem::WalkEnd::Complete);
  ASSERT_EQ(whole.entries.size(), 120u);
  ASSERT_GT(whole.bytesRead, 0u);

  struct Case {
    const char* what;
    filesystem::WalkLimits limits;
    filesystem::WalkEnd end;
  };
  filesystem::WalkLimits names, bytes;
  names.maxNames = 40;
  bytes.maxBytesRead = whole.bytesRead / 2;
  const Case cases[] = {{"names", names, filesystem::WalkEnd::EntriesLimit},
                        {"bytes read", bytes, filesystem::WalkEnd::BytesLimit}};
  for (const Case& c : cases) {
    const filesystem::Listing first = filesystem::ReadListing(image_, c.limits);
    EXPECT_EQ(first.end, c.end) << c.what;
    EXPECT_FALSE(first.Complete()) << c.what;
    EXPECT_NE(first.Warning().find("names were not read"), std::string::npos) << first.Warning();
    EXPECT_LT(first.entries.size(), whole.entries.size()) << c.what;
    EXPECT_LE(first.bytesRead, c.limits.maxBytesRead) << c.what;
    // What came before the bound is kept, as it is in the whole listing.
    for (size_t i = 0; i < first.entries.size(); ++i) EXPECT_EQ(first.entries[i].runs, whole.entries[i].runs);
    ExpectSameFiles(first, filesystem::ReadListing(image_, c.limits));
  }
}

TEST_F(FatCard, AHandBackPastItsBoundOrAStopKeepsWhatArrived) {
  filesystem::WalkLimits small;
  small.maxHandBack = 2000;
  const filesystem::Listing l = filesystem::ReadListing(image_, small);
  EXPECT_EQ(l.end, filesystem::WalkEnd::HandBackLimit);
  EXPECT_FALSE(l.Warning().empty());
  const filesystem::Listing stopped = filesystem::ReadListing(image_, {}, [] { return false; });
  EXPECT_EQ(stopped.end, filesystem::WalkEnd::Cancelled);
  EXPECT_FALSE(stopped.Warning().empty());
}

TEST_F(FatCard, ADescriptorAndASplitImageGiveTheSameFilesAsThePath) {
  const filesystem::Listing byPath = filesystem::ReadListing(image_);
  const int fd = open(image_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  const filesystem::Listing byFd = filesystem::ReadListingFrom(fd, static_cast<uint64_t>(st.st_size));
  close(fd);
  EXPECT_EQ(byFd.end, filesystem::WalkEnd::Complete);
  ExpectSameFiles(byPath, byFd);

  ASSERT_TRUE(Tool({"split", "-b", "5M", "-d", "-a", "3", "--numeric-suffixes=1", image_, dir_ / "split.img."}));
  const filesystem::Listing split = filesystem::ReadListing(dir_ / "split.img.001");
  EXPECT_EQ(split.end, filesystem::WalkEnd::Complete);
  EXPECT_EQ(split.mediaSize, static_cast<uint64_t>(st.st_size));
  ExpectSameFiles(byPath, split);
}

// An E01 of the card (made by ewfacquire) lists the same files, with runs that are offsets
// in the media it holds, not in the E01 file.
TEST_F(FatCard, AnEwfImageListsTheSameFilesAsTheRawCard) {
  if (access("/usr/bin/ewfacquire", X_OK) != 0) GTEST_SKIP() << "ewf-tools missing";
  testutil::SpawnOptions options;
  options.searchPath = true;
  options.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
  const testutil::RunResult made =
      testutil::Run({"ewfacquire", "-u", "-q", "-t", dir_ / "case", "-c", "deflate:fast", "-S", "1GiB", image_}, options);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  const filesystem::Listing raw = filesystem::ReadListing(image_);
  const filesystem::Listing ewf = filesystem::ReadListing(dir_ / "case.E01");
  ASSERT_EQ(ewf.end, filesystem::WalkEnd::Complete);
  EXPECT_EQ(ewf.imageType, "ewf");
  EXPECT_EQ(ewf.mediaSize, raw.mediaSize);
  ExpectSameFiles(raw, ewf);
  for (const filesystem::Entry& e : ewf.entries) EXPECT_TRUE(e.runsKnown) << e.name;
}

TEST(Sources, APartitionedCardListsItsVolumeAtItsOffset) {
  if (!HaveMtools() || access("/usr/sbin/sfdisk", X_OK) != 0) GTEST_SKIP() << "mtools or sfdisk missing";
  struct Table {
    const char* label;
    const char* script;  // sfdisk's
  };
  // The FAT volume 1 MiB in, under a DOS table and under a GPT (basic data partition).
  for (const Table& t : {Table{"dos", "label: dos\nstart=2048, type=6\n"},
                         Table{"gpt", "label: gpt\nstart=2048, size=20480, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=CARD\n"}}) {
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(Tool({"truncate", "-s", "16M", image}));
    const std::string script = t.script;
    testutil::WriteFile(dir / "table", Bytes(script.begin(), script.end()));
    testutil::SpawnOptions options;
    options.searchPath = true;
    options.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
    // sfdisk reads its script from standard input, which Spawn leaves at /dev/null: a shell
    // redirect gives it the file.
    const testutil::RunResult made = testutil::Run({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", image, dir / "table"}, options);
    ASSERT_EQ(made.code, 0) << made.err;
    const uint64_t at = 2048 * 512;
    ASSERT_TRUE(Tool({"mkfs.vfat", "-F", "16", "--offset", "2048", image}));
    ASSERT_TRUE(MakeFatCard(dir, image, 5, "@@1M"));

    const filesystem::Listing l = filesystem::ReadListing(image);
    ASSERT_EQ(l.end, filesystem::WalkEnd::Complete) << t.label;
    ASSERT_EQ(l.volumes.size(), 1u) << t.label;
    EXPECT_EQ(l.volumes[0].offset, at) << t.label;
    EXPECT_FALSE(l.volumes[0].partition.empty()) << t.label;
    ASSERT_EQ(l.entries.size(), 5u) << t.label;
    for (const filesystem::Entry& e : l.entries) {
      const int i = std::stoi(e.name.substr(1));
      EXPECT_EQ(e.folder, "DCIM");
      EXPECT_GE(e.runs.at(0).offset, at);
      EXPECT_TRUE(ReadRuns(image, e) == Noise(3000 + 37 * i, i + 1)) << t.label << " " << e.name;
    }
  }
}

TEST(Sources, NoFileSystemIsNoFaultAndAFifoIsNeverOpened) {
  TempDir dir;
  testutil::WriteFile(dir / "noise.img", Noise(1 << 20, 3));
  const filesystem::Listing noise = filesystem::ReadListing(dir / "noise.img");
  EXPECT_EQ(noise.end, filesystem::WalkEnd::NoFileSystem);
  EXPECT_TRUE(noise.Complete());
  EXPECT_TRUE(noise.Warning().empty());
  EXPECT_TRUE(noise.entries.empty());

  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(filesystem::ReadListing(dir / "fifo").end, filesystem::WalkEnd::NotStarted);
  EXPECT_EQ(filesystem::ReadListing(dir / "missing").end, filesystem::WalkEnd::NotStarted);
}

// Real file systems with their metadata overwritten at random, again and again: each walk
// ends (completely or with a warning), and every run it calls known lies inside the image.
TEST(Damaged, FileSystemsWithBrokenMetadataNeverGiveRunsOutsideTheSource) {
  TempDir dir;
  struct Maker {
    const char* what;
    std::vector<std::vector<std::string>> commands;  // {image} stands for the image
    uint64_t metadataBytes;                           // where the damage goes
  };
  const std::string image = dir / "card.img";
  std::vector<Maker> makers;
  if (HaveMtools()) makers.push_back({"fat16", {{"mkfs.vfat", "-F", "16", image}}, 128 << 10});
  if (access("/usr/sbin/mkfs.ext4", X_OK) == 0)
    makers.push_back({"ext4", {{"mkfs.ext4", "-q", "-F", "-b", "1024", "-d", dir / "tree", image}}, 1 << 20});
  if (access("/usr/sbin/mkntfs", X_OK) == 0)
    makers.push_back({"ntfs", {{"mkntfs", "-F", "-q", "-Q", image}}, 12 << 20});
  if (makers.empty()) GTEST_SKIP() << "no mkfs here";
  // The tree mkfs.ext4 takes in, the files mtools and ntfs get afterwards from it.
  mkdir((dir / "tree").c_str(), 0755);
  mkdir((dir / "tree/DCIM").c_str(), 0755);
  for (int i = 0; i < 30; ++i) testutil::WriteFile(dir / ("tree/DCIM/P" + std::to_string(i) + ".JPG"), Noise(5000 + i, i));

  for (const Maker& m : makers) {
    unlink(image.c_str());
    ASSERT_TRUE(Tool({"truncate", "-s", "16M", image}));
    for (const auto& command : m.commands) ASSERT_TRUE(Tool(command)) << m.what;
    if (std::string(m.what) == "fat16") {
      ASSERT_TRUE(MakeFatCard(dir, image, 30));
    }
    const Bytes pristine = testutil::ReadFile(image);
    int complete = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
      Bytes card = pristine;
      uint32_t x = seed * 7919;
      // A few hundred bytes of the metadata area overwritten.
      for (int i = 0; i < 400; ++i) {
        x = x * 1103515245u + 12345u;
        const uint64_t at = 512 + (x >> 4) % (m.metadataBytes - 512);
        card[at] = static_cast<uint8_t>(x >> 24);
      }
      testutil::WriteFile(image, card);
      const filesystem::Listing l = filesystem::ReadListing(image);
      complete += l.Complete();
      EXPECT_TRUE(l.Complete() || !l.Warning().empty()) << m.what << " " << seed;
      for (const filesystem::Entry& e : l.entries) {
        if (!e.runsKnown) continue;
        for (const filesystem::Run& r : e.runs) EXPECT_LE(r.offset + r.length, card.size()) << m.what << " " << seed;
      }
    }
    std::printf("[ damaged ] %s: %d of 24 walks complete\n", m.what, complete);
  }
}

}  // namespace
