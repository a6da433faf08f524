// The wizard's pages without a run: what each page shows, how Back, Next, Cancel, the close
// box and Escape move between pages, the folder checks and the Drive page's controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>

#include <filesystem>
#include <memory>
#include <set>

#include "controls/DrivePicker.h"
#include "controls/RichTextView.h"
#include "controls/FileList.h"
#include "controls/FolderTree.h"
#include "engine/SearchBuffer.h"
#include "engine/DriveReader.h"
#include "wizard_util.h"
#include "support/gui/Cursors.h"
#include "support/gui/GuiStartup.h"
#include "wizard/RecoveryWizard.h"

using namespace snwtest;

namespace {

// Drives a real RecoveryWizard form through its pages without starting a recovery, by clicking its
// buttons, calling its handlers or setting the page directly, and then reads back what the widgets
// show. Card images are registered on the fixture's fake machine first and the form is made after
// them, because the expectations on the drive box count on those drives being there from the
// start. Message boxes go to a scripted dialog that records each call, so a test can check that
// one came, or that none did. The dialog record and the language table are shared by the whole
// process: the first is installed anew for each test, the second is loaded once for the suite.
class WizardPages : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the English table loaded here stays in force
  // for all of them. A test that loads another table has to put the English one back before it
  // ends.
  static void SetUpTestSuite() {
    InitSupportGui();
    SetApplicationTitle("Kelvane Snapwell");
    LoadEnglish();
  }
  void SetUp() override { InstallScriptedDialog(); }

  // The page hook given to the scripted dialog keeps a raw pointer to the form. It is good only
  // while the caller holds the returned pointer, so nothing may raise a dialog after that form is
  // destroyed. A second MakeForm in the same test points the hook at the newer form.
  std::unique_ptr<RecoveryWizard> MakeForm() {
    auto form = std::make_unique<RecoveryWizard>();
    form->show();
    Dialog().CurrentPage = [f = form.get()] { return static_cast<int>(f->CurrentPage); };
    return form;
  }
  // Sets the page number and then runs the handler that brings the widgets in line with it;
  // without the second step the form would still show the old page. This skips the checks behind
  // the Next button, which is how pages 3 and 4 can be shown with no run behind them.
  static void GoTo(RecoveryWizard& form, int page) {
    form.CurrentPage = static_cast<uint8_t>(page);
    form.ActivePageChanged();
  }
  // Finds a drive's row by its letter, since tests know the letter AddCard returned but not the
  // order of the list. Rows without a drive are passed over, and -1 means that no row has the
  // letter.
  static int IndexOfLetter(RecoveryWizard& form, char letter) {
    for (int i = 0; i < form.DriveBox->count(); ++i)
      if (form.DriveBox->ItemDrive(i) && form.DriveBox->ItemDrive(i)->letter == letter) return i;
    return -1;
  }
  // Chooses a drive as a user would. Qt emits activated only for a user's choice, not for
  // setCurrentIndex, so the signal is sent by hand. The ASSERT leaves only this helper when the
  // letter is missing; the calling test records the failure and goes on.
  static void Pick(RecoveryWizard& form, char letter) {
    const int i = IndexOfLetter(form, letter);
    ASSERT_GE(i, 0);
    form.DriveBox->setCurrentIndex(i);
    emit form.DriveBox->activated(i);
  }

  // Belongs to the fixture, so it outlives the forms, which are locals of the test bodies: a form
  // is gone before the machine whose drives it lists.
  FakeMachine machine;
};

// What one page is expected to show. The bool fields say whether a button is shown, except that
// Progress covers both the bar and its label, and Hand means the hand cursor over the header.
struct PageRow {
  const char* Title;
  bool Back, Next;
  const char* NextCaption;
  const char* CancelCaption;
  bool Restart, Donate, OpenFolder, Progress, Hand;
};

