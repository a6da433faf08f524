#include "controls/DrivePicker.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QStyle>

#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include "controls/Texts.h"
#include "support/Paths.h"

namespace {

constexpr int kImageRole = Qt::UserRole + 1;

const char* KindKey(platform::DriveType type) {
  switch (type) {
    case platform::DriveType::Removable: return "CapDriveRemovable";
    case platform::DriveType::Fixed: return "CapDriveFixed";
    case platform::DriveType::Remote: return "CapDriveRemote";
    case platform::DriveType::CdRom: return "CapDriveCDROM";
    case platform::DriveType::RamDisk: return "CapDriveRAMDisk";
    default: return "CapDriveUnknown";
  }
}

QIcon ThemeIcon(std::initializer_list<const char*> names, QStyle::StandardPixmap fallback) {
  QIcon icon = QApplication::style()->standardIcon(fallback);
  // The first name the theme has wins.
  for (auto it = std::rbegin(names); it != std::rend(names); ++it) icon = QIcon::fromTheme(*it, icon);
  return icon;
}

}  // namespace

QString DriveCaption(const platform::DriveInfo& d) {
  const QString label = QString::fromStdString(d.label).trimmed();
  const QString model = QString::fromStdString(d.model).trimmed();
  const QString fileName = QFileInfo(QString::fromStdString(d.devicePath)).fileName();
  QString name = label;
  if (name.isEmpty()) name = d.isImage ? fileName : model;
  if (name.isEmpty()) name = ControlText(KindKey(d.type));
  QStringList parts{name + " (" + QChar(d.letter) + ":)"};
  if (!d.hasMedium) parts << ControlText("CapDriveNoMedium");
  else if (d.sizeBytes > 0) parts << FormatByteSize(d.sizeBytes);
  if (!label.isEmpty() && !model.isEmpty() && !d.isImage) parts << model;
  if (d.systemDisk) parts << "[" + ControlText("CapDriveSystemDisk") + "]";
  if (d.isImage) {
    // Two images of one name (a card copied twice, a copy beside its card's image) are told
    // apart by where they lie.
    const QFileInfo file(QString::fromStdString(d.devicePath));
    parts << (label.isEmpty() ? file.path() + "/" : file.filePath());
  } else if (!d.devicePath.empty()) {
    parts << QString::fromStdString(d.devicePath);
  }
  return CleanDisplayName(parts.join(' '));
}

QString DriveToolTip(const platform::DriveInfo& d) {
  QString tip = QString::fromStdString(d.devicePath);
  if (!d.mountPoint.empty()) {
    const QString at = ControlText("CapDriveMountedAt").replace("%s", QString::fromStdString(d.mountPoint));
    tip = tip.isEmpty() ? at : tip + "\n" + at;
  }
  return tip;
}

DrivePicker::DrivePicker(QWidget* parent) : QComboBox(parent) {
  // The shell's small icons, one slot per kind of drive.
  systemImages_ = {
      ThemeIcon({"drive-removable-media"}, QStyle::SP_DriveFDIcon),
      ThemeIcon({"media-flash-sd-mmc", "media-flash", "drive-removable-media"}, QStyle::SP_DriveFDIcon),
      ThemeIcon({"drive-removable-media-usb", "drive-removable-media"}, QStyle::SP_DriveFDIcon),
      ThemeIcon({"drive-harddisk"}, QStyle::SP_DriveHDIcon),
      ThemeIcon({"drive-optical", "media-optical"}, QStyle::SP_DriveCDIcon),
      ThemeIcon({"folder-remote", "network-server"}, QStyle::SP_DriveNetIcon),
      ThemeIcon({"drive-harddisk-solidstate", "drive-harddisk"}, QStyle::SP_DriveHDIcon),
      ThemeIcon({"media-flash", "drive-removable-media"}, QStyle::SP_DriveFDIcon),
      ThemeIcon({"drive-harddisk"}, QStyle::SP_DriveHDIcon),
  };
  setEditable(false);  // a drop-down list, no typing
  setIconSize(QSize(16, 16));
  ReadRoots();
  connect(this, &QComboBox::activated, this, [this](int) { Change(); });
  connect(this, &QComboBox::currentIndexChanged, this,
          [this](int index) { setToolTip(index < 0 ? QString() : itemData(index, Qt::ToolTipRole).toString()); });
}

