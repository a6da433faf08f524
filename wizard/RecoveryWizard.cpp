#include "wizard/RecoveryWizard.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "controls/Controls.h"
#include "controls/DrivePicker.h"
#include "controls/RichTextView.h"
#include "controls/FileList.h"
#include "controls/FolderTree.h"
#include "diskservice/DiskService.h"
#include "embedded/snw_form_wizard.h"
#include "engine/Imaging.h"
#include "engine/SearchBuffer.h"
#include "engine/DriveReader.h"
#include "engine/formats/Registry.h"
#include "platform/Drives.h"
#include "platform/Launch.h"
#include "platform/Messages.h"
#include "platform/TargetPlace.h"
#include "support/StoredStream.h"
#include "support/MessageBox.h"
#include "support/DesktopOpen.h"
#include "support/Strings.h"
#include "support/Paths.h"
#include "support/Language.h"
#include "support/gui/Cursors.h"
#include "support/gui/forms/Form.h"

namespace {

QString Tr(const char* key) { return QString::fromStdString(Language.Translate(key)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// What a page does to the header and the buttons. Keep leaves the property as it was.
enum ShowMode : int8_t { Keep = -1, Hide = 0, Show = 1 };

struct PageLook {
  const char* TitleKey;
  const char* TitleSuffix;
  ShowMode Back, Next;
  const char* NextKey;  // null: caption kept
  const char* NextSuffix;
  const char* CancelKey;  // null: caption kept
  ShowMode Restart, Donate, OpenFolder, Progress;
  int HeaderCursor;  // kKeepCursor: kept
};

constexpr int kKeepCursor = INT_MIN;

constexpr PageLook kPageLooks[6] = {
    {"CapKelvaneSnapwell", "", Hide, Show, "CapNext", " >", "CapCancel", Hide, Hide, Hide, Hide, crDefault},
    {"CapMemoryCardInformation", "", Show, Show, "CapNext", " >", "CapCancel", Hide, Hide, Hide, Hide, crDefault},
    {"CapSelectTargetFolder", "", Show, Show, "CapStart", "", nullptr, Keep, Keep, Keep, Keep, kKeepCursor},
    {"CapWorking", "...", Hide, Hide, nullptr, "", nullptr, Keep, Keep, Show, Show, kKeepCursor},
    {"CapRecoveryCompleted", "!", Hide, Hide, nullptr, "", "CapFinish", Show, Hide, Show, Hide, kKeepCursor},
    {"ntCapUpKelvaneWeb", "", Hide, Hide, nullptr, "", "CapClose", Hide, Show, Hide, Hide, crHPoint},
};

void Apply(QWidget* w, ShowMode show) {
  if (show != Keep) w->setVisible(show == Show);
}

// An empty caption shows the application title.
void WarningBox(const std::string& text) { MessageBoxProc(text, "", IconExclamation, 0, BtnOK); }

// Why a folder could not be made: the run's sentences for write errors, and one for a
// path that runs through a file.
std::string FolderErrorText(int error) {
  if (error == ENOTDIR || error == EEXIST) return Language.Translate("TxtFolderPathThroughFile");
  return Format(Language.Translate(engine::WriteErrorKey(error)), {std::strerror(error)});
}

}  // namespace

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

void RecoveryWizard::WatchDrives() {
  driveTimer_ = new QTimer(this);
  driveTimer_->setInterval(1000);
  connect(driveTimer_, &QTimer::timeout, this, [this] { DrivesChanged(false); });
  driveWatch_ = std::make_unique<diskservice::ServiceWatch>();
  if (!driveWatch_->Connected()) return;
  driveWatchNotifier_ = new QSocketNotifier(driveWatch_->Descriptor(), QSocketNotifier::Read, this);
  connect(driveWatchNotifier_, &QSocketNotifier::activated, this, [this] {
    const bool changed = driveWatch_->Dispatch();
    if (!driveWatch_->Connected()) driveWatchNotifier_->setEnabled(false);  // the bus went away
    if (changed) DrivesChanged(true);
  });
}

void RecoveryWizard::DrivesChanged(bool serviceSaid) {
  serviceSaidChange_ = serviceSaidChange_ || serviceSaid;
  if (CurrentPage != pgDrive) return;  // the page looks again when it is shown
  // The kernel's listing notices its own events; what only the service saw needs a new one.
  if (serviceSaidChange_) platform::RefreshDrives();
  serviceSaidChange_ = false;
  DriveBox->Rescan();
  UpdateDriveNote();
  NextBtn->setEnabled(HasDrive());
  if (!HasDrive()) CardSizeGroup->setVisible(false);
}

RecoveryWizard::~RecoveryWizard() {
  WithdrawQuestion();
  DoDestroy();
  delete driveWatchNotifier_;  // before the watch whose descriptor it watches
}

void RecoveryWizard::FindComponents() {
  BottomPanel = RequireComponent<Panel>(this, "BottomPanel");
  Bevel1 = RequireComponent<Bevel>(this, "Bevel1");
  OpenFolderBtn = RequireComponent<PushButton>(this, "OpenFolderBtn");
  DonateBtn = RequireComponent<PushButton>(this, "DonateBtn");
  RestartBtn = RequireComponent<PushButton>(this, "RestartBtn");
  BackBtn = RequireComponent<PushButton>(this, "BackBtn");
  NextBtn = RequireComponent<PushButton>(this, "NextBtn");
  CancelBtn = RequireComponent<PushButton>(this, "CancelBtn");
  MainPanel = RequireComponent<Panel>(this, "MainPanel");
  TopPanel = RequireComponent<Panel>(this, "TopPanel");
  TopImage = RequireComponent<ImageBox>(this, "TopImage");
  Bevel2 = RequireComponent<Bevel>(this, "Bevel2");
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
  SortDateCheck = RequireComponent<CheckBox>(this, "SortDateCheck");
  JoinCheck = RequireComponent<CheckBox>(this, "JoinCheck");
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
  if (Pages->PageCount() != 6) throw EFormReadError("The wizard's notebook needs six pages");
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
  SetCaption(Q(ApplicationTitle()) + " 2.0");
  BackBtn->SetCaption("< " + Tr("CapBack"));
  NextBtn->SetCaption(Tr("CapNext") + " >");
  DriveGroup->SetCaption(Tr("CapSelectCardOrCamera"));
  UpdateDriveNote();
  CardSizeGroup->SetCaption(Tr("CapSelectCardSize"));
  CardSizeNote->SetCaption(Tr("TxtSelectCardSizeNote"));
  ImageCheck->SetCaption(Tr("CapCopyCardFirst"));
  SortDateCheck->SetCaption(Tr("CapSortByDate"));
  JoinCheck->SetCaption(Tr("CapJoinPieces"));
  FolderAppLabel->SetCaption(Tr("TxtSnapwellTargetFolder"));
  KindsLabel->SetCaption(Tr("CapPhotos"));
  KindVideoBox->SetCaption(Tr("CapVideos"));
  WaitLabel->SetCaption(Tr("TxtSnapwellPleaseWait"));
  OpenFolderBtn->SetCaption(Tr("CapOpenTargetFolder"));
  RestartBtn->SetCaption(Tr("CapProcessAnotherCard"));

  DonateBtn->SetCaption(Q(Format(Language.Translate("CapDonateS"), {"$10"})));
  DonateBtn->setGeometry(RestartBtn->x(), RestartBtn->y(), RestartBtn->width(), DonateBtn->height());
  // A hidden control hears of its move only when shown: its distance to the edge is taken now.
  SetControlAnchors(DonateBtn, akRight | akBottom);

  for (auto [label, box] : {std::pair{WorkingViewLabel, WorkingView}, std::pair{FinishViewLabel, FinishView}}) {
    label->SetCaption(Tr("CapView"));
    label->move(box->x() - label->width() - 8, label->y());
    SetControlAnchors(label, akTop | akRight);
    // A combo box selects its first item when one is added to it empty; keep the choice.
    const int index = box->ItemIndex();
    box->ItemsClear();
    box->ItemsAdd(Tr("CapList"));
    box->ItemsAdd(Tr("CapDetails"));
    box->ItemsAdd(Tr("CapThumbnails"));
    box->SetItemIndex(index);
  }

  StartStream->BinStream().Rewind();
  WelcomeText->Lines().LoadFromStream(StartStream->BinStream());
  AboutStream->BinStream().Rewind();
  AboutText->Lines().LoadFromStream(AboutStream->BinStream());
}

bool RecoveryWizard::HasDrive() const { return !DriveBox->SelectedDrive().empty(); }

void RecoveryWizard::UpdateDriveNote() {
  DriveNote->SetCaption(DriveBox->count() == 0 ? Tr("TxtNoCardDriveNote") : Tr("TxtSelectCardOrCameraNote"));
}

// --- pages ----------------------------------------------------------------------------

void RecoveryWizard::ActivePageChanged() {
  const uint8_t page = CurrentPage < 6 ? CurrentPage : uint8_t{pgAbout};
  Pages->SetPageIndex(page);
  const PageLook& look = kPageLooks[page];

  // The Finish page's title says how the run ended.
  const char* title = page == pgFinish ? engine::FinishTitleKey(lastResult_.End) : look.TitleKey;
  PageLabel->SetCaption(Tr(title) + look.TitleSuffix);
  Apply(BackBtn, look.Back);
  Apply(NextBtn, look.Next);
  if (look.NextKey) NextBtn->SetCaption(Tr(look.NextKey) + look.NextSuffix);
  if (look.CancelKey) CancelBtn->SetCaption(Tr(look.CancelKey));
  Apply(RestartBtn, look.Restart);
  Apply(DonateBtn, look.Donate);
  Apply(OpenFolderBtn, look.OpenFolder);
  Apply(ProgressBar, look.Progress);
  Apply(ProgressLabel, look.Progress);
  if (look.HeaderCursor != kKeepCursor) {
    const QCursor cursor = ScreenCursor(look.HeaderCursor);
    for (QWidget* w :
         {static_cast<QWidget*>(PageLabel), static_cast<QWidget*>(PageShLabel), static_cast<QWidget*>(TopImage)})
      w->setCursor(cursor);
  }
  // Without a drive to pick the Drive page cannot go on.
  NextBtn->setEnabled(page != pgDrive || HasDrive());
  if (page == pgDrive) {
    if (serviceSaidChange_) platform::RefreshDrives();
    serviceSaidChange_ = false;
    if (!DriveBox->Rescan()) DriveBoxChange(DriveBox);
    driveTimer_->start();
  } else {
    driveTimer_->stop();
  }
  if (page == pgFinish) {
    FinishFiles->Refresh();
    // The photos themselves, unless the user chose a view.
    if (!viewChosen_) {
      FinishView->SetItemIndex(2);
      FinishFiles->SetViewStyle(vsThumbnail);
    }
  }

  PageShLabel->SetCaption(PageLabel->Caption());
}

void RecoveryWizard::NextBtnClick(QObject*) {
  if (CurrentPage == pgDrive && (!HasDrive() || !DriveReadableOrOpened())) return;
  if (CurrentPage == pgFolder) {
    // The folder is judged before it is made, so that a refusal writes nothing on the card.
    if (!TargetApartFromSource()) return;
    if (DestFolderEdit->Text().trimmed().isEmpty()) {
      WarningBox(Language.Translate("MsgChooseTargetFolder"));
      return;
    }
    if (ChosenKinds() == 0) {
      WarningBox(Language.Translate("MsgNoKindChosen"));
      return;
    }
    if (const int error = CreateTargetFolder(); error != 0) {
      WarningBox(Format(Language.Translate("MsgUnableCreateFolder"), {S(DestFolderEdit->Text())}) + "\r\n" +
                 FolderErrorText(error));
      return;
    }
    if (!RoomForTheCardOrAgreed()) return;
  }
  if (CurrentPage != pgAbout) {
    ++CurrentPage;
    ActivePageChanged();
  }
  if (CurrentPage == pgWorking) {
    RecoverImages();
    NextBtnClick(NextBtn);
  }
}

bool RecoveryWizard::DriveReadableOrOpened() {
  using diskservice::ServiceAccess;
  const std::string root = DriveBox->SelectedDrive();
  const std::optional<platform::DriveInfo> drive = platform::FindDrive(root[0]);
  if (!drive) return true;
  const std::string name = root.substr(0, 2);
  if (drive->systemDisk &&
      MessageBoxProc(Format(Language.Translate("MsgSystemDiskAsk"), {name}), "", IconQuestion, 1, BtnYesNo) != ModalYes)
    return false;
  driveReader_.SetLogicalDrive(root[0]);
  const int refused = driveReader_.LastOpenError();
  if (refused != EACCES && refused != EPERM) return true;
  // The window is painted while the password dialog is up: a second click waits for the first.
  if (askingService_) return false;
  askingService_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{askingService_};
  // First without a prompt (a site rule may allow it), then with the desktop's password dialog.
  std::string detail;
  ServiceAccess access = diskservice::RequestSourceAccess(drive->devicePath, false, &detail);
  if (access == ServiceAccess::NeedsPassword) {
    if (MessageBoxProc(Language.Translate("MsgCardNeedsPassword"), "", IconNone, 0, BtnOKCancel) != ModalOK)
      return false;
    access = diskservice::RequestSourceAccess(drive->devicePath, true, &detail);
  }
  if (access == ServiceAccess::Granted) {
    DriveBoxChange(DriveBox);
    if (driveReader_.LastOpenError() == 0) return true;
    detail = std::strerror(driveReader_.LastOpenError());
  } else if (access == ServiceAccess::Dismissed) {
    return false;  // the user closed the password dialog: the Drive page stays, without a word
  } else if (access == ServiceAccess::NeedsPassword) {
    // Asked with a prompt allowed and still only "needs a password": nobody could ask it.
    WarningBox(Format(Language.Translate("MsgCardNoPasswordAgent"), {name}));
    return false;
  } else {
    detail = std::strerror(refused);
  }
  std::string text = Format(Language.Translate("MsgCannotReadDrive"), {name, detail});
  if (const char* advice = access == ServiceAccess::Granted ? nullptr : diskservice::OutcomeMessageKey(access))
    text += "\r\n" + Format(Language.Translate(advice), {name});
  WarningBox(text);
  return false;
}

int RecoveryWizard::CreateTargetFolder() {
  const std::string text = S(DestFolderEdit->Text());
  if (text.empty()) return ENOENT;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(text), ec);
  if (ec) return ec.value();
  return std::filesystem::is_directory(std::filesystem::path(text), ec) ? 0 : ENOTDIR;
}

std::string RecoveryWizard::SourcePath() const {
  const std::string root = DriveBox->SelectedDrive();
  if (root.empty()) return {};
  const std::optional<platform::DriveInfo> drive = platform::FindDrive(root[0]);
  return drive ? drive->devicePath : std::string();
}

bool RecoveryWizard::TargetApartFromSource() {
  const std::string folder = S(DestFolderEdit->Text());
  const std::string source = SourcePath();
  if (folder.empty() || source.empty()) return true;
  // A folder whose device cannot be found is let through: a refusal must be sure.
  if (platform::CheckTargetPlace(folder, source).place != platform::TargetPlace::OnSource) return true;
  WarningBox(Format(Language.Translate("MsgTargetOnSource"), {folder}));
  return false;
}

bool RecoveryWizard::RoomForTheCardOrAgreed() {
  const std::string folder = S(DestFolderEdit->Text());
  const std::string root = DriveBox->SelectedDrive();
  if (root.empty()) return true;
  const int64_t free = platform::FreeBytesAt(folder);
  const int64_t size = engine::PlannedSourceSize(driveReader_, root[0], SizeBox->ItemIndex());
  if (free < 0 || free >= size) return true;
  const std::string text =
      Format(Language.Translate("MsgLowFreeSpace"), {folder, S(FormatByteSize(free)), S(FormatByteSize(size))}) +
      "\r\n" + Language.Translate("MsgContinueAnyway");
  const MsgButtons buttons = {{Language.Translate("CapContinue"), ModalOK},
                                  {Language.Translate("CapCancel"), ModalCancel}};
  // Cancel is the default: Enter keeps the user on the Folder page.
  return MessageBoxProc(text, "", IconQuestion, 1, buttons) == ModalOK;
}

void RecoveryWizard::BackBtnClick(QObject*) {
  if (CurrentPage != pgWelcome) {
    --CurrentPage;
    ActivePageChanged();
  }
}

void RecoveryWizard::RestartBtnClick(QObject*) {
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
    case pgWorking: {
      // The question does not wait: the run goes on reading, and its own message processing
      // between search windows delivers the question's events; Yes stops it there.
      if (asking_) break;
      asking_ = true;
      MsgWithdraw withdraw = MessageAskProc(Language.Translate("MsgDoYouReallyWantCancel"), "", IconQuestion, 1,
                                                BtnYesNo, [this](int32_t result) {
                                                  asking_ = false;
                                                  withdrawQuestion_ = nullptr;
                                                  if (result != ModalYes || !running_) return;
                                                  if (copy_) copy_->Stop();
                                                  run_->Stop();
                                                });
      // A question that waited has its answer already.
      if (asking_) withdrawQuestion_ = std::move(withdraw);
      break;
    }
    case pgAbout: *CanClose = true; break;
    default:
      if (!AboutClosed) {
        CurrentPage = pgAbout;
        ActivePageChanged();
      }
      *CanClose = AboutClosed;
  }
}

