// The recovery wizard: the window that leads from the welcome text through the choice of drive
// and target folder and the recovery run to the list of restored files. Its layout lives in
// the form description resources/wizard.form. The class is written one file per page: the
// page machine (RecoveryWizard.cpp: the page table, Back, Next, closing), DrivePage.cpp,
// FolderPage.cpp, WorkingPage.cpp (the run and the RecoveryHost answers), FinishPage.cpp
// (the lists of restored files) and WelcomeAndAboutPages.cpp (the two documents and links).
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/DriveReader.h"
#include "engine/Recovery.h"
#include "engine/SearchBuffer.h"
#include "support/MessageBox.h"
#include "support/gui/toolkit/Controls.h"
#include "wizard/Progress.h"

namespace diskservice {
class ServiceWatch;
}  // namespace diskservice
namespace engine {
class ImageCopy;
}  // namespace engine
class DrivePicker;
class FolderTree;
class FileList;
class RichTextView;
class StoredStream;
class LanguageInitObject;
class QSocketNotifier;
class QTimer;
class StatusArea;
using TreeNode = class QTreeWidgetItem;

// Page indexes of the notebook, in the order of the wizard's page table.
enum WizardPage : uint8_t { pgWelcome = 0, pgDrive = 1, pgFolder = 2, pgWorking = 3, pgFinish = 4, pgAbout = 5 };

// The recovery wizard's window (see the top of this file).
class RecoveryWizard : public Form, private engine::RecoveryHost {
  Q_OBJECT

 public:
  explicit RecoveryWizard(QWidget* parent = nullptr);
  ~RecoveryWizard() override;

  // Index of the page shown (WizardPage); the launcher reads it before it shows the form.
  uint8_t CurrentPage = pgWelcome;
  // Set when the user closed the About page with its Close button; nothing clears it.
  bool AboutClosed = false;
  // Full path of the output file named last; survives between runs.
  std::string LastFileName;
  // Asks for the image file that Open Disk Image opens (a file dialog; tests put their own
  // here). Empty: none chosen.
  std::function<std::string()> ChooseImageFile;

  // Shows the page CurrentPage and sets the header and the buttons for it.
  void ActivePageChanged();
  // Loads every caption that does not depend on the page from the language table.
  void TranslateTexts();
  // The recovery run over the drive, size and folder chosen on the pages.
  void RecoverImages();
  // Lists the drives anew after drives were added (images passed by a later start) and
  // selects the drive of the letter.
  void DrivesAdded(char letter);

  // Components, looked up once after the description is read.
  // Around the pages: the buttons, the header and the progress bar.
  Panel* BottomPanel = nullptr;
  Bevel* ButtonBarLine = nullptr;
  PushButton* OpenFolderBtn = nullptr;
  PushButton* DonateBtn = nullptr;
  PushButton* RestartBtn = nullptr;
  PushButton* BackBtn = nullptr;
  PushButton* NextBtn = nullptr;
  PushButton* CancelBtn = nullptr;
  Panel* MainPanel = nullptr;
  Panel* TopPanel = nullptr;
  ImageBox* TopImage = nullptr;
  Bevel* HeaderLine = nullptr;
  Label* PageShLabel = nullptr;
  Label* PageLabel = nullptr;
  ProgressMeter* ProgressBar = nullptr;
  // Under the bar: percent, bytes read of the total, speed and time left.
  Label* ProgressLabel = nullptr;
  Notebook* Pages = nullptr;
  // The Welcome page.
  RichTextView* WelcomeText = nullptr;
  // The Drive page.
  GroupBox* DriveGroup = nullptr;
  DrivePicker* DriveBox = nullptr;
  Label* DriveNote = nullptr;
  GroupBox* CardSizeGroup = nullptr;
  ComboBox* SizeBox = nullptr;
  Label* CardSizeNote = nullptr;
  // "Copy the card to an image file first": the run then reads the copy, not the card.
  CheckBox* ImageCheck = nullptr;
  // "Open Disk Image...": an image file becomes a drive of its own, selected.
  PushButton* OpenImageBtn = nullptr;
  // The Folder page. "Sort the photos into folders by the date they were taken":
  CheckBox* SortDateCheck = nullptr;
  CheckBox* JoinCheck = nullptr;      // "put photos in pieces back together"
  CheckBox* NameDateCheck = nullptr;  // each file named by its capture time
  // Files under MinSizeEdit KB and photos under MinWidthEdit x MinHeightEdit pixels are left
  // out (empty or 0: none).
  Label* MinSizeLabel = nullptr;
  Edit* MinSizeEdit = nullptr;
  Label* MinPixelsLabel = nullptr;
  Edit* MinWidthEdit = nullptr;
  Label* TimesLabel = nullptr;
  Edit* MinHeightEdit = nullptr;
  Label* PixelsLabel = nullptr;
  Label* FolderAppLabel = nullptr;
  Edit* DestFolderEdit = nullptr;
  FolderTree* DestFolderTree = nullptr;
  // The kinds to recover: photos (JPEG, RAW, HEIC/AVIF, TIFF, PNG/GIF/WebP) and videos.
  Label* KindsLabel = nullptr;
  CheckBox* KindJpegBox = nullptr;
  CheckBox* KindRawBox = nullptr;
  CheckBox* KindHeicBox = nullptr;
  CheckBox* KindTiffBox = nullptr;
  CheckBox* KindPicsBox = nullptr;
  CheckBox* KindVideoBox = nullptr;
  // The Working page.
  Label* WaitLabel = nullptr;
  Label* SectionLabel = nullptr;
  Label* WorkingViewLabel = nullptr;
  ComboBox* WorkingView = nullptr;
  FileList* WorkingFiles = nullptr;
  // The Finish page.
  Label* FinishLabel = nullptr;
  Label* FinishViewLabel = nullptr;
  ComboBox* FinishView = nullptr;
  FileList* FinishFiles = nullptr;
  // The About page, and the two documents of the text pages.
  RichTextView* AboutText = nullptr;
  StoredStream* StartStream = nullptr;
  StoredStream* AboutStream = nullptr;

