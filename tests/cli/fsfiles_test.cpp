// The run on file systems made by the real tools: the photos the file system still lists
// come back whole under their own names and folders, fragmented or not; a deleted one whose
// clusters are untouched keeps its name; the rest is carved as before; nothing twice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/card_tools.h"
#include "common/process_util.h"
#include "common/test_util.h"

namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using Bytes = std::vector<uint8_t>;

using testutil::HaveTool;
using testutil::Tool;

Bytes MakePhoto(const TempDir& dir, int width, int height, uint32_t seed) {
  return testutil::MakeNoisePhoto(dir, width, height, seed);
}

// The card's tool: the commands of one file system, gathered and run at Finish.
struct CardTool {
  std::string image;
  std::string kind;  // "fat" or "ext"
  std::string script;
  std::vector<std::vector<std::string>> fat;
  std::set<std::string> folders;
  std::string debugfs;

  void Folders(const std::string& path) {
    for (size_t i = path.find('/'); i != std::string::npos; i = path.find('/', i + 1)) {
      const std::string at = path.substr(0, i);
      if (!folders.insert(at).second) continue;
      if (kind == "fat") fat.push_back({"mmd", "-i", image, "::" + at});
      else debugfs += "mkdir /" + at + "\n";
    }
  }
  std::string mountPoint;  // kind "mnt": a file system mounted through its FUSE driver

  void Copy(const std::string& local, const std::string& path) {
    if (kind == "mnt") {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) Tool({"mkdir", "-p", mountPoint + "/" + path.substr(0, slash)});
      Tool({"cp", local, mountPoint + "/" + path});
      return;
    }
    Folders(path);
    if (kind == "fat") fat.push_back({"mcopy", "-m", "-i", image, local, "::" + path});
    else debugfs += "write " + local + " /" + path + "\n";
  }
  void Remove(const std::string& path) {
    if (kind == "mnt") Tool({"rm", mountPoint + "/" + path});
    else if (kind == "fat") fat.push_back({"mdel", "-i", image, "::" + path});
    else debugfs += "rm /" + path + "\n";
  }
  // Whatever the driver holds goes to the image.
  bool Close() {
    if (kind != "mnt" || mountPoint.empty()) return true;
    const bool ok = Tool({"umount", mountPoint});
    mountPoint.clear();
    return ok;
  }
  ~CardTool() { Close(); }
  bool Finish() {
    if (kind == "mnt") return Tool({"sync"});
    for (const auto& argv : fat)
      if (!Tool(argv)) return false;
    fat.clear();
    if (debugfs.empty()) return true;
    testutil::WriteFile(script, Bytes(debugfs.begin(), debugfs.end()));
    debugfs.clear();
    std::string out;
    return Tool({"debugfs", "-w", "-f", script, image}, &out);
  }
};

struct FsCase {
  const char* label;
  std::vector<std::string> mkfs;  // the image's path follows
  const char* kind;
  int mebibytes;
  // The name a deleted file keeps: FAT's short names lose their first character.
  std::function<std::string(const std::string&)> deletedName;
  // The deleted last photo keeps its name: ext4 clears a deleted file's runs, and on ext2
  // debugfs gives it the inode of a photo deleted before, so that two deleted names share
  // it and neither is trusted.
  bool deletedNamed;
};

std::string FirstLost(const std::string& name) { return "_" + name.substr(1); }
std::string Whole(const std::string& name) { return name; }

// report.csv's rows as name -> (origin, card path, sha256), header read for the columns.
struct Row {
  std::string name, origin, cardPath, sha256, runs;
};
std::vector<Row> ReadReport(const std::string& path) {
  std::vector<Row> rows;
  std::istringstream in(
      std::string(reinterpret_cast<const char*>(testutil::ReadFile(path).data()), testutil::ReadFile(path).size()));
  std::string line;
  std::getline(in, line);
  std::vector<std::string> head;
  std::stringstream h(line);
  for (std::string c; std::getline(h, c, ',');) head.push_back(c);
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream l(line);
    for (std::string c; std::getline(l, c, ',');) cells.push_back(c);
    cells.resize(head.size());
    std::map<std::string, std::string> at;
    for (size_t i = 0; i < head.size(); ++i) at[head[i]] = cells[i];
    rows.push_back({at["name"], at["origin"], at["card_path"], at["sha256"], at["byte_runs"]});
  }
  return rows;
}

