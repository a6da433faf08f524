// Whole recoveries driven through the wizard's pages over card images registered as
// drives: the live list, the Finish page, a second run into the same folder, a cancel
// during a run, and a drive that cannot be read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QObject>
#include <QTreeView>

#include <filesystem>
#include <memory>
#include <set>

#include "common/media_builders.h"
#include "common/photo_builders.h"
#include "common/raw_builders.h"
#include "controls/DrivePicker.h"
#include "controls/FileList.h"
#include "controls/Thumbnails.h"
#include "wizard_util.h"
#include "support/gui/MessageDialog.h"
#include "support/gui/GuiStartup.h"
#include "wizard/RecoveryWizard.h"

using namespace snwtest;

namespace {

// A 1 MiB card: a JPEG at 10 %, a TIFF at 29 %, JPEGs at 67 % and 86 %, all at odd offsets.
struct TestCard {
  std::vector<uint8_t> jpegA = MakeJpeg(3000, 1), tiff = MakeTiff(5000, 2), jpegB = MakeJpeg(2000, 3),
                       jpegC = MakeJpeg(1000, 4);
  std::vector<uint8_t> Bytes() const {
    return MakeCard(1 << 20, {{100001, jpegA}, {300007, tiff}, {700003, jpegB}, {900005, jpegC}});
  }
};

class WizardRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitSupportGui();
    SetApplicationTitle("Kelvane Snapwell");
    LoadEnglish();
  }
  void SetUp() override {
    InstallScriptedDialog();
    letter = machine.AddCard("card.img", card.Bytes());
    MakeForm();
  }
  void MakeForm() {
    form.reset();
    form = std::make_unique<RecoveryWizard>();
    form->show();
    Dialog().CurrentPage = [f = form.get()] { return static_cast<int>(f->CurrentPage); };
  }

  // From the Welcome page to the Folder page with the card picked and the folder typed.
  void ToFolderPage(const std::string& folder) {
    if (form->CurrentPage == 0) form->NextBtn->click();
    ASSERT_EQ(form->CurrentPage, 1);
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

  // Calls f at every change of the progress bar while a run is on the Working page.
  void DuringRun(std::function<void(int)> f) {
    QObject::connect(form->ProgressBar, &QProgressBar::valueChanged, form.get(), [this, f](int value) {
      if (form->CurrentPage == 3) f(value);
    });
  }

  std::vector<std::string> InOrder(FileList* list) {
    std::vector<std::string> names;
    for (int i = 0; i < list->ItemCount(); ++i)
      if (!testutil::IsRunRecord(list->Item(i)->Caption.toStdString()))
        names.push_back(list->Item(i)->Caption.toStdString());
    return names;
  }
  std::set<std::string> Listed(FileList* list) {
    std::set<std::string> names;
    for (int i = 0; i < list->ItemCount(); ++i)
      if (!testutil::IsRunRecord(list->Item(i)->Caption.toStdString()))
        names.insert(list->Item(i)->Caption.toStdString());
    return names;
  }

  FakeMachine machine;
  TestCard card;
  char letter = 0;
  std::unique_ptr<RecoveryWizard> form;
};

