// The wizard's Start and the folder it is given: a folder on the card being recovered is
// refused on the Folder page, a folder with less room than the card is asked about, and the
// Finish page's title and text say how the run ended.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <memory>

#include "common/mounted_card.h"
#include "controls/DrivePicker.h"
#include "controls/FileList.h"
#include "platform/TargetPlace.h"
#include "wizard_util.h"
#include "support/gui/GuiStartup.h"
#include "wizard/RecoveryWizard.h"

using namespace snwtest;

namespace {

namespace fs = std::filesystem;

class WizardTarget : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitSupportGui();
    SetApplicationTitle("Kelvane Snapwell");
    LoadEnglish();
  }
  void SetUp() override { InstallScriptedDialog(); }

  // Registers a source (image file or block device), makes a fresh wizard that lists it,
  // and goes to the Folder page with it picked and the folder typed.
  void ToFolderPage(const std::string& source, const std::string& folder) {
    std::string error;
    const char letter = platform::RegisterImageDrive(source, &error);
    ASSERT_NE(letter, 0) << error;
    form.reset();
    form = std::make_unique<RecoveryWizard>();
    form->show();
    Dialog().CurrentPage = [f = form.get()] { return static_cast<int>(f->CurrentPage); };
    form->NextBtn->click();
    int index = -1;
    for (int i = 0; i < form->DriveBox->count(); ++i)
      if (form->DriveBox->ItemDrive(i)->letter == letter) index = i;
    ASSERT_GE(index, 0);
    form->DriveBox->setCurrentIndex(index);
    emit form->DriveBox->activated(index);
    form->NextBtn->click();
    ASSERT_EQ(form->CurrentPage, 2);
    form->DestFolderEdit->SetText(QString::fromStdString(folder));
  }

  std::string Title() const { return form->PageLabel->Caption().toStdString(); }
  std::string FinishText() const { return form->FinishLabel->Caption().toStdString(); }

  FakeMachine machine;  // no drives of its own: only what a test registers
  std::unique_ptr<RecoveryWizard> form;
};

TEST_F(WizardTarget, StartRefusesAFolderOnTheCardAndStaysOnTheFolderPage) {
  const std::string dir = machine.Dir() / "cards";
  fs::create_directories(dir + "/whole");
  fs::create_directories(dir + "/parted");
  cardtest::MountedCard whole(dir + "/whole", cardtest::MountedCard::WholeDisk);
  if (!whole.Ready()) GTEST_SKIP() << whole.Why();
  cardtest::MountedCard parted(dir + "/parted", cardtest::MountedCard::Partitioned);
  if (!parted.Ready()) GTEST_SKIP() << parted.Why();

  struct Case {
    std::string source, folder;
  };
  const Case cases[] = {
      {whole.Image(), whole.MountPoint() + "/recovered"},
      {whole.Loop(), whole.MountPoint() + "/recovered"},
      {parted.Device(), parted.MountPoint() + "/photos/back"},
      {parted.Loop(), parted.MountPoint() + "/photos"},
      {parted.Image(), parted.MountPoint()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.folder);
    InstallScriptedDialog();
    ToFolderPage(c.source, c.folder);
    form->NextBtn->click();
    EXPECT_EQ(form->CurrentPage, 2);
    EXPECT_EQ(Title(), "Select Target Folder");
    ASSERT_EQ(Dialog().Calls.size(), 1u);
    const DialogCall& w = Dialog().Calls[0];
    EXPECT_EQ(w.Text, "The folder " + c.folder +
                          " is on the card you are recovering. Saving there would overwrite the photos you want "
                          "back. Choose a folder on another drive.");
    EXPECT_EQ(w.Icon, IconExclamation);
    EXPECT_EQ(w.Results, std::vector<int32_t>{ModalOK});
    EXPECT_EQ(w.Page, 2);
    EXPECT_EQ(fs::exists(c.folder), c.folder == parted.MountPoint());  // nothing was made
  }

  // Another folder for the same card takes the run.
  InstallScriptedDialog();
  ToFolderPage(parted.Device(), machine.Dir() / "elsewhere");
  form->NextBtn->click();
  EXPECT_EQ(form->CurrentPage, 4);
  EXPECT_TRUE(Dialog().Calls.empty());
  EXPECT_EQ(Title(), "Recovery Completed!");
  EXPECT_EQ(FinishText(), "Program successfully restored 0 images!");
}

