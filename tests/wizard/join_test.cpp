// The Folder page's "put photos found in pieces back together": on by default, a photo in
// two pieces comes back whole; turned off, it stays its first piece.
#include <gtest/gtest.h>

#include <memory>

#include "common/photo_set.h"
#include "controls/DrivePicker.h"
#include "wizard_util.h"
#include "support/gui/GuiStartup.h"
#include "wizard/RecoveryWizard.h"

using namespace snwtest;

namespace {

// Runs the recovery wizard twice over one made-up card whose photo lies in two separated pieces,
// and compares each recovered file with the bytes put on the card. SetUp builds the card, adds it
// to the fake machine and shows the wizard; Run then clicks through the pages with the join box
// set as asked. The test restarts the same wizard between the runs, so both read the same card.
class WizardJoin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitSupportGui();
    SetApplicationTitle("Kelvane Snapwell");
    LoadEnglish();
  }
  void SetUp() override {
    InstallScriptedDialog();
    photo = photoset::Cjpeg("-quality 85", 320, 240, 5);
    ASSERT_GT(photo.size(), 4096u) << "cjpeg (libjpeg-turbo-progs) missing?";
    // Half the size is rounded down to whole 512-byte blocks: 20000 bytes give 10000, then 19
    // blocks, so head is 9728 and the second piece starts at 65536 + 9728 + 40960 = 116224.
    head = photo.size() / 2 / 512 * 512;
    // The photo's first half at 64 KiB, its second half 40 KiB later; filler between.
    const std::vector<uint8_t> first(photo.begin(), photo.begin() + static_cast<long>(head));
    const std::vector<uint8_t> second(photo.begin() + static_cast<long>(head), photo.end());
    card = MakeCard(512 * 1024, {{65536, first}, {65536 + static_cast<int64_t>(head) + 40960, second}});
    letter = machine.AddCard("card.raw", card);
    form = std::make_unique<RecoveryWizard>();
    form->show();
    Dialog().CurrentPage = [f = form.get()] { return static_cast<int>(f->CurrentPage); };
  }
  void TearDown() override { form.reset(); }

  void Run(const std::string& folder, bool join) {
    if (form->CurrentPage == 0) form->NextBtn->click();
    ASSERT_EQ(form->CurrentPage, 1);
    for (int i = 0; i < form->DriveBox->count(); ++i)
      if (form->DriveBox->ItemDrive(i)->letter == letter) {
        form->DriveBox->setCurrentIndex(i);
        // QComboBox emits activated for a user's choice, not for setCurrentIndex, so the signal is
        // sent by hand.
        emit form->DriveBox->activated(i);
      }
    form->NextBtn->click();
    ASSERT_EQ(form->CurrentPage, 2);
    EXPECT_TRUE(form->JoinCheck->isVisible());
    form->JoinCheck->setChecked(join);
    form->DestFolderEdit->SetText(QString::fromStdString(folder));
    form->NextBtn->click();
    ASSERT_EQ(form->CurrentPage, 4);
  }

  FakeMachine machine;
  std::vector<uint8_t> photo, card;
  size_t head = 0;
  char letter = 0;
  std::unique_ptr<RecoveryWizard> form;
};

TEST_F(WizardJoin, PiecesAreJoinedUnlessTheBoxIsCleared) {
  EXPECT_TRUE(form->JoinCheck->isChecked());  // on by default
  EXPECT_EQ(form->JoinCheck->Caption().toStdString(), "Put photos found in pieces back together after the scan");
  const std::string joined = machine.Dir() / "joined";
  Run(joined, true);
  EXPECT_EQ(testutil::ReadFile(joined + "/img.jpg"), photo);

  form->RestartBtn->click();
  // A folder of its own keeps the first run's img.jpg from being read as this run's result.
  const std::string shortened = machine.Dir() / "short";
  Run(shortened, false);
  EXPECT_EQ(testutil::ReadFile(shortened + "/img.jpg"),
            std::vector<uint8_t>(photo.begin(), photo.begin() + static_cast<long>(head)));
}

}  // namespace