// Walks the pages the way a user meets them (the cells a page keeps come from the page
// before it) and checks the header and the buttons of each.
TEST_F(WizardPages, EachPageSetsTitleButtonsCaptionsAndHeaderCursor) {
  machine.AddCard("card.img", MakeCard(64 * 1024, {}));
  auto form = MakeForm();
  EXPECT_EQ(form->SkippedProperties(), std::vector<std::string>{});
  EXPECT_EQ(form->Buffer().OnReadSize, 1024);
  EXPECT_TRUE(static_cast<bool>(form->Buffer().OnRead));
  EXPECT_EQ(form->width(), 472);
  EXPECT_EQ(form->height(), 346);
  EXPECT_EQ(form->Pages->geometry(), QRect(0, 62, 472, 243));
  EXPECT_EQ(form->TopImage->Pixmap().size(), QSize(473, 60));
  EXPECT_EQ(form->TopImage->Pixmap().toImage().pixelColor(100, 30), QColor(86, 128, 214));
  EXPECT_EQ(form->Caption().toStdString(), "Kelvane Snapwell 2.0");
  EXPECT_EQ(form->DonateBtn->Caption().toStdString(), "&Donate $10");
  // Donate and Restart take the same place and width. That works because no page shows both: in
  // the rows below Restart belongs to page 4 and Donate to page 5.
  EXPECT_EQ(form->DonateBtn->geometry().left(), form->RestartBtn->geometry().left());
  EXPECT_EQ(form->DonateBtn->y(), form->RestartBtn->y());
  EXPECT_EQ(form->DonateBtn->width(), form->RestartBtn->width());
  EXPECT_EQ(form->BackBtn->Caption().toStdString(), "< &Back");
  // QRect::right() is x + width - 1, so adding 1 gives the first pixel past the label. The label
  // must end exactly 8 pixels before its box, whatever the width of its text.
  EXPECT_EQ(form->WorkingViewLabel->geometry().right() + 1, form->WorkingView->x() - 8);
  EXPECT_EQ(form->FinishViewLabel->geometry().right() + 1, form->FinishView->x() - 8);

  // One row for each page number, in walking order. The Next caption shows what is carried over:
  // page 2 turns it into Start, and pages 3 to 5 still expect Start because Next is hidden there
  // and nobody resets it.
  const PageRow rows[6] = {
      {"Kelvane Snapwell", false, true, "&Next >", "&Cancel", false, false, false, false, false},
      {"Memory Card Information", true, true, "&Next >", "&Cancel", false, false, false, false, false},
      {"Select Target Folder", true, true, "&Start", "&Cancel", false, false, false, false, false},
      {"Working...", false, false, "&Start", "&Cancel", false, false, true, true, false},
      {"Recovery Completed!", false, false, "&Start", "&Finish", true, false, true, false, false},
      {"www.example.org", false, false, "&Start", "&Close", false, true, false, false, true},
  };
  for (int page = 0; page < 6; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    // Pages 1 and 2 are reached with Next. Pages 3 and 4 are set directly, since Next on page 2 is
    // the Start button. Page 5 comes from Cancel on page 4, which leads to About because About has
    // not been closed yet.
    if (page == 1 || page == 2) form->NextBtn->click();
    if (page == 3 || page == 4) GoTo(*form, page);
    if (page == 5) form->CancelBtn->click();
    ASSERT_EQ(form->CurrentPage, page);
    const PageRow& r = rows[page];
    EXPECT_EQ(form->Pages->PageIndex(), page);
    EXPECT_EQ(form->PageLabel->Caption().toStdString(), r.Title);
    EXPECT_EQ(form->PageShLabel->Caption(), form->PageLabel->Caption());
    EXPECT_EQ(!form->BackBtn->isHidden(), r.Back);
    EXPECT_EQ(!form->NextBtn->isHidden(), r.Next);
    EXPECT_EQ(form->NextBtn->Caption().toStdString(), r.NextCaption);
    EXPECT_EQ(form->CancelBtn->Caption().toStdString(), r.CancelCaption);
    EXPECT_EQ(!form->RestartBtn->isHidden(), r.Restart);
    EXPECT_EQ(!form->DonateBtn->isHidden(), r.Donate);
    EXPECT_EQ(!form->OpenFolderBtn->isHidden(), r.OpenFolder);
    EXPECT_EQ(!form->ProgressBar->isHidden(), r.Progress);
    EXPECT_EQ(!form->ProgressLabel->isHidden(), r.Progress);
    const Qt::CursorShape want = r.Hand ? ScreenCursor(crHPoint).shape() : ScreenCursor(crDefault).shape();
    EXPECT_EQ(form->PageLabel->cursor().shape(), want);
    EXPECT_EQ(form->PageShLabel->cursor().shape(), want);
    EXPECT_EQ(form->TopImage->cursor().shape(), want);
  }
  // If both cursors had the same shape, the header checks in the loop would pass on any page, so
  // the difference is checked as well.
  EXPECT_NE(ScreenCursor(crHPoint).shape(), ScreenCursor(crDefault).shape());
}

// The wizard translates itself again after every load of the table, and stops when it goes.
TEST_F(WizardPages, TextsFollowALanguageLoadUntilTheFormGoes) {
  // Puts the extra entries ahead of the full English table. With CapNext=Avanti in front, the
  // table holds CapNext twice, and the test expects the earlier entry to win.
  auto load = [](const std::string& extra) {
    const std::string t = extra + BuiltInEnglishTable();
    platform::MemoryStream s(std::vector<uint8_t>(t.begin(), t.end()));
    Language.LoadFromStream(s);
  };
  {
    // The inner block ends the form's life before the next load, which is what puts the removal of
    // its registration to the test.
    auto form = MakeForm();
    load("CapNext=Avanti\r\nCapView=Ansicht\r\n");
    EXPECT_EQ(form->NextBtn->Caption().toStdString(), "&Avanti >");
    EXPECT_EQ(form->WorkingViewLabel->Caption().toStdString(), "Ansicht");
    EXPECT_EQ(form->WorkingViewLabel->geometry().right() + 1, form->WorkingView->x() - 8);
    EXPECT_EQ(form->WorkingView->ItemIndex(), 1);  // the view choice survives its new items
    EXPECT_EQ(form->WelcomeText->toPlainText().contains("Welcome to Snapwell"), true);
  }
  // This load also brings back plain English for the tests that follow, as the table is shared.
  load("");  // no registration of the destroyed form is left to run
  EXPECT_EQ(Language.Translate("CapNext"), "Next");
}

