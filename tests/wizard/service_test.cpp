// The Drive page with a card this user may not open and the disk service double on a private
// bus: each answer of the service, what the wizard says and where it goes, the system-disk
// question, and a run over the card once it is opened.
#include <gtest/gtest.h>

#include <QApplication>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "controls/DrivePicker.h"
#include "diskservice/DiskService.h"
#include "diskservice/service_double.h"
#include "engine/DriveReader.h"
#include "platform/BlockSource.h"
#include "wizard_util.h"
#include "support/gui/GuiStartup.h"
#include "wizard/RecoveryWizard.h"

using namespace snwtest;

namespace {

// The card's device refuses this user, as a card reader's node does (root:disk 0660), until
// the service grants a descriptor for it.
std::unique_ptr<platform::BlockSource> RefusedUntilGranted(const std::string& path, std::string* error) {
  if (!platform::HasSourceGrant(path)) {
    if (error) *error = path + ": " + std::strerror(EACCES);
    errno = EACCES;
    return nullptr;
  }
  return platform::BlockSource::Open(path, error);
}

class WizardService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitSupportGui();
    SetApplicationTitle("Kelvane Snapwell");
    LoadEnglish();
  }
  void SetUp() override {
    InstallScriptedDialog();
    card = machine.Dir() / "card.img";
    testutil::WriteFile(card, MakeCard(1 << 20, {{100001, MakeJpeg(3000, 1)}}));
    oldOpener = platform::SetSourceOpener(RefusedUntilGranted);
  }
  void TearDown() override {
    platform::SetSourceOpener(oldOpener);
    platform::SetServiceFactsSource({});
    platform::RevokeSourceGrants();
  }
  // The wizard on its Drive page with the card picked.
  std::unique_ptr<RecoveryWizard> OnDrivePage() {
    diskservice::UseServiceFacts();
    letter = platform::RegisterImageDrive(card);
    auto form = std::make_unique<RecoveryWizard>();
    form->show();
    Dialog().CurrentPage = [f = form.get()] { return static_cast<int>(f->CurrentPage); };
    form->NextBtn->click();
    for (int i = 0; i < form->DriveBox->count(); ++i)
      if (form->DriveBox->ItemDrive(i) && form->DriveBox->ItemDrive(i)->letter == letter) {
        form->DriveBox->setCurrentIndex(i);
        emit form->DriveBox->activated(i);
      }
    return form;
  }

  FakeMachine machine;
  std::string card;
  char letter = 0;
  platform::SourceOpener oldOpener;
};

struct AnswerRow {
  const char* what;
  const char* answer;              // null: no service on the bus
  std::vector<int32_t> user;       // the user's answers to the dialogs, in order
  int page;                        // where Next leads
  std::vector<std::string> texts;  // the dialogs' texts, each one by a part of it
  size_t opens;
  bool listed = true;  // whether the service knows the card's device
};

