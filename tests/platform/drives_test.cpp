/*
 * Checks how the platform layer turns block devices, mounts and registered image files into
 * lettered drives, mostly against a fake tree built in a temporary directory. A test fills a
 * FakeMachine, calls Install to point the process-wide namespace roots at it, and then asks
 * ListDrives or the per-letter lookups. Changes made after Install show up without another
 * Install, because the lookups notice the event counter and the mount table. Two tests use the
 * real machine's roots instead, one for a real loop device and one that prints whatever drives are
 * present. Tests that need mkfs.vfat or a loop device skip themselves when these cannot be had.
 */
#include "platform/Drives.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>

#include "platform/Text.h"
#include "platform/drives_test_util.h"

using drivetest::FakeMachine;
using platform::DriveInfo;
using platform::DriveType;

namespace {

// Each test gets a new fixture object and so a new temporary directory, while the image drives and
// namespace roots belong to the whole process and outlive it.
class DrivesTest : public ::testing::Test {
 protected:
  // Without this reset an image registered by one test would still hold its letter in the next,
  // and that test would not start at C:. The loop device and this-machine tests also count on the
  // default roots being back, since they never call Install.
  void TearDown() override {
    platform::ClearImageDrives();
    platform::SetDriveNamespaceRoots(platform::DriveNamespaceRoots{});
  }
  // Declared in the fixture, so it is destroyed after TearDown and after the locals of the test
  // body; files that a FakeMachine or a loop device stands on exist as long as those do.
  testutil::TempDir dir;
};

// A machine with one of every kind of source; the table order is deliberately not the
// letter order.
void BuildMixedMachine(FakeMachine& m, bool reversed = false) {
  // The lambdas hold the machine by reference and all run before this function returns. Keeping
  // them in a vector lets part of the build order be turned round without writing the machine down
  // twice.
  std::vector<std::function<void()>> steps = {
      [&] {
        // An empty optical drive: zero sectors must give size 0 and no medium, yet the drive is
        // still listed. It is the one disk here with a scsiType, and the letters test expects
        // CdRom although its removable flag is set like a card reader's.
        m.AddDisk({.name = "sr0",
                   .parent = "pci0000:00/ata2/host1/target1:0:0/1:0:0:0",
                   .sectors = 0,
                   .removable = true,
                   .vendor = "HL-DT-ST",
                   .model = "DVDRAM",
                   .scsiType = "5"});
      },
      [&] {
        m.AddDisk({.name = "sdb",
                   .parent = "pci0000:00/usb1/1-1/1-1:1.0/host2/target2:0:0/2:0:0:0",
                   .sectors = 62333952,
                   .removable = true,
                   .vendor = "Generic",
                   .model = "SD Reader"});
        m.AddPartition("sdb", "sdb1", 62325760);
      },
      [&] {
        m.AddDisk({.name = "sda",
                   .parent = "pci0000:00/ata1/host0/target0:0:0/0:0:0:0",
                   .sectors = 1953525168,
                   .vendor = "ATA",
                   .model = "Disk 1TB"});
        // Added as 10, 2, 1 so that neither insertion order nor plain text order gives the right
        // answer. Text order would be sda1, sda10, sda2; the expected letters F:, G:, H: go to
        // sda1, sda2, sda10.
        m.AddPartition("sda", "sda10", 2048);
        m.AddPartition("sda", "sda2", 4096);
        m.AddPartition("sda", "sda1", 8192);
      },
      [&] {
        m.AddDisk({.name = "nvme0n1", .parent = "pci0000:00/nvme/nvme0", .sectors = 1000215216, .model = "NVMe SSD"});
      },
      [&] { m.AddPartition("nvme0n1", "nvme0n1p2", 999000000); },
      [&] {
        m.AddDisk({.name = "sdc",
                   .parent = "pci0000:00/usb2/2-1/2-1:1.0/host3/target3:0:0/3:0:0:0",
                   .sectors = 0,
                   .removable = true,
                   .vendor = "Generic",
                   .model = "MS Reader"});
      },
      [&] {
        // The removable flag stays false here, but the card is expected as Removable, so the type
        // cannot rest on that flag alone. Its model text comes from mmcName, as no vendor or model
        // is given.
        m.AddDisk({.name = "mmcblk0",
                   .parent = "pci0000:00/mmc_host/mmc0/mmc0:aaaa",
                   .sectors = 15523840,
                   .mmcName = "SD16G"});
        m.AddPartition("mmcblk0", "mmcblk0p1", 15515648);
      },
      [&] { m.AddDisk({.name = "ram0", .parent = "virtual", .sectors = 131072}); },
      [&] { m.AddDisk({.name = "zram0", .parent = "virtual", .sectors = 0}); },
      [&] { m.AddDisk({.name = "loop0", .parent = "virtual", .sectors = 0}); },
      [&] { m.AddDisk({.name = "loop1", .parent = "virtual", .sectors = 8192, .backingFile = "/srv/card.img"}); },
      [&] { m.AddDisk({.name = "vda", .parent = "pci0000:00/0000:00:02.0/virtio1", .sectors = 41943040}); },
  };
  // nvme0n1p2 needs its disk first.
  if (reversed) std::reverse(steps.begin(), steps.end() - 8);
  // There are twelve steps, so end() - 8 limits the reversal to the first four: nvme0n1 moves to
  // the front and still runs before nvme0n1p2 in fifth place. The 8 counts from the end, so a step
  // appended to the list would pull nvme0n1p2 into the reversed range ahead of its disk, and
  // AddPartition would throw from diskDirs_.at.
  for (auto& s : steps) s();
  std::filesystem::create_directories(m.Root() + "/dev/disk/by-uuid");
  // The target is relative to by-uuid, so two levels up lands in the fake dev directory. No
  // nvme0n1p2 node is created there, so the link dangles, and the listing has to match it by where
  // it points rather than by opening it.
  std::filesystem::create_symlink("../../nvme0n1p2", m.Root() + "/dev/disk/by-uuid/0f3c-root");
  // A source that is neither a block device nor a network share; it must add no drive. The device
  // sources below are written as /dev/..., as in a real mount table, although the nodes belong
  // under the fake root.
  m.AddMount("proc", "/proc", "proc");
  m.AddMount("/dev/disk/by-uuid/0f3c-root", "/", "ext4");
  m.AddMount("/dev/sdb1", "/media/user/CARD", "vfat");
  m.AddMount("/dev/sdb1", "/mnt/again", "vfat");
  // The two network mounts are written against the order of their mount points: /net/home comes
  // first in the table, but /mnt/nas must get R: and /net/home the letter after it.
  m.AddMount("server:/export", "/net/home", "nfs4");
  m.AddMount("//nas/photos", "/mnt/nas", "cifs");
}

// One expected row for a block device. The first character of root doubles as the expected letter,
// and size is in bytes, so the tables multiply sysfs sectors by 512.
struct Expect {
  const char* root;
  const char* kernel;
  DriveType type;
  const char* bus;
  const char* model;
  int64_t size;
  bool medium;
};

TEST_F(DrivesTest, LettersTypesAndSizesOfAMixedMachine) {
  FakeMachine m(dir);
  BuildMixedMachine(m);
  m.Install();
  // The rows show the ordering rule: the partition mounted at / takes C: even ahead of its own
  // disk, then come the other fixed drives, the removable ones, the optical drive and the RAM
  // disk, each group in kernel-name order with numbers compared as numbers.
  const Expect expected[] = {
      {"C:\\", "nvme0n1p2", DriveType::Fixed, "nvme", "NVMe SSD", 999000000LL * 512, true},
      {"D:\\", "nvme0n1", DriveType::Fixed, "nvme", "NVMe SSD", 1000215216LL * 512, true},
      {"E:\\", "sda", DriveType::Fixed, "ata", "ATA Disk 1TB", 1953525168LL * 512, true},
      {"F:\\", "sda1", DriveType::Fixed, "ata", "ATA Disk 1TB", 8192 * 512, true},
      {"G:\\", "sda2", DriveType::Fixed, "ata", "ATA Disk 1TB", 4096 * 512, true},
      {"H:\\", "sda10", DriveType::Fixed, "ata", "ATA Disk 1TB", 2048 * 512, true},
      {"I:\\", "vda", DriveType::Fixed, "virtio", "", 41943040LL * 512, true},
      {"J:\\", "loop1", DriveType::Removable, "loop", "/srv/card.img", 8192 * 512, true},
      {"K:\\", "mmcblk0", DriveType::Removable, "mmc", "SD16G", 15523840LL * 512, true},
      {"L:\\", "mmcblk0p1", DriveType::Removable, "mmc", "SD16G", 15515648LL * 512, true},
      {"M:\\", "sdb", DriveType::Removable, "usb", "Generic SD Reader", 62333952LL * 512, true},
      {"N:\\", "sdb1", DriveType::Removable, "usb", "Generic SD Reader", 62325760LL * 512, true},
      {"O:\\", "sdc", DriveType::Removable, "usb", "Generic MS Reader", 0, false},
      {"P:\\", "sr0", DriveType::CdRom, "ata", "HL-DT-ST DVDRAM", 0, false},
      {"Q:\\", "ram0", DriveType::RamDisk, "ram", "", 131072 * 512, true},
  };
  const std::vector<DriveInfo> drives = platform::ListDrives();
  // Fifteen rows plus two network mounts make 17. zram0 and loop0, both virtual with zero sectors,
  // must be absent, while sdc and sr0 stay although they are empty too. The assertion also guards
  // the fixed indexes up to 16 used below.
  ASSERT_EQ(drives.size(), std::size(expected) + 2);
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].kernel);
    const DriveInfo& d = drives[i];
    EXPECT_EQ(d.root, expected[i].root);
    EXPECT_EQ(d.letter, expected[i].root[0]);
    EXPECT_EQ(d.kernelName, expected[i].kernel);
    EXPECT_EQ(d.devicePath, m.Root() + "/dev/" + expected[i].kernel);
    EXPECT_EQ(d.type, expected[i].type);
    EXPECT_EQ(d.bus, expected[i].bus);
    EXPECT_EQ(d.model, expected[i].model);
    EXPECT_EQ(d.sizeBytes, expected[i].size);
    EXPECT_EQ(d.hasMedium, expected[i].medium);
    EXPECT_FALSE(d.isImage);
  }
  // Network mounts come last, in the order of their mount points.
  EXPECT_EQ(drives[15].root, "R:\\");
  EXPECT_EQ(drives[15].type, DriveType::Remote);
  EXPECT_EQ(drives[15].mountPoint, "/mnt/nas");
  EXPECT_EQ(drives[16].mountPoint, "/net/home");
  EXPECT_EQ(drives[16].devicePath, "server:/export");

  EXPECT_EQ(drives[0].mountPoint, "/");                  // found through a by-uuid link
  EXPECT_EQ(drives[10].mountPoint, "");                  // sdb
  EXPECT_EQ(drives[11].mountPoint, "/media/user/CARD");  // sdb1: its first mount point
  EXPECT_EQ(drives[11].fsType, "vfat");

  // Every drive of this machine has a letter, so the roots must equal the full list in content and
  // order. With drives beyond Z: the two differ in length, as ManyLoopDevices shows.
  std::vector<std::string> roots;
  for (const DriveInfo& d : drives) roots.push_back(d.root);
  EXPECT_EQ(platform::LogicalDriveRoots(), roots);
}

