// Results sorted and named the way people look for photos: by the capture time each file
// carries (Exif DateTimeOriginal, the movie header's creation time), undated ones apart,
// and small images left out but listed.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/photo_builders.h"
#include "common/process_util.h"
#include "common/test_util.h"
#include "engine/PhotoInfo.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The files below folder by their path there, the run's own records left out.
std::map<std::string, Bytes> Files(const std::string& folder) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && !testutil::IsRunRecord(e.path()))
      out[fs::relative(e.path(), folder).string()] = testutil::ReadFile(e.path());
  return out;
}

std::string Slurp(const std::string& path) {
  const Bytes b = testutil::ReadFile(path);
  return std::string(b.begin(), b.end());
}

// The photos of the card, in its order.
const std::vector<Bytes>& Photos() {
  static const std::vector<Bytes> photos = {
      photobuild::DatedJpeg(20000, 1, "2024:05:01 10:15:30", 640, 480),
      photobuild::DatedJpeg(21000, 2, "2024:05:01 10:15:30", 800, 600),  // the same second
      imagebuild::Jpeg(12000, 3),                                        // no Exif, no size
      photobuild::ExifTiff(false, "2023:12:31 23:59:59", 320, 200, 30000),
      photobuild::DatedJpeg(9000, 4, "2024:05:02 08:00:01", 32, 24),      // a thumbnail
      photobuild::DatedJpeg(15000, 5, "0000:00:00 00:00:00", 1024, 768),  // a date never set
      imagebuild::Jpeg(1000, 6),                                          // a tiny file
  };
  return photos;
}