// --- the controls of the pages ----------------------------------------------------------

void RecoveryWizard::DrivesAdded(char letter) {
  DriveBox->Rescan();
  for (int i = 0; i < DriveBox->count(); ++i)
    if (const platform::DriveInfo* d = DriveBox->ItemDrive(i); d && d->letter == letter) DriveBox->SetItemIndex(i);
  if (CurrentPage == pgDrive) DriveBoxChange(DriveBox);
}

void RecoveryWizard::DriveBoxChange(QObject*) {
  if (CurrentPage != pgDrive) return;
  UpdateDriveNote();
  NextBtn->setEnabled(HasDrive());
  const std::string root = DriveBox->SelectedDrive();
  if (root.empty()) {
    CardSizeGroup->setVisible(false);
    return;
  }
  driveReader_.SetLogicalDrive(root[0]);
  CardSizeGroup->setVisible(driveReader_.Geometry.BytesPerSector == 0);
}

void RecoveryWizard::DestFolderTreeChange(QObject*, TreeNode*) {
  DestFolderEdit->SetText(Q(DestFolderTree->SelectedPath()));
}

void RecoveryWizard::ViewBoxChange(QObject* Sender) {
  if (Sender == WorkingView) FinishView->SetItemIndex(WorkingView->ItemIndex());
  else WorkingView->SetItemIndex(FinishView->ItemIndex());
  switch (WorkingView->ItemIndex()) {
    case 0:
      WorkingFiles->SetViewStyle(vsList);
      FinishFiles->SetViewStyle(vsList);
      break;
    case 1:
      WorkingFiles->SetViewStyle(vsReport);
      FinishFiles->SetViewStyle(vsReport);
      break;
    case 2:
      WorkingFiles->SetViewStyle(vsThumbnail);
      FinishFiles->SetViewStyle(vsThumbnail);
      break;
    default: break;
  }
  viewChosen_ = viewChosen_ || !settingView_;
}