TEST_F(DrivesTest, SameMachineStateGivesTheSameLetters) {
  testutil::TempDir other;
  FakeMachine a(dir), b(other);
  BuildMixedMachine(a);
  BuildMixedMachine(b, /*reversed=*/true);
  // Each call installs its own machine first, so the result does not depend on which argument of
  // EXPECT_EQ is evaluated first. devicePath is left out of the compared text because it contains
  // the temporary root, which differs between the two machines.
  auto letters = [](const FakeMachine& m) {
    m.Install();
    std::vector<std::string> out;
    for (const DriveInfo& d : platform::ListDrives()) out.push_back(d.root + d.kernelName + d.mountPoint);
    return out;
  };
  EXPECT_EQ(letters(a), letters(b));
  EXPECT_EQ(letters(a), letters(a));
}

TEST_F(DrivesTest, DriveTypeOfARootInAnySpelling) {
  FakeMachine m(dir);
  BuildMixedMachine(m);
  m.Install();
  // Case, the colon and either slash are optional, but exactly one letter is needed: an empty
  // string, a digit or a doubled letter is NoRoot. The mixed machine fills C: to S:, which makes
  // T: the first unused letter after its drives.
  const std::pair<const char*, DriveType> cases[] = {
      {"C:\\", DriveType::Fixed},     {"c:", DriveType::Fixed},      {"m", DriveType::Removable},
      {"M:\\", DriveType::Removable}, {"M:/", DriveType::Removable}, {"o:\\", DriveType::Removable},
      {"P:\\", DriveType::CdRom},     {"Q:\\", DriveType::RamDisk},  {"R:\\", DriveType::Remote},
      {"T:\\", DriveType::NoRoot},    {"A:\\", DriveType::NoRoot},   {"", DriveType::NoRoot},
      {"1:\\", DriveType::NoRoot},    {"MM:\\", DriveType::NoRoot},
  };
  for (const auto& [root, type] : cases) EXPECT_EQ(platform::GetDriveType(root), type) << root;
  ASSERT_TRUE(platform::FindDrive('k'));
  EXPECT_EQ(platform::FindDrive('k')->kernelName, "mmcblk0");
  EXPECT_FALSE(platform::FindDrive('T'));
}