// A sparse card twice the size of the free room of the test folder's file system.
std::string CardLargerThanTheRoom(const FakeMachine& machine) {
  const std::string path = machine.Dir() / "large.img";
  testutil::WriteFile(path, MakeJpeg(100, 1));
  const int64_t free = platform::FreeBytesAt(machine.Dir().Path());
  std::error_code ec;
  fs::resize_file(path, static_cast<uintmax_t>((free * 2 + (1 << 20)) / 512 * 512), ec);
  return ec ? std::string() : path;
}

TEST_F(WizardTarget, LessRoomThanTheCardAsksContinueOrCancel) {
  const std::string card = CardLargerThanTheRoom(machine);
  if (card.empty()) GTEST_SKIP() << "the temporary folder takes no sparse file that large";
  const std::string folder = machine.Dir() / "out";

  // Cancel (the default) stays on the Folder page.
  ToFolderPage(card, folder);
  form->NextBtn->click();
  EXPECT_EQ(form->CurrentPage, 2);
  ASSERT_EQ(Dialog().Calls.size(), 1u);
  const DialogCall q = Dialog().Calls[0];
  EXPECT_EQ(q.Icon, IconQuestion);
  EXPECT_EQ(q.DefaultIndex, 1);
  EXPECT_EQ(q.Results, (std::vector<int32_t>{ModalOK, ModalCancel}));
  EXPECT_EQ(q.Page, 2);
  EXPECT_EQ(q.Text.rfind("The folder " + folder + " has only ", 0), 0u) << q.Text;
  EXPECT_NE(q.Text.find("free, less than the "), std::string::npos) << q.Text;
  EXPECT_NE(q.Text.find("keep at least twice the card's size free.\r\nDo you want to continue anyway?"),
            std::string::npos)
      << q.Text;

  // Continue runs; a cancel as soon as the run lets messages through ends it honestly.
  InstallScriptedDialog();
  Dialog().CurrentPage = [f = form.get()] { return static_cast<int>(f->CurrentPage); };
  Dialog().Answers = {ModalOK, ModalYes};
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, form.get(), [&] {
    if (form->CurrentPage != 3) return;
    poll.stop();
    form->CancelBtn->click();
  });
  poll.start(5);
  form->NextBtn->click();
  ASSERT_EQ(Dialog().Calls.size(), 2u);
  EXPECT_EQ(Dialog().Calls[1].Text, "Do you really want to cancel?");
  EXPECT_EQ(form->CurrentPage, 4);
  EXPECT_EQ(Title(), "Recovery Cancelled!");
  const int count = form->LastResult().Count;
  EXPECT_EQ(FinishText(), "Recovery was cancelled at 0%. Program restored " + std::to_string(count) +
                              " photos and videos until then.");
  int listed = 0;
  for (int i = 0; i < form->FinishFiles->ItemCount(); ++i)
    listed += !testutil::IsRunRecord(form->FinishFiles->Item(i)->Caption.toStdString());
  EXPECT_EQ(listed, count);
}

// The target refuses every file (a read-only file system): the error box and the Finish page
// name that cause, and the title says the recovery stopped.
TEST_F(WizardTarget, AFileThatCannotBeWrittenStopsTheRunWithItsCause) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string folder = machine.Dir() / "read-only";
  fs::create_directories(folder);
  ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=1m"), 0);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{folder};
  testutil::WriteFile(machine.Dir() / "card.img", MakeCard(256 * 1024, {{1001, MakeJpeg(500, 1)}}));
  ToFolderPage(machine.Dir() / "card.img", folder);
  form->NextBtn->click();

  EXPECT_EQ(form->CurrentPage, 4);
  const std::string reason = "The disk is write protected (read-only file system).";
  ASSERT_EQ(Dialog().Calls.size(), 1u);
  EXPECT_EQ(Dialog().Calls[0].Text, "Cannot create file " + folder + "/img.jpg\r\n" + reason);
  EXPECT_EQ(Dialog().Calls[0].Icon, IconError);
  EXPECT_EQ(Dialog().Calls[0].Page, 3);
  EXPECT_EQ(Title(), "Recovery Stopped!");
  EXPECT_EQ(FinishText(), "Recovery stopped because a file could not be written.\r\n" + reason +
                              "\r\nProgram restored 0 photos and videos before that.");
}

}  // namespace
