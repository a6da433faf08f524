// The drive picker over a fake machine (a system disk, an empty card reader) and image files
// registered as drives: filtering, captions, images and the selection after loading.
#include <gtest/gtest.h>

#include <QAbstractItemView>

#include <algorithm>
#include <cstdlib>

#include "common/test_util.h"
#include "controls/DrivePicker.h"
#include "controls_util.h"
#include "platform/Drives.h"

using ctltest::MakeDir;
using ctltest::Touch;

namespace {

const DriveTypeCodes kWizardTypes = dtUnknown | dtNoRoot | dtRemovable | dtCDROM | dtRAMDISK;

class DriveComboTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctltest::LoadEnglish();
    saved_ = platform::GetDriveNamespaceRoots();
    // sda holds "/" (C:), sdb is a card reader without a card (D:).
    const std::string sys = dir / "sys";
    MakeDir(sys + "/sda/queue");
    Touch(sys + "/sda/dev", "8:0\n");
    Touch(sys + "/sda/size", "4194304\n");
    Touch(sys + "/sda/removable", "0\n");
    Touch(sys + "/sda/queue/logical_block_size", "512\n");
    MakeDir(sys + "/sdb/queue");
    MakeDir(sys + "/sdb/device");
    Touch(sys + "/sdb/dev", "8:16\n");
    Touch(sys + "/sdb/size", "0\n");
    Touch(sys + "/sdb/removable", "1\n");
    Touch(sys + "/sdb/device/vendor", "Generic\n");
    Touch(sys + "/sdb/device/model", "SD reader\n");
    MakeDir(dir / "dev");
    Touch(dir / "dev/sda");
    Touch(dir / "dev/sdb");
    Touch(dir / "mounts", "/dev/sda / ext4 rw 0 0\n");
    platform::SetDriveNamespaceRoots({sys, dir / "mounts", dir / "dev"});
    platform::ClearImageDrives();
  }
  void TearDown() override {
    platform::ClearImageDrives();
    platform::SetDriveNamespaceRoots(saved_);
  }

  // A 2 MB image; with a FAT file system labelled CARD when mkfs.vfat is at hand.
  char RegisterImage(const std::string& name, bool labelled) {
    const std::string path = dir / name;
    bool made = false;
    if (labelled) {
      const std::string cmd = "PATH=$PATH:/usr/sbin:/sbin mkfs.vfat -C -n CARD '" + path + "' 2048 >/dev/null 2>&1";
      made = std::system(cmd.c_str()) == 0;
      labelled_ = made;
    }
    if (!made) testutil::WriteFile(path, std::vector<uint8_t>(2 << 20, 0));
    std::string error;
    const char letter = platform::RegisterImageDrive(path, &error);
    EXPECT_NE(letter, 0) << error;
    return letter;
  }

  testutil::TempDir dir;
  platform::DriveNamespaceRoots saved_;
  bool labelled_ = false;
};

TEST_F(DriveComboTest, WizardSettingsListCardsOnlyAndSelectTheFirstOnce) {
  const char card = RegisterImage("card.img", true);
  const char plain = RegisterImage("plain.img", false);
  DrivePicker box;
  box.SetDriveTypes(kWizardTypes);
  int changes = 0;
  QObject::connect(&box, &DrivePicker::OnChange, [&](QObject* sender) {
    EXPECT_EQ(sender, &box);
    ++changes;
  });
  EXPECT_EQ(box.count(), 0);  // nothing before loading
  box.Loaded();
  ASSERT_EQ(box.count(), 3);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(box.ItemIndex(), 0);
  EXPECT_EQ(box.SelectedDrive(), "D:\\");

  // The empty reader by its model, without a size; the images by label or file name, and
  // where they lie.
  EXPECT_EQ(box.itemText(0), QString("Generic SD reader (D:) no medium ") + QString::fromStdString(dir / "dev/sdb"));
  if (labelled_) {
    EXPECT_EQ(box.itemText(1), QString("CARD (%1:) 2.0 MB %2").arg(card).arg(QString::fromStdString(dir / "card.img")));
  }
  EXPECT_EQ(box.itemText(2), QString("plain.img (%1:) 2.0 MB %2/").arg(plain).arg(QString::fromStdString(dir.Path())));
  for (int i = 0; i < box.count(); ++i) EXPECT_FALSE(box.itemIcon(i).isNull()) << i;
  EXPECT_EQ(box.ImageIndex(1), DrivePicker::siImageFile);
  EXPECT_EQ(box.ItemDrive(1)->letter, card);
}