TEST_F(DrivesTest, RootDeviceFoundByDeviceNumberWhenTheMountSourceIsNoDevice) {
  FakeMachine m(dir);
  struct stat st {};
  ASSERT_EQ(::stat("/", &st), 0);
  m.AddDisk({.name = "sda", .parent = "pci0000:00/ata1/host0/target0:0:0/0:0:0:0", .sectors = 100});
  // This disk carries the device number of the real root file system, while sda gets a made-up
  // one. Since /dev/root names neither disk, only the number can tell that sdz holds /; by name
  // order alone sda would take C:.
  m.AddDisk({.name = "sdz",
             .parent = "pci0000:00/ata1/host0/target0:0:1/0:0:1:0",
             .sectors = 100,
             .dev = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev))});
  m.AddMount("/dev/root", "/", "ext4");
  m.Install();
  const auto drives = platform::ListDrives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].kernelName, "sdz");
  EXPECT_EQ(drives[0].root, "C:\\");
}

TEST_F(DrivesTest, ImagesAreRemovableDrivesAfterTheDevicesAndKeepTheirLetters) {
  FakeMachine m(dir);
  m.AddDisk({.name = "vda", .parent = "pci0000:00/virtio1", .sectors = 100});
  m.AddMount("/dev/vda", "/", "ext4");
  m.Install();
  const std::string img = dir / "card.img";
  const std::string empty = dir / "empty.img";
  testutil::WriteFile(img, std::vector<uint8_t>(5000, 0xAB));
  testutil::WriteFile(empty, {});

  std::string error;
  const char e1 = platform::RegisterImageDrive(img, &error);
  EXPECT_EQ(e1, 'D') << error;
  // The same file spelled another way must return the letter it already has, so images are
  // identified by their resolved path and not by the string passed in.
  EXPECT_EQ(platform::RegisterImageDrive(dir.Path() + "/./card.img"), 'D');
  EXPECT_EQ(platform::RegisterImageDrive(empty), 'E');

  auto d = platform::FindDrive('d');
  ASSERT_TRUE(d);
  EXPECT_EQ(d->type, DriveType::Removable);
  EXPECT_TRUE(d->isImage);
  EXPECT_EQ(d->bus, "image");
  EXPECT_EQ(d->devicePath, std::filesystem::canonical(img).string());
  EXPECT_EQ(d->sizeBytes, 5000);
  EXPECT_EQ(platform::FindDrive('E')->sizeBytes, 0);
  // An empty image file is accepted and counts as having a medium, unlike an empty card reader,
  // whose zero size means there is none.
  EXPECT_TRUE(platform::FindDrive('E')->hasMedium);

  // A card plugged in later takes a free letter; the images keep theirs.
  m.AddDisk(
      {.name = "sdb", .parent = "pci0000:00/usb1/1-1/host2/target2:0:0/2:0:0:0", .sectors = 64, .removable = true});
  // No new Install is needed, since AddDisk raised the event counter. The list runs in letter
  // order, so sdb comes last with F:, although a device would have come before the images had it
  // been there when they were registered.
  const auto drives = platform::ListDrives();
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_EQ(drives[1].devicePath, d->devicePath);
  EXPECT_EQ(drives[1].letter, 'D');
  EXPECT_EQ(drives[3].kernelName, "sdb");
  EXPECT_EQ(drives[3].letter, 'F');

  // Registering a listed device's node gives its own letter, not a second one.
  m.AddNode("sdb", std::vector<uint8_t>(64 * 512));
  // The node is an ordinary file that would qualify as an image by itself. Its path equals the
  // devicePath of the listed sdb, and that match has to be found before a new letter is handed
  // out.
  EXPECT_EQ(platform::RegisterImageDrive(m.Root() + "/dev/sdb"), 'F');

  // Dropping an image moves no other drive.
  platform::UnregisterImageDrive('d');
  EXPECT_EQ(platform::GetDriveType("D:\\"), DriveType::NoRoot);
  EXPECT_EQ(platform::GetDriveType("E:\\"), DriveType::Removable);
  EXPECT_EQ(platform::FindDrive('F')->kernelName, "sdb");
}