enum class Trigger { CancelButton, CloseBox, Escape };

// Sends one of the three ways to leave a page. sendEvent delivers the key press to the form before
// it returns, whichever widget has the focus, so the caller can check the outcome straight away.
void Fire(RecoveryWizard& form, Trigger t) {
  switch (t) {
    case Trigger::CancelButton: form.CancelBtn->click(); break;
    case Trigger::CloseBox: form.close(); break;
    case Trigger::Escape: {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(&form, &press);
      break;
    }
  }
}

// A table of starting page, AboutClosed flag and trigger against the outcome. Until About has been
// closed, leaving any of the listed pages leads to it; afterwards the form just hides and keeps
// its page.
TEST_F(WizardPages, CancelCloseBoxAndEscapeFollowTheAboutRules) {
  machine.AddCard("card.img", MakeCard(64 * 1024, {}));
  struct Row {
    int From;
    bool AboutClosed;
    Trigger By;
    int Page;
    bool Visible, AboutClosedAfter;
  };
  std::vector<Row> rows;
  // Four pages, three triggers and two flag values give 24 rows, and the About page adds three
  // more. Page 3 has no row here.
  for (int from : {0, 1, 2, 4})
    for (Trigger by : {Trigger::CancelButton, Trigger::CloseBox, Trigger::Escape}) {
      rows.push_back({from, false, by, 5, true, false});    // the About page instead of closing
      rows.push_back({from, true, by, from, false, true});  // hidden at once, page kept
    }
  // On the About page itself the triggers differ: the Close button and Escape set AboutClosed,
  // while the close box hides the form and leaves the flag false, so About will come up again.
  rows.push_back({5, false, Trigger::CancelButton, 5, false, true});
  rows.push_back({5, false, Trigger::Escape, 5, false, true});
  rows.push_back({5, false, Trigger::CloseBox, 5, false, false});

  for (const Row& r : rows) {
    SCOPED_TRACE("from " + std::to_string(r.From) + " by " + std::to_string(static_cast<int>(r.By)) +
                 (r.AboutClosed ? " after About closed" : ""));
    // Each row needs a new form, because the row before it left its form hidden or on another
    // page.
    auto form = MakeForm();
    form->AboutClosed = r.AboutClosed;
    GoTo(*form, r.From);
    Fire(*form, r.By);
    EXPECT_EQ(form->CurrentPage, r.Page);
    EXPECT_EQ(form->isVisible(), r.Visible);
    EXPECT_EQ(form->AboutClosed, r.AboutClosedAfter);
    EXPECT_TRUE(Dialog().Calls.empty());
  }
}

// Follows one form through several hide and show rounds, to check that the page and the
// AboutClosed flag survive while it is hidden.
TEST_F(WizardPages, AboutPageComesBackUntilClosedWithItsButton) {
  machine.AddCard("card.img", MakeCard(64 * 1024, {}));
  auto form = MakeForm();
  form->CancelBtn->click();  // Welcome -> About
  ASSERT_EQ(form->CurrentPage, 5);
  form->close();  // close box: hidden, AboutClosed unchanged
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->AboutClosed);

  // The launcher reopens a wizard hidden on About on the Drive page.
  form->RestartBtn->click();
  // click() works on a button that cannot be seen, so Restart has already moved the hidden form to
  // page 1. Showing the form must not change the page again.
  form->show();
  EXPECT_EQ(form->CurrentPage, 1);
  form->CancelBtn->click();  // About again, since it was never closed with Close
  EXPECT_EQ(form->CurrentPage, 5);
  EXPECT_TRUE(form->isVisible());
  form->CancelBtn->click();  // Close
  EXPECT_TRUE(form->AboutClosed);
  EXPECT_FALSE(form->isVisible());

  // Hidden on another page, it reopens there.
  form->RestartBtn->click();
  form->show();
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 2);
  // AboutClosed is true by now, so Cancel hides the form at once instead of leading to About, and
  // page 2 is kept for the next show.
  form->CancelBtn->click();
  EXPECT_FALSE(form->isVisible());
  form->show();
  EXPECT_EQ(form->CurrentPage, 2);
}

