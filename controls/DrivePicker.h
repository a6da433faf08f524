// The drive picker: a drop-down list of the drives of the drive namespace, filtered by kind,
// each with a name a user recognises and an icon of its kind.
#pragma once

#include <QComboBox>
#include <QIcon>
#include <QList>

#include <optional>
#include <string>
#include <vector>

#include "controls/Types.h"
#include "controls/Places.h"
#include "platform/Drives.h"

// The caption of a drive: its label (or model, or the name of its kind), the letter in
// brackets, the size (or that there is no medium), the model when the label came first,
// and the device (an image by its path; an image without a label by its file name first and
// its folder last): "CARD (E:) 7.4 GB SD reader /dev/sdb1", "card.img (F:) 64.0 MB /home/u/out/".
QString DriveCaption(const platform::DriveInfo& drive);
// The tooltip of a drive: its device, and where it is mounted when it is ("mounted at /media/card").
QString DriveToolTip(const platform::DriveInfo& drive);

class DrivePicker : public QComboBox {
  Q_OBJECT
  Q_PROPERTY(Ctrls::DriveTypeCodes DriveTypes READ DriveTypes WRITE SetDriveTypes)
  Q_PROPERTY(bool UseShellImages READ UseShellImages WRITE SetUseShellImages)
  Q_PROPERTY(int DropDownCount READ DropDownCount WRITE SetDropDownCount)
  Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
  Q_PROPERTY(QString SelectedDrive READ SelectedDriveText)

 public:
  // The slots of the shell's image list, one per kind of drive.
  enum SystemImage { siRemovable, siCard, siUsb, siFixed, siOptical, siRemote, siRamDisk, siImageFile, siUnknown };

  explicit DrivePicker(QWidget* parent = nullptr);

  DriveTypeCodes DriveTypes() const { return driveTypes_; }
  // Once loaded, a new set re-filters and refills the list at once; nothing is selected
  // afterwards and OnChange is not raised.
  void SetDriveTypes(DriveTypeCodes types);
  bool UseShellImages() const { return useShellImages_; }
  void SetUseShellImages(bool on);
  // An image list of the application's, shown instead of the shell's one.
  void SetImages(const QList<QIcon>& images);
  void ClearImages();
  const QList<QIcon>* Images() const { return images_ ? &*images_ : nullptr; }
  // The shell's small icons of drives, by SystemImage slot.
  const QList<QIcon>& SystemImages() const { return systemImages_; }

  int DropDownCount() const { return maxVisibleItems(); }
  void SetDropDownCount(int n) { setMaxVisibleItems(n); }
  int ItemIndex() const { return currentIndex(); }
  // Selects in code; raises no OnChange.
  void SetItemIndex(int index) { setCurrentIndex(index < count() ? index : -1); }
  // The image index of an item (-1: none).
  int ImageIndex(int item) const;

  // The root ("E:\") of the selected entry; empty when none is selected.
  std::string SelectedDrive() const;
  QString SelectedDriveText() const { return QString::fromStdString(SelectedDrive()); }
  // The drive shown as item i.
  const platform::DriveInfo* ItemDrive(int index) const;
  // The item a user most likely means: the removable drive inserted last (an image named to
  // the program counts as inserted when it was registered, after the devices; a device by
  // the time its node appeared), a drive with a medium before an empty reader; -1 when no
  // removable drive is listed.
  int MostRecentRemovable() const;

  // Builds the drive items and selects the first one as the form expects; the form calls
  // it after reading its description (a picker shown without it does it on first show).
  Q_INVOKABLE void Loaded();
  bool IsLoaded() const { return loaded_; }
  // Refresh for drives that come and go while the list is shown (a card put in or taken out):
  // the list changes only when a drive, its caption or its tooltip did (an open list stays
  // open otherwise); a removable device that came with a medium since (a card put in) is
  // selected, else the selected drive stays selected while it is there, else the removable
  // drive put in last (else the first) is, and OnChange is raised. True when the list changed.
  bool Rescan();

 signals:
  void OnChange(QObject* Sender);
  // Lets the application choose the image of each item as it is added.
  void OnGetImageIndex(QObject* Sender, int Index, int& ImageIndex);

 protected:
  // Raises OnChange; runs after every selection by the user.
  virtual void Change();
  void showEvent(QShowEvent* event) override;

 private:
  struct Entry {
    std::string root;
    std::optional<platform::DriveInfo> drive;  // the drive object; missing when it vanished
    ShellFolder folder;
  };

  void ReadRoots();
  void BuildDrives();
  void Filter();
  void Refill();
  void ApplyImages();
  int SystemImageOf(const Entry& e) const;

  std::vector<Entry> allDrives_;
  std::vector<size_t> shownDrives_;  // positions in allDrives_
  int systemDriveIndex_ = -1;
  DriveTypeCodes driveTypes_;
  bool useShellImages_ = true;
  std::optional<QList<QIcon>> images_;
  QList<QIcon> systemImages_;
  bool loaded_ = false, built_ = false;
};