void DrivePicker::ReadRoots() {
  allDrives_.clear();
  systemDriveIndex_ = -1;
  std::vector<std::string> roots;
  GetDriveRoots(roots);
  for (const std::string& r : roots) allDrives_.push_back({r, std::nullopt, {}});
  // The system drive is the one the running system lives on.
  std::string systemRoot;
  for (const platform::DriveInfo& d : platform::ListDrives())
    if (d.mountPoint == "/") systemRoot = d.root;
  if (systemRoot.empty() && platform::GetDriveType("C:\\") == platform::DriveType::Fixed) systemRoot = "C:\\";
  for (size_t i = 0; i < allDrives_.size(); ++i)
    if (allDrives_[i].root == systemRoot) systemDriveIndex_ = static_cast<int>(i);
}

void DrivePicker::BuildDrives() {
  built_ = true;
  const std::vector<platform::DriveInfo> drives = platform::ListDrives();
  for (Entry& e : allDrives_) {
    auto it =
        std::find_if(drives.begin(), drives.end(), [&](const platform::DriveInfo& d) { return d.root == e.root; });
    if (it != drives.end()) e.drive = *it;
    e.folder.PathName = e.root;
    e.folder.IsFolder = true;
    // A drive that went away still keeps its place, under its root.
    e.folder.DisplayName = e.drive ? DriveCaption(*e.drive) : QString::fromStdString(e.root);
  }
}

void DrivePicker::Filter() {
  shownDrives_.clear();
  for (size_t i = 0; i < allDrives_.size(); ++i) {
    const int code = static_cast<int>(platform::GetDriveType(allDrives_[i].root));
    if (driveTypes_.testFlag(Ctrls::DriveTypeOfCode(code))) shownDrives_.push_back(i);
  }
  Refill();
}

int DrivePicker::SystemImageOf(const Entry& e) const {
  if (!e.drive) return siUnknown;
  const platform::DriveInfo& d = *e.drive;
  if (d.isImage) return siImageFile;
  switch (d.type) {
    case platform::DriveType::Removable:
      if (d.bus == "mmc" || d.bus == "memstick") return siCard;
      if (d.bus == "usb") return siUsb;
      return siRemovable;
    case platform::DriveType::Fixed: return siFixed;
    case platform::DriveType::CdRom: return siOptical;
    case platform::DriveType::Remote: return siRemote;
    case platform::DriveType::RamDisk: return siRamDisk;
    default: return siUnknown;
  }
}

void DrivePicker::Refill() {
  // Only a user's pick raises OnChange (activated), so the combo box's own signals may run.
  setUpdatesEnabled(false);
  clear();
  for (size_t n = 0; n < shownDrives_.size(); ++n) {
    const Entry& e = allDrives_[shownDrives_[n]];
    const int index = static_cast<int>(n);
    addItem(e.folder.DisplayName, QString::fromStdString(e.root));
    // The closed box may cut the caption short: the tooltip has all of it and the device.
    if (e.drive) setItemData(index, e.folder.DisplayName + "\n" + DriveToolTip(*e.drive), Qt::ToolTipRole);
    int image = useShellImages_ ? SystemImageOf(e) : -1;
    if (useShellImages_) emit OnGetImageIndex(this, index, image);
    setItemData(index, image, kImageRole);
  }
  setCurrentIndex(-1);
  ApplyImages();
  // The box keeps its place on the page; its list opens wide enough for whole captions.
  int widest = 0;
  const QFontMetrics metrics(font());
  for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
  view()->setMinimumWidth(widest + iconSize().width() + 48);
  setUpdatesEnabled(true);
}

void DrivePicker::ApplyImages() {
  const QList<QIcon>* list = images_ ? &*images_ : (useShellImages_ ? &systemImages_ : nullptr);
  for (int i = 0; i < count(); ++i) {
    const int image = ImageIndex(i);
    setItemIcon(i, list && image >= 0 && image < list->size() ? list->at(image) : QIcon());
  }
}

int DrivePicker::ImageIndex(int item) const {
  const QVariant v = itemData(item, kImageRole);
  return v.isValid() ? v.toInt() : -1;
}

void DrivePicker::SetDriveTypes(DriveTypeCodes types) {
  driveTypes_ = types;
  if (!loaded_) return;  // the form is still being read; Loaded() fills the list
  Filter();
}

void DrivePicker::SetUseShellImages(bool on) {
  useShellImages_ = on;
  ApplyImages();
}

void DrivePicker::SetImages(const QList<QIcon>& images) {
  images_ = images;
  ApplyImages();
}