TEST_F(WizardRun, RecoversThroughThePagesAndAgainIntoTheSameFolder) {
  const std::string folder = machine.Dir() / "out put/photos";  // missing parents, a space
  // The live list: every file the run writes shows up in the Working page's list while the
  // run goes on.
  std::set<std::string> seenLive;
  DuringRun([&](int) {
    const std::string name = std::filesystem::path(form->LastFileName).filename().string();
    if (name.empty() || seenLive.count(name)) return;
    if (WaitFor([&] { return form->WorkingFiles->FindItem(QString::fromStdString(name)) != nullptr; }))
      seenLive.insert(name);
  });

  ToFolderPage(folder);
  EXPECT_TRUE(form->CardSizeGroup->isHidden());
  form->NextBtn->click();  // Start: the whole run happens inside this click

  EXPECT_EQ(form->CurrentPage, 4);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(form->PageLabel->Caption().toStdString(), "Recovery Completed!");
  EXPECT_EQ(form->FinishLabel->Caption().toStdString(), "Program successfully restored 4 images!");
  EXPECT_EQ(form->ProgressBar->Position(), 100);
  EXPECT_TRUE(std::filesystem::equivalent(form->WorkingFiles->RootPath(), folder));
  EXPECT_EQ(form->SectionLabel->Caption().toStdString(), "Found and restored 4 images so far...");
  const std::set<std::string> first = {"img.jpg", "img.tif", "img1.jpg", "img2.jpg"};
  EXPECT_EQ(Listed(form->FinishFiles), first);
  EXPECT_EQ(InOrder(form->FinishFiles), (std::vector<std::string>{"img.jpg", "img.tif", "img1.jpg", "img2.jpg"}));
  EXPECT_EQ(seenLive, first);
  EXPECT_EQ(testutil::ReadFile(folder + "/img.jpg"), card.jpegA);
  EXPECT_EQ(testutil::ReadFile(folder + "/img.tif"), card.tiff);
  EXPECT_EQ(testutil::ReadFile(folder + "/img2.jpg"), card.jpegC);
  EXPECT_EQ(form->LastFileName, folder + "/img2.jpg");
  EXPECT_TRUE(Dialog().Calls.empty());

  // Process Another Card: the same card into the same folder, once agreed to, numbers on
  // from what is there.
  form->RestartBtn->click();
  ASSERT_EQ(form->CurrentPage, 1);
  EXPECT_EQ(form->DestFolderEdit->Text().toStdString(), folder);
  ToFolderPage(folder);
  Dialog().Answers = {ModalYes};
  form->NextBtn->click();
  EXPECT_EQ(Dialog().Calls.size(), 1u);
  EXPECT_EQ(form->CurrentPage, 4);
  EXPECT_EQ(form->FinishLabel->Caption().toStdString(), "Program successfully restored 4 images!");
  std::set<std::string> both = first;
  both.insert({"img3.jpg", "img4.jpg", "img5.jpg", "img1.tif"});
  EXPECT_EQ(Listed(form->FinishFiles), both);
  // In the order found, the first run's files first; a header click sorts by name.
  EXPECT_EQ(InOrder(form->FinishFiles), (std::vector<std::string>{"img.jpg", "img.tif", "img1.jpg", "img2.jpg",
                                                                    "img3.jpg", "img1.tif", "img4.jpg", "img5.jpg"}));
  form->FinishView->SetItemIndex(1);
  form->ViewBoxChange(form->FinishView);
  auto* report = qobject_cast<QTreeView*>(form->FinishFiles->CurrentView());
  ASSERT_NE(report, nullptr);
  emit report->header()->sectionClicked(0);
  EXPECT_EQ(InOrder(form->FinishFiles), (std::vector<std::string>{"img.jpg", "img.tif", "img1.jpg", "img1.tif",
                                                                    "img2.jpg", "img3.jpg", "img4.jpg", "img5.jpg"}));
  EXPECT_EQ(testutil::ReadFile(folder + "/img5.jpg"), card.jpegC);
  EXPECT_EQ(testutil::ReadFile(folder + "/img.jpg"), card.jpegA);  // the first run's files stay
}

TEST_F(WizardRun, TheKindBoxesChooseWhatIsWrittenAndKeepTheirStateForTheNextRun) {
  const std::string folder = machine.Dir() / "kinds";
  ToFolderPage(folder);
  for (CheckBox* box : {form->KindJpegBox, form->KindRawBox, form->KindHeicBox, form->KindTiffBox, form->KindPicsBox,
                         form->KindVideoBox})
    EXPECT_TRUE(box->isChecked());
  // None chosen: a warning, and the Folder page stays.
  for (CheckBox* box : {form->KindJpegBox, form->KindRawBox, form->KindHeicBox, form->KindTiffBox, form->KindPicsBox,
                         form->KindVideoBox})
    box->setChecked(false);
  form->NextBtn->click();
  EXPECT_EQ(form->CurrentPage, 2);
  ASSERT_EQ(Dialog().Calls.size(), 1u);
  EXPECT_EQ(Dialog().Calls[0].Text, "Choose at least one kind of photo or video to recover.");
  // TIFF alone: the card's TIFF, not its JPEGs.
  form->KindTiffBox->setChecked(true);
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 4);
  EXPECT_EQ(Listed(form->FinishFiles), std::set<std::string>{"img.tif"});
  EXPECT_EQ(testutil::ReadFile(folder + "/img.tif"), card.tiff);
  form->RestartBtn->click();
  ToFolderPage(folder);
  EXPECT_TRUE(form->KindTiffBox->isChecked());
  EXPECT_FALSE(form->KindJpegBox->isChecked());
}

