// The recovery wizard's creation and its page machine: the page table, the header and the
// buttons of each page, Back, Next and closing.
#include "wizard/RecoveryWizard.h"

#include <QIntValidator>
#include <QSocketNotifier>
#include <QTimer>
#include <climits>
#include <iterator>

#include "controls/Controls.h"
#include "controls/DrivePicker.h"
#include "controls/FileList.h"
#include "controls/FolderTree.h"
#include "controls/RichTextView.h"
#include "diskservice/DiskService.h"
#include "embedded/snw_form_wizard.h"
#include "support/StoredStream.h"
#include "support/gui/Cursors.h"
#include "support/gui/forms/Form.h"
#include "wizard/RecoveryWizardInternal.h"
#include "wizard/StatusArea.h"

using namespace wizard;

namespace {

// What a page does to a part of the header or a button; Keep leaves it as it was.
enum class Visibility : int8_t { Keep, Hidden, Shown };

constexpr int kKeepCursor = INT_MIN;

void Apply(QWidget* w, Visibility visibility) {
  if (visibility != Visibility::Keep) w->setVisible(visibility == Visibility::Shown);
}

}  // namespace

struct RecoveryWizard::PageLook {
  const char* titleKey = nullptr;
  const char* titleSuffix = "";
  Visibility back = Visibility::Keep, next = Visibility::Keep;
  const char* nextKey = nullptr;  // null: caption kept
  const char* nextSuffix = "";
  const char* cancelKey = nullptr;  // null: caption kept
  Visibility restart = Visibility::Keep, donate = Visibility::Keep, openFolder = Visibility::Keep;
  Visibility progress = Visibility::Keep;
  int headerCursor = kKeepCursor;
  // A title that depends on what happened, in place of titleKey.
  const char* (RecoveryWizard::*titleOf)() const = nullptr;
  // After the header and the buttons are set.
  void (RecoveryWizard::*shown)() = nullptr;
  // Next on this page: false keeps the page.
  bool (RecoveryWizard::*done)() = nullptr;
  // Once Next has shown this page.
  void (RecoveryWizard::*reached)() = nullptr;
};

namespace {
constexpr Visibility kHidden = Visibility::Hidden, kShown = Visibility::Shown;
}  // namespace

// One row per page of the notebook, in the order of WizardPage.
const RecoveryWizard::PageLook RecoveryWizard::kPages[] = {
    {.titleKey = "CapKelvaneSnapwell", .back = kHidden, .next = kShown, .nextKey = "CapNext", .nextSuffix = " >",
     .cancelKey = "CapCancel", .restart = kHidden, .donate = kHidden, .openFolder = kHidden, .progress = kHidden,
     .headerCursor = crDefault},
    {.titleKey = "CapMemoryCardInformation", .back = kShown, .next = kShown, .nextKey = "CapNext", .nextSuffix = " >",
     .cancelKey = "CapCancel", .restart = kHidden, .donate = kHidden, .openFolder = kHidden, .progress = kHidden,
     .headerCursor = crDefault, .shown = &RecoveryWizard::DrivePageShown, .done = &RecoveryWizard::DrivePageDone},
    {.titleKey = "CapSelectTargetFolder", .back = kShown, .next = kShown, .nextKey = "CapStart",
     .shown = &RecoveryWizard::FolderPageShown, .done = &RecoveryWizard::FolderPageDone},
    {.titleKey = "CapWorking", .titleSuffix = "...", .back = kHidden, .next = kHidden, .openFolder = kShown,
     .progress = kShown, .reached = &RecoveryWizard::RunThenFinish},
    {.titleSuffix = "!", .back = kHidden, .next = kHidden, .cancelKey = "CapFinish", .restart = kShown,
     .donate = kHidden, .openFolder = kShown, .progress = kHidden, .titleOf = &RecoveryWizard::FinishTitleKey,
     .shown = &RecoveryWizard::FinishPageShown},
    {.titleKey = "ntCapUpKelvaneWeb", .back = kHidden, .next = kHidden, .cancelKey = "CapClose", .restart = kHidden,
     .donate = kShown, .openFolder = kHidden, .progress = kHidden, .headerCursor = crHPoint},
};

