/*
 * Runs a six-page wizard that lets the user pick a card and a folder, recovers the photos and
 * shows how it ended. CurrentPage is the central state: handlers change it and then call
 * ActivePageChanged, which sets the header, the buttons and the drive polling to match. The
 * recovery runs inside the click on Next, and its read callbacks process window messages, so a
 * close request or an answer can arrive in the middle of it. FRunning, FAsking and FCopy tell
 * those nested calls what is going on, and FLastResult carries the outcome to the Finish page.
 */
#include "wizard/SNWF.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "controls/KelControls.h"
#include "controls/KelDriveCombo.h"
#include "controls/KelRichEditOLE.h"
#include "controls/KelShellCtrls.h"
#include "diskservice/DiskService.h"
#include "embedded/snw_form_snw.h"
#include "engine/Imaging.h"
#include "engine/KelClasses.h"
#include "engine/KelDisk.h"
#include "engine/formats/Registry.h"
#include "platform/Drives.h"
#include "platform/Launch.h"
#include "platform/Messages.h"
#include "platform/TargetPlace.h"
#include "support/KelClasses.h"
#include "support/KelMessages.h"
#include "support/KelShellUtils.h"
#include "support/KelString.h"
#include "support/KelSysUtils.h"
#include "support/KelXLang.h"
#include "support/gui/KelCursors.h"
#include "support/gui/KelForms.h"