TEST_F(WizardRun, EveryKindComesBackWholeWithItsOwnName) {
  namespace mb = mediabuild;
  const mb::Bytes mdat = mb::Box("mdat", mb::Filler(3000, 5));
  const mb::Bytes ftyp = mb::Ftyp("isom", {"isom", "mp42"});
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"img.jpg", MakeJpeg(3000, 1)},
      {"img.dng", rawbuild::Dng(true, 1024, 8192, 20000)},
      {"img.cr2", rawbuild::Cr2(1024, 8192, 30000)},
      {"img.nef", rawbuild::ByMake(false, "NIKON CORPORATION", 1024, 4096, 9000)},
      {"img.orf", rawbuild::Orf(true, 0x4F52, 512, 3000)},
      {"img.tif", rawbuild::MultiPage(false)},
      {"img.png", mb::Png(mb::Filler(900, 2))},
      {"img.gif", mb::Gif(mb::Filler(700, 3))},
      {"img.webp", mb::WebP("VP8 ", mb::Filler(801, 4))},
      {"img.mp4", mb::Cat({ftyp, mdat, mb::Moov({ftyp.size() + 8}, 3, 3, 1000)})},
      {"img.raf", mb::Raf(MakeJpeg(900, 6), mb::Filler(64, 7), mb::Filler(5000, 8))},
  };
  std::vector<PlacedFile> placed;
  for (size_t i = 0; i < files.size(); ++i) placed.push_back({static_cast<int64_t>(4096 + 65536 * i), files[i].second});
  letter = machine.AddCard("kinds.img", MakeCard(1 << 20, placed));
  const std::string folder = machine.Dir() / "every-kind";
  ToFolderPage(folder);
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 4);
  std::set<std::string> want;
  for (const auto& [name, bytes] : files) want.insert(name);
  EXPECT_EQ(Listed(form->FinishFiles), want);
  for (const auto& [name, bytes] : files) EXPECT_EQ(testutil::ReadFile(folder + "/" + name) == bytes, true) << name;
}

TEST_F(WizardRun, CancelDuringARunAsksAndYesEndsWithTheCountSoFar) {
  // No, and the question's own close box (2), change nothing; Yes stops the run.
  for (int32_t answer : {ModalNo, ModalCancel, ModalYes}) {
    SCOPED_TRACE(answer);
    InstallScriptedDialog();
    Dialog().CurrentPage = [f = form.get()] { return static_cast<int>(f->CurrentPage); };
    Dialog().Answers = {answer};
    const std::string folder = machine.Dir() / ("answer" + std::to_string(answer));
    bool asked = false;
    bool visibleAfterAnswer = false;
    const QMetaObject::Connection hook =
        QObject::connect(form->ProgressBar, &QProgressBar::valueChanged, form.get(), [&](int value) {
          if (form->CurrentPage != 3 || asked || value < 50) return;
          asked = true;
          form->CancelBtn->click();
          visibleAfterAnswer = form->isVisible() && form->CurrentPage == 3;
        });

    ToFolderPage(folder);
    form->NextBtn->click();
    QObject::disconnect(hook);

    ASSERT_TRUE(asked);
    EXPECT_TRUE(visibleAfterAnswer);  // the close query never closes the window during a run
    ASSERT_EQ(Dialog().Calls.size(), 1u);
    const DialogCall& q = Dialog().Calls[0];
    EXPECT_EQ(q.Text, "Do you really want to cancel?");
    EXPECT_EQ(q.Caption, "");
    EXPECT_EQ(q.Icon, IconQuestion);
    EXPECT_EQ(q.DefaultIndex, 1);
    EXPECT_EQ(q.Results, (std::vector<int32_t>{ModalYes, ModalNo}));
    EXPECT_EQ(q.Page, 3);

    EXPECT_EQ(form->CurrentPage, 4);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Stopped(), answer == ModalYes);
    const int count = answer == ModalYes ? 2 : 4;
    const std::string finish = form->FinishLabel->Caption().toStdString();
    if (answer == ModalYes) {
      // The cancel came at 50 % of the bar; the text says where the scan was, and the count.
      EXPECT_EQ(form->PageLabel->Caption().toStdString(), "Recovery Cancelled!");
      EXPECT_EQ(finish, "Recovery was cancelled at " + std::to_string(form->LastResult().StoppedAtPercent) +
                            "%. Program restored 2 photos and videos until then.");
      EXPECT_GE(form->LastResult().StoppedAtPercent, 50);
      EXPECT_LT(form->LastResult().StoppedAtPercent, 67);  // the third image was not reached
    } else {
      EXPECT_EQ(form->PageLabel->Caption().toStdString(), "Recovery Completed!");
      EXPECT_EQ(finish, "Program successfully restored 4 images!");
    }
    EXPECT_EQ(static_cast<int>(Listed(form->FinishFiles).size()), count);
    form->RestartBtn->click();
  }
}

