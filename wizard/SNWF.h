// The recovery wizard: six pages from the welcome text through the choice of drive and
// target folder and the recovery run to the list of restored files. Its layout lives in
// the form description resources/SNWF.txt; this class looks up its components, holds the
// page state machine and answers the run's questions about its controls.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Recovery.h"
#include "support/KelMessages.h"
#include "support/gui/KelStdCtrls.h"
#include "wizard/Progress.h"

namespace diskservice {
class ServiceWatch;
}  // namespace diskservice
namespace engine {
class TImageCopy;
class TKelDiskAccess;
class TKelWindowSearchBuffer;
class TKelCustomSearch;
}  // namespace engine
class TKelDriveComboBox;
class TKelShellTreeView;
class TKelShellListView;
class TKelRichEditOLE;
class TKelStoredStream;
class TLanguageInitObject;
class QSocketNotifier;
class QTimer;
using TTreeNode = class QTreeWidgetItem;

// Page indexes of the notebook.
enum TSNWPage : uint8_t { pgWelcome = 0, pgDrive = 1, pgFolder = 2, pgWorking = 3, pgFinish = 4, pgAbout = 5 };

class TSNWForm : public TForm, private engine::TRecoveryHost {
  Q_OBJECT

 public:
  explicit TSNWForm(QWidget* parent = nullptr);
  ~TSNWForm() override;

  // Index of the page shown (TSNWPage); the launcher reads it before it shows the form.
  uint8_t CurrentPage = pgWelcome;
  // Set when the user closed the About page with its Close button; nothing clears it.
  bool AboutClosed = false;
  // Full path of the output file named last; survives between runs.
  std::string LastFileName;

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
  TPanel* BottomPanel = nullptr;
  TBevel* Bevel1 = nullptr;
  TButton* OpenFolderBtn = nullptr;
  TButton* DonateBtn = nullptr;
  TButton* RestartBtn = nullptr;
  TButton* BackBtn = nullptr;
  TButton* NextBtn = nullptr;
  TButton* CancelBtn = nullptr;
  TPanel* MainPanel = nullptr;
  TPanel* TopPanel = nullptr;
  TImage* TopImage = nullptr;
  TBevel* Bevel2 = nullptr;
  TLabel* PageShLabel = nullptr;
  TLabel* PageLabel = nullptr;
  TProgressBar* ProgressBar = nullptr;
  // Under the bar: percent, bytes read of the total, speed and time left.
  TLabel* ProgressLabel = nullptr;
  TNotebook* Pages = nullptr;
  TKelRichEditOLE* StartRE = nullptr;
  TGroupBox* GroupBox1 = nullptr;
  TKelDriveComboBox* DriveBox = nullptr;
  TLabel* Label3 = nullptr;
  TGroupBox* GroupBox2 = nullptr;
  TComboBox* SizeBox = nullptr;
  TLabel* Label4 = nullptr;
  // "Copy the card to an image file first": the run then reads the copy, not the card.
  TCheckBox* ImageCheck = nullptr;
  // "Sort the photos into folders by the date they were taken".
  TCheckBox* SortDateCheck = nullptr;
  TCheckBox* JoinCheck = nullptr;  // the Folder page's "put photos in pieces back together"
  TLabel* FolderAppLabel = nullptr;
  TEdit* DestFolderEdit = nullptr;
  TKelShellTreeView* DestFolderTree = nullptr;
  // The kinds to recover: photos (JPEG, RAW, HEIC/AVIF, TIFF, PNG/GIF/WebP) and videos.
  TLabel* KindsLabel = nullptr;
  TCheckBox* KindJpegBox = nullptr;
  TCheckBox* KindRawBox = nullptr;
  TCheckBox* KindHeicBox = nullptr;
  TCheckBox* KindTiffBox = nullptr;
  TCheckBox* KindPicsBox = nullptr;
  TCheckBox* KindVideoBox = nullptr;
  TLabel* WaitLabel = nullptr;
  TLabel* SectionLabel = nullptr;
  TLabel* Label1 = nullptr;
  TComboBox* ViewBox1 = nullptr;
  TKelShellListView* TargetFolder1 = nullptr;
  TLabel* FinishLabel = nullptr;
  TLabel* Label2 = nullptr;
  TComboBox* ViewBox2 = nullptr;
  TKelShellListView* TargetFolder2 = nullptr;
  TKelRichEditOLE* AboutRE = nullptr;
  engine::TKelDiskAccess* RDA = nullptr;
  engine::TKelWindowSearchBuffer* SearchBuf = nullptr;
  TKelStoredStream* StartStream = nullptr;
  TKelStoredStream* AboutStream = nullptr;