namespace {

QString Tr(const char* key) { return QString::fromStdString(Language.Translate(key)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The search buffer of the description remembers the handler its OnRead names, so that the
// form can bind it once the description is read (a held component has no signals).
class TDesignSearchBuffer : public engine::TKelWindowSearchBuffer {
 public:
  // Filled by the OnRead property registered below and read by BindSearchBufEvent; it stays empty
  // when the description names no handler.
  std::string OnReadHandler;
};

// What a page does to the header and the buttons. Keep leaves the property as it was.
enum TShow : int8_t { Keep = -1, Hide = 0, Show = 1 };

// One row of kPageLooks, applied by ActivePageChanged. The suffixes are appended after the
// translation, so the language table holds the words without the arrow, the dots or the
// exclamation mark.
struct TPageLook {
  const char* TitleKey;
  const char* TitleSuffix;
  TShow Back, Next;
  const char* NextKey;  // null: caption kept
  const char* NextSuffix;
  const char* CancelKey;  // null: caption kept
  TShow Restart, Donate, OpenFolder, Progress;
  int HeaderCursor;  // kKeepCursor: kept
};

// crDefault cannot stand for "kept": the first two pages use it to undo the cursor that the About
// page sets.
constexpr int kKeepCursor = INT_MIN;

// The rows stand in the order of the page numbers, because CurrentPage is the index. Keep relies
// on the page before: the Folder page takes over the buttons the Drive page hid, and the Working
// page still has the Cancel caption set there. A new way into one of these pages has to leave the
// controls in that state.
constexpr TPageLook kPageLooks[6] = {
    {"CapKelvaneSnapwell", "", Hide, Show, "CapNext", " >", "CapCancel", Hide, Hide, Hide, Hide, crDefault},
    {"CapMemoryCardInformation", "", Show, Show, "CapNext", " >", "CapCancel", Hide, Hide, Hide, Hide, crDefault},
    {"CapSelectTargetFolder", "", Show, Show, "CapStart", "", nullptr, Keep, Keep, Keep, Keep, kKeepCursor},
    {"CapWorking", "...", Hide, Hide, nullptr, "", nullptr, Keep, Keep, Show, Show, kKeepCursor},
    {"CapRecoveryCompleted", "!", Hide, Hide, nullptr, "", "CapFinish", Show, Hide, Show, Hide, kKeepCursor},
    {"ntCapUpKelvaneWeb", "", Hide, Hide, nullptr, "", "CapClose", Hide, Show, Hide, Hide, crHPoint},
};

void Apply(QWidget* w, TShow show) {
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
  // The classes are registered once for the program, however many wizards are created; a later
  // call returns here.
  static bool done = false;
  if (done) return;
  done = true;
  RegisterSupportClasses();
  RegisterControlClasses();
  RegisterRichEditClasses();

  TKelHolderClass rda;
  rda.Create = [] { return std::make_unique<engine::TKelDiskAccess>(nullptr); };
  RegisterHolderClass("TKelDiskAccess", std::move(rda));

  TKelHolderClass sb;
  sb.Create = [] { return std::make_unique<TDesignSearchBuffer>(); };
  // A setter that returns false rejects the value, with the reason in err. The caller may pass a
  // null err, hence the test before it is written.
  sb.Properties["OnReadSize"] = [](platform::Component& c, const TKelFormValue& v, std::string* err) {
    if (v.kind != TKelFormValue::Kind::Int) {
      if (err) *err = "integer expected";
      return false;
    }
    static_cast<TDesignSearchBuffer&>(c).OnReadSize = static_cast<int32_t>(v.Int);
    return true;
  };
  sb.Properties["OnRead"] = [](platform::Component& c, const TKelFormValue& v, std::string* err) {
    if (v.kind != TKelFormValue::Kind::Ident) {
      if (err) *err = "handler name expected";
      return false;
    }
    static_cast<TDesignSearchBuffer&>(c).OnReadHandler = v.Text;
    return true;
  };
  RegisterHolderClass("TKelWindowSearchBuffer", std::move(sb));
}

// --- creation -------------------------------------------------------------------------

TSNWForm::TSNWForm(QWidget* parent) : TForm(parent) {
  // The order of these steps matters: reading the description creates components by class name, so
  // the classes must be known first. FindComponents then looks up what was read, and the run is
  // built from two of the components it found.
  RegisterWizardClasses();
  ReadComponentText(FormText(snw_form_snw, snw_form_snw_size), this, &FSkipped);
  FindComponents();
  BindSearchBufEvent();
  // The form is the run's host: through this reference the run asks for the drive, the size and
  // the folder, and reports progress, created files and errors. The methods that answer it stand
  // at the end of the file.
  engine::TRecoveryHost& host = *this;
  FRun = std::make_unique<engine::TRecoveryRun>(*RDA, *SearchBuf, host);
  // These three options are set once for the life of the run object. The kinds, the sorting and
  // the joining depend on check boxes and are set again in RecoverImages.
  FRun->Options().Report = true;
  FRun->Options().ProgramName = "snapwell";
  FRun->Options().Journal = true;
  // The picker fills itself after loading and selects its first drive; CurrentPage is the
  // Welcome page then, so the drive check waits for the Drive page.
  DriveBox->Loaded();
  WatchDrives();
  DoCreate();
}

// Sets up two ways to hear of a drive change: a timer that looks once a second, which
// ActivePageChanged runs only on the Drive page, and a notifier on the disk service's connection.
// Without that connection the method stops after the timer, and polling alone finds new cards.
void TSNWForm::WatchDrives() {
  FDriveTimer = new QTimer(this);
  FDriveTimer->setInterval(1000);
  connect(FDriveTimer, &QTimer::timeout, this, [this] { DrivesChanged(false); });
  FDriveWatch = std::make_unique<diskservice::ServiceWatch>();
  if (!FDriveWatch->Connected()) return;
  FDriveWatchNotifier = new QSocketNotifier(FDriveWatch->Descriptor(), QSocketNotifier::Read, this);
  connect(FDriveWatchNotifier, &QSocketNotifier::activated, this, [this] {
    // A closed connection stays readable, so a notifier left enabled would fire without end. That
    // is why the connection is tested again after the dispatch and the notifier switched off.
    const bool changed = FDriveWatch->Dispatch();
    if (!FDriveWatch->Connected()) FDriveWatchNotifier->setEnabled(false);  // the bus went away
    if (changed) DrivesChanged(true);
  });
}

void TSNWForm::DrivesChanged(bool serviceSaid) {
  // The service's word is kept until it can be used. A change reported on the Folder page sets the
  // flag and goes no further; when the Drive page is shown again, ActivePageChanged sees the flag,
  // refreshes the listing and clears it.
  FServiceSaidChange = FServiceSaidChange || serviceSaid;
  if (CurrentPage != pgDrive) return;  // the page looks again when it is shown
  // The kernel's listing notices its own events; what only the service saw needs a new one.
  if (FServiceSaidChange) platform::RefreshDrives();
  FServiceSaidChange = false;
  DriveBox->Rescan();
  UpdateDriveNote();
  NextBtn->setEnabled(HasDrive());
  if (!HasDrive()) GroupBox2->setVisible(false);
}

TSNWForm::~TSNWForm() {
  // An open question holds a callback that captures this form, so it is withdrawn while the
  // members it touches still exist.
  WithdrawQuestion();
  DoDestroy();
  delete FDriveWatchNotifier;  // before the watch whose descriptor it watches
}

// Fills the component pointers by the names used in the form description. A missing name ends the
// construction with an exception, so the other methods use these pointers without testing them for
// null. Renaming a component means changing both places.
void TSNWForm::FindComponents() {
  BottomPanel = RequireComponent<TPanel>(this, "BottomPanel");
  Bevel1 = RequireComponent<TBevel>(this, "Bevel1");
  OpenFolderBtn = RequireComponent<TButton>(this, "OpenFolderBtn");
  DonateBtn = RequireComponent<TButton>(this, "DonateBtn");
  RestartBtn = RequireComponent<TButton>(this, "RestartBtn");
  BackBtn = RequireComponent<TButton>(this, "BackBtn");
  NextBtn = RequireComponent<TButton>(this, "NextBtn");
  CancelBtn = RequireComponent<TButton>(this, "CancelBtn");
  MainPanel = RequireComponent<TPanel>(this, "MainPanel");
  TopPanel = RequireComponent<TPanel>(this, "TopPanel");
  TopImage = RequireComponent<TImage>(this, "TopImage");
  Bevel2 = RequireComponent<TBevel>(this, "Bevel2");
  PageShLabel = RequireComponent<TLabel>(this, "PageShLabel");
  PageLabel = RequireComponent<TLabel>(this, "PageLabel");
  ProgressBar = RequireComponent<TProgressBar>(this, "ProgressBar");
  ProgressLabel = RequireComponent<TLabel>(this, "ProgressLabel");
  Pages = RequireComponent<TNotebook>(this, "Pages");
  StartRE = RequireComponent<TKelRichEditOLE>(this, "StartRE");
  GroupBox1 = RequireComponent<TGroupBox>(this, "GroupBox1");
  DriveBox = RequireComponent<TKelDriveComboBox>(this, "DriveBox");
  Label3 = RequireComponent<TLabel>(this, "Label3");
  GroupBox2 = RequireComponent<TGroupBox>(this, "GroupBox2");
  SizeBox = RequireComponent<TComboBox>(this, "SizeBox");
  Label4 = RequireComponent<TLabel>(this, "Label4");
  ImageCheck = RequireComponent<TCheckBox>(this, "ImageCheck");
  SortDateCheck = RequireComponent<TCheckBox>(this, "SortDateCheck");
  JoinCheck = RequireComponent<TCheckBox>(this, "JoinCheck");
  FolderAppLabel = RequireComponent<TLabel>(this, "FolderAppLabel");
  KindsLabel = RequireComponent<TLabel>(this, "KindsLabel");
  KindJpegBox = RequireComponent<TCheckBox>(this, "KindJpegBox");
  KindRawBox = RequireComponent<TCheckBox>(this, "KindRawBox");
  KindHeicBox = RequireComponent<TCheckBox>(this, "KindHeicBox");
  KindTiffBox = RequireComponent<TCheckBox>(this, "KindTiffBox");
  KindPicsBox = RequireComponent<TCheckBox>(this, "KindPicsBox");
  KindVideoBox = RequireComponent<TCheckBox>(this, "KindVideoBox");
  DestFolderEdit = RequireComponent<TEdit>(this, "DestFolderEdit");
  DestFolderTree = RequireComponent<TKelShellTreeView>(this, "DestFolderTree");
  WaitLabel = RequireComponent<TLabel>(this, "WaitLabel");
  SectionLabel = RequireComponent<TLabel>(this, "SectionLabel");
  Label1 = RequireComponent<TLabel>(this, "Label1");
  ViewBox1 = RequireComponent<TComboBox>(this, "ViewBox1");
  TargetFolder1 = RequireComponent<TKelShellListView>(this, "TargetFolder1");
  FinishLabel = RequireComponent<TLabel>(this, "FinishLabel");
  Label2 = RequireComponent<TLabel>(this, "Label2");
  ViewBox2 = RequireComponent<TComboBox>(this, "ViewBox2");
  TargetFolder2 = RequireComponent<TKelShellListView>(this, "TargetFolder2");
  AboutRE = RequireComponent<TKelRichEditOLE>(this, "AboutRE");
  RDA = RequireHeldComponent<engine::TKelDiskAccess>(this, "RDA");
  SearchBuf = RequireHeldComponent<engine::TKelWindowSearchBuffer>(this, "SearchBuf");
  StartStream = RequireHeldComponent<TKelStoredStream>(this, "StartStream");
  AboutStream = RequireHeldComponent<TKelStoredStream>(this, "AboutStream");
  // Six is also the number of rows in kPageLooks; ActivePageChanged uses one index for both.
  if (Pages->PageCount() != 6) throw EFormReadError("The wizard's notebook needs six pages");
}

// Turns the handler name from the description into a call through Qt's meta-object. The handler
// must be known there, as a slot or an invokable method, with the parameters QObject* and qint64.
// Otherwise OnRead stays unbound without a message, so renaming the handler in the code alone
// would cost the run its progress display.
void TSNWForm::BindSearchBufEvent() {
  auto* design = dynamic_cast<TDesignSearchBuffer*>(SearchBuf);
  if (!design || design->OnReadHandler.empty()) return;
  const QByteArray name = QByteArray::fromStdString(design->OnReadHandler);
  if (metaObject()->indexOfMethod(QMetaObject::normalizedSignature(name + "(QObject*,qint64)")) < 0) return;
  SearchBuf->OnRead = [this, name](engine::TKelCustomSearch*, int64_t ReadPos) {
    // The direct connection runs the handler before the read goes on. A queued one would wait for
    // an event loop that the run itself is holding up.
    QMetaObject::invokeMethod(this, name.constData(), Qt::DirectConnection, Q_ARG(QObject*, nullptr),
                              Q_ARG(qint64, ReadPos));
  };
}

void TSNWForm::FormCreate(QObject*) {
  // The window may grow and be maximised; below its designed size the pages would overlap.
  setMinimumSize(size());
  // The band paints its own white even where a style would let the parent show through.
  TopPanel->setAutoFillBackground(true);
  FTextsHook = RegisterLanguageMethod(this, &TSNWForm::TranslateTexts);
  AboutClosed = false;
  DestFolderTreeChange(DestFolderTree, nullptr);
  // A negative index means that no removable drive was found; the picker then keeps the selection
  // it has.
  if (const int recent = DriveBox->MostRecentRemovable(); recent >= 0) DriveBox->SetItemIndex(recent);
  ViewBox1->SetItemIndex(1);
  {
    // Marks the change as the program's own while the scope lasts, so that ViewBoxChange does not
    // take it for the user's choice and the Finish page may still switch to thumbnails.
    TSettingView setting(FSettingView);
    ViewBoxChange(ViewBox1);
  }
  CurrentPage = pgWelcome;
  ActivePageChanged();
  LastFileName.clear();
}

void TSNWForm::FormDestroy(QObject*) {
  // A hook left registered would let a later language change call TranslateTexts on a form that is
  // gone.
  UnregisterLanguageInit(FTextsHook);
  FTextsHook = nullptr;
}

// --- texts ----------------------------------------------------------------------------

void TSNWForm::TranslateTexts() {
  SetCaption(Q(ApplicationTitle()) + " 2.0");
  BackBtn->SetCaption("< " + Tr("CapBack"));
  NextBtn->SetCaption(Tr("CapNext") + " >");
  GroupBox1->SetCaption(Tr("CapSelectCardOrCamera"));
  UpdateDriveNote();
  GroupBox2->SetCaption(Tr("CapSelectCardSize"));
  Label4->SetCaption(Tr("TxtSelectCardSizeNote"));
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
  // The two buttons can share one place because no row of kPageLooks shows both: Restart belongs
  // to the Finish page and Donate to the About page.
  DonateBtn->setGeometry(RestartBtn->x(), RestartBtn->y(), RestartBtn->width(), DonateBtn->height());
  // A hidden control hears of its move only when shown: its distance to the edge is taken now.
  SetControlAnchors(DonateBtn, akRight | akBottom);

  for (auto [label, box] : {std::pair{Label1, ViewBox1}, std::pair{Label2, ViewBox2}}) {
    label->SetCaption(Tr("CapView"));
    // Puts the label's right edge 8 pixels left of the box, whatever the length of the
    // translation: with the box at 400 and a label 60 wide, it goes to 332. The caption is set
    // first because the width is read here.
    label->move(box->x() - label->width() - 8, label->y());
    SetControlAnchors(label, akTop | akRight);
    // A combo box selects its first item when one is added to it empty; keep the choice.
    const int index = box->ItemIndex();
    box->ItemsClear();
    // The order of the three items is fixed: ViewBoxChange takes index 0 as list, 1 as report and
    // 2 as thumbnails, FormCreate selects 1 and the Finish page selects 2.
    box->ItemsAdd(Tr("CapList"));
    box->ItemsAdd(Tr("CapDetails"));
    box->ItemsAdd(Tr("CapThumbnails"));
    box->SetItemIndex(index);
  }

  // The same two streams are loaded again at a later language change, so they are set back to
  // their start before being read.
  StartStream->BinStream().Rewind();
  StartRE->Lines().LoadFromStream(StartStream->BinStream());
  AboutStream->BinStream().Rewind();
  AboutRE->Lines().LoadFromStream(AboutStream->BinStream());
}

// Code that takes root[0] of the selected drive relies on this test or on one of its own, since
// the root is empty when nothing is selected.
bool TSNWForm::HasDrive() const { return !DriveBox->SelectedDrive().empty(); }

void TSNWForm::UpdateDriveNote() {
  Label3->SetCaption(DriveBox->count() == 0 ? Tr("TxtNoCardDriveNote") : Tr("TxtSelectCardOrCameraNote"));
}

// --- pages ----------------------------------------------------------------------------

void TSNWForm::ActivePageChanged() {
  // A number outside the table is shown as the About page, which keeps the lookup below in range.
  const uint8_t page = CurrentPage < 6 ? CurrentPage : uint8_t{pgAbout};
  Pages->SetPageIndex(page);
  const TPageLook& look = kPageLooks[page];

  // The Finish page's title says how the run ended.
  const char* title = page == pgFinish ? engine::FinishTitleKey(FLastResult.End) : look.TitleKey;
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
    if (FServiceSaidChange) platform::RefreshDrives();
    FServiceSaidChange = false;
    // DriveBoxChange does nothing while another page is current, so a drive selected earlier may
    // not have been opened yet. When Rescan returns false, the direct call opens it and decides
    // whether the card size must be asked.
    if (!DriveBox->Rescan()) DriveBoxChange(DriveBox);
    FDriveTimer->start();
  } else {
    FDriveTimer->stop();
  }
  if (page == pgFinish) {
    TargetFolder2->Refresh();
    // The photos themselves, unless the user chose a view.
    if (!FViewChosen) {
      ViewBox2->SetItemIndex(2);
      TargetFolder2->SetViewStyle(vsThumbnail);
    }
  }

  // The second header label copies the finished caption, so this has to come after the title and
  // its suffix are set.
  PageShLabel->SetCaption(PageLabel->Caption());
}

// Checks the page that is being left, then moves one page on. From the Folder page it enters the
// Working page, runs the whole recovery and calls itself once more to reach the Finish page, so
// this click returns only when the run is over. A cancelled or failed run takes the same way;
// FLastResult tells them apart.
void TSNWForm::NextBtnClick(QObject*) {
  if (CurrentPage == pgDrive && (!HasDrive() || !DriveReadableOrOpened())) return;
  if (CurrentPage == pgFolder) {
    // The folder is judged before it is made, so that a refusal writes nothing on the card.
    if (!TargetApartFromSource()) return;
    if (DestFolderEdit->Text().trimmed().isEmpty()) {
      WarningBox(Language.Translate("MsgChooseTargetFolder"));
      return;
    }
    // Tested before the folder is made, so that a start with no kind ticked leaves no empty folder
    // behind.
    if (ChosenKinds() == 0) {
      WarningBox(Language.Translate("MsgNoKindChosen"));
      return;
    }
    if (const int error = CreateTargetFolder(); error != 0) {
      WarningBox(Format(Language.Translate("MsgUnableCreateFolder"), {S(DestFolderEdit->Text())}) + "\r\n" +
                 FolderErrorText(error));
      return;
    }
    // The room is measured at the folder just made. A user who declines stays on this page, and
    // the folder remains.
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

// Opens the selected drive and, if permission is lacking, asks the disk service for access. True
// lets the wizard go on, false keeps the Drive page. An open that fails for another reason also
// gives true, as does a drive that is no longer listed: such errors are left to the run. The
// caller must have checked that a drive is selected.
bool TSNWForm::DriveReadableOrOpened() {
  using diskservice::ServiceAccess;
  const std::string root = DriveBox->SelectedDrive();
  const std::optional<platform::DriveInfo> drive = platform::FindDrive(root[0]);
  if (!drive) return true;
  // A root such as "E:\" is named "E:" in the messages.
  const std::string name = root.substr(0, 2);
  // The 1 makes the second button, No, the default, so pressing Enter by habit does not start a
  // scan of the system disk.
  if (drive->systemDisk &&
      MessageBoxProc(Format(Language.Translate("MsgSystemDiskAsk"), {name}), "", IconQuestion, 1, BtnYesNo) != ModalYes)
    return false;
  RDA->SetLogicalDrive(root[0]);
  const int refused = RDA->LastOpenError();
  if (refused != EACCES && refused != EPERM) return true;
  // The window is painted while the password dialog is up: a second click waits for the first.
  if (FAskingService) return false;
  FAskingService = true;
  // Several returns follow; the destructor clears the flag on whichever is taken. A flag left set
  // would make later clicks on Next do nothing for a drive that needs permission.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{FAskingService};
  // First without a prompt (a site rule may allow it), then with the desktop's password dialog.
  std::string detail;
  ServiceAccess access = diskservice::RequestSourceAccess(drive->devicePath, false, &detail);
  if (access == ServiceAccess::NeedsPassword) {
    if (MessageBoxProc(Language.Translate("MsgCardNeedsPassword"), "", IconNone, 0, BtnOKCancel) != ModalOK)
      return false;
    access = diskservice::RequestSourceAccess(drive->devicePath, true, &detail);
  }
  if (access == ServiceAccess::Granted) {
    // Opens the drive again through RDA, now that access was granted. If that fails too, the
    // message gives the new error and not the first refusal.
    DriveBoxChange(DriveBox);
    if (RDA->LastOpenError() == 0) return true;
    detail = std::strerror(RDA->LastOpenError());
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
  // Advice on the service's outcome is added when there is a sentence for it; after a granted
  // request the open error stands alone.
  if (const char* advice = access == ServiceAccess::Granted ? nullptr : diskservice::OutcomeMessageKey(access))
    text += "\r\n" + Format(Language.Translate(advice), {name});
  WarningBox(text);
  return false;
}

// Returns 0 or a system error number, which FolderErrorText turns into a sentence. Missing parent
// folders are made as well, and a folder that exists already is no error. The last test covers a
// path that exists but is not a folder.
int TSNWForm::CreateTargetFolder() {
  const std::string text = S(DestFolderEdit->Text());
  if (text.empty()) return ENOENT;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(text), ec);
  if (ec) return ec.value();
  return std::filesystem::is_directory(std::filesystem::path(text), ec) ? 0 : ENOTDIR;
}

// Gives the device path behind the selected letter, or an empty string when nothing is selected or
// the drive is no longer listed.
std::string TSNWForm::SourcePath() const {
  const std::string root = DriveBox->SelectedDrive();
  if (root.empty()) return {};
  const std::optional<platform::DriveInfo> drive = platform::FindDrive(root[0]);
  return drive ? drive->devicePath : std::string();
}

bool TSNWForm::TargetApartFromSource() {
  const std::string folder = S(DestFolderEdit->Text());
  const std::string source = SourcePath();
  // An empty folder passes here because the next test in NextBtnClick has its own message for it.
  if (folder.empty() || source.empty()) return true;
  // A folder whose device cannot be found is let through: a refusal must be sure.
  if (platform::CheckTargetPlace(folder, source).place != platform::TargetPlace::OnSource) return true;
  WarningBox(Format(Language.Translate("MsgTargetOnSource"), {folder}));
  return false;
}

bool TSNWForm::RoomForTheCardOrAgreed() {
  const std::string folder = S(DestFolderEdit->Text());
  const std::string root = DriveBox->SelectedDrive();
  if (root.empty()) return true;
  const int64_t free = platform::FreeBytesAt(folder);
  const int64_t size = engine::PlannedSourceSize(*RDA, root[0], SizeBox->ItemIndex());
  // A negative value means the free space is unknown, and the user is not bothered then. With 20
  // GB free for a 32 GB card the question comes; with exactly 32 GB free it does not.
  if (free < 0 || free >= size) return true;
  const std::string text =
      Format(Language.Translate("MsgLowFreeSpace"), {folder, S(FormatByteSize(free)), S(FormatByteSize(size))}) +
      "\r\n" + Language.Translate("MsgContinueAnyway");
  const TKelMsgButtons buttons = {{Language.Translate("CapContinue"), ModalOK},
                                  {Language.Translate("CapCancel"), ModalCancel}};
  // Cancel is the default: Enter keeps the user on the Folder page.
  return MessageBoxProc(text, "", IconQuestion, 1, buttons) == ModalOK;
}

void TSNWForm::BackBtnClick(QObject*) {
  if (CurrentPage != pgWelcome) {
    --CurrentPage;
    ActivePageChanged();
  }
}

void TSNWForm::RestartBtnClick(QObject*) {
  // Entering the Drive page looks for drives again. Nothing here resets the controls, so the
  // folder, the size and the kinds chosen for the last card still stand.
  CurrentPage = pgDrive;
  ActivePageChanged();
}

void TSNWForm::CancelBtnClick(QObject*) {
  // Remembers that the About page has been seen and closed. If the wizard is shown again, closing
  // it from another page then works at once, without passing through About a second time.
  if (CurrentPage == pgAbout) AboutClosed = true;
  close();
}

void TSNWForm::FormCloseQuery(QObject*, bool* CanClose) {
  *CanClose = false;
  // Cases that only break refuse the close. On an ordinary page the first attempt turns to the
  // About page and the next one, made there, closes the window. During a run the attempt becomes a
  // question.
  switch (CurrentPage) {
    case pgWorking: {
      // The question does not wait: the run goes on reading, and its own message processing
      // between search windows delivers the question's events; Yes stops it there.
      if (FAsking) break;
      FAsking = true;
      TKelMsgWithdraw withdraw = MessageAskProc(Language.Translate("MsgDoYouReallyWantCancel"), "", IconQuestion, 1,
                                                BtnYesNo, [this](int32_t result) {
                                                  FAsking = false;
                                                  FWithdrawQuestion = nullptr;
                                                  if (result != ModalYes || !FRunning) return;
                                                  // FCopy is set while the card is being copied and
                                                  // null otherwise, so the answer reaches the copy as
                                                  // well as the scan. An answer that comes after the
                                                  // run has ended was dropped by the FRunning test
                                                  // above.
                                                  if (FCopy) FCopy->Stop();
                                                  FRun->Stop();
                                                });
      // A question that waited has its answer already.
      if (FAsking) FWithdrawQuestion = std::move(withdraw);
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

void TSNWForm::DrivesAdded(char letter) {
  // The picker has to list the new drives before one can be selected by its letter.
  DriveBox->Rescan();
  for (int i = 0; i < DriveBox->count(); ++i)
    if (const platform::DriveInfo* d = DriveBox->ItemDrive(i); d && d->letter == letter) DriveBox->SetItemIndex(i);
  if (CurrentPage == pgDrive) DriveBoxChange(DriveBox);
}

void TSNWForm::DriveBoxChange(QObject*) {
  if (CurrentPage != pgDrive) return;
  UpdateDriveNote();
  NextBtn->setEnabled(HasDrive());
  const std::string root = DriveBox->SelectedDrive();
  if (root.empty()) {
    GroupBox2->setVisible(false);
    return;
  }
  RDA->SetLogicalDrive(root[0]);
  // A sector size of 0 means that opening the drive gave no geometry. The user is then asked for
  // the card size, whose index goes to the run through SizeIndex.
  GroupBox2->setVisible(RDA->Geometry.BytesPerSector == 0);
}

void TSNWForm::DestFolderTreeChange(QObject*, TTreeNode*) {
  // The edit field is what counts: the checks and the run read the folder from it. The tree merely
  // writes its selection there, and the user may type another path afterwards.
  DestFolderEdit->SetText(Q(DestFolderTree->SelectedPath()));
}

// Keeps both boxes and both lists in the same view, so that a view picked on the Working page also
// holds on the Finish page. Sender tells which box was changed and the other takes over its index;
// after that the switch can read either one.
void TSNWForm::ViewBoxChange(QObject* Sender) {
  if (Sender == ViewBox1) ViewBox2->SetItemIndex(ViewBox1->ItemIndex());
  else ViewBox1->SetItemIndex(ViewBox2->ItemIndex());
  switch (ViewBox1->ItemIndex()) {
    case 0:
      TargetFolder1->SetViewStyle(vsList);
      TargetFolder2->SetViewStyle(vsList);
      break;
    case 1:
      TargetFolder1->SetViewStyle(vsReport);
      TargetFolder2->SetViewStyle(vsReport);
      break;
    case 2:
      TargetFolder1->SetViewStyle(vsThumbnail);
      TargetFolder2->SetViewStyle(vsThumbnail);
      break;
    default: break;
  }
  // Once set, this stays set. A change made inside a TSettingView scope leaves it as it was.
  FViewChosen = FViewChosen || !FSettingView;
}

void TSNWForm::TargetFolder1Refresh(QObject*) {
  // LastFileName is a path, while the list is searched by bare name: "/photos/a.jpg" is looked up
  // as "a.jpg". A file the list does not hold, such as one inside a date folder, leaves the list
  // where it is.
  const std::string name = std::filesystem::path(LastFileName).filename().string();
  if (TKelShellListItem* item = TargetFolder1->FindItem(Q(name))) item->MakeVisible(false);
}

void TSNWForm::OpenFolderBtnClick(QObject*) {
  const std::string folder = UnquotePath(QuoteIfSpaces(S(DestFolderEdit->Text())));
  if (ShellExecuteFile(soOpen, folder)) return;
  // A button that does nothing leaves the user guessing: say what is missing.
  std::error_code ec;
  std::string reason;
  // The reasons go from the particular to the general: no such folder, no program to open it with,
  // and otherwise a program that is there but did not do it. The error code argument keeps
  // is_directory from throwing on an unreadable path.
  if (folder.empty() || !std::filesystem::is_directory(std::filesystem::path(folder), ec))
    reason = Language.Translate("TxtFolderMissing");
  else if (platform::FindProgram(platform::DesktopOpenerName()).empty())
    reason = Format(Language.Translate("TxtNoFolderOpener"), {platform::DesktopOpenerName()});
  else reason = Language.Translate("TxtNoFileManager");
  ShowErrorBox(Format(Language.Translate("MsgUnableOpenFolder"), {folder}) + "\r\n" + reason);
}

void TSNWForm::RichEditURLClick(QObject*, const QString& URLText, Qt::MouseButton Button) {
  if (Button != Qt::LeftButton) return;
  if (URLText.contains("mailto:")) SendMailTo(S(URLText), "", true);
  else OpenWebAddress(S(URLText), "", true);
}

void TSNWForm::TopImageClick(QObject*) {
  if (CurrentPage == pgAbout) OpenWebAddress(Language.Translate("ntURLKelvaneWeb"), "", true);
}

void TSNWForm::PageLabelMouseEnter(QObject*) {
  if (CurrentPage == pgAbout) SetFontColor(PageLabel, QColor(255, 214, 56));
}

// The page is not tested here: it may have changed since the mouse came in, and the highlight has
// to go in that case too.
void TSNWForm::PageLabelMouseLeave(QObject*) { SetFontColor(PageLabel, Qt::white); }

void TSNWForm::DonateBtnClick(QObject*) { OpenWebAddress(Language.Translate("ntURLKelvaneDonate"), "", true); }

// Called from within the run as it reads. Processing messages here lets the window repaint and
// lets the answer to the cancel question arrive; without it the window would stand still until the
// run ends. The bar is set at each call, the text only when Update says it is due.
void TSNWForm::SearchBufRead(QObject*, qint64 ReadPos) {
  ProgressBar->SetPosition(engine::TRecoveryRun::ProgressPercent(ReadPos, FRun->SourceSize()));
  if (FProgress.Update(ReadPos, FRun->SourceSize())) ProgressLabel->SetCaption(FProgress.Text());
  platform::ProcessMessages();
}

void TSNWForm::WithdrawQuestion() {
  if (!FAsking) return;
  FAsking = false;
  // The function is moved out and the member emptied before the call. Should withdrawing run the
  // question's callback, which assigns the same member, the function being executed is not
  // destroyed under itself.
  TKelMsgWithdraw withdraw = std::move(FWithdrawQuestion);
  FWithdrawQuestion = nullptr;
  if (withdraw) withdraw();
}

// --- the recovery run -------------------------------------------------------------------

uint32_t TSNWForm::ChosenKinds() const {
  namespace fmt = engine::formats;
  // Collects the ticked boxes as bits. One box can stand for several: KindPicsBox adds PNG, GIF
  // and WebP together. The result 0 means that nothing is ticked, which NextBtnClick refuses
  // before a run starts.
  uint32_t kinds = 0;
  const std::pair<TCheckBox*, uint32_t> boxes[] = {{KindJpegBox, fmt::kgJpeg},
                                                   {KindRawBox, fmt::kgRaw},
                                                   {KindHeicBox, fmt::kgHeic},
                                                   {KindTiffBox, fmt::kgTiff},
                                                   {KindPicsBox, fmt::kgPng | fmt::kgGif | fmt::kgWebp},
                                                   {KindVideoBox, fmt::kgVideo}};
  for (const auto& [box, groups] : boxes)
    if (box->isChecked()) kinds |= groups;
  return kinds;
}

void TSNWForm::RecoverImages() {
  // The boxes keep their state from run to run of the wizard.
  FRun->SetKinds(ChosenKinds());
  FRunning = true;
  // Clears FRunning on both ways out, the early return after a failed copy included, so that a
  // late answer to the cancel question stops nothing.
  struct TEnd {
    bool& running;
    ~TEnd() { running = false; }
  } end{FRunning};
  FProgress.Start();
  ProgressLabel->SetCaption(QString());
  FCopyNote.clear();
  FImageDrive.clear();
  // When the copy fails, the scan is skipped. CopyCardToImage has then set FLastResult and the
  // finish text itself.
  if (ImageCheck->isChecked() && !CopyCardToImage()) return;
  // The copy fed the same progress object. Starting it afresh keeps the copy's samples out of the
  // scan's speed.
  if (ImageCheck->isChecked()) FProgress.Start();
  FRun->Options().SortByDate = SortDateCheck->isChecked();
  // Sorted results lie in date folders: the lists show those, which open in place.
  for (TKelShellListView* list : {TargetFolder1, TargetFolder2})
    list->SetObjectTypes(SortDateCheck->isChecked() ? KelCtrls::TShellObjectTypes(otFolders | otNonFolders)
                                                    : KelCtrls::TShellObjectTypes(otNonFolders));
  FRun->SetJoinJpegs(JoinCheck->isChecked());
  FLastResult = FRun->RecoverImages();
  FImageDrive.clear();
  // The run writes this label through SetFinishLabel, so the note about the copy is added after
  // the run has returned.
  if (!FCopyNote.empty()) FinishLabel->SetCaption(FinishLabel->Caption() + "\r\n" + Q(FCopyNote));
  LastFileName = FRun->LastFileName();
  // The last position, whether or not its 200 ms were up; a run that read to its end read
  // the whole card, also past the last window it reported.
  if (FLastResult.End == engine::TRecoveryEnd::reCompleted) FProgress.Update(FRun->SourceSize(), FRun->SourceSize());
  // With a source size of 0 the label stays blank, as there is no total to measure against.
  if (FRun->SourceSize() > 0) ProgressLabel->SetCaption(FProgress.Text());
  // A question still open when the run ended has nothing left to cancel.
  WithdrawQuestion();
}

std::string TSNWForm::ImagePath() const {
  std::string folder = S(DestFolderEdit->Text());
  // "/photos" and "/photos/" both lead to "/photos/card.img".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "card.img";
}

// Copies the card into an image file, registers the image as a drive and directs the scan to it
// through FImageDrive. True means the scan can go on; after false, the result and the text for the
// Finish page are in place.
bool TSNWForm::CopyCardToImage() {
  const std::string image = ImagePath();
  SetTargetRoot(S(DestFolderEdit->Text()));
  engine::TImageCopy copy(SourcePath(), image);
  copy.ProgramName = ApplicationTitle();
  copy.OnProgress = [this](const engine::TImagingProgress& p) {
    // Multiplying first keeps the fraction until the division: 3 of 8 gives 300 / 8 = 37. A size
    // of 0 is shown as 0 %.
    const int percent = p.Size > 0 ? static_cast<int>(p.Finished * 100 / p.Size) : 0;
    ProgressBar->SetPosition(percent);
    SectionLabel->SetCaption(Q(
        Format(Language.Translate("TxtCopyingCard"), {std::to_string(p.Pass), std::to_string(engine::kImagingPassCount),
                                                      std::to_string(percent), S(FormatByteSize(p.Unreadable))})));
    // Speed and time left of the copy, as the run shows its own.
    if (FProgress.Update(p.Finished, p.Size)) ProgressLabel->SetCaption(FProgress.Text());
    platform::ProcessMessages();
  };
  // Points to a local object so that the cancel question can stop the copy. It must be null again
  // before this method returns.
  FCopy = &copy;
  engine::TImagingResult r = copy.Run();
  FCopy = nullptr;
  if (r.End == engine::TImagingEnd::ieCompleted) {
    std::string error;
    const char letter = platform::RegisterImageDrive(image, &error);
    if (letter != 0) {
      // Has the same form as the picker's roots, for example "F:\", because SelectedDrive hands
      // out either one.
      FImageDrive = std::string(1, letter) + ":\\";
      FCopyNote = Format(Language.Translate("TxtCardCopied"), {image});
      if (r.UnreadableSectors > 0)
        FCopyNote += "\r\n" + Format(Language.Translate("TxtCardCopyUnreadable"),
                                     {std::to_string(r.UnreadableSectors), copy.MapPath()});
      return true;
    }
    // The copy is complete, but its image could not be registered as a drive. It is treated as a
    // source error from here on, so that the code below reports it with the reason from the
    // registration.
    r.End = engine::TImagingEnd::ieSourceError;
    r.Error = error;
  }
  // Starts from an empty result, so that nothing of an earlier run shows on the Finish page, whose
  // title is chosen from End.
  FLastResult = engine::TRecoveryResult{};
  switch (r.End) {
    case engine::TImagingEnd::ieCancelled: FLastResult.End = engine::TRecoveryEnd::reCancelled; break;
    case engine::TImagingEnd::ieSourceError: FLastResult.End = engine::TRecoveryEnd::reDriveUnreadable; break;
    default: FLastResult.End = engine::TRecoveryEnd::reWriteFailed;
  }
  std::string text = Format(Language.Translate("TxtCardCopyFailed"), {r.Error});
  if (r.End != engine::TImagingEnd::ieCancelled) ShowErrorBox(text);
  // A copy cut short keeps its map: the next start with this folder goes on from there.
  if (r.End == engine::TImagingEnd::ieCancelled || r.End == engine::TImagingEnd::ieSourceError)
    text += "\r\n" + Language.Translate("TxtCardCopyGoOn");
  FinishLabel->SetCaption(Q(text));
  return false;
}

// Tells the run what to read: the image's drive while FImageDrive is set, otherwise the drive in
// the picker. RecoverImages clears FImageDrive before and after a run, so an image does not stand
// in for the next card.
std::string TSNWForm::SelectedDrive() { return FImageDrive.empty() ? DriveBox->SelectedDrive() : FImageDrive; }
int TSNWForm::SizeIndex() { return SizeBox->ItemIndex(); }
std::string TSNWForm::DestFolderText() { return S(DestFolderEdit->Text()); }

void TSNWForm::SetTargetRoot(const std::string& folder) {
  for (TKelShellListView* list : {TargetFolder1, TargetFolder2}) {
    // The exception is caught inside the loop, so a list that refuses the folder does not keep the
    // other from getting it.
    try {
      list->SetRoot(Q(folder));
    } catch (const EInvalidPath&) {
      // The folder was made by the Start button; a list that cannot show it keeps its root.
    }
  }
}

void TSNWForm::SetSectionLabel(const std::string& text) { SectionLabel->SetCaption(Q(text)); }
void TSNWForm::SetProgressPosition(int position) { ProgressBar->SetPosition(position); }
void TSNWForm::SetFinishLabel(const std::string& text) { FinishLabel->SetCaption(Q(text)); }
void TSNWForm::ShowErrorBox(const std::string& text) { MessageBoxProc(text, "", IconError, 0, BtnOK); }
std::string TSNWForm::Translate(const std::string& key) { return Language.Translate(key); }
std::string TSNWForm::UniqueFileName(const std::string& wanted) { return GetUniqueFileName(wanted); }
void TSNWForm::FileCreated(const std::string& path) {
  // Kept up to date during the run, so that TargetFolder1Refresh can bring the newest file into
  // view.
  LastFileName = path;
  // The lists show the files in the order they were found.
  for (TKelShellListView* list : {TargetFolder1, TargetFolder2}) list->NoteWritten(path);
}

bool TSNWForm::AskResume(const std::string& question) {
  // The 0 makes Yes the default, so Enter resumes; the questions before a cancel or in spite of a
  // warning pass 1 instead.
  return MessageBoxProc(question, "", IconQuestion, 0, BtnYesNo) == ModalYes;
}