TEST_F(WizardService, EachAnswerOfTheServiceIsToldOnTheDrivePage) {
  servicetest::PrivateBus bus;
  if (!bus.Ready()) GTEST_SKIP() << bus.Why();
  const std::string password =
      "Reading the card needs your administrator password. The card is only read, never written.";
  const AnswerRow rows[] = {
      {"granted at once", "grant", {}, pgFolder, {}, 1},
      {"password given", "can-obtain", {ModalOK}, pgFolder, {password}, 2},
      {"password note cancelled", "can-obtain", {ModalCancel}, pgDrive, {password}, 1},
      {"password dialog closed", "can-obtain-dismiss", {ModalOK}, pgDrive, {password}, 2},
      {"no password dialog",
       "can-obtain-always",
       {ModalOK},
       pgDrive,
       {password, "No password dialog could be shown for "},
       2},
      {"refused by the policy", "not-authorized", {}, pgDrive, {"policy does not allow"}, 1},
      {"no disk service", nullptr, {}, pgDrive, {"No disk service (udisks2)"}, 0},
      {"failed in the service", "error", {}, pgDrive, {"The disk service could not open "}, 1},
      {"not known to the service", "grant", {}, pgDrive, {"The disk service does not know "}, 0, false},
  };
  for (const AnswerRow& row : rows) {
    SCOPED_TRACE(row.what);
    InstallScriptedDialog();
    platform::RevokeSourceGrants();
    std::unique_ptr<servicetest::ServiceDouble> service;
    if (row.answer) {
      service = std::make_unique<servicetest::ServiceDouble>(
          std::vector<std::string>{"--answer", row.answer, "--block", (row.listed ? card : "/dev/snw-other") + "=" + card});
      ASSERT_TRUE(service->Ready()) << service->Why();
    }
    auto form = OnDrivePage();
    ASSERT_EQ(form->CurrentPage, pgDrive);
    ASSERT_EQ(form->DriveBox->SelectedDrive(), std::string(1, letter) + ":\\");
    // The listing tells the size of the card: no size to ask for, though this user may not
    // open it; the page says at once that Next asks for access.
    EXPECT_FALSE(form->CardSizeGroup->isVisible());
    EXPECT_EQ(form->DriveNote->Caption().toStdString(),
              "Note: You may not read " + std::string(1, letter) +
                  ": yourself. Next asks the system to open it for you, read-only; it may ask for the administrator's "
                  "password.");
    Dialog().Answers.assign(row.user.begin(), row.user.end());
    form->NextBtn->click();
    EXPECT_EQ(form->CurrentPage, row.page);
    ASSERT_EQ(Dialog().Calls.size(), row.texts.size());
    for (size_t i = 0; i < row.texts.size(); ++i) {
      EXPECT_NE(Dialog().Calls[i].Text.find(row.texts[i]), std::string::npos) << Dialog().Calls[i].Text;
      EXPECT_EQ(Dialog().Calls[i].Page, pgDrive);
    }
    // A refusal names the fix.
    if (row.page == pgDrive && row.texts.size() == 1 && row.texts[0] != password) {
      EXPECT_NE(Dialog().Calls[0].Text.find("Permission denied"), std::string::npos);
      EXPECT_NE(Dialog().Calls[0].Text.find("disk group"), std::string::npos);
      EXPECT_NE(Dialog().Calls[0].Text.find(std::string(1, letter) + ":"), std::string::npos);
    }
    if (service) EXPECT_EQ(service->Lines("open ").size(), row.opens) << service->Log();
    platform::ClearImageDrives();
  }
}

TEST_F(WizardService, ASystemDiskIsMarkedAndAskedForBeforeItIsOpened) {
  servicetest::PrivateBus bus;
  if (!bus.Ready()) GTEST_SKIP() << bus.Why();
  servicetest::ServiceDouble service({"--answer", "grant", "--block", card + "=" + card + ",system"});
  ASSERT_TRUE(service.Ready()) << service.Why();
  auto form = OnDrivePage();
  EXPECT_NE(form->DriveBox->currentText().toStdString().find("[system disk]"), std::string::npos)
      << form->DriveBox->currentText().toStdString();
  Dialog().Answers = {ModalNo};
  form->NextBtn->click();
  EXPECT_EQ(form->CurrentPage, pgDrive);
  ASSERT_EQ(Dialog().Calls.size(), 1u);
  EXPECT_NE(Dialog().Calls[0].Text.find(std::string(1, letter) + ": is a disk of this system, not a memory card"),
            std::string::npos)
      << Dialog().Calls[0].Text;
  EXPECT_TRUE(service.Lines("open ").empty()) << "opened before the user agreed";
  Dialog().Answers = {ModalYes};
  form->NextBtn->click();
  EXPECT_EQ(form->CurrentPage, pgFolder);
  EXPECT_EQ(service.Lines("open ").size(), 1u);
}