std::string Text(const std::string& path) {
  const Bytes b = testutil::ReadFile(path);
  return std::string(b.begin(), b.end());
}

std::string Sha(const Bytes& b) {
  TempDir d;
  testutil::WriteFile(d / "f", b);
  std::string out;
  Tool({"sha256sum", d / "f"}, &out);
  return out.substr(0, 64);
}

class RunOnFileSystems : public ::testing::TestWithParam<FsCase> {};

TEST_P(RunOnFileSystems, ListedPhotosComeBackWholeUnderTheirNamesAndTheRestIsCarvedOnce) {
  const FsCase& c = GetParam();
  if (!HaveTool("cjpeg") || !HaveTool(c.mkfs[0]) ||
      !HaveTool(c.kind == std::string("fat")   ? "mcopy"
                : c.kind == std::string("ext") ? "debugfs"
                                               : "ntfs-3g"))
    GTEST_SKIP() << "cjpeg or the file system's tools missing";
  TempDir dir;
  const std::string image = dir / "card.img";
  ASSERT_TRUE(Tool({"truncate", "-s", std::to_string(c.mebibytes) + "M", image}));
  std::vector<std::string> mkfs = c.mkfs;
  if (c.kind == std::string("ext")) {
    // An empty folder to populate from keeps mkfs from reading anything of the machine's.
    mkdir((dir / "empty").c_str(), 0755);
    mkfs.insert(mkfs.end(), {"-d", dir / "empty"});
  }
  mkfs.push_back(image);
  ASSERT_TRUE(Tool(mkfs));
  CardTool card{image, c.kind, dir / "debugfs.cmd"};
  if (c.kind == std::string("mnt")) {
    if (access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g")) GTEST_SKIP() << "no FUSE or ntfs-3g";
    const std::string at = dir / "mnt";
    mkdir(at.c_str(), 0755);
    if (!Tool({"ntfs-3g", image, at})) GTEST_SKIP() << "ntfs-3g could not mount";
    card.mountPoint = at;
  }

  // Eight photos, every other one deleted, a large one written into the holes (so in
  // pieces), and a last one deleted at once with its clusters as they were.
  std::map<std::string, Bytes> live, gone;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
    testutil::WriteFile(dir / name, MakePhoto(dir, 96 + 16 * i, 96, i + 1));
    card.Copy(dir / name, "DCIM/100TEST/" + name);
    (i % 2 ? gone : live)["DCIM/100TEST/" + name] = testutil::ReadFile(dir / name);
  }
  // A photo under the name of the run's own report, which the report must not replace.
  testutil::WriteFile(dir / "report.csv", MakePhoto(dir, 64, 64, 55));
  card.Copy(dir / "report.csv", "report.csv");
  const Bytes hostile = testutil::ReadFile(dir / "report.csv");
  ASSERT_TRUE(card.Finish());
  // On FAT and NTFS a filler leaves room at the card's end for the last photo only, so that
  // the large one must go into the holes.
  if (c.kind != std::string("ext")) {
    uint64_t free = 0;
    if (c.kind == std::string("fat")) {
      std::string dirText, digits;
      ASSERT_TRUE(Tool({"mdir", "-i", image, "::"}, &dirText));
      const size_t at = dirText.find(" bytes free");
      for (size_t i = dirText.rfind('\n', at) + 1; i < at; ++i)
        if (dirText[i] >= '0' && dirText[i] <= '9') digits += dirText[i];
      free = digits.empty() ? 0 : std::stoull(digits);
    } else {
      struct statvfs st;
      ASSERT_EQ(statvfs(card.mountPoint.c_str(), &st), 0);
      free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    }
    ASSERT_GT(free, 256u << 10);
    Bytes filler(free - (48u << 10));
    uint32_t x = 12345;
    for (uint8_t& b : filler) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    testutil::WriteFile(dir / "filler.bin", filler);
    card.Copy(dir / "filler.bin", "FILLER.BIN");
    ASSERT_TRUE(card.Finish());
  }
  for (const auto& [path, bytes] : gone) card.Remove(path);
  ASSERT_TRUE(card.Finish());
  testutil::WriteFile(dir / "big.jpg", MakePhoto(dir, 320, 240, 99));
  // A time in the past (even seconds, for FAT), which the copy out of the card keeps.
  const struct timespec past[2] = {{1577934246, 0}, {1577934246, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "big.jpg").c_str(), past, 0), 0);
  card.Copy(dir / "big.jpg", "DCIM/100TEST/BIG.JPG");
  live["DCIM/100TEST/BIG.JPG"] = testutil::ReadFile(dir / "big.jpg");
  testutil::WriteFile(dir / "last.jpg", MakePhoto(dir, 128, 96, 77));
  card.Copy(dir / "last.jpg", "LAST.JPG");
  ASSERT_TRUE(card.Finish());
  card.Remove("LAST.JPG");
  ASSERT_TRUE(card.Finish());
  ASSERT_TRUE(card.Close());
  const Bytes last = testutil::ReadFile(dir / "last.jpg");

  const std::string out = dir / "out";
  const testutil::RunResult r = testutil::Run({SNW_RECOVER_BINARY, "--quiet", image, out});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<Row> rows = ReadReport(out + "/report.csv");

  // Every live photo whole under its own folder and name, BIG.JPG among them in pieces.
  int whole = 0;
  for (const auto& [path, bytes] : live) {
    const bool same = fs::exists(out + "/" + path) && testutil::ReadFile(out + "/" + path) == bytes;
    EXPECT_TRUE(same) << path << "\n" << r.err;
    whole += same;
  }
  if (c.kind == std::string("fat")) {
    struct stat st {};
    ASSERT_EQ(stat((out + "/DCIM/100TEST/BIG.JPG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, past[1].tv_sec);
  }
  int bigRuns = 0;
  for (const Row& row : rows)
    if (row.name == "DCIM/100TEST/BIG.JPG") {
      EXPECT_EQ(row.origin, "live entry");
      EXPECT_EQ(row.cardPath, "DCIM/100TEST/BIG.JPG");
      bigRuns = static_cast<int>(std::count(row.runs.begin(), row.runs.end(), '+'));
    }
  EXPECT_GT(bigRuns, 1) << "the large photo should lie in pieces on the card";

  const bool hostileKept = testutil::ReadFile(out + "/report-1.csv") == hostile;
  EXPECT_TRUE(hostileKept);
  EXPECT_EQ(Text(out + "/report.csv").rfind("name,kind,", 0), 0u);

  // The deleted photo at the end: named where the file system keeps its runs, else carved;
  // whole either way.
  int named = whole + hostileKept;
  const std::string lastName = c.deletedName("LAST.JPG");
  if (c.deletedNamed) {
    EXPECT_TRUE(fs::exists(out + "/" + lastName) && testutil::ReadFile(out + "/" + lastName) == last)
        << lastName << "\n"
        << Text(out + "/report.csv");
    named += fs::exists(out + "/" + lastName);
  }

  // No content twice, and each carved file is one of the photos the card held.
  std::map<std::string, int> seen;
  int carvedOnly = 0;
  std::set<std::string> known;
  for (const auto& [p, b] : live) known.insert(Sha(b));
  known.insert(Sha(hostile));
  for (const auto& [p, b] : gone) known.insert(Sha(b));
  known.insert(Sha(last));
  for (const Row& row : rows) {
    ++seen[row.sha256];
    if (row.origin == "carving") {
      EXPECT_EQ(row.name.find('/'), std::string::npos) << row.name;
      carvedOnly += known.count(row.sha256) != 0;
    } else {
      EXPECT_NE(row.cardPath, "") << row.name;
    }
  }
  for (const auto& [sha, n] : seen) EXPECT_EQ(n, 1) << sha << " was written " << n << " times";
  if (!c.deletedNamed) EXPECT_EQ(seen.count(Sha(last)), 1u) << "the deleted photo should be carved";

  // --no-fs: carving only, names img*.
  const testutil::RunResult carve = testutil::Run({SNW_RECOVER_BINARY, "--quiet", "--no-fs", image, dir / "carve"});
  ASSERT_EQ(carve.code, 0) << carve.err;
  for (const Row& row : ReadReport(dir / "carve/report.csv")) {
    EXPECT_EQ(row.origin, "carving");
    EXPECT_EQ(row.name.rfind("img", 0), 0u) << row.name;
  }

  // Going on from the finished run writes nothing again.
  const testutil::RunResult again = testutil::Run({SNW_RECOVER_BINARY, "--quiet", "--resume", image, out});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_FALSE(fs::exists(out + "/DCIM/100TEST/BIG-1.JPG"));
  EXPECT_EQ(ReadReport(out + "/report.csv").size(), rows.size());

  std::printf("[ table ] %-6s files %zu, whole %d of %zu live, named %d, carved-only %d, big photo in %d runs\n",
              c.label, live.size() + gone.size() + 2, whole + hostileKept, live.size() + 1, named, carvedOnly, bigRuns);
}

// A run killed while it writes the file system's files: the run that goes on writes the ones
// still missing and none of the others a second time.
TEST(RunOnFileSystems, AResumedRunWritesEachMappedFileOnce) {
  if (!HaveTool("cjpeg") || !HaveTool("mkfs.vfat") || !HaveTool("mcopy")) GTEST_SKIP() << "cjpeg or mtools missing";
  TempDir dir;
  const std::string image = dir / "card.img";
  ASSERT_TRUE(Tool({"truncate", "-s", "16M", image}));
  ASSERT_TRUE(Tool({"mkfs.vfat", "-F", "16", image}));
  CardTool card{image, "fat", ""};
  std::map<std::string, Bytes> photos;
  for (int i = 0; i < 5; ++i) {
    const std::string path = "DCIM/100TEST/IMG_100" + std::to_string(i) + ".JPG";
    testutil::WriteFile(dir / "p.jpg", MakePhoto(dir, 80 + 16 * i, 64, 40 + i));
    card.Copy(dir / "p.jpg", path);
    ASSERT_TRUE(card.Finish());
    photos[path] = testutil::ReadFile(dir / "p.jpg");
  }
  const std::string out = dir / "out";
  testutil::SpawnOptions killAtThird;
  killAtThird.env = {{"LD_PRELOAD", SNW_BADSECTOR_SHIM}, {"SNW_FAULT_KILL_MOVE", "3"}};
  const int status =
      testutil::WaitStatus(testutil::Spawn({SNW_RECOVER_BINARY, "--quiet", image, out}, killAtThird).pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_TRUE(fs::exists(out + "/DCIM/100TEST/IMG_1001.JPG"));
  ASSERT_FALSE(fs::exists(out + "/DCIM/100TEST/IMG_1004.JPG"));
  const testutil::RunResult resumed = testutil::Run({SNW_RECOVER_BINARY, "--quiet", "--resume", image, out});
  ASSERT_EQ(resumed.code, 0) << resumed.err;
  std::map<std::string, Bytes> found;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    const std::string rel = fs::relative(e.path(), out).string();
    if (e.is_regular_file() && rel.rfind("DCIM/", 0) == 0) found[rel] = testutil::ReadFile(e.path());
  }
  EXPECT_TRUE(found == photos) << found.size() << " files under DCIM";
  int rows = 0;
  for (const Row& row : ReadReport(out + "/report.csv")) {
    EXPECT_EQ(row.origin, "live entry") << row.name;
    EXPECT_EQ(row.cardPath, row.name);
    ++rows;
  }
  EXPECT_EQ(rows, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, RunOnFileSystems,
    ::testing::Values(FsCase{"fat16", {"mkfs.vfat", "-F", "16", "-s", "1"}, "fat", 16, FirstLost, true},
                      FsCase{"fat32", {"mkfs.vfat", "-F", "32", "-s", "1"}, "fat", 40, FirstLost, true},
                      FsCase{"ext2", {"mkfs.ext2", "-q", "-F", "-b", "1024"}, "ext", 16, Whole, false},
                      FsCase{"ntfs", {"mkntfs", "-F", "-q", "-Q", "-c", "4096"}, "mnt", 16, Whole, true},
                      FsCase{"ext4", {"mkfs.ext4", "-q", "-F", "-b", "1024"}, "ext", 16, Whole, false}),
    [](const ::testing::TestParamInfo<FsCase>& info) { return std::string(info.param.label); });

}  // namespace