void RecoveryWizard::WorkingFilesRefresh(QObject*) {
  const std::string name = std::filesystem::path(LastFileName).filename().string();
  if (FileListItem* item = WorkingFiles->FindItem(Q(name))) item->MakeVisible(false);
}

void RecoveryWizard::OpenFolderBtnClick(QObject*) {
  const std::string folder = UnquotePath(QuoteIfSpaces(S(DestFolderEdit->Text())));
  if (ShellExecuteFile(soOpen, folder)) return;
  // A button that does nothing leaves the user guessing: say what is missing.
  std::error_code ec;
  std::string reason;
  if (folder.empty() || !std::filesystem::is_directory(std::filesystem::path(folder), ec))
    reason = Language.Translate("TxtFolderMissing");
  else if (platform::FindProgram(platform::DesktopOpenerName()).empty())
    reason = Format(Language.Translate("TxtNoFolderOpener"), {platform::DesktopOpenerName()});
  else reason = Language.Translate("TxtNoFileManager");
  ShowErrorBox(Format(Language.Translate("MsgUnableOpenFolder"), {folder}) + "\r\n" + reason);
}

void RecoveryWizard::RichEditURLClick(QObject*, const QString& URLText, Qt::MouseButton Button) {
  if (Button != Qt::LeftButton) return;
  if (URLText.contains("mailto:")) SendMailTo(S(URLText), "", true);
  else OpenWebAddress(S(URLText), "", true);
}