TEST_F(DrivesTest, RegisteringSomethingUnreadableFailsWithAReason) {
  FakeMachine m(dir);
  m.Install();
  // An empty path, a file that does not exist and a directory. Each must return 0 with a reason,
  // and the empty list of roots at the end shows that a refused path leaves no drive behind.
  const std::string cases[] = {"", dir / "missing.img", dir.Path()};
  for (const std::string& path : cases) {
    std::string error;
    EXPECT_EQ(platform::RegisterImageDrive(path, &error), 0) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
  EXPECT_TRUE(platform::LogicalDriveRoots().empty());
}

// A source the user names must run: when C: to Z: are held, A: and B: take it.
TEST_F(DrivesTest, ImagesTakeAAndBOnceZIsReached) {
  FakeMachine m(dir);
  m.Install();
  auto image = [&](const std::string& name) {
    const std::string p = dir / name;
    testutil::WriteFile(p, {1});
    return p;
  };
  // Twenty-four images fill C: to Z:, the last one getting 'C' + 23 = 'Z'. Each needs a file of
  // its own, because registering the same path again would only return its earlier letter.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(platform::RegisterImageDrive(image("i" + std::to_string(i))), 'C' + i);
  EXPECT_EQ(platform::RegisterImageDrive(image("a")), 'A');
  EXPECT_EQ(platform::RegisterImageDrive(image("b")), 'B');
  const std::string last = image("one-too-many");
  std::string error;
  // The 27th image finds all 26 letters held. The reason must mention the letter, so that the user
  // can tell this from an unreadable file.
  EXPECT_EQ(platform::RegisterImageDrive(last, &error), 0);
  EXPECT_NE(error.find("letter"), std::string::npos);
  EXPECT_EQ(platform::ListDrives().front().root, "A:\\");
  // Freeing H: leaves exactly one letter, and the image refused before now takes it, so the failed
  // attempt did not block that path.
  platform::UnregisterImageDrive('H');
  EXPECT_EQ(platform::RegisterImageDrive(last), 'H');
}

TEST_F(DrivesTest, SpaceComesFromTheSourceNotItsFileSystem) {
  FakeMachine m(dir);
  m.AddDisk({.name = "sdb",
             .parent = "pci0000:00/usb1/1-1/host2/target2:0:0/2:0:0:0",
             .sectors = 64,
             .removable = true,
             .lbs = 4096});
  // AddPartition writes no logical block size, so the 4096 expected for sdb1 can only come from
  // its disk. The size in sysfs still counts 512-byte units: 56 of them are 28672 bytes, or 7
  // sectors of 4096.
  m.AddPartition("sdb", "sdb1", 56);
  m.AddDisk(
      {.name = "sdc", .parent = "pci0000:00/usb1/1-2/host3/target3:0:0/3:0:0:0", .sectors = 64, .removable = true});
  m.AddNode("sdb", std::vector<uint8_t>(64 * 512));
  m.AddNode("sdb1", std::vector<uint8_t>(56 * 512));
  // The mount point has to be a real directory, because free space is asked of the file system
  // found there. That is the host's own, so the test can only require more than zero, whereas the
  // total must still be the 28672 bytes of the node.
  const std::string mnt = dir / "mnt";
  std::filesystem::create_directories(mnt);
  m.AddMount("/dev/sdb1", mnt, "vfat");
  m.Install();

  const platform::DriveSpace whole = platform::QueryDriveSpace('C');
  EXPECT_TRUE(whole.known);
  EXPECT_EQ(whole.bytesPerSector, 4096);
  EXPECT_EQ(whole.totalBytes, 64 * 512);
  // sdb itself is not mounted, only its partition is, so there is no file system to report free
  // space for the whole disk.
  EXPECT_EQ(whole.freeBytes, 0);
  const platform::DriveSpace part = platform::QueryDriveSpace('d');
  EXPECT_EQ(part.bytesPerSector, 4096);  // a partition has its disk's sectors
  EXPECT_EQ(part.totalBytes, 56 * 512);
  EXPECT_GT(part.freeBytes, 0);  // from the mounted file system
  // sdc has no node to open: nothing is known.
  const platform::DriveSpace none = platform::QueryDriveSpace('E');
  EXPECT_FALSE(none.known);
  EXPECT_EQ(none.bytesPerSector, 0);
  EXPECT_EQ(none.totalBytes, 0);
  EXPECT_FALSE(platform::QueryDriveSpace('Z').known);
}

TEST_F(DrivesTest, VolumeIdentityFromTheFileSystem) {
  FakeMachine m(dir);
  m.Install();
  const std::string img = drivetest::MakeFatImage(dir / "fat.img", 2048, "HOLIDAY", "1234ABCD");
  if (img.empty()) GTEST_SKIP() << "mkfs.vfat is not installed";
  const std::string blank = dir / "blank.img";
  testutil::WriteFile(blank, std::vector<uint8_t>(64 * 1024));
  const char c = platform::RegisterImageDrive(img);
  const char d = platform::RegisterImageDrive(blank);

  const platform::VolumeIdentity v = platform::QueryVolumeIdentity(c);
  EXPECT_TRUE(v.found);
  EXPECT_EQ(v.label, "HOLIDAY");
  // The volume id given to mkfs.vfat as hexadecimal text comes back as the number with the same
  // digits.
  EXPECT_EQ(v.serialNumber, 0x1234ABCDu);
  EXPECT_EQ(v.fsType, "vfat");
  EXPECT_EQ(v.fsName, "FAT");  // 2 MiB is FAT12
  EXPECT_EQ(platform::FindDrive(c)->label, "HOLIDAY");
  EXPECT_EQ(platform::FindDrive(c)->fsType, "vfat");

  // 64 KiB of zeros hold no file system. The drive keeps its letter, but its identity is empty and
  // found is false, which is how a caller tells this from a volume without a label.
  const platform::VolumeIdentity none = platform::QueryVolumeIdentity(d);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.serialNumber, 0u);
  EXPECT_TRUE(none.label.empty());
  EXPECT_TRUE(none.fsName.empty());
}

