// Files the card's file system still maps, taken whole: judged by their bytes, not their
// names; copied into the target under their folders and names made safe, with their times.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/process_util.h"
#include "common/test_util.h"
#include "engine/FileSystemFiles.h"
#include "engine/TargetFolder.h"
#include "filesystem/Walk.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testutil::TempDir;

// Each row gives a folder and name as a card might hold them, the path expected, and whether the
// result counts as changed. A second call on every row checks that the path also passes the target
// folder's own name check.
TEST(CardNames, ANameFromTheCardNeverLeavesTheTargetNorCarriesWhatItsFileSystemRefuses) {
  struct Case {
    const char* folder;
    const char* name;
    const char* path;
    // Dropping empty folder parts does not count: "a//b/" with "c" gives "a/b/c" and false. A
    // replaced character, a trimmed end or a filled-in empty name does.
    bool escaped;
  };
  const std::string longName(300, 'a');
  // Parts are made safe one by one, so "../.." becomes "_../_.." and keeps its depth. Refused
  // characters turn into one '_' each, trailing dots and spaces go, and valid UTF-8 stays as it
  // is.
  const Case cases[] = {
      {"DCIM/100CANON", "IMG_1234.JPG", "DCIM/100CANON/IMG_1234.JPG", false},
      {"", "IMG.JPG", "IMG.JPG", false},
      {"../..", "passwd", "_../_../passwd", true},
      {"DCIM", "..", "DCIM/_..", true},
      {"a//b/", "c", "a/b/c", false},
      {"", "a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i", true},
      {"", "tab\there\nnew\x7f", "tab_here_new_", true},
      {"", "name. . ", "name", true},
      {"", "", "_", true},
      {"Fotos \xc3\xa9t\xc3\xa9", "\xe5\x86\x99\xe7\x9c\x9f.jpg", "Fotos \xc3\xa9t\xc3\xa9/\xe5\x86\x99\xe7\x9c\x9f.jpg", false},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so that a true from one row cannot pass for the next row's answer.
    bool escaped = false;
    EXPECT_EQ(engine::SafeCardPath(c.folder, c.name, escaped), c.path) << c.folder << " | " << c.name;
    EXPECT_EQ(escaped, c.escaped) << c.name;
    EXPECT_TRUE(engine::TargetFolder::IsSafeName(engine::SafeCardPath(c.folder, c.name, escaped))) << c.name;
  }
  // A long name is cut to 255 bytes, never inside a UTF-8 character.
  bool escaped = false;
  EXPECT_EQ(engine::SafeNamePart(longName, escaped).size(), 255u);
  std::string wide;
  // 100 characters of three bytes make 300 bytes; 85 of them fill 255, so the last one kept starts
  // at byte 252.
  for (int i = 0; i < 100; ++i) wide += "\xe5\x86\x99";
  const std::string cut = engine::SafeNamePart(wide, escaped);
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_EQ(cut.substr(252), "\xe5\x86\x99");
}

// Failure is recorded here with the tool's output, and the result is also returned, so that
// callers can stop at it. The sbin folders are on the path because mkfs.vfat is commonly installed
// there.
bool Tool(const std::vector<std::string>& argv) {
  testutil::SpawnOptions options;
  options.searchPath = true;
  options.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"MTOOLS_SKIP_CHECK", "1"}};
  const testutil::RunResult r = testutil::Run(argv, options);
  if (r.code != 0) ADD_FAILURE() << argv[0] << ": " << r.out << r.err;
  return r.code == 0;
}

// Encodes seeded noise, so a seed and size give the same pixels on each run while different seeds
// give photos that can be told apart. The two work files are overwritten by each call. Empty bytes
// come back when cjpeg fails.
Bytes Photo(const TempDir& dir, int width, int height, uint32_t seed) {
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  // The seed wraps modulo 2^32; bits 16 to 23 are taken because the low bits of such a generator
  // repeat after short periods.
  for (int i = 0; i < width * height * 3; ++i) ppm.push_back(static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16));
  testutil::WriteFile(dir / "in.ppm", Bytes(ppm.begin(), ppm.end()));
  if (!Tool({"cjpeg", "-quality", "90", "-outfile", dir / "out.jpg", dir / "in.ppm"})) return {};
  return testutil::ReadFile(dir / "out.jpg");
}