TEST_F(WizardPages, BackAndProcessAnotherCardMoveBetweenPages) {
  machine.AddCard("card.img", MakeCard(64 * 1024, {}));
  auto form = MakeForm();
  form->NextBtn->click();
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 2);
  form->BackBtn->click();
  EXPECT_EQ(form->CurrentPage, 1);
  form->BackBtn->click();
  EXPECT_EQ(form->CurrentPage, 0);
  // The handler is called directly because the button is hidden on page 0. It must not step down
  // from there, as no page lies below it.
  form->BackBtnClick(form->BackBtn);  // hidden on Welcome; even a call stays there
  EXPECT_EQ(form->CurrentPage, 0);
  GoTo(*form, 4);
  form->RestartBtn->click();
  EXPECT_EQ(form->CurrentPage, 1);
}

// Each bad folder must give exactly one warning with its own text and leave the wizard on page 2,
// so that the user can correct the entry.
TEST_F(WizardPages, StartWarnsAndStaysWhenTheFolderCannotBeMade) {
  machine.AddCard("card.img", MakeCard(64 * 1024, {}));
  testutil::WriteFile(machine.Dir() / "blocker", {1});
  auto form = MakeForm();
  form->NextBtn->click();
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 2);

  struct Case {
    std::string folder, text;
  };
  // Spaces alone count as no folder and get the same text as an empty field. The third case goes
  // through a one-byte file named blocker, so no folder can be made under it. In the expected text
  // the / operator binds tighter than +, so the path is joined before the words are put around it.
  std::vector<Case> cases = {
      {"", "Choose a folder for the recovered photos and videos first: type its name or pick it in the tree."},
      {"  ", "Choose a folder for the recovered photos and videos first: type its name or pick it in the tree."},
      {machine.Dir() / "blocker/sub",
       "Unable to create folder " + machine.Dir() / "blocker/sub" + "\r\nA part of the path is a file, not a folder."}};
  // The kernel's own trees hold no files, whoever asks: said as such, not as a missing
  // folder or a missing permission.
  for (const char* folder : {"/sys/kernel/snw-photos", "/proc/snw-photos", "/proc/self/snw/photos"})
    if (std::filesystem::is_directory("/proc/self") && std::filesystem::is_directory("/sys/kernel"))
      cases.push_back({folder, std::string(folder) +
                                   " is a folder of the running system (its view of processes, devices or settings), "
                                   "where no files can be kept. Choose a folder on a disk."});
  // There are three cases, or six where both /proc/self and /sys/kernel exist.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.folder);
    // A new dialog for each case starts an empty record, so the single call counted below belongs
    // to this folder.
    InstallScriptedDialog();
    form->DestFolderEdit->SetText(QString::fromStdString(k.folder));
    form->NextBtn->click();
    EXPECT_EQ(form->CurrentPage, 2);
    ASSERT_EQ(Dialog().Calls.size(), 1u);
    const DialogCall& c = Dialog().Calls[0];
    EXPECT_EQ(c.Text, k.text);
    EXPECT_EQ(c.Caption, "");
    EXPECT_EQ(c.Icon, IconExclamation);
    EXPECT_EQ(c.DefaultIndex, 0);
    EXPECT_EQ(c.Results, std::vector<int32_t>{ModalOK});
  }
}

TEST_F(WizardPages, PickingAFolderInTheTreeReplacesTheTypedPath) {
  std::filesystem::create_directories(machine.Dir() / "pick");
  auto form = MakeForm();
  // A known text goes in first, so that the comparison below proves the tree replaced it and did
  // not merely fill an empty field.
  form->DestFolderEdit->SetText("typed");
  ASSERT_TRUE(form->DestFolderTree->SelectPath(machine.Dir() / "pick"));
  EXPECT_EQ(form->DestFolderEdit->Text().toStdString(), form->DestFolderTree->SelectedPath());
  EXPECT_EQ(form->DestFolderTree->SelectedPath(), machine.Dir() / "pick");
}