// A run cancelled halfway, and the card again into the same folder: the wizard asks whether
// to go on; Yes adds only what was missing, No starts again beside the files there.
// Start into a folder where a run from this card stopped asks before anything is written:
// Go on, Start again or Cancel (also Escape), with the percent the Finish page gave. Cancel
// keeps the Folder page and the journal, so the question comes again.
TEST_F(WizardRun, ACancelledRunIntoTheSameFolderIsOfferedToGoOn) {
  for (int32_t answer : {ModalYes, ModalNo, ModalCancel}) {
    SCOPED_TRACE(answer);
    const std::string folder = machine.Dir() / ("again" + std::to_string(answer));
    InstallScriptedDialog();
    Dialog().CurrentPage = [f = form.get()] { return static_cast<int>(f->CurrentPage); };
    Dialog().Answers = {ModalYes, answer};  // cancel: yes; go on: the answer
    bool cancelled = false;
    const QMetaObject::Connection hook =
        QObject::connect(form->ProgressBar, &QProgressBar::valueChanged, form.get(), [&](int value) {
          if (form->CurrentPage != 3 || cancelled || value < 50) return;
          cancelled = true;
          form->CancelBtn->click();
        });
    ToFolderPage(folder);
    form->NextBtn->click();
    QObject::disconnect(hook);
    ASSERT_TRUE(cancelled);
    ASSERT_EQ(Listed(form->FinishFiles).size(), 2u);
    const int percent = form->LastResult().StoppedAtPercent;
    const std::string stopped = "Recovery was cancelled at " + std::to_string(percent) + "%";
    ASSERT_EQ(form->FinishLabel->Caption().toStdString().rfind(stopped, 0), 0u);

    form->RestartBtn->click();
    ToFolderPage(folder);
    form->NextBtn->click();
    ASSERT_EQ(Dialog().Calls.size(), 2u);
    const DialogCall& q = Dialog().Calls[1];
    EXPECT_EQ(q.Text, "An earlier run from this card into this folder stopped at " + std::to_string(percent) +
                          "% with 2 images.\r\nGo on from there, or start again from the beginning?");
    EXPECT_EQ(q.Icon, IconQuestion);
    EXPECT_EQ(q.Results, (std::vector<int32_t>{ModalYes, ModalNo, ModalCancel}));
    EXPECT_EQ(q.Captions, (std::vector<std::string>{"&Go On", "&Start Again", "&Cancel"}));
    // The cancel question before it answers Yes and No by their keys too.
    EXPECT_EQ(Dialog().Calls[0].Captions, (std::vector<std::string>{"&Yes", "&No"}));
    EXPECT_EQ(q.Page, 2);  // asked before the run begins
    const std::string finish = form->FinishLabel->Caption().toStdString();
    if (answer == ModalYes) {
      EXPECT_EQ(form->CurrentPage, 4);
      EXPECT_EQ(finish,
                "Program successfully restored 4 images!\r\nWent on from an earlier run, which had restored 2 "
                "images.");
      EXPECT_EQ(Listed(form->FinishFiles), (std::set<std::string>{"img.jpg", "img.tif", "img1.jpg", "img2.jpg"}));
      EXPECT_EQ(testutil::ReadFile(folder + "/img2.jpg"), card.jpegC);
    } else if (answer == ModalNo) {
      EXPECT_EQ(form->CurrentPage, 4);
      EXPECT_EQ(finish, "Program successfully restored 4 images!");
      EXPECT_EQ(Listed(form->FinishFiles).size(), 6u);
    } else {
      EXPECT_EQ(form->CurrentPage, 2);
      size_t files = 0;
      for (const auto& e : std::filesystem::directory_iterator(folder)) files += !testutil::IsRunRecord(e.path().filename().string());
      EXPECT_EQ(files, 2u);  // nothing written
      Dialog().Answers = {ModalYes};
      form->NextBtn->click();  // asked again, and goes on
      EXPECT_EQ(Dialog().Calls.size(), 3u);
      EXPECT_EQ(form->CurrentPage, 4);
      EXPECT_EQ(Listed(form->FinishFiles).size(), 4u);
    }
    form->RestartBtn->click();
  }
}