class MappedCard : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once; the test body is not run, but TearDown still is, with fd_ at
    // -1.
    if (access("/usr/bin/mcopy", X_OK) != 0 || access("/usr/bin/cjpeg", X_OK) != 0)
      GTEST_SKIP() << "mtools or cjpeg missing";
    image_ = dir_ / "card.img";
    ASSERT_TRUE(Tool({"truncate", "-s", "8M", image_}));
    // Two sectors of 512 bytes make clusters of 1024, so 8 MiB holds just under 8192 of them, a
    // count within FAT16's range.
    ASSERT_TRUE(Tool({"mkfs.vfat", "-F", "16", "-s", "2", image_}));
    ASSERT_TRUE(Tool({"mmd", "-i", image_, "::DCIM", "::DCIM/100TEST"}));
    // Photos with gaps between them, the gaps freed, then a photo written into them: in
    // pieces. A text file, and noise under a photo's name, are no photos.
    for (int i = 0; i < 4; ++i) Put("DCIM/100TEST/SMALL" + std::to_string(i) + ".JPG", Photo(dir_, 96, 64, i + 1));
    // 6000 bytes take six clusters, so deleting the three files frees 18 clusters, or 18432 bytes.
    // KEEP.JPG is written while they are still in use, and BIG.JPG only once they are free.
    for (int i = 0; i < 3; ++i) Put("GAP" + std::to_string(i) + ".BIN", Bytes(6000, 0x11));
    Put("DCIM/100TEST/KEEP.JPG", Photo(dir_, 64, 64, 9));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Tool({"mdel", "-i", image_, "::GAP" + std::to_string(i) + ".BIN"}));
    Put("DCIM/100TEST/BIG.JPG", Photo(dir_, 200, 150, 5));
    Put("NOTES.TXT", Bytes(3000, 'n'));
    Bytes noise(9000);
    uint32_t x = 3;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    Put("FAKE.JPG", noise);
    // Written and deleted last, so that no later file can take its clusters. Deleting overwrites
    // the first byte of the name in the directory, which is why the tests look for _ONE.JPG.
    Put("GONE.JPG", Photo(dir_, 80, 48, 11));
    ASSERT_TRUE(Tool({"mdel", "-i", image_, "::GONE.JPG"}));
    fd_ = open(image_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    // The descriptor is captured by value and pread moves no shared offset, so reads may come in
    // any order until TearDown closes it. A failed read is reported as zero bytes.
    source_ = [fd = fd_](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
      const ssize_t got = pread(fd, out, static_cast<size_t>(n), pos);
      return got < 0 ? 0 : got;
    };
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }
  // A failed assertion here returns from Put only and SetUp goes on, but being fatal it keeps the
  // test body from running.
  void Put(const std::string& path, const Bytes& bytes) {
    testutil::WriteFile(dir_ / "put.bin", bytes);
    ASSERT_TRUE(Tool({"mcopy", "-i", image_, dir_ / "put.bin", "::" + path}));
    files_[path] = bytes;
  }
  TempDir dir_;
  std::string image_;
  int fd_ = -1;
  engine::formats::ReadAtFn source_;
  // What was written, by path on the card. Deleting a file from the image leaves its entry here,
  // so GONE.JPG can still be compared.
  std::map<std::string, Bytes> files_;
};

