// The Drive page's "copy the card to an image file first": the run reads the copy, the
// copy and its map stay in the target folder, a cancel during the copy keeps the map, and
// the next start with that folder goes on from it.
#include <gtest/gtest.h>

#include <QObject>

#include <filesystem>
#include <memory>
#include <set>

#include "common/fault_source.h"
#include "controls/DrivePicker.h"
#include "controls/FileList.h"
#include "engine/RescueMap.h"
#include "support/gui/GuiStartup.h"
#include "wizard/RecoveryWizard.h"
#include "wizard_util.h"

using namespace snwtest;

namespace {

class WizardImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitSupportGui();
    SetApplicationTitle("Kelvane Snapwell");
    LoadEnglish();
  }
  void SetUp() override {
    InstallScriptedDialog();
    bytes = MakeCard(1 << 20, {{100001, jpegA}, {700003, jpegB}});
    letter = machine.AddCard("card.raw", bytes);
    testutil::SourceFaults faults;
    faults.badSectors = bad;
    testutil::SetSourceFaults(machine.Dir() / "card.raw", faults);
    form = std::make_unique<RecoveryWizard>();
    form->show();
    Dialog().CurrentPage = [f = form.get()] { return static_cast<int>(f->CurrentPage); };
  }
  void TearDown() override {
    form.reset();
    testutil::ClearAllSourceFaults();
  }

  void ToFolderPage(const std::string& folder, bool copyFirst) {
    if (form->CurrentPage == 0) form->NextBtn->click();
    ASSERT_EQ(form->CurrentPage, 1);
    EXPECT_TRUE(form->ImageCheck->isVisible());
    for (int i = 0; i < form->DriveBox->count(); ++i)
      if (form->DriveBox->ItemDrive(i)->letter == letter) {
        form->DriveBox->setCurrentIndex(i);
        emit form->DriveBox->activated(i);
      }
    form->ImageCheck->setChecked(copyFirst);
    form->NextBtn->click();
    ASSERT_EQ(form->CurrentPage, 2);
    form->DestFolderEdit->SetText(QString::fromStdString(folder));
  }

  std::vector<uint8_t> Expected() const {
    std::vector<uint8_t> b = bytes;
    for (int64_t s : bad) std::fill(b.begin() + s * 512, b.begin() + (s + 1) * 512, 0);
    return b;
  }

  FakeMachine machine;
  // Unreadable sectors away from the photos, one of them the last.
  const std::set<int64_t> bad = {10, 11, 1000, 2047};
  std::vector<uint8_t> jpegA = MakeJpeg(3000, 1), jpegB = MakeJpeg(2000, 3), bytes;
  char letter = 0;
  std::unique_ptr<RecoveryWizard> form;
};