void RecoveryWizard::TopImageClick(QObject*) {
  if (CurrentPage == pgAbout) OpenWebAddress(Language.Translate("ntURLKelvaneWeb"), "", true);
}

void RecoveryWizard::PageLabelMouseEnter(QObject*) {
  if (CurrentPage == pgAbout) SetFontColor(PageLabel, QColor(255, 214, 56));
}

void RecoveryWizard::PageLabelMouseLeave(QObject*) { SetFontColor(PageLabel, Qt::white); }

void RecoveryWizard::DonateBtnClick(QObject*) { OpenWebAddress(Language.Translate("ntURLKelvaneDonate"), "", true); }

void RecoveryWizard::ShowReadPosition(int64_t readPos) {
  ProgressBar->SetPosition(engine::RecoveryRun::ProgressPercent(readPos, run_->SourceSize()));
  if (progress_.Update(readPos, run_->SourceSize())) ProgressLabel->SetCaption(progress_.Text());
  platform::ProcessMessages();
}

void RecoveryWizard::WithdrawQuestion() {
  if (!asking_) return;
  asking_ = false;
  MsgWithdraw withdraw = std::move(withdrawQuestion_);
  withdrawQuestion_ = nullptr;
  if (withdraw) withdraw();
}

// --- the recovery run -------------------------------------------------------------------