// A folder that holds a finished run from this card is named in a question before a second
// copy is written: Cancel (the default, Escape) keeps the Folder page and writes nothing.
TEST_F(WizardRun, AFinishedRunInTheFolderIsNamedBeforeASecondCopy) {
  const std::string folder = machine.Dir() / "done";
  ToFolderPage(folder);
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 4);
  ASSERT_EQ(Listed(form->FinishFiles).size(), 4u);
  for (int32_t answer : {ModalCancel, ModalYes}) {
    SCOPED_TRACE(answer);
    InstallScriptedDialog();
    Dialog().Answers = {answer};
    form->RestartBtn->click();
    ToFolderPage(folder);
    form->NextBtn->click();
    ASSERT_EQ(Dialog().Calls.size(), 1u);
    const DialogCall& q = Dialog().Calls[0];
    EXPECT_EQ(q.Text, "The folder " + folder +
                          " already holds the 4 photos and videos of a finished run from this card.\r\nRecover "
                          "the card into it again? Every photo would then be there twice.");
    EXPECT_EQ(q.Results, (std::vector<int32_t>{ModalYes, ModalCancel}));
    EXPECT_EQ(q.DefaultIndex, 1);
    EXPECT_EQ(form->CurrentPage, answer == ModalYes ? 4 : 2);
    EXPECT_EQ(Listed(form->FinishFiles).size(), answer == ModalYes ? 8u : 4u);
  }
  // Another card into the same folder is not asked about.
  InstallScriptedDialog();
  letter = machine.AddCard("other.img", MakeCard(1 << 20, {{4097, card.jpegB}}));
  form->RestartBtn->click();
  ToFolderPage(folder);
  form->NextBtn->click();
  EXPECT_TRUE(Dialog().Calls.empty());
  EXPECT_EQ(form->CurrentPage, 4);
}

// The Folder page's check box sorts the results by their capture date; the test card's
// photos carry none, so they go into undated/.
TEST_F(WizardRun, TheFolderPageSortsByDate) {
  const std::string folder = machine.Dir() / "sorted";
  ToFolderPage(folder);
  EXPECT_TRUE(form->SortDateCheck->isVisible());
  EXPECT_FALSE(form->SortDateCheck->isChecked());  // off unless asked for
  EXPECT_EQ(form->SortDateCheck->Caption().toStdString(),
            "Sort the photos into folders by the date they were taken (year, then month and day)");
  form->SortDateCheck->setChecked(true);
  form->NextBtn->click();
  EXPECT_EQ(form->CurrentPage, 4);
  EXPECT_EQ(form->FinishLabel->Caption().toStdString(), "Program successfully restored 4 images!");
  EXPECT_EQ(testutil::ReadFile(folder + "/undated/img.jpg"), card.jpegA);
  EXPECT_EQ(testutil::ReadFile(folder + "/undated/img.tif"), card.tiff);
  EXPECT_EQ(testutil::ReadFile(folder + "/undated/img2.jpg"), card.jpegC);
  EXPECT_EQ(Listed(form->FinishFiles), std::set<std::string>{"undated"});
  // The date folder opens in the list, in the thumbnails the page shows, and Backspace
  // goes back to the target folder.
  FileListItem* undated = form->FinishFiles->FindItem("undated");
  ASSERT_NE(undated, nullptr);
  QAbstractItemView* view = form->FinishFiles->CurrentView();
  emit view->doubleClicked(view->model()->index(undated->Index, 0));
  EXPECT_EQ(Listed(form->FinishFiles), (std::set<std::string>{"img.jpg", "img.tif", "img1.jpg", "img2.jpg"}));
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QApplication::sendEvent(form->FinishFiles->CurrentView(), &back);
  EXPECT_EQ(Listed(form->FinishFiles), std::set<std::string>{"undated"});
}