TEST_F(WizardImage, CopiesTheCardFirstAndRecoversFromTheCopy) {
  EXPECT_EQ(form->ImageCheck->Caption().toStdString(),
            "Copy the card to an image file first (recommended for a damaged card)");
  const std::string folder = machine.Dir() / "out";
  ToFolderPage(folder, true);
  std::set<std::string> texts;
  bool copyProgressShown = false;  // the line under the bar, while the copy goes on
  QObject::connect(form->ProgressBar, &QProgressBar::valueChanged, form.get(), [&](int) {
    texts.insert(form->SectionLabel->Caption().toStdString());
    if (form->SectionLabel->Caption().startsWith("Copying the card") && form->ProgressLabel->Caption().contains("read"))
      copyProgressShown = true;
  });
  form->NextBtn->click();
  EXPECT_TRUE(copyProgressShown);

  ASSERT_EQ(form->CurrentPage, 4);
  EXPECT_EQ(form->PageLabel->Caption().toStdString(), "Recovery Completed!");
  EXPECT_EQ(form->FinishLabel->Caption().toStdString(),
            "Program successfully restored 2 images!\r\nThe card was copied to " + folder +
                "/card.img, and the photos were recovered from that copy.\r\n4 sectors of the card could not be "
                "read: they are zero in the copy, and its map " +
                folder + "/card.img.map lists them.");
  EXPECT_EQ(testutil::ReadFile(folder + "/card.img"), Expected());
  EXPECT_EQ(testutil::ReadFile(folder + "/img.jpg"), jpegA);
  EXPECT_EQ(testutil::ReadFile(folder + "/img1.jpg"), jpegB);
  engine::RescueMap map;
  std::string error;
  ASSERT_TRUE(engine::LoadRescueMap(folder + "/card.img.map", map, &error)) << error;
  EXPECT_EQ(map.CurrentStatus, '+');
  EXPECT_EQ(map.Bytes('-'), 4 * 512);
  // The Working page showed the copy's passes before the run's count.
  bool sawPass3 = false;
  for (const std::string& t : texts)
    sawPass3 = sawPass3 || t.rfind("Copying the card to an image file, pass 3 of 3", 0) == 0;
  EXPECT_TRUE(sawPass3);
  EXPECT_TRUE(Dialog().Calls.empty());
  // The copy and its map are not among the photos (the folder watch lists the photos in its
  // own time: waited for, not assumed).
  for (FileList* list : {form->WorkingFiles, form->FinishFiles}) {
    EXPECT_TRUE(WaitFor([&] { return list->FindItem("img.jpg") != nullptr; }));
    EXPECT_EQ(list->FindItem("card.img"), nullptr);
    EXPECT_EQ(list->FindItem("card.img.map"), nullptr);
  }

  // The next card starts without the copy; the copy's drive is told apart from the card's
  // by where it lies.
  form->RestartBtn->click();
  ASSERT_EQ(form->CurrentPage, 1);
  EXPECT_FALSE(form->ImageCheck->isChecked());
  std::set<QString> captions;
  bool copyListed = false;
  for (int i = 0; i < form->DriveBox->count(); ++i) {
    captions.insert(form->DriveBox->itemText(i));
    if (form->DriveBox->ItemDrive(i)->devicePath == folder + "/card.img") {
      copyListed = true;
      EXPECT_EQ(form->DriveBox->itemText(i).toStdString(),
                std::string("card.img (") + form->DriveBox->ItemDrive(i)->letter + ":) 1.0 MB " + folder + "/");
    }
  }
  EXPECT_TRUE(copyListed);
  EXPECT_EQ(captions.size(), static_cast<size_t>(form->DriveBox->count()));
}

TEST_F(WizardImage, ACancelledCopyKeepsItsMapAndTheNextStartGoesOn) {
  const std::string folder = machine.Dir() / "out";
  ToFolderPage(folder, true);
  Dialog().Answers = {ModalYes};
  bool asked = false;
  const QMetaObject::Connection hook =
      QObject::connect(form->ProgressBar, &QProgressBar::valueChanged, form.get(), [&](int) {
        if (asked || form->CurrentPage != 3 ||
            form->SectionLabel->Caption().toStdString().find("pass 3") == std::string::npos)
          return;
        asked = true;
        form->CancelBtn->click();
      });
  form->NextBtn->click();
  QObject::disconnect(hook);
  ASSERT_TRUE(asked);
  ASSERT_EQ(form->CurrentPage, 4);
  EXPECT_EQ(form->PageLabel->Caption().toStdString(), "Recovery Cancelled!");
  EXPECT_EQ(form->FinishLabel->Caption().toStdString(),
            "The card could not be copied to an image file: cancelled.\r\nThe copy goes on where it stopped when "
            "you start again with the same target folder.");
  EXPECT_FALSE(std::filesystem::exists(folder + "/img.jpg"));
  engine::RescueMap map;
  std::string error;
  ASSERT_TRUE(engine::LoadRescueMap(folder + "/card.img.map", map, &error)) << error;
  EXPECT_NE(map.CurrentStatus, '+');

  form->RestartBtn->click();
  ToFolderPage(folder, true);
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 4);
  EXPECT_EQ(form->PageLabel->Caption().toStdString(), "Recovery Completed!");
  EXPECT_EQ(testutil::ReadFile(folder + "/card.img"), Expected());
  EXPECT_EQ(testutil::ReadFile(folder + "/img.jpg"), jpegA);
  EXPECT_EQ(testutil::ReadFile(folder + "/img1.jpg"), jpegB);
}

TEST_F(WizardImage, WithoutTheChoiceNoCopyIsMade) {
  const std::string folder = machine.Dir() / "plain";
  ToFolderPage(folder, false);
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 4);
  EXPECT_FALSE(std::filesystem::exists(folder + "/card.img"));
  EXPECT_EQ(testutil::ReadFile(folder + "/img.jpg"), jpegA);
}

}  // namespace