TEST_F(DrivesTest, LoopDeviceOverAnImageIsListedLikeACard) {
  const std::string img = drivetest::MakeFatImage(dir / "card.img", 4096, "LOOPCARD", "0BADF00D");
  if (img.empty()) GTEST_SKIP() << "mkfs.vfat is not installed";
  // The destructor detaches the device when the test body ends, also after a failed assertion, and
  // before the fixture removes the image beneath it. No fake roots are installed, so the listing
  // reads the real machine.
  drivetest::ReadOnlyLoop loop(img);
  if (loop.Path().empty()) GTEST_SKIP() << "no read-only loop device: " << loop.Why();
  std::optional<DriveInfo> found;
  for (const DriveInfo& d : platform::ListDrives())
    if (d.devicePath == loop.Path()) found = d;
  ASSERT_TRUE(found) << loop.Path() << " is not listed";
  EXPECT_EQ(found->type, DriveType::Removable);
  EXPECT_EQ(found->bus, "loop");
  EXPECT_EQ(found->sizeBytes, 4096 * 1024);
  EXPECT_EQ(found->model, std::filesystem::canonical(img).string());
  EXPECT_EQ(found->label, "LOOPCARD");
  // Other loop devices on a busy machine may leave it beyond Z:; named by its path it runs.
  const char letter = found->letter ? found->letter : platform::RegisterImageDrive(loop.Path());
  EXPECT_EQ(platform::GetDriveType(std::string(1, letter) + ":"), DriveType::Removable);
  const platform::DriveSpace space = platform::QueryDriveSpace(letter);
  EXPECT_TRUE(space.known);
  EXPECT_EQ(space.bytesPerSector, 512);
  EXPECT_EQ(space.totalBytes, 4096 * 1024);
}