TEST_F(WizardPages, ViewBoxesCarryTheStyleToBothLists) {
  auto form = MakeForm();
  // Created with Details in both boxes and both lists.
  EXPECT_EQ(form->WorkingView->ItemIndex(), 1);
  EXPECT_EQ(form->FinishView->ItemIndex(), 1);
  EXPECT_EQ(form->WorkingView->Items(), QStringList({"List", "Details", "Thumbnails"}));
  EXPECT_EQ(form->WorkingFiles->ViewStyle(), vsReport);
  EXPECT_EQ(form->FinishFiles->ViewStyle(), vsReport);

  // The steps alternate between the two boxes, so each one is seen to move the other box along and
  // to restyle both lists. Rows 0, 1 and 2 stand for list, report and thumbnail.
  struct Step {
    ComboBox* Box;
    int Index;
    ListViewStyle Style;
  } steps[] = {{form->WorkingView, 0, vsList},
               {form->FinishView, 1, vsReport},
               {form->WorkingView, 2, vsThumbnail},
               {form->FinishView, 0, vsList}};
  for (const Step& s : steps) {
    s.Box->setCurrentIndex(s.Index);
    emit s.Box->activated(s.Index);
    EXPECT_EQ(form->WorkingView->ItemIndex(), s.Index);
    EXPECT_EQ(form->FinishView->ItemIndex(), s.Index);
    EXPECT_EQ(form->WorkingFiles->ViewStyle(), s.Style);
    EXPECT_EQ(form->FinishFiles->ViewStyle(), s.Style);
  }
  // No item selected: the lists keep their style.
  form->WorkingView->SetItemIndex(-1);
  form->ViewBoxChange(form->WorkingView);
  // vsList is what the last step, row 0 of the Finish box, left behind.
  EXPECT_EQ(form->WorkingFiles->ViewStyle(), vsList);
}

// The card size choice is offered only when the drive's own size cannot be found out. Deleting
// gone.img after it was registered gives such a drive: its letter stays in the list, but there is
// no file behind it.
TEST_F(WizardPages, SizeGroupShowsOnlyForADriveWithoutGeometry) {
  const char good = machine.AddCard("good.img", MakeCard(64 * 1024, {}));
  const char gone = machine.AddCard("gone.img", MakeCard(64 * 1024, {}));
  std::filesystem::remove(machine.Dir() / "gone.img");
  auto form = MakeForm();
  // Two drives: the one with a medium is the default, though listed first.
  EXPECT_EQ(form->DriveBox->ItemIndex(), IndexOfLetter(*form, good));
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 1);
  // Goes back and forth twice, so the group has to disappear again as well as appear.
  for (char letter : {good, gone, good, gone}) {
    SCOPED_TRACE(std::string(1, letter));
    Pick(*form, letter);
    EXPECT_EQ(form->Reader().LogicalDrive(), letter);
    EXPECT_EQ(form->CardSizeGroup->isHidden(), letter == good);
  }
  // The check runs again whenever the Drive page comes up.
  form->BackBtn->click();
  // The last pick was the drive without a file, so the group is showing at this point. The good
  // drive is now selected without sending activated, which leaves it to the entry into the Drive
  // page to hide the group.
  form->DriveBox->SetItemIndex(IndexOfLetter(*form, good));
  form->NextBtn->click();
  EXPECT_TRUE(form->CardSizeGroup->isHidden());
  EXPECT_EQ(form->SizeBox->count(), 14);
  EXPECT_EQ(form->SizeBox->itemText(12).toStdString(), "4.7 GB");
  EXPECT_EQ(form->SizeBox->ItemIndex(), 0);
}

TEST_F(WizardPages, WithoutADriveTheDrivePageSaysSoAndNextStays) {
  auto form = MakeForm();
  ASSERT_EQ(form->DriveBox->count(), 0);
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, 1);
  EXPECT_EQ(form->DriveNote->Caption(), QString::fromStdString(Language.Translate("TxtNoCardDriveNote")));
  // Two empty texts would also compare equal, so the note is checked to say something.
  EXPECT_FALSE(form->DriveNote->Caption().isEmpty());
  EXPECT_FALSE(form->NextBtn->isEnabled());
  EXPECT_TRUE(form->CardSizeGroup->isHidden());
  // click() does nothing on a disabled button, so the handler is called directly to show that it
  // refuses to move on by itself.
  form->NextBtnClick(form->NextBtn);
  EXPECT_EQ(form->CurrentPage, 1);
  form->BackBtn->click();
  // Next is disabled only on account of the Drive page, so leaving that page has to enable it
  // again.
  EXPECT_TRUE(form->NextBtn->isEnabled());
}

// Calls the hover handlers directly. On page 0 entering the header must leave it white; on page 5
// it turns amber, its shadow label stays black, and leaving restores the white.
TEST_F(WizardPages, HeaderIsALinkOnlyOnTheAboutPage) {
  auto form = MakeForm();
  const QColor amber(255, 214, 56);
  form->PageLabelMouseEnter(form->PageLabel);
  EXPECT_EQ(FontColor(form->PageLabel), QColor(Qt::white));
  GoTo(*form, 5);
  form->PageLabelMouseEnter(form->PageLabel);
  EXPECT_EQ(FontColor(form->PageLabel), amber);
  EXPECT_EQ(FontColor(form->PageShLabel), QColor(Qt::black));
  form->PageLabelMouseLeave(form->PageLabel);
  EXPECT_EQ(FontColor(form->PageLabel), QColor(Qt::white));
}

}  // namespace