namespace {

// A run over the copy that was cancelled is asked about on Start, before the copy is taken
// up again, with the percent its Finish page gave: Cancel keeps the Folder page and writes
// nothing, so Go on next time takes up the files of the first run.
TEST_F(WizardImage, TheRunOverTheCopyAsksGoOnStartAgainOrCancel) {
  const std::string folder = machine.Dir() / "again";
  ToFolderPage(folder, true);
  Dialog().Answers = {ModalYes};  // stop the run
  bool cancelled = false;
  const QMetaObject::Connection hook =
      QObject::connect(form->ProgressBar, &QProgressBar::valueChanged, form.get(), [&](int value) {
        if (cancelled || form->CurrentPage != 3 || value < 50 ||
            !form->SectionLabel->Caption().startsWith("Found and restored"))
          return;
        cancelled = true;
        form->CancelBtn->click();
      });
  form->NextBtn->click();
  QObject::disconnect(hook);
  ASSERT_TRUE(cancelled);
  ASSERT_EQ(form->CurrentPage, 4);
  ASSERT_EQ(form->LastResult().End, engine::RecoveryEnd::reCancelled);
  const int percent = form->LastResult().StoppedAtPercent;

  for (int32_t answer : {ModalCancel, ModalYes}) {
    SCOPED_TRACE(answer);
    InstallScriptedDialog();
    Dialog().CurrentPage = [f = form.get()] { return static_cast<int>(f->CurrentPage); };
    Dialog().Answers = {answer};
    form->RestartBtn->click();
    ToFolderPage(folder, true);
    form->NextBtn->click();
    ASSERT_EQ(Dialog().Calls.size(), 1u);
    EXPECT_EQ(Dialog().Calls[0].Text, "An earlier run from this card into this folder stopped at " +
                                          std::to_string(percent) +
                                          "% with 1 images.\r\nGo on from there, or start again from the beginning?");
    EXPECT_EQ(Dialog().Calls[0].Results, (std::vector<int32_t>{ModalYes, ModalNo, ModalCancel}));
    EXPECT_EQ(Dialog().Calls[0].Page, 2);
    if (answer == ModalCancel) {
      EXPECT_EQ(form->CurrentPage, 2);
      EXPECT_FALSE(std::filesystem::exists(folder + "/img1.jpg"));
    } else {
      EXPECT_EQ(form->CurrentPage, 4);
      EXPECT_NE(form->FinishLabel->Caption().toStdString().find("Went on from an earlier run, which had restored 1 "
                                                                "images."),
                std::string::npos)
          << form->FinishLabel->Caption().toStdString();
      EXPECT_EQ(testutil::ReadFile(folder + "/img1.jpg"), jpegB);
    }
  }
}

// Without the earlier copy (removed since) the Folder page cannot tell the copy's source, so
// the run asks once the copy is made again: with the same three answers and the percent the
// Finish page gave.
TEST_F(WizardImage, WithoutTheEarlierCopyTheRunItselfAsks) {
  const std::string folder = machine.Dir() / "recopied";
  ToFolderPage(folder, true);
  Dialog().Answers = {ModalYes};  // stop the run
  bool cancelled = false;
  const QMetaObject::Connection hook =
      QObject::connect(form->ProgressBar, &QProgressBar::valueChanged, form.get(), [&](int value) {
        if (cancelled || form->CurrentPage != 3 || value < 50 ||
            !form->SectionLabel->Caption().startsWith("Found and restored"))
          return;
        cancelled = true;
        form->CancelBtn->click();
      });
  form->NextBtn->click();
  QObject::disconnect(hook);
  ASSERT_TRUE(cancelled);
  const int percent = form->LastResult().StoppedAtPercent;
  std::filesystem::remove(folder + "/card.img");
  std::filesystem::remove(folder + "/card.img.map");

  InstallScriptedDialog();
  Dialog().CurrentPage = [f = form.get()] { return static_cast<int>(f->CurrentPage); };
  Dialog().Answers = {ModalYes};
  form->RestartBtn->click();
  ToFolderPage(folder, true);
  form->NextBtn->click();
  ASSERT_EQ(Dialog().Calls.size(), 1u);
  EXPECT_EQ(Dialog().Calls[0].Page, 3);  // asked by the run, after the copy
  EXPECT_EQ(Dialog().Calls[0].Text, "An earlier run from this card into this folder stopped at " +
                                        std::to_string(percent) +
                                        "% with 1 images.\r\nGo on from there, or start again from the beginning?");
  EXPECT_EQ(Dialog().Calls[0].Captions, (std::vector<std::string>{"&Go On", "&Start Again", "&Cancel"}));
  EXPECT_EQ(form->CurrentPage, 4);
  EXPECT_EQ(testutil::ReadFile(folder + "/img1.jpg"), jpegB);
}

}  // namespace