uint32_t RecoveryWizard::ChosenKinds() const {
  namespace fmt = engine::formats;
  uint32_t kinds = 0;
  const std::pair<CheckBox*, uint32_t> boxes[] = {{KindJpegBox, fmt::kgJpeg},
                                                   {KindRawBox, fmt::kgRaw},
                                                   {KindHeicBox, fmt::kgHeic},
                                                   {KindTiffBox, fmt::kgTiff},
                                                   {KindPicsBox, fmt::kgPng | fmt::kgGif | fmt::kgWebp},
                                                   {KindVideoBox, fmt::kgVideo}};
  for (const auto& [box, groups] : boxes)
    if (box->isChecked()) kinds |= groups;
  return kinds;
}

void RecoveryWizard::RecoverImages() {
  // The boxes keep their state from run to run of the wizard.
  run_->SetKinds(ChosenKinds());
  running_ = true;
  struct FinishState {
    bool& running;
    ~FinishState() { running = false; }
  } end{running_};
  progress_.Start();
  ProgressLabel->SetCaption(QString());
  copyNote_.clear();
  imageDrive_.clear();
  if (ImageCheck->isChecked() && !CopyCardToImage()) return;
  if (ImageCheck->isChecked()) progress_.Start();
  run_->Options().SortByDate = SortDateCheck->isChecked();
  // Sorted results lie in date folders: the lists show those, which open in place.
  for (FileList* list : {WorkingFiles, FinishFiles})
    list->SetObjectTypes(SortDateCheck->isChecked() ? Ctrls::ShellObjectTypes(otFolders | otNonFolders)
                                                    : Ctrls::ShellObjectTypes(otNonFolders));
  run_->SetJoinJpegs(JoinCheck->isChecked());
  lastResult_ = run_->RecoverImages();
  imageDrive_.clear();
  if (!copyNote_.empty()) FinishLabel->SetCaption(FinishLabel->Caption() + "\r\n" + Q(copyNote_));
  LastFileName = run_->LastFileName();
  // The last position, whether or not its 200 ms were up; a run that read to its end read
  // the whole card, also past the last window it reported.
  if (lastResult_.End == engine::RecoveryEnd::reCompleted) progress_.Update(run_->SourceSize(), run_->SourceSize());
  if (run_->SourceSize() > 0) ProgressLabel->SetCaption(progress_.Text());
  // A question still open when the run ended has nothing left to cancel.
  WithdrawQuestion();
}