// Filling a picker asks for the roots, the list, each drive's type, one drive and its
// space: one listing serves all of it, and only a change to the machine makes another.
TEST_F(DrivesTest, OneListingServesEveryLookupUntilTheMachineChanges) {
  FakeMachine m(dir);
  BuildMixedMachine(m);
  m.Install();
  auto letters = [] {
    std::map<std::string, char> out;
    for (const DriveInfo& d : platform::ListDrives()) out[d.devicePath] = d.letter;
    return out;
  };
  // The counter runs for the whole process, so only differences from this starting value mean
  // anything. It is read after Install, and the first lookup below makes the one listing that the
  // rest share.
  const int64_t start = platform::DriveListings();
  const std::vector<std::string> roots = platform::LogicalDriveRoots();
  const std::map<std::string, char> before = letters();
  letters();
  for (const std::string& r : roots) platform::GetDriveType(r);
  ASSERT_TRUE(platform::FindDrive('K'));
  platform::QueryDriveSpace('K');
  platform::QueryVolumeIdentity('K');
  EXPECT_EQ(platform::DriveListings() - start, 1);

  // A card plugged in is a device event: listed at once, on a new letter, nothing else moves.
  m.AddDisk({.name = "sdd",
             .parent = "pci0000:00/usb3/3-1/3-1:1.0/host5/target5:0:0/5:0:0:0",
             .sectors = 64,
             .removable = true});
  std::map<std::string, char> after = letters();
  EXPECT_EQ(platform::DriveListings() - start, 2);
  const std::string sdd = m.Root() + "/dev/sdd";
  ASSERT_EQ(after.count(sdd), 1u);
  // The machine already holds C: to S:, so the new reader gets T: although its name sorts right
  // after sdc. Letters in use are kept rather than dealt out again from the sorted list.
  EXPECT_EQ(after[sdd], 'T');
  after.erase(sdd);
  EXPECT_EQ(after, before);

  // A mount is no device event, but the mount table is part of what a listing stands on.
  m.AddMount("/dev/sdd", "/media/user/NEW", "vfat");
  // AddMount leaves the event counter alone, so this lookup can only see the new mount point by
  // noticing that the mount table has changed.
  EXPECT_EQ(platform::FindDrive('T')->mountPoint, "/media/user/NEW");
  EXPECT_EQ(platform::DriveListings() - start, 3);

  // A reader pulled out takes its letter with it; the others keep theirs.
  m.RemoveBlock("sdb1");
  EXPECT_EQ(platform::GetDriveType("N:\\"), DriveType::NoRoot);
  after = letters();
  EXPECT_EQ(after.count(m.Root() + "/dev/sdb1"), 0u);
  EXPECT_EQ(after[sdd], 'T');
  EXPECT_EQ(after[m.Root() + "/dev/sdc"], 'O');

  // A user's "look again" always lists; without an event counter every lookup does.
  const int64_t n = platform::DriveListings();
  platform::RefreshDrives();
  // RefreshDrives accounts for one listing. Once the events path is cleared there is nothing to
  // compare, so the two ListDrives calls add one each and reach n + 3; setting the roots does not
  // list by itself.
  EXPECT_EQ(platform::DriveListings(), n + 1);
  platform::DriveNamespaceRoots blind = m.Roots();
  blind.events.clear();
  platform::SetDriveNamespaceRoots(blind);
  platform::ListDrives();
  platform::ListDrives();
  EXPECT_EQ(platform::DriveListings(), n + 3);
}