  // The reader of the chosen drive and the buffer the run searches through.
  engine::DriveReader& Reader() { return driveReader_; }
  engine::WindowSearchBuffer& Buffer() { return searchBuffer_; }
  // How the last run ended (for the Finish page and the tests).
  const engine::RecoveryResult& LastResult() const { return lastResult_; }
  bool Stopped() const { return run_->Stopped(); }
  // The kind groups the check boxes choose (engine::formats::KindGroup bits).
  uint32_t ChosenKinds() const;
  // True from the start of a run to its end (the Working page).
  bool Running() const { return running_; }
  // The texts under the bar (tests give it a clock of their own).
  RunProgress& Progress() { return progress_; }
  // True while the cancel question is open.
  bool Asking() const { return asking_; }
  // The image file a run with ImageCheck copies the card into: card.img in the target folder
  // (its map beside it as card.img.map).
  std::string ImagePath() const;
  // The status texts of the Working and Finish pages, wrapped above their lists.
  void SetSectionText(const QString& text);
  void SetFinishText(const QString& text);
  // What the description set that the components did not take (empty for a sound description).
  const std::vector<std::string>& SkippedProperties() const { return skipped_; }

 public slots:
  // Handlers named in the form description.
  void FormCreate(QObject* Sender);
  void FormDestroy(QObject* Sender);
  void FormCloseQuery(QObject* Sender, bool* CanClose);
  void BackBtnClick(QObject* Sender);
  void NextBtnClick(QObject* Sender);
  void CancelBtnClick(QObject* Sender);
  void RestartBtnClick(QObject* Sender);
  void DriveBoxChange(QObject* Sender);
  void OpenImageBtnClick(QObject* Sender);
  void DestFolderTreeChange(QObject* Sender, TreeNode* Node);
  void ViewBoxChange(QObject* Sender);
  void WorkingFilesRefresh(QObject* Sender);
  void OpenFolderBtnClick(QObject* Sender);
  void RichEditURLClick(QObject* Sender, const QString& URLText, Qt::MouseButton Button);
  void TopImageClick(QObject* Sender);
  void PageLabelMouseEnter(QObject* Sender);
  void PageLabelMouseLeave(QObject* Sender);
  void DonateBtnClick(QObject* Sender);

 private:
  // One row of the page table: what the page does to the header and the buttons, and the
  // page's own steps (RecoveryWizard.cpp).
  struct PageLook;
  static const PageLook kPages[];
  static size_t PageCount();
  // The page the notebook shows for an index.
  static uint8_t ShownPage(uint8_t page);

  void FindComponents();

  // The Drive page (DrivePage.cpp).
  void TranslateDrivePage();
  // Shown: the drives listed anew, and looked at while the page stays.
  void DrivePageShown();
  // Next: a drive is chosen and can be read.
  bool DrivePageDone();
  // Leaving the Drive page: asks before a system disk is read, and has a drive this user may
  // not open opened read-only by the disk service, asking the password where the policy wants
  // it. False keeps the Drive page (after saying why, unless the user closed the dialog).
  bool DriveReadableOrOpened();
  // Registers the image file as a drive and selects it; false, after saying why, when it
  // cannot be read.
  bool OpenImage(const std::string& path);
  // The note of the drive group: the card-reader note, or that no drive was found.
  void UpdateDriveNote();
  bool HasDrive() const;
  // The selected drive's device or image file; empty when none is selected.
  std::string SourcePath() const;
  // Drives that come and go: the disk service's signals, and a look at the kernel's listing
  // while the Drive page is shown.
  void WatchDrives();
  void DrivesChanged(bool serviceSaid);

