#include "platform/TargetPlace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/mounted_card.h"
#include "common/test_util.h"

using platform::TargetPlace;

namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text << "\n";
}

TEST(MountInfo, FieldsOptionalTagsAndEscapes) {
  const auto entries = platform::ParseMountInfo(
      "36 35 98:0 /mnt1 /mnt/my\\040card rw,noatime master:1 shared:7 - ext4 /dev/sdb1 rw,errors=continue\n"
      "40 28 0:45 / /merged rw - overlay overlay rw,lowerdir=/l,upperdir=/u\\040p,workdir=/w\n"
      "garbage line\n"
      "41 28 0:46 / /x rw - tmpfs\n"  // no source: not a full line
      "42 28 0:47 / /y rw - tmpfs tmpfs\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].devNumber, "98:0");
  EXPECT_EQ(entries[0].root, "/mnt1");
  EXPECT_EQ(entries[0].mountPoint, "/mnt/my card");
  EXPECT_EQ(entries[0].fsType, "ext4");
  EXPECT_EQ(entries[0].source, "/dev/sdb1");
  EXPECT_EQ(entries[0].superOptions, "rw,errors=continue");
  EXPECT_EQ(entries[1].fsType, "overlay");
  EXPECT_EQ(entries[1].superOptions, "rw,lowerdir=/l,upperdir=/u\\040p,workdir=/w");
  EXPECT_EQ(entries[2].mountPoint, "/y");
  EXPECT_EQ(entries[2].superOptions, "");
}

// A fake machine: a sysfs tree, a device folder and a mount table whose mount points are
// folders of the test. Device numbers use majors no real file system of this machine has,
// so the test folders' own st_dev never names one of them.
class FakeStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st {};
    ASSERT_EQ(::stat(dir.Path().c_str(), &st), 0);
    major_ = major(st.st_dev) == 4000 ? 4001 : 4000;
    roots.sys = dir / "sys";
    roots.dev = dir / "dev";
    roots.mountInfo = dir / "mountinfo";
    WriteText(dir / "card.img", "image");
    WriteText(dir / "other.img", "image");

    Disk("sdz");
    Partition("sdz", "sdz1");
    Partition("sdz", "sdz2");
    Disk("dm-0");
    fs::create_directories(SysDir("dm-0") + "/slaves");
    fs::create_directory_symlink(SysDir("sdz2"), SysDir("dm-0") + "/slaves/sdz2");
    Disk("loop9");
    WriteText(SysDir("loop9") + "/loop/backing_file", dir / "card.img");
    Partition("loop9", "loop9p1");
    Disk("loop8");  // a second loop device over the same image
    WriteText(SysDir("loop8") + "/loop/backing_file", dir / "card.img");

    Disk("vdz");  // the system disk, holding everything outside the mounts below
    std::ofstream(roots.mountInfo) << "1 0 " << Number("vdz") << " / / rw - ext4 /dev/vdz rw\n";
    Mount("ext4", Number("sdz1"), "/dev/sdz1", "on-sdz1");
    Mount("ext4", Number("sdz"), "/dev/sdz", "on-sdz");
    Mount("btrfs", "0:4001", "/dev/disk/by-label/CARD", "on-btrfs");  // a link to sdz2
    fs::create_directories(dir / "dev/disk/by-label");
    fs::create_symlink("../../sdz2", dir / "dev/disk/by-label/CARD");
    Mount("ext4", Number("dm-0"), "/dev/mapper/card", "on-dm");
    Mount("ext4", Number("loop9p1"), "/dev/loop9p1", "on-loop9p1");
    Mount("ext4", Number("loop8"), "/dev/loop8", "on-loop8");
    Mount("overlay", "0:4002", "overlay", "merged", "rw,lowerdir=/usr,upperdir=" + (dir / "on-sdz1/upper"));
    fs::create_directories(dir / "on-sdz1/upper");
    Mount("tmpfs", "0:4003", "tmpfs", "on-tmpfs");
    Mount("fuse.archive", "0:4004", "archive", "on-fuse");
    Mount("fuse.img", "0:4005", dir / "card.img", "on-fuse-image");
    fs::create_directory_symlink(dir / "on-sdz1", dir / "card-link");  // a user's link to the card
  }

  std::string SysDir(const std::string& name) const { return sysDirs_.at(name); }
  std::string Number(const std::string& name) const { return numbers_.at(name); }

  void Disk(const std::string& name) { Add(name, dir / ("sys/devices/virtual/block/" + name), false); }
  void Partition(const std::string& disk, const std::string& name) { Add(name, SysDir(disk) + "/" + name, true); }

  void Add(const std::string& name, const std::string& sysDir, bool partition) {
    const std::string number = std::to_string(major_) + ":" + std::to_string(numbers_.size());
    WriteText(sysDir + "/dev", number);
    if (partition) WriteText(sysDir + "/partition", "1");
    fs::create_directories(dir / "sys/class/block");
    fs::create_directories(dir / "sys/dev/block");
    fs::create_directory_symlink(sysDir, dir / ("sys/class/block/" + name));
    fs::create_directory_symlink(sysDir, dir / ("sys/dev/block/" + number));
    WriteText(dir / ("dev/" + name), "");  // the node: a plain file is enough here
    sysDirs_[name] = sysDir;
    numbers_[name] = number;
  }

  void Mount(const std::string& type, const std::string& number, const std::string& source, const std::string& at,
             const std::string& options = "rw") {
    fs::create_directories(dir / at);
    std::ofstream(roots.mountInfo, std::ios::app) << ++id_ << " 1 " << number << " / " << (dir / at) << " rw - " << type
                                                  << " " << source << " " << options << "\n";
  }

  platform::TargetCheck Check(const std::string& folder, const std::string& source) {
    const std::string src = source.find('/') == std::string::npos ? dir / ("dev/" + source) : source;
    return platform::CheckTargetPlace(dir / folder, src, roots);
  }

  testutil::TempDir dir;
  platform::StorageRoots roots;

 private:
  unsigned major_ = 4000;
  int id_ = 100;
  std::map<std::string, std::string> sysDirs_, numbers_;
};