// The Folder page's options of the command-line tool: files under a size and photos under a
// pixel size are left out (and said so), and the files kept are named by their capture date.
TEST_F(WizardRun, TheFolderPageLeavesOutSmallFilesAndNamesByDate) {
  const std::vector<uint8_t> small = MakeJpeg(600, 5);                                      // about 0.7 KB
  const std::vector<uint8_t> thumb = photobuild::DatedJpeg(4000, 6, "2026:12:24 10:11:12", 640, 480);
  const std::vector<uint8_t> big = photobuild::DatedJpeg(6000, 7, "2026:12:25 08:00:00", 4000, 3000);
  letter = machine.AddCard("dated.img", photobuild::Card({small, thumb, big}).bytes);
  const std::string folder = machine.Dir() / "filtered";
  ToFolderPage(folder);
  EXPECT_EQ(form->NameDateCheck->text().toStdString(), "Name the files by the date they were taken");
  EXPECT_FALSE(form->NameDateCheck->isChecked());
  EXPECT_TRUE(form->MinSizeEdit->Text().isEmpty());  // nothing left out unless asked for
  // The row reads as one sentence, each part after the one before.
  const std::vector<QWidget*> row = {form->MinSizeLabel, form->MinSizeEdit, form->MinPixelsLabel, form->MinWidthEdit,
                                     form->TimesLabel,   form->MinHeightEdit, form->PixelsLabel};
  for (size_t i = 1; i < row.size(); ++i) EXPECT_GT(row[i]->x(), row[i - 1]->geometry().right()) << i;
  EXPECT_LE(row.back()->geometry().right(), form->DestFolderEdit->geometry().right());
  form->MinSizeEdit->SetText("2");
  form->MinWidthEdit->SetText("1000");
  form->MinHeightEdit->SetText("1000");
  form->NameDateCheck->setChecked(true);
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 4);
  EXPECT_NE(form->FinishLabel->Caption().toStdString().find(
                "2 small images were not kept (they are listed in the report)."),
            std::string::npos)
      << form->FinishLabel->Caption().toStdString();
  EXPECT_EQ(Listed(form->FinishFiles), std::set<std::string>{"2026-12-25_080000.jpg"});
  EXPECT_EQ(testutil::ReadFile(folder + "/2026-12-25_080000.jpg"), big);

  // Fields cleared: nothing is left out; a text that is no number cannot be typed.
  form->RestartBtn->click();
  for (Edit* e : {form->MinSizeEdit, form->MinWidthEdit, form->MinHeightEdit}) e->SetText("");
  form->NameDateCheck->setChecked(false);
  ToFolderPage(machine.Dir() / "all");
  form->MinSizeEdit->selectAll();
  for (QChar c : QString("1x")) {
    QKeyEvent key(QEvent::KeyPress, c == 'x' ? Qt::Key_X : Qt::Key_1, Qt::NoModifier, QString(c));
    QApplication::sendEvent(form->MinSizeEdit, &key);
  }
  EXPECT_EQ(form->MinSizeEdit->Text().toStdString(), "1");
  form->MinSizeEdit->SetText("");
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 4);
  EXPECT_EQ(Listed(form->FinishFiles).size(), 3u);
}

TEST_F(WizardRun, UnreadableDriveShowsItsErrorBeforeTheFinishPage) {
  const char gone = machine.AddCard("gone.img", MakeCard(64 * 1024, {}));
  std::filesystem::remove(machine.Dir() / "gone.img");
  letter = gone;
  MakeForm();
  ToFolderPage(machine.Dir() / "out");
  EXPECT_FALSE(form->CardSizeGroup->isHidden());  // no geometry: the card size is asked for
  form->NextBtn->click();

  EXPECT_EQ(form->CurrentPage, 4);
  ASSERT_EQ(Dialog().Calls.size(), 1u);
  const DialogCall& e = Dialog().Calls[0];
  EXPECT_EQ(e.Page, 3);
  EXPECT_EQ(e.Icon, IconError);
  EXPECT_EQ(e.Results, std::vector<int32_t>{ModalOK});
  EXPECT_EQ(e.Text.rfind(std::string("Cannot read drive ") + gone + ":", 0), 0u) << e.Text;
  const std::string finish = form->FinishLabel->Caption().toStdString();
  EXPECT_NE(finish.find(std::string(1, gone) + ":"), std::string::npos) << finish;
  EXPECT_EQ(finish.find("successfully"), std::string::npos) << finish;
  EXPECT_EQ(form->PageLabel->Caption().toStdString(), "Recovery Stopped!");
  EXPECT_EQ(form->FinishFiles->ItemCount(), 0);
}

