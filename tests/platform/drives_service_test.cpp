// The drive listing with a disk service's facts (a source of facts installed in place of the
// client): what the service adds to the kernel's drives, the drives only the service knows,
// and what it must not add.
#include <gtest/gtest.h>

#include <optional>

#include "platform/drives_test_util.h"

namespace {

using drivetest::FakeMachine;
using platform::DriveInfo;
using platform::ServiceDriveFacts;

class DrivesServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetServiceFactsSource({});
    platform::ClearImageDrives();
    platform::SetDriveNamespaceRoots(platform::DriveNamespaceRoots{});
  }
  static std::optional<DriveInfo> ByDevice(const std::string& device) {
    for (const DriveInfo& d : platform::ListDrives())
      if (d.devicePath == device) return d;
    return std::nullopt;
  }
  testutil::TempDir dir;
};

TEST_F(DrivesServiceTest, TheServiceAddsItsFactsAndTheDrivesOnlyItKnows) {
  FakeMachine m(dir);
  m.AddDisk({.name = "sdb",
             .parent = "pci0000:00/usb1/1-1/1-1:1.0/host2/target2:0:0/2:0:0:0",
             .sectors = 4096,
             .removable = true,
             .vendor = "Generic",
             .model = "SD Reader"});
  m.AddDisk({.name = "zram0", .parent = "virtual", .sectors = 0});  // a device the listing passes over
  testutil::WriteFile(m.Root() + "/not-a-device.img", {1, 2, 3});
  m.Install();
  const std::string sdb = m.Root() + "/dev/sdb";
  const char before = ByDevice(sdb)->letter;

  std::vector<ServiceDriveFacts> facts = {
      {.device = sdb, .size = 4096 * 512, .label = "CARD", .fsType = "vfat", .mountPoints = {"/media/u/CARD"}},
      {.device = "/dev/snw-absent-mmcblk9", .size = 1 << 20, .label = "SANDBOXED", .bus = "sdio"},
      {.device = "/dev/zram0", .size = 1 << 20},
      {.device = m.Root() + "/not-a-device.img", .size = 3},
      {.device = "/dev/snw-absent-sdz", .size = 1 << 20, .hintSystem = true},
  };
  bool answer = true;
  platform::SetServiceFactsSource([&](std::vector<ServiceDriveFacts>& out) {
    out = facts;
    return answer;
  });
  const std::optional<DriveInfo> card = ByDevice(sdb), only = ByDevice("/dev/snw-absent-mmcblk9"),
                                 system = ByDevice("/dev/snw-absent-sdz");
  ASSERT_TRUE(card && only && system);
  EXPECT_TRUE(card->listedByService);
  EXPECT_EQ(card->letter, before) << "the service's facts moved a letter";
  EXPECT_EQ(card->label, "CARD");
  EXPECT_EQ(card->mountPoint, "/media/u/CARD");
  EXPECT_FALSE(card->systemDisk);
  EXPECT_EQ(only->type, platform::DriveType::Removable);
  EXPECT_EQ(only->sizeBytes, 1 << 20);
  EXPECT_EQ(only->label, "SANDBOXED");
  EXPECT_NE(only->letter, 0);
  EXPECT_EQ(system->type, platform::DriveType::Fixed);
  EXPECT_TRUE(system->systemDisk);
  EXPECT_FALSE(ByDevice("/dev/zram0")) << "a device the kernel's listing passed over came in";
  EXPECT_FALSE(ByDevice(m.Root() + "/not-a-device.img")) << "a file was taken for a device";

  // A card taken out is gone from the next listing; a service that does not answer adds nothing.
  facts.erase(facts.begin() + 1);
  platform::RefreshDrives();
  EXPECT_FALSE(ByDevice("/dev/snw-absent-mmcblk9"));
  answer = false;
  platform::RefreshDrives();
  EXPECT_FALSE(ByDevice("/dev/snw-absent-sdz"));
  EXPECT_FALSE(ByDevice(sdb)->listedByService);
  EXPECT_EQ(ByDevice(sdb)->letter, before);
}

}  // namespace