TEST_F(FakeStorage, EveryWayAFolderCanLieOnTheSource) {
  struct Case {
    const char* folder;
    std::string source;  // a kernel name, or a path
    TargetPlace place;
    const char* device;  // the target's device
  };
  const std::string card = dir / "card.img", other = dir / "other.img";
  const Case cases[] = {
      {"on-sdz1/photos", "sdz1", TargetPlace::OnSource, "sdz1"},        // the same device
      {"on-sdz1/photos", "sdz", TargetPlace::OnSource, "sdz1"},         // a partition of the source disk
      {"on-sdz", "sdz1", TargetPlace::OnSource, "sdz"},                 // the disk of the source partition
      {"on-sdz1/photos", "sdz2", TargetPlace::Separate, "sdz1"},        // another partition of the disk
      {"on-sdz1/not/made/yet", "sdz1", TargetPlace::OnSource, "sdz1"},  // judged by its nearest parent
      {"card-link/new/..", "sdz1", TargetPlace::OnSource, "sdz1"},      // through a link
      {"on-btrfs/sub", "sdz2", TargetPlace::OnSource, "sdz2"},          // anonymous st_dev: the mount source
      {"on-btrfs/sub", "sdz", TargetPlace::OnSource, "sdz2"},
      {"on-dm", "sdz2", TargetPlace::OnSource, "dm-0"},  // device-mapper over the source
      {"on-dm", "sdz", TargetPlace::OnSource, "dm-0"},
      {"on-dm", "sdz1", TargetPlace::Separate, "dm-0"},
      {"on-loop9p1", card, TargetPlace::OnSource, "loop9p1"},  // a loop device over the image
      {"on-loop9p1", "loop9", TargetPlace::OnSource, "loop9p1"},
      {"on-loop9p1", "loop9p1", TargetPlace::OnSource, "loop9p1"},
      {"on-loop8", "loop9", TargetPlace::OnSource, "loop8"},  // two loop devices, one image
      {"on-loop9p1", other, TargetPlace::Separate, "loop9p1"},
      {"merged/x", "sdz1", TargetPlace::OnSource, "sdz1"},  // overlay: its upper folder
      {"merged/x", "sdz2", TargetPlace::Separate, "sdz1"},
      {"on-tmpfs", "sdz", TargetPlace::Separate, ""},
      {"on-fuse-image", card, TargetPlace::OnSource, "vdz"},  // FUSE over the image itself
      {"on-fuse", "sdz", TargetPlace::Unknown, ""},           // no device to be found
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " vs " + c.source);
    const platform::TargetCheck r = Check(c.folder, c.source);
    EXPECT_EQ(r.place, c.place) << r.detail;
    EXPECT_EQ(r.targetDevice, c.device);
    if (c.place != TargetPlace::Separate) {
      EXPECT_FALSE(r.detail.empty());
    }
  }
}

TEST_F(FakeStorage, UnreadableTablesGiveUnknownNeverARefusal) {
  roots.mountInfo = dir / "missing";
  EXPECT_EQ(Check("on-btrfs", "sdz2").place, TargetPlace::Unknown);
  roots.sys = dir / "nosys";
  EXPECT_EQ(Check("on-sdz1", "sdz1").place, TargetPlace::Unknown);
}