TEST_F(DriveComboTest, WithFixedListedTheSystemDriveIsSelected) {
  RegisterImage("card.img", false);
  DrivePicker box;
  box.SetDriveTypes(dtFixed | dtRemovable);
  int changes = 0;
  QObject::connect(&box, &DrivePicker::OnChange, [&] { ++changes; });
  box.Loaded();
  ASSERT_EQ(box.count(), 3);
  EXPECT_EQ(box.SelectedDrive(), "C:\\");
  EXPECT_EQ(changes, 1);

  // Without the card reader in front of it the system drive still wins.
  DrivePicker fixedOnly;
  fixedOnly.SetDriveTypes(dtFixed);
  fixedOnly.Loaded();
  EXPECT_EQ(fixedOnly.SelectedDrive(), "C:\\");
}

TEST_F(DriveComboTest, NewDriveTypesReplaceTheItemsWithoutSelectionOrEvent) {
  RegisterImage("card.img", false);
  DrivePicker box;
  box.SetDriveTypes(kWizardTypes);
  box.Loaded();
  int changes = 0;
  QObject::connect(&box, &DrivePicker::OnChange, [&] { ++changes; });
  box.SetDriveTypes(dtFixed);
  ASSERT_EQ(box.count(), 1);
  EXPECT_EQ(box.itemData(0).toString(), "C:\\");
  EXPECT_EQ(box.ItemIndex(), -1);
  EXPECT_EQ(box.SelectedDrive(), "");
  box.SetDriveTypes(DriveTypeCodes());
  EXPECT_EQ(box.count(), 0);
  EXPECT_EQ(changes, 0);
}

TEST_F(DriveComboTest, NoDriveOfTheKindsLeavesTheListEmpty) {
  DrivePicker box;
  box.SetDriveTypes(dtCDROM | dtRemote);
  int changes = 0;
  QObject::connect(&box, &DrivePicker::OnChange, [&] { ++changes; });
  box.Loaded();
  EXPECT_EQ(box.count(), 0);
  EXPECT_EQ(box.ItemIndex(), -1);
  EXPECT_EQ(box.SelectedDrive(), "");
  EXPECT_EQ(changes, 0);
}

