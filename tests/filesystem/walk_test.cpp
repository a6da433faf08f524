// The walk on file systems made by the real tools: photos copied in, some deleted, one
// written into the holes the deletions left so that it lies in pieces. Every live file must
// come back with runs that read exactly its bytes, and deleted ones with their names where
// the file system keeps them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/card_tools.h"
#include "common/process_util.h"
#include "common/test_util.h"
#include "filesystem/Walk.h"

namespace {

using testutil::TempDir;
using Bytes = std::vector<uint8_t>;

using testutil::HaveTool;
using testutil::Tool;

Bytes MakePhoto(const TempDir& dir, int width, int height, uint32_t seed) {
  return testutil::MakeNoisePhoto(dir, width, height, seed);
}

// What a file system is made with: copies, removals, then Finish, all with its own tools.
class Card {
 public:
  virtual ~Card() = default;
  virtual bool Copy(const std::string& local, const std::string& path) = 0;
  virtual bool Remove(const std::string& path) = 0;
  virtual bool Finish() = 0;
  // The bytes still free for a file's data, where the tool tells; 0 when unknown.
  virtual uint64_t FreeBytes() { return 0; }
};

// FAT through mtools, on an image of its own or at an offset inside a partitioned one.
class MtoolsCard : public Card {
 public:
  explicit MtoolsCard(std::string target) : target_(std::move(target)) {}
  bool Copy(const std::string& local, const std::string& path) override {
    const std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    if (!folder.empty() && !made_.count(folder)) {
      std::string at;
      for (size_t i = 0; i != std::string::npos; i = folder.find('/', i + 1)) {
        at = folder.substr(0, folder.find('/', i + 1));
        if (made_.insert(at).second && !Tool({"mmd", "-i", target_, "::" + at})) return false;
        if (folder.find('/', i + 1) == std::string::npos) break;
      }
    }
    return Tool({"mcopy", "-i", target_, local, "::" + path});
  }
  bool Remove(const std::string& path) override { return Tool({"mdel", "-i", target_, "::" + path}); }
  bool Finish() override { return true; }
  uint64_t FreeBytes() override {
    std::string out, digits;
    if (!Tool({"mdir", "-i", target_, "::"}, &out)) return 0;
    const size_t at = out.find(" bytes free");
    for (size_t i = out.rfind('\n', at) + 1; i < at; ++i)
      if (out[i] >= '0' && out[i] <= '9') digits += out[i];
    return digits.empty() ? 0 : std::stoull(digits);
  }

 private:
  std::string target_;
  std::set<std::string> made_;
};

// A file system mounted through its FUSE driver: plain file operations.
class MountedCard : public Card {
 public:
  MountedCard(std::string mountPoint, std::string device) : at_(std::move(mountPoint)), device_(std::move(device)) {}
  ~MountedCard() override { Finish(); }
  bool Copy(const std::string& local, const std::string& path) override {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && !Tool({"mkdir", "-p", at_ + "/" + path.substr(0, slash)})) return false;
    return Tool({"cp", local, at_ + "/" + path});
  }
  bool Remove(const std::string& path) override { return Tool({"rm", at_ + "/" + path}); }
  uint64_t FreeBytes() override {
    struct statvfs st;
    return statvfs(at_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.f_bavail) * st.f_frsize : 0;
  }
  bool Finish() override {
    if (at_.empty()) return true;
    const bool ok = Tool({"umount", at_});
    if (!device_.empty()) Tool({"losetup", "-d", device_});
    at_.clear();
    return ok;
  }

 private:
  std::string at_, device_;
};

// ext2/3/4 through debugfs: the commands go in one batch at Finish.
class DebugfsCard : public Card {
 public:
  DebugfsCard(std::string image, std::string script) : image_(std::move(image)), script_(std::move(script)) {}
  bool Copy(const std::string& local, const std::string& path) override {
    std::string at;
    for (size_t i = path.find('/'); i != std::string::npos; i = path.find('/', i + 1)) {
      at = path.substr(0, i);
      if (made_.insert(at).second) commands_ += "mkdir /" + at + "\n";
    }
    commands_ += "write " + local + " /" + path + "\n";
    return true;
  }
  bool Remove(const std::string& path) override {
    commands_ += "rm /" + path + "\n";
    return true;
  }
  bool Finish() override {
    testutil::WriteFile(script_, Bytes(commands_.begin(), commands_.end()));
    std::string out;
    return Tool({"debugfs", "-w", "-f", script_, image_}, &out);
  }