// A mount made by the test, undone when it goes (lazily, should something still use it).
class TestMount {
 public:
  TestMount(const std::vector<std::string>& args, const std::string& at) : at_(at) {
    fs::create_directories(at);
    std::vector<std::string> argv{"mount"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(at);
    mounted_ = cardtest::Run(argv) == 0;
  }
  ~TestMount() {
    if (mounted_ && cardtest::Run({"umount", at_}) != 0) cardtest::Run({"umount", "-l", at_});
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

// The real kernel: a card image on a loop device, mounted read-write.
TEST(RealStorage, MountedLoopCardsAndTheirImages) {
  testutil::TempDir dir;
  const std::string wholeDir = dir / "whole", partedDir = dir / "parted";
  fs::create_directories(wholeDir);
  fs::create_directories(partedDir);
  cardtest::MountedCard whole(wholeDir, cardtest::MountedCard::WholeDisk);
  if (!whole.Ready()) GTEST_SKIP() << whole.Why();
  cardtest::MountedCard parted(partedDir, cardtest::MountedCard::Partitioned);
  if (!parted.Ready()) GTEST_SKIP() << parted.Why();
  const std::string inWhole = whole.MountPoint() + "/recovered", inParted = parted.MountPoint() + "/a/b";

  struct Case {
    std::string folder, source;
    TargetPlace place;
  };
  const Case cases[] = {
      {inWhole, whole.Loop(), TargetPlace::OnSource},         {inWhole, whole.Image(), TargetPlace::OnSource},
      {inParted, parted.Device(), TargetPlace::OnSource},  // the partition itself
      {inParted, parted.Loop(), TargetPlace::OnSource},    // the disk it is part of
      {inParted, parted.Image(), TargetPlace::OnSource},   // the image behind the disk
      {inParted, whole.Loop(), TargetPlace::Separate},        {inWhole, parted.Image(), TargetPlace::Separate},
      {dir / "beside", whole.Image(), TargetPlace::Separate},  // the image's own file system
      {dir / "beside", whole.Loop(), TargetPlace::Separate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " vs " + c.source);
    const platform::TargetCheck r = platform::CheckTargetPlace(c.folder, c.source);
    EXPECT_EQ(r.place, c.place) << r.detail;
  }
  EXPECT_EQ("/dev/" + platform::CheckTargetPlace(inParted, parted.Image()).targetDevice, parted.Device());

  // The card's folders seen through a bind mount and through overlays: only an overlay whose
  // upper (written) layer is on the card lies on it.
  const std::string card = whole.MountPoint();
  for (const char* sub : {"/photos", "/upper", "/work"}) fs::create_directories(card + sub);
  fs::create_directories(dir / "upper");
  fs::create_directories(dir / "work");
  TestMount bind({"--bind", card + "/photos"}, dir / "bind");
  TestMount onCard({"-t", "overlay", "overlay", "-o",
                    "lowerdir=" + (dir / "parted") + ",upperdir=" + card + "/upper,workdir=" + card + "/work"},
                   dir / "merged");
  TestMount readOnly({"-t", "overlay", "overlay", "-o",
                      "lowerdir=" + card + "/photos,upperdir=" + (dir / "upper") + ",workdir=" + (dir / "work")},
                     dir / "merged-over-card");
  if (bind.Mounted()) {
    EXPECT_EQ(platform::CheckTargetPlace(dir / "bind/new", whole.Image()).place, TargetPlace::OnSource);
  }
  if (onCard.Mounted()) {
    EXPECT_EQ(platform::CheckTargetPlace(dir / "merged/new", whole.Loop()).place, TargetPlace::OnSource);
  }
  if (readOnly.Mounted()) {
    EXPECT_EQ(platform::CheckTargetPlace(dir / "merged-over-card/new", whole.Image()).place, TargetPlace::Separate);
  }
  // Nothing was made on the cards by asking.
  EXPECT_FALSE(fs::exists(inWhole));
  EXPECT_FALSE(fs::exists(dir / "bind/new"));
  EXPECT_FALSE(fs::exists(parted.MountPoint() + "/a"));
}

TEST(FreeSpace, OfAFolderNotMadeYetIsThatOfItsParent) {
  testutil::TempDir dir;
  EXPECT_GT(platform::FreeBytesAt(dir.Path()), 0);
  EXPECT_GT(platform::FreeBytesAt(dir / "not/yet"), 0);
}

}  // namespace