  // The Folder page (FolderPage.cpp).
  void TranslateFolderPage();
  // The run's name-by-date and size filters from the page's fields.
  void ApplyFolderOptions();
  // Shown: the folder field has the focus.
  void FolderPageShown();
  // Next: a folder apart from the card, kinds chosen, the folder made, room for the card.
  bool FolderPageDone();
  // Creates the folder of the edit with every missing parent; the errno when it cannot be
  // made, else 0.
  int CreateTargetFolder();
  // False, after the refusal box, when the folder lies on the card being recovered.
  bool TargetApartFromSource();
  // False when the folder has less room than the card and the user chose Cancel.
  bool RoomForTheCardOrAgreed();
  // The folder's journal of an earlier run from this card (or from the copy of it an earlier
  // start made): a finished one is named in a question before a second copy is written; one
  // that stopped is offered to go on. False (Cancel) keeps the Folder page.
  bool EarlierRunAnswered();
  // Go on (ModalYes), Start again (ModalNo) or Cancel (ModalCancel, also Escape).
  int32_t AskGoOn(const std::string& question);

  // The Working page (WorkingPage.cpp).
  void TranslateWorkingPage();
  // Reached by Next: the run, then on to the Finish page.
  void RunThenFinish();
  // The copy of the card into ImagePath(), with its progress on the Working page; false, with
  // the result and Finish text set, when it did not complete.
  bool CopyCardToImage();
  // The search buffer's OnRead: the bar and the texts under it follow the run.
  void ShowReadPosition(int64_t readPos);
  // Closing the window during the run asks whether to stop it, without waiting.
  void AskToStopTheRun();
  // The open cancel question, withdrawn when the run ends before it is answered.
  void WithdrawQuestion();

  // RecoveryHost: the run's inputs and outputs on the pages (WorkingPage.cpp).
  std::string SelectedDrive() override;
  int SizeIndex() override;
  std::string DestFolderText() override;
  void SetTargetRoot(const std::string& folder) override;
  void SetSectionLabel(const std::string& text) override;
  void SetProgressPosition(int position) override;
  void SetFinishLabel(const std::string& text) override;
  void ShowErrorBox(const std::string& text) override;
  std::string Translate(const std::string& key) override;
  std::string UniqueFileName(const std::string& wanted) override;
  void FileCreated(const std::string& path) override;
  bool AskResume(const std::string& question) override;

  // The Finish page and the two lists of restored files (FinishPage.cpp).
  void TranslateFinishPage();
  // Its title says how the run ended.
  const char* FinishTitleKey() const;
  // Shown: the list read anew, as thumbnails unless the user chose a view.
  void FinishPageShown();

  // The Welcome and About pages (WelcomeAndAboutPages.cpp): their documents and the
  // Donate button.
  void TranslateTextPages();

  LanguageInitObject* textsHook_ = nullptr;
  // Before the run, which reads through them until it is destroyed.
  engine::DriveReader driveReader_;
  engine::WindowSearchBuffer searchBuffer_;
  std::unique_ptr<engine::RecoveryRun> run_;
  engine::ImageCopy* copy_ = nullptr;  // the copy in progress, for a cancel
  std::string imageDrive_;             // during a run over the copy: the copy's drive root
  std::string copyNote_;               // what the Finish page adds about the copy
  engine::RecoveryResult lastResult_;
  // Where the last run stopped, as its Finish page said (folder with '/', drive root).
  struct LastStop {
    std::string folder, root;
    int percent = 0;
  } lastStop_;
  // Cancel on the question of the run itself: back to the Folder page.
  bool resumeCancelled_ = false;
  std::vector<std::string> skipped_;
  bool running_ = false;
  // Whether the user picked a view in a View box; until then the Finish page shows thumbnails.
  bool viewChosen_ = false, settingView_ = false;
  struct SettingView {
    bool& flag;
    explicit SettingView(bool& f) : flag(f) { flag = true; }
    ~SettingView() { flag = false; }
  };
  RunProgress progress_;
  StatusArea* workingStatus_ = nullptr;  // SectionLabel above WorkingFiles
  StatusArea* finishStatus_ = nullptr;   // FinishLabel above FinishFiles
  // The open cancel question and how to withdraw it.
  bool asking_ = false;
  MsgWithdraw withdrawQuestion_;
  std::unique_ptr<diskservice::ServiceWatch> driveWatch_;
  QSocketNotifier* driveWatchNotifier_ = nullptr;
  QTimer* driveTimer_ = nullptr;
  // The service told of a change while another page was shown.
  bool serviceSaidChange_ = false;
  // The disk service is being asked to open the drive.
  bool askingService_ = false;
  // The selected drive refused this user's own open (the service may open it on Next).
  bool accessRefused_ = false;
};

// Registers the classes the wizard's description names beyond the standard ones (the controls,
// the rich-text viewer). Calling it again does nothing.
void RegisterWizardClasses();