TEST_F(MappedCard, PhotosTheFileSystemMapsComeBackWholeUnderTheirNamesAndTimes) {
  const filesystem::Listing listing = filesystem::ReadListing(image_);
  ASSERT_EQ(listing.end, filesystem::WalkEnd::Complete);
  const engine::MappedFiles mapped = engine::TakeMappedFiles(listing, source_, engine::formats::AllKinds);
  EXPECT_FALSE(mapped.boundReached);
  // The pointers lead into mapped.files, which must outlive them unchanged. The map's order sorts
  // the paths, as the list below is sorted: '_' comes after 'D'.
  std::map<std::string, const engine::MappedFile*> byPath;
  for (const engine::MappedFile& m : mapped.files) byPath[m.path] = &m;
  // The live photos, the one in pieces among them, and the deleted one whose structure ends
  // at its size; not the text, not the noise named .JPG.
  const std::vector<std::string> want = {"DCIM/100TEST/BIG.JPG", "DCIM/100TEST/KEEP.JPG", "DCIM/100TEST/SMALL0.JPG",
                                         "DCIM/100TEST/SMALL1.JPG", "DCIM/100TEST/SMALL2.JPG",
                                         "DCIM/100TEST/SMALL3.JPG", "_ONE.JPG"};
  std::vector<std::string> got;
  for (const auto& [path, m] : byPath) got.push_back(path);
  EXPECT_EQ(got, want);
  ASSERT_TRUE(byPath.count("DCIM/100TEST/BIG.JPG"));
  // Shows that the card's layout did split this photo; in a single run it would not test joining
  // pieces.
  EXPECT_GT(byPath["DCIM/100TEST/BIG.JPG"]->entry.runs.size(), 1u);
  EXPECT_EQ(byPath["DCIM/100TEST/BIG.JPG"]->kind, "JPEG");

  int error = 0;
  mkdir((dir_ / "out").c_str(), 0755);
  const auto target = engine::TargetFolder::Open(dir_ / "out", false, &error);
  ASSERT_TRUE(target) << error;
  for (const engine::MappedFile& m : mapped.files) {
    std::string written;
    ASSERT_TRUE(engine::CopyMappedFile(*target, source_, m, &written, &error)) << m.path << " " << error;
    EXPECT_EQ(written, m.path);
    // The deleted photo comes back under its damaged name but was stored under its full one.
    const std::string original = m.path == "_ONE.JPG" ? "GONE.JPG" : m.path;
    EXPECT_TRUE(testutil::ReadFile(dir_ / ("out/" + written)) == files_[original]) << m.path;
    struct stat st;
    ASSERT_EQ(stat((dir_ / ("out/" + written)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, m.entry.modified) << m.path;
  }
  // A name taken follows the create-new rule, and the file there is left as it was.
  std::string again;
  ASSERT_TRUE(engine::CopyMappedFile(*target, source_, *byPath["DCIM/100TEST/KEEP.JPG"], &again, &error));
  EXPECT_EQ(again, "DCIM/100TEST/KEEP-1.JPG");
  EXPECT_TRUE(testutil::ReadFile(dir_ / "out/DCIM/100TEST/KEEP.JPG") == files_["DCIM/100TEST/KEEP.JPG"]);
}

TEST_F(MappedCard, EntriesThatShareTheirBytesAreTakenOnceAndOnlyTheKindsChosen) {
  filesystem::Listing listing = filesystem::ReadListing(image_);
  ASSERT_EQ(listing.end, filesystem::WalkEnd::Complete);
  // A hostile listing: one photo's entry ten thousand times over.
  const filesystem::Entry* keep = nullptr;
  for (const filesystem::Entry& e : listing.entries)
    if (e.name == "KEEP.JPG") keep = &e;
  ASSERT_NE(keep, nullptr);
  // Copied by value before the list grows: push_back may move the entries and leave keep dangling.
  const filesystem::Entry copy = *keep;
  for (int i = 0; i < 10000; ++i) listing.entries.push_back(copy);
  // Six live photos and the deleted one make seven, the same as without the repeats.
  EXPECT_EQ(engine::TakeMappedFiles(listing, source_, engine::formats::AllKinds).files.size(), 7u);

  // The kinds chosen: no JPEG when only videos are asked for.
  EXPECT_TRUE(engine::TakeMappedFiles(listing, source_, engine::formats::kgVideo).files.empty());
}

}  // namespace
