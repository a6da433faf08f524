// The recovery wizard's Drive page: the card or camera to read, its size when the drive does
// not tell, and a drive this user may not open, opened through the disk service.
#include <QDir>
#include <QFileDialog>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <optional>

#include "controls/DrivePicker.h"
#include "diskservice/DiskService.h"
#include "platform/Drives.h"
#include "support/Strings.h"
#include "wizard/RecoveryWizard.h"
#include "wizard/RecoveryWizardInternal.h"

using namespace wizard;

void RecoveryWizard::TranslateDrivePage() {
  DriveGroup->SetCaption(Tr("CapSelectCardOrCamera"));
  UpdateDriveNote();
  CardSizeGroup->SetCaption(Tr("CapSelectCardSize"));
  CardSizeNote->SetCaption(Tr("TxtSelectCardSizeNote"));
  ImageCheck->SetCaption(Tr("CapCopyCardFirst"));
  OpenImageBtn->SetCaption(Tr("CapOpenDiskImage"));
}

void RecoveryWizard::OpenImageBtnClick(QObject*) {
  std::string path;
  if (ChooseImageFile) {
    path = ChooseImageFile();
  } else {
    path =
        S(QFileDialog::getOpenFileName(this, Tr("CapOpenDiskImageTitle"), QDir::homePath(), Tr("TxtDiskImageFilter")));
  }
  if (!path.empty()) OpenImage(path);
}

bool RecoveryWizard::OpenImage(const std::string& path) {
  std::string error;
  const char letter = platform::RegisterImageDrive(path, &error);
  if (letter == 0) {
    WarningBox(Format(Language.Translate("MsgCannotOpenDiskImage"), {path, error}));
    return false;
  }
  DrivesAdded(letter);
  return true;
}

bool RecoveryWizard::HasDrive() const { return !DriveBox->SelectedDrive().empty(); }

void RecoveryWizard::UpdateDriveNote() {
  if (DriveBox->count() == 0) DriveNote->SetCaption(Tr("TxtNoCardDriveNote"));
  // Said before Next, so that the question for a password comes as no surprise.
  else if (accessRefused_ && HasDrive())
    DriveNote->SetCaption(
        Q(Format(Language.Translate("TxtCardNeedsAccessNote"), {DriveBox->SelectedDrive().substr(0, 2)})));
  else DriveNote->SetCaption(Tr("TxtSelectCardOrCameraNote"));
}

void RecoveryWizard::DrivePageShown() {
  // Without a drive to pick the Drive page cannot go on.
  NextBtn->setEnabled(HasDrive());
  if (serviceSaidChange_) platform::RefreshDrives();
  serviceSaidChange_ = false;
  if (!DriveBox->Rescan()) DriveBoxChange(DriveBox);
  driveTimer_->start();
}

bool RecoveryWizard::DrivePageDone() { return HasDrive() && DriveReadableOrOpened(); }

bool RecoveryWizard::DriveReadableOrOpened() {
  using diskservice::ServiceAccess;
  const std::string root = DriveBox->SelectedDrive();
  const std::optional<platform::DriveInfo> drive = platform::FindDrive(root[0]);
  if (!drive) return true;
  const std::string name = root.substr(0, 2);
  if (drive->systemDisk && MessageBoxProc(Format(Language.Translate("MsgSystemDiskAsk"), {name}), "", IconQuestion, 1,
                                          YesNoButtons()) != ModalYes)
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
    const MsgButtons buttons = {Answer("CapOK", ModalOK), Answer("CapCancel", ModalCancel)};
    if (MessageBoxProc(Language.Translate("MsgCardNeedsPassword"), "", IconNone, 0, buttons) != ModalOK) return false;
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
    // The text goes on after the name with a colon of its own: the device, not "E:".
    WarningBox(Format(Language.Translate("MsgCardNoPasswordAgent"), {drive->devicePath}));
    return false;
  } else {
    detail = std::strerror(refused);
  }
  std::string text = Format(Language.Translate("MsgCannotReadDrive"), {name, detail});
  const char* advice = access == ServiceAccess::Granted ? nullptr : diskservice::OutcomeMessageKey(access);
  // A service that does not know the device, or failed, still leaves the user a way.
  if (!advice && access == ServiceAccess::NotListed) advice = "MsgCardNotListed";
  if (!advice && access == ServiceAccess::Failed) advice = "MsgCardServiceFailed";
  if (advice) text += "\r\n" + Format(Language.Translate(advice), {name});
  WarningBox(text);
  return false;
}

std::string RecoveryWizard::SourcePath() const {
  const std::string root = DriveBox->SelectedDrive();
  if (root.empty()) return {};
  const std::optional<platform::DriveInfo> drive = platform::FindDrive(root[0]);
  return drive ? drive->devicePath : std::string();
}

void RecoveryWizard::DriveBoxChange(QObject*) {
  if (CurrentPage != pgDrive) return;
  accessRefused_ = false;
  NextBtn->setEnabled(HasDrive());
  const std::string root = DriveBox->SelectedDrive();
  if (root.empty()) {
    UpdateDriveNote();
    CardSizeGroup->setVisible(false);
    return;
  }
  driveReader_.SetLogicalDrive(root[0]);
  const int refused = driveReader_.LastOpenError();
  accessRefused_ = refused == EACCES || refused == EPERM;
  // A card this user may not open still has the size the system listed: the disk service
  // opens it on Next, and the reader then has its geometry. Only a card of no known size
  // asks for one.
  const std::optional<platform::DriveInfo> drive = platform::FindDrive(root[0]);
  const bool sizeListed = drive && drive->sizeBytes > 0;
  CardSizeGroup->setVisible(driveReader_.Geometry.BytesPerSector == 0 && !(accessRefused_ && sizeListed));
  UpdateDriveNote();
}

void RecoveryWizard::DrivesAdded(char letter) {
  DriveBox->Rescan();
  for (int i = 0; i < DriveBox->count(); ++i)
    if (const platform::DriveInfo* d = DriveBox->ItemDrive(i); d && d->letter == letter) DriveBox->SetItemIndex(i);
  if (CurrentPage == pgDrive) DriveBoxChange(DriveBox);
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