size_t RecoveryWizard::PageCount() {
  static_assert(std::size(kPages) == pgAbout + 1, "one row of the page table per WizardPage");
  return std::size(kPages);
}

// A page past the last shows the About page.
uint8_t RecoveryWizard::ShownPage(uint8_t page) { return page < PageCount() ? page : uint8_t{pgAbout}; }

void RegisterWizardClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterSupportClasses();
  RegisterControlClasses();
  RegisterRichEditClasses();
}

// --- creation -------------------------------------------------------------------------

RecoveryWizard::RecoveryWizard(QWidget* parent) : Form(parent) {
  RegisterWizardClasses();
  ReadComponentText(FormText(snw_form_wizard, snw_form_wizard_size), this, &skipped_);
  FindComponents();
  workingStatus_ = new StatusArea(SectionLabel, WorkingFiles, WorkingFiles->y());
  finishStatus_ = new StatusArea(FinishLabel, FinishFiles, FinishFiles->y());
  // The filters take whole numbers only: KB, and pixels.
  MinSizeEdit->setValidator(new QIntValidator(0, 999999999, MinSizeEdit));
  for (Edit* e : {MinWidthEdit, MinHeightEdit}) e->setValidator(new QIntValidator(0, 999999, e));
  for (Edit* e : {MinSizeEdit, MinWidthEdit, MinHeightEdit}) e->setPlaceholderText("0");
  // The card's copy and its map lie in the target folder but are no recovered photos.
  for (FileList* list : {WorkingFiles, FinishFiles}) list->SetHiddenNames({"card.img", "card.img.map"});
  // The bar moves every 1024 bytes of the search, as fast as the card is read.
  searchBuffer_.OnReadSize = 1024;
  searchBuffer_.OnRead = [this](engine::SearchBuffer*, int64_t readPos) { ShowReadPosition(readPos); };
  engine::RecoveryHost& host = *this;
  run_ = std::make_unique<engine::RecoveryRun>(driveReader_, searchBuffer_, host);
  run_->Options().Report = true;
  run_->Options().ProgramName = "snapwell";
  run_->Options().Journal = true;
  // The picker fills itself after loading and selects its first drive; CurrentPage is the
  // Welcome page then, so the drive check waits for the Drive page.
  DriveBox->Loaded();
  WatchDrives();
  DoCreate();
}

RecoveryWizard::~RecoveryWizard() {
  WithdrawQuestion();
  DoDestroy();
  delete driveWatchNotifier_;  // before the watch whose descriptor it watches
}