TEST(CliSort, ByDateIntoFoldersAndNames) {
  testutil::TempDir dir;
  const photobuild::Card card(Photos());
  const std::string source = dir / "card.raw";
  testutil::WriteFile(source, card.bytes);
  const std::vector<Bytes>& p = Photos();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, size_t> files;  // path below OUTDIR, index of the photo
  };
  const std::vector<Case> cases = {
      {{},
       {{"img.jpg", 0},
        {"img1.jpg", 1},
        {"img2.jpg", 2},
        {"img.tif", 3},
        {"img3.jpg", 4},
        {"img4.jpg", 5},
        {"img5.jpg", 6}}},
      {{"--sort", "date"},
       {{"2024/05-01/img.jpg", 0},
        {"2024/05-01/img1.jpg", 1},
        {"undated/img2.jpg", 2},
        {"2023/12-31/img.tif", 3},
        {"2024/05-02/img3.jpg", 4},
        {"undated/img4.jpg", 5},
        {"undated/img5.jpg", 6}}},
      {{"--name", "date"},
       {{"2024-05-01_101530.jpg", 0},
        {"2024-05-01_101530-1.jpg", 1},
        {"img2.jpg", 2},
        {"2023-12-31_235959.tif", 3},
        {"2024-05-02_080001.jpg", 4},
        {"img4.jpg", 5},
        {"img5.jpg", 6}}},
      {{"--sort", "date", "--name", "date"},
       {{"2024/05-01/2024-05-01_101530.jpg", 0},
        {"2024/05-01/2024-05-01_101530-1.jpg", 1},
        {"undated/img2.jpg", 2},
        {"2023/12-31/2023-12-31_235959.tif", 3},
        {"2024/05-02/2024-05-02_080001.jpg", 4},
        {"undated/img4.jpg", 5},
        {"undated/img5.jpg", 6}}},
      // Left out: the thumbnail by its pixels, the tiny file by its size. Their numbers go to
      // the next files.
      {{"--min-pixels", "100x100", "--min-size", "5K"},
       {{"img.jpg", 0}, {"img1.jpg", 1}, {"img2.jpg", 2}, {"img.tif", 3}, {"img3.jpg", 5}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const std::string out = dir / ("out" + std::to_string(n++));
    std::vector<std::string> argv{SNW_RECOVER_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(source);
    argv.push_back(out);
    const testutil::RunResult r = testutil::Run(argv);
    ASSERT_EQ(r.code, 0) << r.err;
    std::map<std::string, Bytes> expected;
    for (const auto& [name, index] : c.files) expected[name] = p[index];
    EXPECT_EQ(Files(out), expected);
    const std::string csv = Slurp(out + "/report.csv");
    if (c.files.size() == 5) {
      EXPECT_NE(r.out.find("2 small images were not kept"), std::string::npos) << r.out;
      EXPECT_NE(csv.find(",skipped (pixels),2024-05-02T08:00:01,32,24,carving,\n"), std::string::npos) << csv;
      EXPECT_NE(csv.find("\n,JPEG," + std::to_string(p[6].size()) + ","), std::string::npos) << csv;
      EXPECT_NE(csv.find(",skipped (size),"), std::string::npos) << csv;
    }
    // The report names each kept file where it ended up, with its capture time.
    for (const auto& [name, index] : c.files) EXPECT_NE(csv.find("\n" + name + ","), std::string::npos) << name;
    EXPECT_NE(csv.find(",kept,2023-12-31T23:59:59,320,200,carving,\n"), std::string::npos) << csv;
  }
  // A collision with a file that was there already takes the next number, never its place.
  const std::string out = dir / "again";
  fs::create_directories(out + "/2024/05-01");
  testutil::WriteFile(out + "/2024/05-01/2024-05-01_101530.jpg", Bytes(10, 7));
  const testutil::RunResult r = testutil::Run({SNW_RECOVER_BINARY, "--sort", "date", "--name", "date", source, out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testutil::ReadFile(out + "/2024/05-01/2024-05-01_101530.jpg"), Bytes(10, 7));
  EXPECT_EQ(testutil::ReadFile(out + "/2024/05-01/2024-05-01_101530-1.jpg"), p[0]);
  EXPECT_EQ(testutil::ReadFile(out + "/2024/05-01/2024-05-01_101530-2.jpg"), p[1]);

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--sort", "name"}, {"--name", "size"}, {"--min-size", "x"}, {"--min-pixels", "100"}}) {
    std::vector<std::string> argv{SNW_RECOVER_BINARY, bad[0], bad[1], source, dir / "bad"};
    EXPECT_EQ(testutil::Run(argv).code, 2) << bad[0] << " " << bad[1];
  }
}

// ISO media: the creation time of the movie header, in both of its versions; a time of 0
// (never set) is none.
TEST(PhotoInfo, IsoMediaCreationTime) {
  auto box = [](const std::string& type, const Bytes& body) {
    Bytes b;
    imagebuild::Put32(b, false, static_cast<uint32_t>(body.size() + 8));
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  auto movie = [&](int version, uint64_t created) {
    Bytes mvhd = {static_cast<uint8_t>(version), 0, 0, 0};
    if (version == 1) {
      imagebuild::Put32(mvhd, false, static_cast<uint32_t>(created >> 32));
      imagebuild::Put32(mvhd, false, static_cast<uint32_t>(created));
    } else {
      imagebuild::Put32(mvhd, false, static_cast<uint32_t>(created));
    }
    mvhd.resize(mvhd.size() + 90, 0);
    Bytes file = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});
    imagebuild::Append(file, box("free", Bytes(20, 0)));
    imagebuild::Append(file, box("moov", box("mvhd", mvhd)));
    return file;
  };
  testutil::TempDir dir;
  // 2024-05-01T10:15:30 UTC is 1714558530 seconds after 1970, and 2082844800 more after 1904.
  const uint64_t t = 1714558530ULL + 2082844800ULL;
  const struct {
    Bytes file;
    std::string time;
  } cases[] = {{movie(0, t), "2024-05-01T10:15:30"}, {movie(1, t), "2024-05-01T10:15:30"}, {movie(0, 0), ""}};
  for (const auto& c : cases) {
    testutil::WriteFile(dir / "clip.mp4", c.file);
    EXPECT_EQ(engine::ReadPhotoInfo(dir / "clip.mp4").CaptureTime, c.time);
  }
  EXPECT_EQ(engine::ExifDateToIso("2024:02:30 25:00:00"), "");
  EXPECT_EQ(engine::ExifDateToIso("2024:02:29 23:59:59"), "2024-02-29T23:59:59");
}

}  // namespace