std::string RecoveryWizard::ImagePath() const {
  std::string folder = S(DestFolderEdit->Text());
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "card.img";
}

bool RecoveryWizard::CopyCardToImage() {
  const std::string image = ImagePath();
  SetTargetRoot(S(DestFolderEdit->Text()));
  engine::ImageCopy copy(SourcePath(), image);
  copy.ProgramName = ApplicationTitle();
  copy.OnProgress = [this](const engine::ImagingProgress& p) {
    const int percent = p.Size > 0 ? static_cast<int>(p.Finished * 100 / p.Size) : 0;
    ProgressBar->SetPosition(percent);
    SectionLabel->SetCaption(Q(
        Format(Language.Translate("TxtCopyingCard"), {std::to_string(p.Pass), std::to_string(engine::kImagingPassCount),
                                                      std::to_string(percent), S(FormatByteSize(p.Unreadable))})));
    // Speed and time left of the copy, as the run shows its own.
    if (progress_.Update(p.Finished, p.Size)) ProgressLabel->SetCaption(progress_.Text());
    platform::ProcessMessages();
  };
  copy_ = &copy;
  engine::ImagingResult r = copy.Run();
  copy_ = nullptr;
  if (r.End == engine::ImagingEnd::ieCompleted) {
    std::string error;
    const char letter = platform::RegisterImageDrive(image, &error);
    if (letter != 0) {
      imageDrive_ = std::string(1, letter) + ":\\";
      copyNote_ = Format(Language.Translate("TxtCardCopied"), {image});
      if (r.UnreadableSectors > 0)
        copyNote_ += "\r\n" + Format(Language.Translate("TxtCardCopyUnreadable"),
                                     {std::to_string(r.UnreadableSectors), copy.MapPath()});
      return true;
    }
    r.End = engine::ImagingEnd::ieSourceError;
    r.Error = error;
  }
  lastResult_ = engine::RecoveryResult{};
  switch (r.End) {
    case engine::ImagingEnd::ieCancelled: lastResult_.End = engine::RecoveryEnd::reCancelled; break;
    case engine::ImagingEnd::ieSourceError: lastResult_.End = engine::RecoveryEnd::reDriveUnreadable; break;
    default: lastResult_.End = engine::RecoveryEnd::reWriteFailed;
  }
  std::string text = Format(Language.Translate("TxtCardCopyFailed"), {r.Error});
  if (r.End != engine::ImagingEnd::ieCancelled) ShowErrorBox(text);
  // A copy cut short keeps its map: the next start with this folder goes on from there.
  if (r.End == engine::ImagingEnd::ieCancelled || r.End == engine::ImagingEnd::ieSourceError)
    text += "\r\n" + Language.Translate("TxtCardCopyGoOn");
  FinishLabel->SetCaption(Q(text));
  return false;
}