// The texts under the bar during a run: percent, bytes, speed and time left, renewed as the
// (test's) clock allows, ending at the whole card.
TEST_F(WizardRun, ProgressTextsAdvanceDuringTheRun) {
  int64_t now = 0;
  form->Progress().SetClock([&] { return now += 25; });
  std::vector<std::string> texts;
  DuringRun([&](int) {
    const std::string t = form->ProgressLabel->Caption().toStdString();
    if (!t.empty() && (texts.empty() || texts.back() != t)) texts.push_back(t);
  });
  ToFolderPage(machine.Dir() / "out");
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 4);
  ASSERT_GE(texts.size(), 5u);
  int last = -1;
  for (const std::string& t : texts) {
    const int percent = std::stoi(t);
    EXPECT_GE(percent, last) << t;
    last = percent;
    EXPECT_NE(t.find("% done, "), std::string::npos) << t;
    EXPECT_NE(t.find(" of 1.0 MB read, "), std::string::npos) << t;
  }
  EXPECT_GT(last, 50);
  EXPECT_NE(texts.back().find("left"), std::string::npos);
  EXPECT_NE(texts.back().find("/s, "), std::string::npos);
  EXPECT_EQ(form->ProgressLabel->Caption().toStdString().rfind("100% done, 1.0 MB of 1.0 MB read, ", 0), 0u)
      << form->ProgressLabel->Caption().toStdString();
}

// The cancel question does not hold the run: the bar and its texts go on while it is open,
// Yes stops the run where it then is, and a question still open at the end is withdrawn.
TEST_F(WizardRun, TheRunKeepsMovingWhileTheCancelQuestionIsOpen) {
  InstallButtonDialog();  // the real question, which does not wait
  int64_t now = 0;
  form->Progress().SetClock([&] { return now += 25; });
  for (const bool answerYes : {true, false}) {
    SCOPED_TRACE(answerYes);
    std::vector<int> valuesWhileOpen;
    std::set<std::string> textsWhileOpen;
    bool asked = false;
    const QMetaObject::Connection hook =
        QObject::connect(form->ProgressBar, &QProgressBar::valueChanged, form.get(), [&](int value) {
          if (form->CurrentPage != 3) return;
          if (!asked && value >= 20) {
            asked = true;
            form->CancelBtn->click();
            EXPECT_TRUE(form->Asking());
            return;
          }
          auto* question = qobject_cast<Form*>(QApplication::activeModalWidget());
          if (!question) return;
          valuesWhileOpen.push_back(value);
          textsWhileOpen.insert(form->ProgressLabel->Caption().toStdString());
          if (answerYes && value >= 60) question->findChild<PushButton*>("Button0")->click();  // Yes
        });
    ToFolderPage(machine.Dir() / (answerYes ? "yes" : "open"));
    form->NextBtn->click();
    QObject::disconnect(hook);

    ASSERT_TRUE(asked);
    ASSERT_FALSE(valuesWhileOpen.empty());
    EXPECT_LE(valuesWhileOpen.front(), 25);
    EXPECT_GE(valuesWhileOpen.back(), 60);
    EXPECT_GE(textsWhileOpen.size(), 3u);
    EXPECT_EQ(form->CurrentPage, 4);
    EXPECT_FALSE(form->Asking());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    if (answerYes) {
      EXPECT_EQ(form->PageLabel->Caption().toStdString(), "Recovery Cancelled!");
      EXPECT_GE(form->LastResult().StoppedAtPercent, 60);
      EXPECT_LT(form->LastResult().StoppedAtPercent, 67);
    } else {
      EXPECT_EQ(form->PageLabel->Caption().toStdString(), "Recovery Completed!");
      EXPECT_EQ(valuesWhileOpen.back(), 100);
    }
    form->RestartBtn->click();
  }
}