 private:
  std::string image_, script_, commands_;
  std::set<std::string> made_;
};

struct Made {
  std::unique_ptr<Card> card;
  std::string image;
  std::string skip;  // why the file system cannot be made here
};

Made MakeFat(const TempDir& dir, const char* fatBits, int mebibytes, const char* sectorsPerCluster) {
  Made m;
  m.image = dir / "card.img";
  if (!HaveTool("mkfs.vfat") || !HaveTool("mcopy")) return {nullptr, "", "mkfs.vfat or mtools missing"};
  if (!Tool({"truncate", "-s", std::to_string(mebibytes) + "M", m.image}) ||
      !Tool({"mkfs.vfat", "-F", fatBits, "-s", sectorsPerCluster, m.image}))
    return {nullptr, "", "mkfs.vfat failed"};
  m.card = std::make_unique<MtoolsCard>(m.image);
  return m;
}

Made MakeMounted(const TempDir& dir, const std::string& kind) {
  Made m;
  m.image = dir / "card.img";
  const std::string at = dir / "mnt";
  mkdir(at.c_str(), 0755);
  if (access("/dev/fuse", R_OK | W_OK) != 0) return {nullptr, "", "no /dev/fuse"};
  if (kind == "ntfs") {
    if (!HaveTool("mkntfs") || !HaveTool("ntfs-3g")) return {nullptr, "", "mkntfs or ntfs-3g missing"};
    if (!Tool({"truncate", "-s", "16M", m.image}) || !Tool({"mkntfs", "-F", "-q", "-Q", "-c", "4096", m.image}) ||
        !Tool({"ntfs-3g", m.image, at}))
      return {nullptr, "", "ntfs-3g could not mount"};
    m.card = std::make_unique<MountedCard>(at, "");
    return m;
  }
  // The exFAT driver mounts only a block device when run as root: the image goes on a loop
  // device of its own.
  if (!HaveTool("mkfs.exfat") || !HaveTool("mount.exfat-fuse") || !HaveTool("losetup"))
    return {nullptr, "", "exfatprogs, exfat-fuse or losetup missing"};
  if (!Tool({"truncate", "-s", "16M", m.image}) || !Tool({"mkfs.exfat", "-c", "4096", m.image}))
    return {nullptr, "", "mkfs.exfat failed"};
  testutil::SpawnOptions options;
  options.searchPath = true;
  options.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
  testutil::RunResult loop = testutil::Run({"losetup", "--find", "--show", m.image}, options);
  if (loop.code != 0) return {nullptr, "", "no loop device: " + loop.err};
  std::string device = loop.out.substr(0, loop.out.find('\n'));
  if (!Tool({"mount.exfat-fuse", device, at})) {
    Tool({"losetup", "-d", device});
    return {nullptr, "", "the exFAT driver could not mount"};
  }
  m.card = std::make_unique<MountedCard>(at, device);
  return m;
}

Made MakeExt(const TempDir& dir, const char* kind) {
  Made m;
  m.image = dir / "card.img";
  if (!HaveTool("mkfs.ext4") || !HaveTool("debugfs")) return {nullptr, "", "e2fsprogs missing"};
  // An empty folder to populate from keeps mkfs from reading anything of the machine's.
  const std::string empty = dir / "empty";
  mkdir(empty.c_str(), 0755);
  if (!Tool({"truncate", "-s", "16M", m.image}) ||
      !Tool({"mkfs." + std::string(kind), "-q", "-F", "-b", "1024", "-d", empty, m.image}))
    return {nullptr, "", "mkfs failed"};
  m.card = std::make_unique<DebugfsCard>(m.image, dir / "debugfs.cmd");
  return m;
}

Bytes ReadRuns(const std::string& image, const filesystem::Entry& e) {
  Bytes out;
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  for (const filesystem::Run& run : e.runs) {
    const size_t at = out.size();
    out.resize(at + run.length);
    if (pread(fd, out.data() + at, run.length, static_cast<off_t>(run.offset)) != static_cast<ssize_t>(run.length))
      out.resize(at);
  }
  close(fd);
  return out;
}

const filesystem::Entry* Find(const filesystem::Listing& l, const std::string& folder, const std::string& name,
                              bool deleted) {
  for (const filesystem::Entry& e : l.entries)
    if (e.folder == folder && e.name == name && e.deleted == deleted) return &e;
  return nullptr;
}