  // How the last run ended (for the Finish page and the tests).
  const engine::TRecoveryResult& LastResult() const { return FLastResult; }
  bool Stopped() const { return FRun->Stopped(); }
  // The kind groups the check boxes choose (engine::formats::TKindGroup bits).
  uint32_t ChosenKinds() const;
  // True from the start of a run to its end (the Working page).
  bool Running() const { return FRunning; }
  // The texts under the bar (tests give it a clock of their own).
  TRunProgress& Progress() { return FProgress; }
  // True while the cancel question is open.
  bool Asking() const { return FAsking; }
  // The image file a run with ImageCheck copies the card into: card.img in the target folder
  // (its map beside it as card.img.map).
  std::string ImagePath() const;
  // What the description set that the components did not take (empty for a sound description).
  const std::vector<std::string>& SkippedProperties() const { return FSkipped; }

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
  void DestFolderTreeChange(QObject* Sender, TTreeNode* Node);
  void ViewBoxChange(QObject* Sender);
  void TargetFolder1Refresh(QObject* Sender);
  void OpenFolderBtnClick(QObject* Sender);
  void RichEditURLClick(QObject* Sender, const QString& URLText, Qt::MouseButton Button);
  void TopImageClick(QObject* Sender);
  void PageLabelMouseEnter(QObject* Sender);
  void PageLabelMouseLeave(QObject* Sender);
  void DonateBtnClick(QObject* Sender);
  void SearchBufRead(QObject* Sender, qint64 ReadPos);

 private:
  // TRecoveryHost: the run's inputs and outputs on the pages.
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

  void FindComponents();
  void BindSearchBufEvent();
  // Leaving the Drive page: asks before a system disk is read, and has a drive this user may
  // not open opened read-only by the disk service, asking the password where the policy wants
  // it. False keeps the Drive page (after saying why, unless the user closed the dialog).
  bool DriveReadableOrOpened();
  // The note of the drive group: the card-reader note, or that no drive was found.
  void UpdateDriveNote();
  bool HasDrive() const;
  // Creates the folder of the edit with every missing parent; the errno when it cannot be
  // made, else 0.
  int CreateTargetFolder();
  // The selected drive's device or image file; empty when none is selected.
  std::string SourcePath() const;
  // False, after the refusal box, when the folder lies on the card being recovered.
  bool TargetApartFromSource();
  // False when the folder has less room than the card and the user chose Cancel.
  bool RoomForTheCardOrAgreed();
  // The copy of the card into ImagePath(), with its progress on the Working page; false, with
  // the result and Finish text set, when it did not complete.
  bool CopyCardToImage();

  TLanguageInitObject* FTextsHook = nullptr;
  std::unique_ptr<engine::TRecoveryRun> FRun;
  engine::TImageCopy* FCopy = nullptr;  // the copy in progress, for a cancel
  std::string FImageDrive;              // during a run over the copy: the copy's drive root
  std::string FCopyNote;                // what the Finish page adds about the copy
  engine::TRecoveryResult FLastResult;
  std::vector<std::string> FSkipped;
  bool FRunning = false;
  // Whether the user picked a view in a View box; until then the Finish page shows thumbnails.
  bool FViewChosen = false, FSettingView = false;
  struct TSettingView {
    bool& flag;
    explicit TSettingView(bool& f) : flag(f) { flag = true; }
    ~TSettingView() { flag = false; }
  };
  TRunProgress FProgress;
  // The open cancel question, withdrawn when the run ends before it is answered.
  bool FAsking = false;
  TKelMsgWithdraw FWithdrawQuestion;
  void WithdrawQuestion();
  // Drives that come and go: the disk service's signals, and a look at the kernel's listing
  // while the Drive page is shown.
  std::unique_ptr<diskservice::ServiceWatch> FDriveWatch;
  QSocketNotifier* FDriveWatchNotifier = nullptr;
  QTimer* FDriveTimer = nullptr;
  bool FServiceSaidChange = false;
  bool FAskingService = false;  // the disk service is being asked to open the drive  // the service told of a change
                                // while another page was shown
  void WatchDrives();
  void DrivesChanged(bool serviceSaid);
};

// Registers the classes the wizard's description names beyond the standard ones (the drive
// reader, the search buffer, the controls, the rich-text viewer). Calling it again does nothing.
void RegisterWizardClasses();