TEST_F(WizardService, ACardOpenedThroughTheServiceIsRecovered) {
  servicetest::PrivateBus bus;
  if (!bus.Ready()) GTEST_SKIP() << bus.Why();
  servicetest::ServiceDouble service({"--answer", "can-obtain", "--block", card + "=" + card});
  ASSERT_TRUE(service.Ready()) << service.Why();
  auto form = OnDrivePage();
  Dialog().Answers = {ModalOK};
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, pgFolder);
  const std::string folder = machine.Dir() / "photos";
  form->DestFolderEdit->SetText(QString::fromStdString(folder));
  form->NextBtn->click();
  EXPECT_EQ(form->CurrentPage, pgFinish);
  EXPECT_EQ(form->LastResult().End, engine::RecoveryEnd::reCompleted) << form->LastResult().DriveError;
  EXPECT_EQ(form->LastResult().Count, 1);
  EXPECT_TRUE(std::filesystem::exists(folder + "/img.jpg"));
}

}  // namespace

namespace {

bool Lists(RecoveryWizard& form, const std::string& device) {
  for (int i = 0; i < form.DriveBox->count(); ++i)
    if (form.DriveBox->ItemDrive(i) && form.DriveBox->ItemDrive(i)->devicePath == device) return true;
  return false;
}

// A card the service reports put in appears in the picker while the Drive page is shown, and
// goes when it is taken out; the card already there keeps its letter and stays selected.
TEST_F(WizardService, TheDrivePageFollowsACardPutInAndTakenOut) {
  servicetest::PrivateBus bus;
  if (!bus.Ready()) GTEST_SKIP() << bus.Why();
  const std::string later = machine.Dir() / "later.img";
  testutil::WriteFile(later, MakeCard(1 << 20, {}));
  const std::string device = "/dev/snw-double-later";
  servicetest::ServiceDouble service(
      {"--answer", "grant", "--block", card + "=" + card, "--later", device + "=" + later + ",mounted=/media/later"});
  ASSERT_TRUE(service.Ready()) << service.Why();
  auto form = OnDrivePage();
  const std::string selected = form->DriveBox->SelectedDrive();
  ASSERT_FALSE(Lists(*form, device));
  ASSERT_TRUE(service.Plug(true));
  ASSERT_TRUE(WaitFor([&] { return Lists(*form, device); })) << "the card put in did not appear";
  // The card put in is the one the user means now.
  EXPECT_EQ(form->DriveBox->ItemDrive(form->DriveBox->ItemIndex())->devicePath, device);
  EXPECT_EQ(platform::FindDrive(letter)->devicePath, card);
  for (int i = 0; i < form->DriveBox->count(); ++i)
    if (form->DriveBox->ItemDrive(i)->devicePath == device)
      EXPECT_NE(form->DriveBox->itemData(i, Qt::ToolTipRole).toString().toStdString().find("/media/later"),
                std::string::npos);
  ASSERT_TRUE(service.Plug(false));
  EXPECT_TRUE(WaitFor([&] { return !Lists(*form, device); })) << "the card taken out stayed";
  EXPECT_EQ(form->DriveBox->SelectedDrive(), selected);

  // Away from the Drive page nothing moves; coming back shows the drives as they are now.
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, pgFolder);
  ASSERT_TRUE(service.Plug(true));
  EXPECT_FALSE(WaitFor([&] { return Lists(*form, device); }, 300));
  form->BackBtn->click();
  ASSERT_EQ(form->CurrentPage, pgDrive);
  EXPECT_TRUE(Lists(*form, device));
}

// Without the service the page still looks again while it is shown: a drive named by its
// path in the meantime appears.
TEST_F(WizardService, WithoutTheServiceThePageStillLooksAgain) {
  auto form = OnDrivePage();
  const std::string other = machine.Dir() / "other.img";
  testutil::WriteFile(other, MakeCard(1 << 20, {}));
  ASSERT_FALSE(Lists(*form, other));
  ASSERT_NE(platform::RegisterImageDrive(other), 0);
  EXPECT_TRUE(WaitFor([&] { return Lists(*form, other); }));
}

}  // namespace