// The volume on a drive is probed once per listing: a node rewritten behind the listing's
// back still shows the old label until a device event.
TEST_F(DrivesTest, EachDriveIsProbedOncePerListing) {
  const std::string fat = drivetest::MakeFatImage(dir / "fat.img", 2048, "CARD1", "11112222");
  if (fat.empty()) GTEST_SKIP() << "mkfs.vfat is not installed";
  FakeMachine m(dir);
  m.AddDisk(
      {.name = "sdb", .parent = "pci0000:00/usb1/1-1/host2/target2:0:0/2:0:0:0", .sectors = 4096, .removable = true});
  const std::string node = m.AddNode("sdb", testutil::ReadFile(fat));
  m.Install();
  EXPECT_EQ(platform::ListDrives().at(0).label, "CARD1");
  // Written directly and not through AddNode, which would raise the event counter and hide what is
  // tested here. The zeros cover all 4096 sectors, so nothing of the FAT volume is left for the
  // next probe to find.
  testutil::WriteFile(node, std::vector<uint8_t>(4096 * 512));
  EXPECT_EQ(platform::FindDrive('C')->label, "CARD1");
  EXPECT_EQ(platform::QueryVolumeIdentity('C').label, "CARD1");
  m.DeviceEvent();
  EXPECT_EQ(platform::FindDrive('C')->label, "");
  EXPECT_FALSE(platform::QueryVolumeIdentity('C').found);
}