std::string Dump(const filesystem::Listing& l) {
  std::string s =
      "end " + std::string(filesystem::WalkEndText(l.end)) + ", media " + std::to_string(l.mediaSize) + "\n";
  for (const filesystem::Volume& v : l.volumes) s += "volume " + v.type + " at " + std::to_string(v.offset) + "\n";
  for (const filesystem::Entry& e : l.entries) {
    s += (e.deleted ? "  deleted " : "  live ") + e.folder + " | " + e.name + " " + std::to_string(e.size) +
         (e.runsKnown ? " runs" : " no-runs");
    for (const filesystem::Run& r : e.runs) s += " " + std::to_string(r.offset) + "+" + std::to_string(r.length);
    s += "\n";
  }
  return s;
}

struct FsCase {
  const char* label;
  std::function<Made(const TempDir&)> make;
  const char* volumeType;  // as the walk names the volume
  // The name a deleted file keeps: FAT's short names lose their first character.
  std::function<std::string(const std::string&)> deletedName;
};

std::string Whole(const std::string& name) { return name; }
std::string FirstLost(const std::string& name) { return "_" + name.substr(1); }

class RealFileSystems : public ::testing::TestWithParam<FsCase> {};

TEST_P(RealFileSystems, LiveFilesReadExactlyThroughTheirRunsAndDeletedOnesKeepTheirNames) {
  const FsCase& c = GetParam();
  if (!HaveTool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  TempDir dir;
  Made made = c.make(dir);
  if (!made.card) GTEST_SKIP() << made.skip;

  // Eight small photos and a filler for the rest of the card, then every other photo
  // deleted; a large photo into the holes; a last one deleted at once, so that its clusters
  // stay as they were. Files by their path on the card.
  std::map<std::string, Bytes> live, gone;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
    const std::string local = dir / name;
    testutil::WriteFile(local, MakePhoto(dir, 64 + 16 * i, 96, i + 1));
    ASSERT_TRUE(made.card->Copy(local, "DCIM/100TEST/" + name));
    (i % 2 ? gone : live)["DCIM/100TEST/" + name] = testutil::ReadFile(local);
  }
  // The filler leaves room at the card's end for the last photo only.
  if (const uint64_t free = made.card->FreeBytes(); free > (256u << 10)) {
    Bytes filler(free - (48u << 10));
    uint32_t x = 12345;
    for (uint8_t& b : filler) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    testutil::WriteFile(dir / "filler.bin", filler);
    ASSERT_TRUE(made.card->Copy(dir / "filler.bin", "FILLER.BIN"));
    live["FILLER.BIN"] = std::move(filler);
  }
  for (const auto& [path, bytes] : gone) ASSERT_TRUE(made.card->Remove(path));
  testutil::WriteFile(dir / "big.jpg", MakePhoto(dir, 320, 224, 99));
  ASSERT_TRUE(made.card->Copy(dir / "big.jpg", "DCIM/100TEST/BIG.JPG"));
  live["DCIM/100TEST/BIG.JPG"] = testutil::ReadFile(dir / "big.jpg");
  testutil::WriteFile(dir / "last.jpg", MakePhoto(dir, 128, 96, 77));
  ASSERT_TRUE(made.card->Copy(dir / "last.jpg", "LAST.JPG"));
  ASSERT_TRUE(made.card->Remove("LAST.JPG"));
  ASSERT_TRUE(made.card->Finish());

  const filesystem::Listing l = filesystem::ReadListing(made.image);
  ASSERT_EQ(l.end, filesystem::WalkEnd::Complete) << Dump(l);
  ASSERT_EQ(l.volumes.size(), 1u) << Dump(l);
  EXPECT_EQ(l.volumes[0].type, c.volumeType);
  EXPECT_TRUE(l.Warning().empty());

  auto split = [](const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::pair<std::string, std::string>{"", path}
                                      : std::pair{path.substr(0, slash), path.substr(slash + 1)};
  };
  int exact = 0, deletedNamed = 0;
  for (const auto& [path, bytes] : live) {
    const auto [folder, name] = split(path);
    const filesystem::Entry* e = Find(l, folder, name, false);
    ASSERT_NE(e, nullptr) << path << "\n" << Dump(l);
    EXPECT_EQ(e->size, bytes.size()) << path;
    EXPECT_TRUE(e->runsKnown) << path << "\n" << Dump(l);
    EXPECT_GT(e->modified, 0) << path;
    const bool same = ReadRuns(made.image, *e) == bytes;
    EXPECT_TRUE(same) << path << "\n" << Dump(l);
    exact += same;
  }
  // Only the files the walk lists: the file system's own (FAT's $FAT1, exFAT's bitmap, NTFS's
  // $MFT) are no photos of the user's.
  EXPECT_EQ(l.entries.size() -
                std::count_if(l.entries.begin(), l.entries.end(), [](const filesystem::Entry& e) { return e.deleted; }),
            live.size())
      << Dump(l);
  const filesystem::Entry* big = Find(l, "DCIM/100TEST", "BIG.JPG", false);
  EXPECT_GT(big->runs.size(), 1u) << Dump(l);

  // The other deleted photos' names and places may have gone to the files written after
  // them; the last one's have not, and its runs read it.
  for (const auto& [path, bytes] : gone) {
    const auto [folder, name] = split(path);
    deletedNamed += Find(l, folder, c.deletedName(name), true) != nullptr;
  }
  const filesystem::Entry* last = Find(l, "", c.deletedName("LAST.JPG"), true);
  ASSERT_NE(last, nullptr) << Dump(l);
  ++deletedNamed;
  ASSERT_TRUE(last->runsKnown) << Dump(l);
  EXPECT_TRUE(ReadRuns(made.image, *last) == testutil::ReadFile(dir / "last.jpg")) << Dump(l);
  std::printf(
      "[ table ] %-6s files %zu, live with exact runs %d of %zu, deleted named %d of %zu, big photo in %zu runs\n",
      c.label, live.size() + gone.size() + 1, exact, live.size(), deletedNamed, gone.size() + 1, big->runs.size());
}