TEST_F(DriveComboTest, ImageIndexEventAndImageLists) {
  RegisterImage("card.img", false);
  DrivePicker box;
  box.SetDriveTypes(dtRemovable | dtFixed);
  std::vector<int> asked;
  QObject::connect(&box, &DrivePicker::OnGetImageIndex, [&](QObject*, int index, int& image) {
    asked.push_back(index);
    image = index == 2 ? 0 : image;
  });
  box.Loaded();
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(box.ImageIndex(0), DrivePicker::siFixed);
  EXPECT_EQ(box.ImageIndex(2), 0);

  // An application's list replaces the shell's; an index outside it shows nothing.
  QPixmap red(16, 16);
  red.fill(Qt::red);
  box.SetImages({QIcon(red)});
  EXPECT_EQ(box.itemIcon(2).pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
  EXPECT_TRUE(box.itemIcon(0).isNull());
  box.ClearImages();
  EXPECT_FALSE(box.itemIcon(0).isNull());

  // Without shell images the items have none and the event is not asked.
  asked.clear();
  box.SetUseShellImages(false);
  EXPECT_TRUE(box.itemIcon(0).isNull());
  box.SetDriveTypes(dtRemovable);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(box.ImageIndex(0), -1);
}

TEST_F(DriveComboTest, TooltipsNameTheDeviceAndWhereItIsMounted) {
  DrivePicker box;
  box.SetDriveTypes(kWizardTypes | dtFixed);
  box.Loaded();
  ASSERT_EQ(box.count(), 2);
  // The whole caption first, as the closed box may cut it short.
  EXPECT_EQ(box.itemData(0, Qt::ToolTipRole).toString(),
            box.itemText(0) + "\n" + QString::fromStdString(dir / "dev/sda") + "\nmounted at /");
  EXPECT_EQ(box.itemData(1, Qt::ToolTipRole).toString(),
            box.itemText(1) + "\n" + QString::fromStdString(dir / "dev/sdb"));
  box.SetItemIndex(1);
  EXPECT_EQ(box.toolTip(), box.itemData(1, Qt::ToolTipRole).toString());
  platform::DriveInfo remote;
  remote.mountPoint = "/net/photos";
  EXPECT_EQ(DriveToolTip(remote).toStdString(), "mounted at /net/photos");
}

// The list opens as wide as its longest caption, wider than the box on the page.
TEST_F(DriveComboTest, TheOpenListShowsWholeCaptions) {
  RegisterImage("a-card-image-with-a-rather-long-file-name-from-the-camera.img", false);
  DrivePicker box;
  box.SetDriveTypes(kWizardTypes);
  box.setGeometry(8, 24, 160, 22);
  box.show();
  box.Loaded();
  int widest = 0;
  for (int i = 0; i < box.count(); ++i) widest = std::max(widest, box.fontMetrics().horizontalAdvance(box.itemText(i)));
  ASSERT_GT(widest, box.width());
  box.showPopup();
  EXPECT_GE(box.view()->width(), widest);
  box.hidePopup();
}

// The preselection: the removable drive put in last, a drive with a medium before an empty
// reader, an image named to the program before the devices that were there already.
TEST_F(DriveComboTest, MostRecentRemovableIsTheOnePutInLast) {
  const DriveTypeCodes types = kWizardTypes | dtFixed;
  {
    DrivePicker box;
    box.SetDriveTypes(types);
    box.Loaded();
    ASSERT_EQ(box.count(), 2);
    EXPECT_EQ(box.MostRecentRemovable(), 1);  // the only removable one, even empty
  }
  // Two readers with cards: sdc's node is made first, then sdd's.
  const std::string sys = dir / "sys";
  for (const char* name : {"sdc", "sdd"}) {
    MakeDir(sys + "/" + name + "/queue");
    Touch(sys + "/" + name + "/dev", std::string(name) == "sdc" ? "8:32\n" : "8:48\n");
    Touch(sys + "/" + name + "/size", "4096\n");
    Touch(sys + "/" + name + "/removable", "1\n");
    Touch(sys + "/" + name + "/queue/logical_block_size", "512\n");
    Touch(dir / "dev" + "/" + name, std::string(2 << 20, '\0'));
    ctltest::Settle(30);
  }
  platform::RefreshDrives();
  auto recent = [&] {
    DrivePicker box;
    box.SetDriveTypes(types);
    box.Loaded();
    const int i = box.MostRecentRemovable();
    return i < 0 ? std::string() : box.ItemDrive(i)->devicePath;
  };
  EXPECT_EQ(recent(), dir / "dev/sdd");
  // A new card in the first reader: its node is made anew.
  std::filesystem::remove(dir / "dev/sdc");
  Touch(dir / "dev/sdc", std::string(2 << 20, '\0'));
  platform::RefreshDrives();
  EXPECT_EQ(recent(), dir / "dev/sdc");
  const char image = RegisterImage("card.img", false);
  EXPECT_EQ(recent(), dir / "card.img");
  EXPECT_NE(image, 0);
}

// A card put in while the list is shown is selected, not the drive picked before it; when
// it goes, a drive that is still there is selected again. An image registered meanwhile (the
// program's own copy of a card) is listed but not selected.
TEST_F(DriveComboTest, ACardPutInIsSelected) {
  const char first = RegisterImage("first.img", false);
  DrivePicker box;
  box.SetDriveTypes(kWizardTypes);
  box.Loaded();
  int changes = 0;
  QObject::connect(&box, &DrivePicker::OnChange, [&](QObject*) { ++changes; });
  auto selected = [&] { return box.ItemIndex() < 0 ? std::string() : box.ItemDrive(box.ItemIndex())->devicePath; };
  for (int i = 0; i < box.count(); ++i)
    if (box.ItemDrive(i)->letter == first) box.SetItemIndex(i);
  EXPECT_FALSE(box.Rescan());  // nothing new: the pick stays
  EXPECT_EQ(selected(), dir / "first.img");
  RegisterImage("copy.img", false);
  ASSERT_TRUE(box.Rescan());
  EXPECT_EQ(selected(), dir / "first.img");

  const std::string sys = dir / "sys/sdc";
  MakeDir(sys + "/queue");
  Touch(sys + "/dev", "8:32\n");
  Touch(sys + "/size", "4096\n");
  Touch(sys + "/removable", "1\n");
  Touch(sys + "/queue/logical_block_size", "512\n");
  Touch(dir / "dev/sdc", std::string(2 << 20, '\0'));
  platform::RefreshDrives();
  changes = 0;
  ASSERT_TRUE(box.Rescan());
  EXPECT_EQ(selected(), dir / "dev/sdc");
  EXPECT_EQ(changes, 1);
  std::filesystem::remove_all(sys);
  std::filesystem::remove(dir / "dev/sdc");
  platform::RefreshDrives();
  ASSERT_TRUE(box.Rescan());
  EXPECT_NE(selected(), dir / "dev/sdc");
  EXPECT_FALSE(selected().empty());
}

TEST(DriveCaption, NamesAUserRecognises) {
  auto drive = [](const char* label, const char* model, const char* device, int64_t size) {
    platform::DriveInfo d;
    d.letter = 'E';
    d.type = platform::DriveType::Removable;
    d.label = label;
    d.model = model;
    d.devicePath = device;
    d.sizeBytes = size;
    return d;
  };
  platform::DriveInfo image = drive("", "", "/home/u/cards/camera.img", 64 << 20);
  image.isImage = true;
  platform::DriveInfo labelledImage = image;
  labelledImage.label = "NIKON";
  // The card's copy in the target folder, beside an image of the same name elsewhere.
  platform::DriveInfo copy = image;
  copy.devicePath = "/home/u/Pictures/out/camera.img";
  platform::DriveInfo empty = drive("", "SD reader", "/dev/sdc", 0);
  empty.hasMedium = false;
  platform::DriveInfo fixed = drive("", "", "/dev/nvme0n1p2", int64_t(500) << 30);
  fixed.type = platform::DriveType::Fixed;
  struct Case {
    platform::DriveInfo d;
    const char* caption;
  } cases[] = {
      {drive("CARD", "SD reader", "/dev/sdb1", 7948206080), "CARD (E:) 7.4 GB SD reader /dev/sdb1"},
      {drive("", "SD reader", "/dev/sdb1", 7948206080), "SD reader (E:) 7.4 GB /dev/sdb1"},
      {drive("?1?2", "", "/dev/sdb1", 0), "12 (E:) /dev/sdb1"},
      {image, "camera.img (E:) 64.0 MB /home/u/cards/"},
      {copy, "camera.img (E:) 64.0 MB /home/u/Pictures/out/"},
      {labelledImage, "NIKON (E:) 64.0 MB /home/u/cards/camera.img"},
      {empty, "SD reader (E:) no medium /dev/sdc"},
      {fixed, "Local Disk (E:) 500 GB /dev/nvme0n1p2"},
  };
  for (const Case& c : cases) EXPECT_EQ(DriveCaption(c.d), c.caption);
}

}  // namespace