void RecoveryWizard::FindComponents() {
  BottomPanel = RequireComponent<Panel>(this, "BottomPanel");
  ButtonBarLine = RequireComponent<Bevel>(this, "ButtonBarLine");
  OpenFolderBtn = RequireComponent<PushButton>(this, "OpenFolderBtn");
  DonateBtn = RequireComponent<PushButton>(this, "DonateBtn");
  RestartBtn = RequireComponent<PushButton>(this, "RestartBtn");
  BackBtn = RequireComponent<PushButton>(this, "BackBtn");
  NextBtn = RequireComponent<PushButton>(this, "NextBtn");
  CancelBtn = RequireComponent<PushButton>(this, "CancelBtn");
  MainPanel = RequireComponent<Panel>(this, "MainPanel");
  TopPanel = RequireComponent<Panel>(this, "TopPanel");
  TopImage = RequireComponent<ImageBox>(this, "TopImage");
  HeaderLine = RequireComponent<Bevel>(this, "HeaderLine");
  PageShLabel = RequireComponent<Label>(this, "PageShLabel");
  PageLabel = RequireComponent<Label>(this, "PageLabel");
  ProgressBar = RequireComponent<ProgressMeter>(this, "ProgressBar");
  ProgressLabel = RequireComponent<Label>(this, "ProgressLabel");
  Pages = RequireComponent<Notebook>(this, "Pages");
  WelcomeText = RequireComponent<RichTextView>(this, "WelcomeText");
  DriveGroup = RequireComponent<GroupBox>(this, "DriveGroup");
  DriveBox = RequireComponent<DrivePicker>(this, "DriveBox");
  DriveNote = RequireComponent<Label>(this, "DriveNote");
  CardSizeGroup = RequireComponent<GroupBox>(this, "CardSizeGroup");
  SizeBox = RequireComponent<ComboBox>(this, "SizeBox");
  CardSizeNote = RequireComponent<Label>(this, "CardSizeNote");
  ImageCheck = RequireComponent<CheckBox>(this, "ImageCheck");
  OpenImageBtn = RequireComponent<PushButton>(this, "OpenImageBtn");
  SortDateCheck = RequireComponent<CheckBox>(this, "SortDateCheck");
  JoinCheck = RequireComponent<CheckBox>(this, "JoinCheck");
  NameDateCheck = RequireComponent<CheckBox>(this, "NameDateCheck");
  MinSizeLabel = RequireComponent<Label>(this, "MinSizeLabel");
  MinSizeEdit = RequireComponent<Edit>(this, "MinSizeEdit");
  MinPixelsLabel = RequireComponent<Label>(this, "MinPixelsLabel");
  MinWidthEdit = RequireComponent<Edit>(this, "MinWidthEdit");
  TimesLabel = RequireComponent<Label>(this, "TimesLabel");
  MinHeightEdit = RequireComponent<Edit>(this, "MinHeightEdit");
  PixelsLabel = RequireComponent<Label>(this, "PixelsLabel");
  FolderAppLabel = RequireComponent<Label>(this, "FolderAppLabel");
  KindsLabel = RequireComponent<Label>(this, "KindsLabel");
  KindJpegBox = RequireComponent<CheckBox>(this, "KindJpegBox");
  KindRawBox = RequireComponent<CheckBox>(this, "KindRawBox");
  KindHeicBox = RequireComponent<CheckBox>(this, "KindHeicBox");
  KindTiffBox = RequireComponent<CheckBox>(this, "KindTiffBox");
  KindPicsBox = RequireComponent<CheckBox>(this, "KindPicsBox");
  KindVideoBox = RequireComponent<CheckBox>(this, "KindVideoBox");
  DestFolderEdit = RequireComponent<Edit>(this, "DestFolderEdit");
  DestFolderTree = RequireComponent<FolderTree>(this, "DestFolderTree");
  WaitLabel = RequireComponent<Label>(this, "WaitLabel");
  SectionLabel = RequireComponent<Label>(this, "SectionLabel");
  WorkingViewLabel = RequireComponent<Label>(this, "WorkingViewLabel");
  WorkingView = RequireComponent<ComboBox>(this, "WorkingView");
  WorkingFiles = RequireComponent<FileList>(this, "WorkingFiles");
  FinishLabel = RequireComponent<Label>(this, "FinishLabel");
  FinishViewLabel = RequireComponent<Label>(this, "FinishViewLabel");
  FinishView = RequireComponent<ComboBox>(this, "FinishView");
  FinishFiles = RequireComponent<FileList>(this, "FinishFiles");
  AboutText = RequireComponent<RichTextView>(this, "AboutText");
  StartStream = RequireHeldComponent<StoredStream>(this, "StartStream");
  AboutStream = RequireHeldComponent<StoredStream>(this, "AboutStream");
  if (Pages->PageCount() != static_cast<int>(PageCount()))
    throw EFormReadError("The wizard's notebook needs " + std::to_string(PageCount()) + " pages");
}