// A machine with dozens of loop devices: read-only squashfs package images are not listed,
// sources beyond Z: are listed without a letter, and one of them named by its path runs on A:.
TEST_F(DrivesTest, ManyLoopDevices) {
  FakeMachine m(dir);
  m.AddDisk({.name = "vda", .parent = "pci0000:00/0000:00:02.0/virtio1", .sectors = 41943040});
  m.AddMount("/dev/vda", "/", "ext4");
  int n = 0;
  // All loops draw from one counter: the packages are loop0 to loop11, the ext4 image is loop12
  // and the cards are loop13 to loop38. The card at index k is therefore loop(13 + k).
  auto loop = [&](const std::string& backing) {
    const std::string name = "loop" + std::to_string(n++);
    m.AddDisk({.name = name, .parent = "virtual", .sectors = 8192, .backingFile = backing});
    return name;
  };
  for (int i = 0; i < 12; ++i) {
    const std::string name = loop("/var/lib/snapd/snaps/pkg" + std::to_string(i) + ".snap");
    m.AddMount("/dev/" + name, "/snap/pkg" + std::to_string(i) + "/1", "squashfs", "ro,nodev,relatime");
  }
  const std::string ext4 = loop("/srv/ro.img");  // read-only, but no package image
  m.AddMount("/dev/" + ext4, "/mnt/ro", "ext4", "ro,relatime");
  std::vector<std::string> cards;
  for (int i = 0; i < 26; ++i) cards.push_back(loop("/srv/card" + std::to_string(i) + ".img"));
  m.Install();

  const std::vector<DriveInfo> drives = platform::ListDrives();
  // vda, the ext4 loop and 26 cards make 28; the twelve squashfs loops are left out. Indexes 0 to
  // 23 get C: to Z:, so cards[21] is the last with a letter and cards[22] to cards[25] have none.
  // The offset of 2 below skips vda and the ext4 loop.
  ASSERT_EQ(drives.size(), 28u);
  EXPECT_EQ(drives[0].kernelName, "vda");
  EXPECT_EQ(drives[1].kernelName, ext4);
  for (size_t i = 0; i < drives.size(); ++i) {
    SCOPED_TRACE(drives[i].kernelName);
    EXPECT_EQ(drives[i].fsType == "squashfs", false);
    if (i < 24) {
      EXPECT_EQ(drives[i].letter, static_cast<char>('C' + i));
    } else {
      EXPECT_EQ(drives[i].letter, 0);
      EXPECT_EQ(drives[i].root, "");
      EXPECT_EQ(drives[i].kernelName, cards[i - 2]);  // still in kernel-name order
    }
  }
  EXPECT_EQ(platform::LogicalDriveRoots().size(), 24u);

  // The first unlettered loop, named by its node, runs as A: and is listed once.
  const std::string node = m.AddNode(cards[22], std::vector<uint8_t>(8192 * 512));
  std::string error;
  EXPECT_EQ(platform::RegisterImageDrive(node, &error), 'A') << error;
  const std::vector<DriveInfo> again = platform::ListDrives();
  // Paths are resolved before comparing, so a second entry for the same node under another
  // spelling would be counted as well.
  EXPECT_EQ(std::count_if(again.begin(), again.end(),
                          [&](const DriveInfo& d) { return platform::RealPathOr(d.devicePath) == node; }),
            1);
  EXPECT_EQ(again.front().root, "A:\\");
  EXPECT_EQ(platform::QueryDriveSpace('A').totalBytes, 8192 * 512);

  // A lettered card unplugged: the next unlettered one takes its letter, nobody else moves.
  m.RemoveBlock(cards[0]);
  const std::vector<DriveInfo> later = platform::ListDrives();
  auto letterOf = [&](const std::string& kernel) {
    for (const DriveInfo& d : later)
      if (d.kernelName == kernel) return d.letter;
    // A drive missing from the list gives '?', which cannot be confused with the 0 of a drive that
    // is listed without a letter.
    return '?';
  };
  EXPECT_EQ(letterOf(cards[1]), 'F');
  // Removing cards[0] frees E:. cards[22] already runs as A:, so cards[23] is the next without a
  // letter and takes it. cards[24] stays at 0 although B: is free, because A: and B: go only to
  // sources named by the user.
  EXPECT_EQ(letterOf(cards[23]), 'E');
  EXPECT_EQ(letterOf(cards[24]), 0);
}

// Prints what this machine's drives get, for the record; checks only what holds anywhere.
TEST_F(DrivesTest, ThisMachine) {
  const auto drives = platform::ListDrives();
  // Starting at B makes the first comparison demand C: or later. No image is registered here, so
  // A: and B: must not appear on any machine, and each later letter must be greater than the one
  // before it.
  char last = 'B';
  bool unlettered = false;  // drives past Z: come last
  for (const DriveInfo& d : drives) {
    if (d.letter == 0) {
      unlettered = true;
    } else {
      EXPECT_FALSE(unlettered) << d.root << " after a drive without a letter";
      EXPECT_GT(d.letter, last);
      EXPECT_LE(d.letter, 'Z');
      last = d.letter;
    }
    const platform::DriveSpace s = platform::QueryDriveSpace(d.letter);
    std::cout << d.root << " type " << static_cast<int>(d.type) << " " << d.devicePath << " bus " << d.bus << " model '"
              << d.model << "' size " << d.sizeBytes << " mount '" << d.mountPoint << "' fs '" << d.fsType
              << "' label '" << d.label << "' sector " << s.bytesPerSector << " whole " << s.totalBytes
              << (s.known ? "" : " (cannot be opened)") << "\n";
  }
}

}  // namespace