// Thumbnails: the live list in the Thumbnails view shows a recovered photo's picture while
// the run goes on (decoded on the cache's workers: the list asks and is answered at once),
// and the Finish page opens in Thumbnails unless the user chose a view.
TEST_F(WizardRun, ThumbnailsOfRecoveredPhotosDuringAndAfterTheRun) {
  QImage picture(640, 480, QImage::Format_RGB32);
  picture.fill(QColor(200, 30, 30));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "JPG"));
  const std::vector<uint8_t> photo(bytes.begin(), bytes.end());
  letter = machine.AddCard("photos.img", MakeCard(1 << 20, {{200003, photo}, {600011, card.jpegB}}));
  MakeForm();

  // Finish page first, with no choice made: Thumbnails.
  const std::string folder = machine.Dir() / "thumbs";
  ToFolderPage(folder);
  form->WorkingView->setCurrentIndex(2);
  emit form->WorkingView->activated(2);
  ASSERT_EQ(form->WorkingFiles->ViewStyle(), vsThumbnail);
  bool seenDuringRun = false;
  DuringRun([&](int value) {
    if (seenDuringRun || value < 40) return;
    // The run waits here while the folder watch lists the photo and its picture is decoded;
    // the run's own record may be listed before it.
    const auto row = [&] {
      for (int i = 0; i < form->WorkingFiles->ItemCount(); ++i)
        if (form->WorkingFiles->Item(i)->Caption == "img.jpg") return i;
      return -1;
    };
    const auto shown = [&] {
      const int i = row();
      if (i < 0) return false;
      const QModelIndex index = form->WorkingFiles->CurrentView()->model()->index(i, 0);
      return qvariant_cast<QIcon>(index.data(Qt::DecorationRole)).cacheKey() !=
             form->WorkingFiles->Item(i)->Icon.cacheKey();
    };
    seenDuringRun = WaitFor(shown, 5000) && form->Running();
  });
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 4);
  EXPECT_TRUE(seenDuringRun);
  EXPECT_EQ(InOrder(form->FinishFiles), (std::vector<std::string>{"img.jpg", "img1.jpg"}));
  EXPECT_EQ(testutil::ReadFile(folder + "/img.jpg"), photo);

  // The user chose Thumbnails, so it stays; a new form that was never told shows it too.
  EXPECT_EQ(form->FinishFiles->ViewStyle(), vsThumbnail);
  MakeForm();
  ToFolderPage(machine.Dir() / "thumbs2");
  EXPECT_EQ(form->WorkingFiles->ViewStyle(), vsReport);  // the live list keeps Details
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 4);
  EXPECT_EQ(form->FinishView->ItemIndex(), 2);
  EXPECT_EQ(form->FinishFiles->ViewStyle(), vsThumbnail);
  QAbstractItemView* view = form->FinishFiles->CurrentView();
  ASSERT_TRUE(WaitFor([&] {
    return !qvariant_cast<QIcon>(view->model()->index(0, 0).data(Qt::DecorationRole)).isNull() &&
           form->FinishFiles->Thumbnails()->Pending() == 0;
  }));
  const QImage thumb =
      qvariant_cast<QIcon>(view->model()->index(0, 0).data(Qt::DecorationRole)).pixmap(96, 96).toImage();
  EXPECT_EQ(thumb.size(), QSize(96, 96));
  EXPECT_GT(qRed(thumb.pixel(48, 48)), 150);

  // A double click opens the photo.
  std::vector<std::string> opened;
  const ShellOpenHook saved = ShellOpenProc;
  ShellOpenProc = [&](const std::string& path) {
    opened.push_back(path);
    return true;
  };
  emit view->doubleClicked(view->model()->index(0, 0));
  ShellOpenProc = saved;
  EXPECT_EQ(opened, std::vector<std::string>{machine.Dir() / "thumbs2/img.jpg"});

  // Once the user picks a view, the Finish page keeps it.
  form->FinishView->setCurrentIndex(1);
  emit form->FinishView->activated(1);
  form->RestartBtn->click();
  ToFolderPage(machine.Dir() / "thumbs3");
  form->NextBtn->click();
  EXPECT_EQ(form->FinishFiles->ViewStyle(), vsReport);
}

}  // namespace