void RecoveryWizard::FormCreate(QObject*) {
  // The window may grow and be maximised; below its designed size the pages would overlap.
  setMinimumSize(size());
  // The band paints its own white even where a style would let the parent show through.
  TopPanel->setAutoFillBackground(true);
  textsHook_ = RegisterLanguageMethod(this, &RecoveryWizard::TranslateTexts);
  AboutClosed = false;
  DestFolderTreeChange(DestFolderTree, nullptr);
  if (const int recent = DriveBox->MostRecentRemovable(); recent >= 0) DriveBox->SetItemIndex(recent);
  WorkingView->SetItemIndex(1);
  {
    SettingView setting(settingView_);
    ViewBoxChange(WorkingView);
  }
  CurrentPage = pgWelcome;
  ActivePageChanged();
  LastFileName.clear();
}

void RecoveryWizard::FormDestroy(QObject*) {
  UnregisterLanguageInit(textsHook_);
  textsHook_ = nullptr;
}

// --- texts ----------------------------------------------------------------------------

void RecoveryWizard::TranslateTexts() {
  SetCaption(Q(ApplicationTitle()) + " " + kVersion);
  BackBtn->SetCaption(AccessKey("< " + Tr("CapBack")));
  NextBtn->SetCaption(AccessKey(Tr("CapNext") + " >"));
  TranslateDrivePage();
  TranslateFolderPage();
  TranslateWorkingPage();
  TranslateFinishPage();
  TranslateTextPages();
}

// --- pages ----------------------------------------------------------------------------

void RecoveryWizard::ActivePageChanged() {
  const uint8_t page = ShownPage(CurrentPage);
  Pages->SetPageIndex(page);
  const PageLook& look = kPages[page];

  PageLabel->SetCaption(Tr(look.titleOf ? (this->*look.titleOf)() : look.titleKey) + look.titleSuffix);
  Apply(BackBtn, look.back);
  Apply(NextBtn, look.next);
  if (look.nextKey) NextBtn->SetCaption(AccessKey(Tr(look.nextKey) + look.nextSuffix));
  if (look.cancelKey) CancelBtn->SetCaption(AccessKey(Tr(look.cancelKey)));
  Apply(RestartBtn, look.restart);
  Apply(DonateBtn, look.donate);
  Apply(OpenFolderBtn, look.openFolder);
  Apply(ProgressBar, look.progress);
  Apply(ProgressLabel, look.progress);
  if (look.headerCursor != kKeepCursor) {
    const QCursor cursor = ScreenCursor(look.headerCursor);
    for (QWidget* w :
         {static_cast<QWidget*>(PageLabel), static_cast<QWidget*>(PageShLabel), static_cast<QWidget*>(TopImage)})
      w->setCursor(cursor);
  }
  NextBtn->setEnabled(true);
  // The look at the kernel's drive listing runs only while the Drive page is shown.
  driveTimer_->stop();
  if (look.shown) (this->*look.shown)();

  PageShLabel->SetCaption(PageLabel->Caption());
}

void RecoveryWizard::NextBtnClick(QObject*) {
  if (const PageLook& look = kPages[ShownPage(CurrentPage)]; look.done && !(this->*look.done)()) return;
  if (CurrentPage != pgAbout) {
    ++CurrentPage;
    ActivePageChanged();
  }
  if (const PageLook& look = kPages[ShownPage(CurrentPage)]; look.reached) (this->*look.reached)();
}

void RecoveryWizard::BackBtnClick(QObject*) {
  if (CurrentPage != pgWelcome) {
    --CurrentPage;
    ActivePageChanged();
  }
}

void RecoveryWizard::RestartBtnClick(QObject*) {
  // A copy is chosen for a card that needs it, not for every card after it.
  ImageCheck->setChecked(false);
  CurrentPage = pgDrive;
  ActivePageChanged();
}

void RecoveryWizard::CancelBtnClick(QObject*) {
  if (CurrentPage == pgAbout) AboutClosed = true;
  close();
}

void RecoveryWizard::FormCloseQuery(QObject*, bool* CanClose) {
  *CanClose = false;
  switch (CurrentPage) {
    case pgWorking: AskToStopTheRun(); break;
    case pgAbout: *CanClose = true; break;
    default:
      if (!AboutClosed) {
        CurrentPage = pgAbout;
        ActivePageChanged();
      }
      *CanClose = AboutClosed;
  }
}