// A disc image has no deleted files and no pieces: its files, in folders with their long
// (Joliet) names, read exactly through their runs.
TEST(ReadOnlyMedia, Iso9660FilesReadExactlyThroughTheirRuns) {
  if (!HaveTool("genisoimage") || !HaveTool("cjpeg")) GTEST_SKIP() << "genisoimage or cjpeg missing";
  TempDir dir;
  const std::string tree = dir / "tree";
  mkdir(tree.c_str(), 0755);
  mkdir((tree + "/DCIM").c_str(), 0755);
  mkdir((tree + "/DCIM/100TEST").c_str(), 0755);
  std::map<std::string, Bytes> files;
  for (int i = 0; i < 4; ++i) {
    const std::string path = "DCIM/100TEST/Holiday photo " + std::to_string(i) + ".jpg";
    files[path] = MakePhoto(dir, 64 + 32 * i, 80, i + 20);
    testutil::WriteFile(tree + "/" + path, files[path]);
  }
  const std::string image = dir / "disc.iso";
  ASSERT_TRUE(Tool({"genisoimage", "-quiet", "-R", "-J", "-o", image, tree}));
  const filesystem::Listing l = filesystem::ReadListing(image);
  ASSERT_EQ(l.end, filesystem::WalkEnd::Complete) << Dump(l);
  ASSERT_EQ(l.volumes.size(), 1u);
  EXPECT_EQ(l.volumes[0].type, "iso9660");
  ASSERT_EQ(l.entries.size(), files.size()) << Dump(l);
  for (const auto& [path, bytes] : files) {
    const size_t slash = path.rfind('/');
    const filesystem::Entry* e = Find(l, path.substr(0, slash), path.substr(slash + 1), false);
    ASSERT_NE(e, nullptr) << path << "\n" << Dump(l);
    EXPECT_TRUE(e->runsKnown);
    EXPECT_TRUE(ReadRuns(image, *e) == bytes) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, RealFileSystems,
    ::testing::Values(FsCase{"fat12", [](const TempDir& d) { return MakeFat(d, "12", 4, "4"); }, "fat12", FirstLost},
                      FsCase{"fat16", [](const TempDir& d) { return MakeFat(d, "16", 16, "1"); }, "fat16", FirstLost},
                      FsCase{"fat32", [](const TempDir& d) { return MakeFat(d, "32", 40, "1"); }, "fat32", FirstLost},
                      FsCase{"exfat", [](const TempDir& d) { return MakeMounted(d, "exfat"); }, "exfat", Whole},
                      FsCase{"ntfs", [](const TempDir& d) { return MakeMounted(d, "ntfs"); }, "ntfs", Whole},
                      FsCase{"ext2", [](const TempDir& d) { return MakeExt(d, "ext2"); }, "ext2", Whole},
                      FsCase{"ext4", [](const TempDir& d) { return MakeExt(d, "ext4"); }, "ext4", Whole}),
    [](const ::testing::TestParamInfo<FsCase>& info) { return std::string(info.param.label); });

}  // namespace