void DrivePicker::ClearImages() {
  images_.reset();
  ApplyImages();
}

std::string DrivePicker::SelectedDrive() const {
  const int i = currentIndex();
  if (i < 0 || i >= static_cast<int>(shownDrives_.size())) return {};
  return allDrives_[shownDrives_[static_cast<size_t>(i)]].root;
}

const platform::DriveInfo* DrivePicker::ItemDrive(int index) const {
  if (index < 0 || index >= static_cast<int>(shownDrives_.size())) return nullptr;
  const Entry& e = allDrives_[shownDrives_[static_cast<size_t>(index)]];
  return e.drive ? &*e.drive : nullptr;
}

int DrivePicker::MostRecentRemovable() const {
  // Ranks: medium, image, the node's change time (a device node is made when the kernel sees
  // the device or its new medium), then the later item.
  using Rank = std::tuple<bool, bool, int64_t, int>;
  std::optional<Rank> best;
  int found = -1;
  for (int i = 0; i < count(); ++i) {
    const platform::DriveInfo* d = ItemDrive(i);
    if (!d || d->type != platform::DriveType::Removable) continue;
    int64_t appeared = 0;
    struct stat st {};
    if (!d->isImage && ::stat(d->devicePath.c_str(), &st) == 0)
      appeared = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    const Rank rank{d->hasMedium, d->isImage, appeared, i};
    if (!best || rank > *best) {
      best = rank;
      found = i;
    }
  }
  return found;
}

void DrivePicker::Loaded() {
  loaded_ = true;
  if (!built_) BuildDrives();
  Filter();
  try {
    if (driveTypes_.testFlag(dtFixed) && systemDriveIndex_ >= 0) {
      const auto it = std::find(shownDrives_.begin(), shownDrives_.end(), static_cast<size_t>(systemDriveIndex_));
      if (it != shownDrives_.end()) {
        setCurrentIndex(static_cast<int>(it - shownDrives_.begin()));
        Change();
      }
    }
    // An empty list has nothing to select and raises nothing.
    if (currentIndex() < 0 && count() > 0) {
      setCurrentIndex(0);
      Change();
    }
  } catch (const std::runtime_error&) {
    // A failing change handler leaves the picker as it is.
  }
}

bool DrivePicker::Rescan() {
  if (!loaded_) return false;
  const std::string selected = SelectedDrive();
  std::vector<Entry> before = allDrives_;
  const int systemBefore = systemDriveIndex_;
  ReadRoots();
  BuildDrives();
  const bool same =
      before.size() == allDrives_.size() &&
      std::equal(before.begin(), before.end(), allDrives_.begin(), [](const Entry& a, const Entry& b) {
        return a.root == b.root && a.folder.DisplayName == b.folder.DisplayName &&
               (a.drive ? DriveToolTip(*a.drive) : QString()) == (b.drive ? DriveToolTip(*b.drive) : QString());
      });
  if (same) {
    allDrives_ = std::move(before);
    systemDriveIndex_ = systemBefore;
    return false;
  }
  Filter();
  for (size_t n = 0; n < shownDrives_.size(); ++n)
    if (allDrives_[shownDrives_[n]].root == selected) setCurrentIndex(static_cast<int>(n));
  // A card just put in (a new drive, or a medium in a reader that had none) is the one the
  // user means now, whatever was selected before it. Images are named by the program's
  // user or made by the program, which select them when they mean to.
  int inserted = -1;
  for (size_t n = 0; n < shownDrives_.size(); ++n) {
    const Entry& now = allDrives_[shownDrives_[n]];
    if (!now.drive || now.drive->isImage || !now.drive->hasMedium || now.drive->type != platform::DriveType::Removable)
      continue;
    const auto was = std::find_if(before.begin(), before.end(), [&](const Entry& e) { return e.root == now.root; });
    if (was == before.end() || !was->drive || !was->drive->hasMedium) inserted = static_cast<int>(n);
  }
  if (inserted >= 0) setCurrentIndex(inserted);
  if (currentIndex() < 0 && count() > 0) setCurrentIndex(std::max(MostRecentRemovable(), 0));
  try {
    if (currentIndex() >= 0) Change();
  } catch (const std::runtime_error&) {
    // A failing change handler leaves the picker as it is.
  }
  return true;
}

void DrivePicker::Change() { emit OnChange(this); }

void DrivePicker::showEvent(QShowEvent* event) {
  if (!loaded_) Loaded();
  QComboBox::showEvent(event);
}