// The Drive page starts on the card put in last, not on whichever drive is listed second.
TEST_F(WizardPages, TheDrivePageStartsOnTheCardPutInLast) {
  // Three cards are needed to tell the rules apart: with two, the last one put in could also be
  // the second in the list.
  machine.AddCard("a.img", MakeCard(64 * 1024, {}));
  machine.AddCard("b.img", MakeCard(64 * 1024, {}));
  const char last = machine.AddCard("c.img", MakeCard(64 * 1024, {}));
  auto form = MakeForm();
  EXPECT_EQ(form->DriveBox->ItemIndex(), IndexOfLetter(*form, last));
}

// The wizard keeps its size by default but may grow: the lists, the folder tree and the
// edit grow with it, the buttons and view boxes keep to their edges, and it cannot shrink
// below the size its pages were made for. The launcher stays fixed.
TEST_F(WizardPages, TheWindowGrowsAndItsListsWithIt) {
  machine.AddCard("card.img", MakeCard(64 * 1024, {}));
  auto form = MakeForm();
  ASSERT_EQ(form->size(), QSize(472, 346));
  EXPECT_EQ(form->minimumSize(), QSize(472, 346));
  EXPECT_GT(form->maximumWidth(), 2000);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMaximizeButtonHint);

  // A widget to follow, the page it lies on, and the directions in which it should stretch with
  // the window.
  struct Watched {
    QWidget* w;
    int page;
    bool growsWide, growsTall;
  };
  const std::vector<Watched> watched = {{form->WorkingFiles, 3, true, true},  {form->FinishFiles, 4, true, true},
                                        {form->DestFolderTree, 2, true, true}, {form->DestFolderEdit, 2, true, false},
                                        {form->DriveGroup, 1, true, false},     {form->WorkingView, 3, false, false},
                                        {form->FinishView, 4, false, false},     {form->CancelBtn, 4, false, false},
                                        {form->RestartBtn, 4, false, false},   {form->ProgressBar, 3, true, false}};
  std::vector<QRect> before;
  std::vector<int> rightGap, bottomGap;
  for (const Watched& k : watched) {
    GoTo(*form, k.page);
    // Pending layout events are handled before measuring, because a page that has just come up may
    // not have its final geometry yet.
    QApplication::processEvents();
    // The widgets have different parents, so their places are converted to the form's coordinates
    // to be compared with its edges.
    const QRect g(k.w->mapTo(form.get(), QPoint(0, 0)), k.w->size());
    before.push_back(g);
    rightGap.push_back(form->width() - g.right());
    bottomGap.push_back(form->height() - g.bottom());
  }
  form->resize(800, 600);
  for (size_t i = 0; i < watched.size(); ++i) {
    const Watched& k = watched[i];
    SCOPED_TRACE(k.w->objectName().toStdString());
    GoTo(*form, k.page);
    QApplication::processEvents();
    const QRect g(k.w->mapTo(form.get(), QPoint(0, 0)), k.w->size());
    // The form grows by 800 - 472 = 328 pixels in width and 600 - 346 = 254 in height. A widget
    // that stretches takes up the whole difference, any other keeps its size.
    EXPECT_EQ(g.width(), before[i].width() + (k.growsWide ? 328 : 0));
    EXPECT_EQ(g.height(), before[i].height() + (k.growsTall ? 254 : 0));
    // With the gap unchanged, a widget that grew wider kept its left edge, and one that did not
    // moved right by the full 328 pixels.
    EXPECT_EQ(form->width() - g.right(), rightGap[i]);  // it keeps to the right edge
    if (k.growsTall) EXPECT_EQ(form->height() - g.bottom(), bottomGap[i]);
  }
  form->showMaximized();
  QApplication::processEvents();
  EXPECT_GE(form->FinishFiles->width(), form->width() - 16);
  form->showNormal();
  form->resize(300, 200);
  // Holds for any size between the minimum and 800 by 600. At 472 by 346 both steps give 472 by
  // 346; a form that had shrunk to 300 by 200 would be compared with 472 by 346 and fail.
  EXPECT_EQ(form->size(), QSize(800, 600).boundedTo(form->size()).expandedTo(QSize(472, 346)));
}