std::string RecoveryWizard::SelectedDrive() { return imageDrive_.empty() ? DriveBox->SelectedDrive() : imageDrive_; }
int RecoveryWizard::SizeIndex() { return SizeBox->ItemIndex(); }
std::string RecoveryWizard::DestFolderText() { return S(DestFolderEdit->Text()); }

void RecoveryWizard::SetTargetRoot(const std::string& folder) {
  for (FileList* list : {WorkingFiles, FinishFiles}) {
    try {
      list->SetRoot(Q(folder));
    } catch (const EInvalidPath&) {
      // The folder was made by the Start button; a list that cannot show it keeps its root.
    }
  }
}

void RecoveryWizard::SetSectionLabel(const std::string& text) { SectionLabel->SetCaption(Q(text)); }
void RecoveryWizard::SetProgressPosition(int position) { ProgressBar->SetPosition(position); }
void RecoveryWizard::SetFinishLabel(const std::string& text) { FinishLabel->SetCaption(Q(text)); }
void RecoveryWizard::ShowErrorBox(const std::string& text) { MessageBoxProc(text, "", IconError, 0, BtnOK); }
std::string RecoveryWizard::Translate(const std::string& key) { return Language.Translate(key); }
std::string RecoveryWizard::UniqueFileName(const std::string& wanted) { return GetUniqueFileName(wanted); }
void RecoveryWizard::FileCreated(const std::string& path) {
  LastFileName = path;
  // The lists show the files in the order they were found.
  for (FileList* list : {WorkingFiles, FinishFiles}) list->NoteWritten(path);
}

bool RecoveryWizard::AskResume(const std::string& question) {
  return MessageBoxProc(question, "", IconQuestion, 0, BtnYesNo) == ModalYes;
}