// The status texts of the Working and Finish pages wrap beside their View box and push the
// list down: every line shows whole at the designed size, wider and maximised, a long path
// included, and the list gets the room back when the text is short again.
TEST_F(WizardPages, StatusTextsShowEveryLineAtAnySize) {
  machine.AddCard("card.img", MakeCard(64 * 1024, {}));
  auto form = MakeForm();
  const std::string path = "/home/someone/Pictures/recovered-from-the-camera-card/2026-12-24/card.img";
  const std::string longFinish = "Recovery stopped because a file could not be written.\r\nThere is no space left on "
                                 "the disk.\r\nProgram restored 1234 photos and videos before that.\r\nWent on from an "
                                 "earlier run, which had restored 77 images.\r\nThe card was copied to " +
                                 path + ", and the photos were recovered from that copy.";
  const std::string copying =
      "Copying the card to an image file, pass 1 of 3: 45% copied, 12.0 MB could not be read so far.";
  // One status text with the list below it and the View label to its right, which are the two
  // limits the text must respect while it wraps.
  struct Area {
    Label* text;
    QWidget* list;
    Label* viewLabel;
    int page;
    std::string caption;
  };
  const Area areas[] = {{form->FinishLabel, form->FinishFiles, form->FinishViewLabel, pgFinish, longFinish},
                        {form->SectionLabel, form->WorkingFiles, form->WorkingViewLabel, pgWorking, copying}};
  for (const Area& a : areas) {
    SCOPED_TRACE(a.page);
    GoTo(*form, a.page);
    // The list's top before the long text is set, at the designed size. The end of the loop
    // returns to that size to compare.
    const int shortTop = a.list->y();
    if (a.page == pgWorking) form->SetSectionText(QString::fromStdString(a.caption));
    else form->SetFinishText(QString::fromStdString(a.caption));
    for (QSize size : {QSize(472, 346), QSize(640, 480), QSize(1600, 1000)}) {
      SCOPED_TRACE(size.width());
      form->resize(size);
      QApplication::processEvents();
      EXPECT_EQ(a.text->Caption().toStdString(), a.caption);
      EXPECT_TRUE(a.text->wordWrap());
      EXPECT_GE(a.text->height(), a.text->heightForWidth(a.text->width()));
      // Counts the lines the caption itself asks for: four line breaks make 5 in the Finish text,
      // and the copying text has 1. Wrapping may add more, so this is a lower limit for the
      // height.
      const int lines = 1 + static_cast<int>(std::count(a.caption.begin(), a.caption.end(), '\n'));
      EXPECT_GE(a.text->height(), lines * a.text->fontMetrics().height());
      EXPECT_LE(a.text->geometry().right(), a.viewLabel->x() - 8);
      EXPECT_LE(a.text->geometry().bottom(), a.list->y());
      // QRect::bottom() is the last row inside the list, so height - 7 leaves 6 free rows below
      // it. The list gives up room at its top only.
      EXPECT_EQ(a.list->geometry().bottom(), a.list->parentWidget()->height() - 7);
      // No word is wider than the text's room (the path breaks at its slashes).
      const QRect need = a.text->fontMetrics().boundingRect(QRect(0, 0, a.text->width(), 100000), Qt::TextWordWrap,
                                                            a.text->text());
      // The rectangle measured is practically unlimited in height, so only a piece that cannot be
      // broken could make the result wider than the label.
      EXPECT_LE(need.width(), a.text->width());
    }
    if (a.page == pgWorking) form->SetSectionText("Found and restored 4 images so far...");
    else form->SetFinishText("Program successfully restored 4 images!");
    form->resize(472, 346);
    QApplication::processEvents();
    EXPECT_EQ(a.list->y(), shortTop);
  }
}

// Each page's buttons have access keys of their own (Alt and the underlined letter), and
// the Folder page opens with its folder field in focus, its text selected to be typed over.
TEST_F(WizardPages, ButtonsHaveAccessKeysAndTheFolderFieldHasTheFocus) {
  machine.AddCard("card.img", MakeCard(64 * 1024, {}));
  auto form = MakeForm();
  for (int page = 0; page < 6; ++page) {
    SCOPED_TRACE(page);
    GoTo(*form, page);
    // A set drops duplicates, so it ends up as large as the number of shown buttons only if no two
    // share a key. Hidden buttons are skipped, which lets different pages use the same letter.
    std::set<QString> keys;
    int shown = 0;
    for (PushButton* b :
         {form->OpenFolderBtn, form->DonateBtn, form->RestartBtn, form->BackBtn, form->NextBtn, form->CancelBtn}) {
      if (b->isHidden()) continue;
      ++shown;
      const QKeySequence key = QKeySequence::mnemonic(b->text());
      EXPECT_FALSE(key.isEmpty()) << b->text().toStdString();
      keys.insert(key.toString());
    }
    EXPECT_EQ(keys.size(), static_cast<size_t>(shown));
  }
  GoTo(*form, pgDrive);
  form->DestFolderEdit->SetText("/tmp/photos");
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, pgFolder);
  // focusWidget() names the child that has the focus within the form, even when the window itself
  // is not the active one.
  EXPECT_EQ(form->focusWidget(), form->DestFolderEdit);
  EXPECT_EQ(form->DestFolderEdit->selectedText(), "/tmp/photos");
}

// Open Disk Image: the file chosen becomes a drive of its own, selected and told apart by
// where it lies; none chosen changes nothing; a file that cannot be read is said so.
TEST_F(WizardPages, OpenDiskImageAddsTheFileAsADriveAndSelectsIt) {
  machine.AddCard("card.img", MakeCard(64 * 1024, {}));
  const std::string other = machine.Dir() / "elsewhere";
  std::filesystem::create_directories(other);
  // It has the same file name as the registered card but another folder and size, so the name
  // alone cannot tell the two drives apart.
  testutil::WriteFile(other + "/card.img", MakeCard(128 * 1024, {}));
  auto form = MakeForm();
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, pgDrive);
  EXPECT_TRUE(form->OpenImageBtn->isVisible());
  EXPECT_EQ(form->OpenImageBtn->text().toStdString(), "&Open Disk Image...");
  const int before = form->DriveBox->count();

  std::string answer;
  int asked = 0;
  // Stands in for the file dialog. It holds answer by reference, so each later assignment decides
  // what the next click gets.
  form->ChooseImageFile = [&] {
    ++asked;
    return answer;
  };
  form->OpenImageBtn->click();  // the dialog was closed
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(form->DriveBox->count(), before);
  EXPECT_TRUE(Dialog().Calls.empty());

  answer = other + "/card.img";
  form->OpenImageBtn->click();
  ASSERT_EQ(form->DriveBox->count(), before + 1);
  const platform::DriveInfo* chosen = form->DriveBox->ItemDrive(form->DriveBox->ItemIndex());
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->devicePath, answer);
  // The image has 128 * 1024 bytes, hence 128 KB. The folder at the end of the caption is what
  // sets it apart from the other card.img.
  EXPECT_EQ(form->DriveBox->itemText(form->DriveBox->ItemIndex()).toStdString(),
            std::string("card.img (") + chosen->letter + ":) 128 KB " + other + "/");
  std::set<QString> captions;
  for (int i = 0; i < form->DriveBox->count(); ++i) captions.insert(form->DriveBox->itemText(i));
  EXPECT_EQ(captions.size(), static_cast<size_t>(form->DriveBox->count()));
  EXPECT_TRUE(form->NextBtn->isEnabled());
  form->OpenImageBtn->click();  // the same file again: still one drive
  EXPECT_EQ(form->DriveBox->count(), before + 1);

  answer = machine.Dir() / "missing.img";
  form->OpenImageBtn->click();
  ASSERT_EQ(Dialog().Calls.size(), 1u);
  // rfind with position 0 can match only at the very start, so this is a test for the prefix. The
  // reason after the line break is left open.
  EXPECT_EQ(Dialog().Calls[0].Text.rfind("The disk image " + answer + " cannot be read:\r\n", 0), 0u)
      << Dialog().Calls[0].Text;
  EXPECT_EQ(Dialog().Calls[0].Icon, IconExclamation);
  EXPECT_EQ(form->DriveBox->count(), before + 1);
  EXPECT_EQ(form->CurrentPage, pgDrive);
}

// At the designed size no caption is cut: the closed drive box shows a card's whole name,
// the date-sort box wraps its long text into lines that fit, and the line under the bar
// has room for its longest text.
TEST_F(WizardPages, CaptionsFitAtTheDesignedSize) {
  machine.AddCard("card.img", MakeCard(64 * 1024, {}));
  auto form = MakeForm();
  form->NextBtn->click();
  const QFontMetrics drive(form->DriveBox->font());
  // Room set aside for what the closed box draws beside the text, 56 pixels in all. The text below
  // is a sample measured in the box's font, not an entry of the box.
  const int arrowAndIcon = 16 + 40;
  EXPECT_LE(drive.horizontalAdvance("CAMCARD (E:) 64.0 MB Generic SD reader /dev/sdb1") + arrowAndIcon,
            form->DriveBox->width());
  EXPECT_LE(form->OpenImageBtn->fontMetrics().horizontalAdvance(form->OpenImageBtn->text()) + 12,
            form->OpenImageBtn->width());
  form->NextBtn->click();
  ASSERT_EQ(form->CurrentPage, pgFolder);
  CheckBox* box = form->SortDateCheck;
  EXPECT_EQ(box->Caption().toStdString(),
            "Sort the photos into folders by the date they were taken (year, then month and day)");
  // The box breaks its text with line feeds. Putting spaces in their place must give back the
  // caption, so no word was lost or changed by the wrapping.
  EXPECT_EQ(box->text().split('\n').join(' '), box->Caption());
  for (const QString& line : box->text().split('\n'))
    EXPECT_LE(box->fontMetrics().horizontalAdvance(line) + 20, box->width()) << line.toStdString();
  EXPECT_GE(box->height(), box->sizeHint().height());
  EXPECT_LE(box->geometry().bottom(), form->JoinCheck->y());
  const QFontMetrics bar(form->ProgressLabel->font());
  // Only a sample with wide values in its fields is measured, so no run is needed to fill the
  // label.
  EXPECT_LE(bar.horizontalAdvance("100% done, 999.9 MB of 999.9 GB read, 999.9 MB/s, 99:59:59 left"),
            form->ProgressLabel->width());
}
