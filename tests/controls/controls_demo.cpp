// Shows the drive picker, the folder tree and the file list on a made-up machine (a system
// disk, an empty card reader, two card images, a home folder with recovered photos) and
// saves a screenshot of each into the folder given.
//   snw_controls_demo OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "controls/DrivePicker.h"
#include "controls/FileList.h"
#include "controls/FolderTree.h"
#include "platform/Drives.h"
#include "platform/Stream.h"
#include "support/Language.h"

namespace {

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void Settle(int ms = 200) {
  for (int i = 0; i < ms / 10; ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(10);
  }
}

// The screen's pixels of a window (an open popup too).
bool Save(QWidget* window, const QString& file) {
  Settle();
  const QRect r = window->frameGeometry();
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  const bool ok = shot.save(file);
  std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(file));
  return ok;
}

// A machine with a system disk (C:), a card reader without a card (D:) and two images.
void MakeMachine(const std::string& root) {
  const std::string sys = root + "/sys";
  Write(sys + "/sda/dev", "8:0\n");
  Write(sys + "/sda/size", "976773168\n");
  Write(sys + "/sda/removable", "0\n");
  Write(sys + "/sda/device/vendor", "ATA\n");
  Write(sys + "/sda/device/model", "Samsung SSD 860\n");
  Write(sys + "/sda/queue/logical_block_size", "512\n");
  Write(sys + "/sdb/dev", "8:16\n");
  Write(sys + "/sdb/size", "0\n");
  Write(sys + "/sdb/removable", "1\n");
  Write(sys + "/sdb/device/vendor", "Generic\n");
  Write(sys + "/sdb/device/model", "SD/MMC reader\n");
  // Device names as a user sees them; nothing is read from them (the reader has no card).
  Write(root + "/mounts", "/dev/sda / ext4 rw 0 0\n");
  platform::SetDriveNamespaceRoots({sys, root + "/mounts", "/dev"});
  for (const char* name : {"CARD", "NIKON"}) {
    const std::string img = root + "/images/" + std::string(name == std::string("CARD") ? "card.img" : "d7000.img");
    std::filesystem::create_directories(root + "/images");
    const std::string cmd = "PATH=$PATH:/usr/sbin:/sbin mkfs.vfat -C -n " + std::string(name) + " '" + img + "' " +
                            (name == std::string("CARD") ? "65536" : "131072") + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) Write(img, std::string(1 << 20, '\0'));
    platform::RegisterImageDrive(img);
  }
}

// A home folder with the usual places and a folder of recovered photos.
std::string MakeHome(const std::string& root) {
  const std::string home = root + "/alice";
  for (const char* d :
       {"Desktop", "Documents", "Music", "Pictures/Holiday 2024", "Pictures/Recovered", "Videos", ".cache"})
    std::filesystem::create_directories(home + "/" + d);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  const std::string out = home + "/Pictures/Recovered";
  int n = 0;
  for (int size : {2480113, 3156002, 1893377, 2760450, 412908, 3301245, 2999010, 1276554}) {
    const std::string name = n == 0 ? "img.jpg" : "img" + std::to_string(n) + ".jpg";
    Write(out + "/" + name, std::string(static_cast<size_t>(size), '\xFF'));
    ++n;
  }
  Write(out + "/img.tif", std::string(5242880, '\0'));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setStyle("Fusion");
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") QIcon::setThemeName("Adwaita");
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(outDir);
  {
    const std::string t = BuiltInEnglishTable();
    platform::MemoryStream s(std::vector<uint8_t>(t.begin(), t.end()));
    Language.LoadFromStream(s);
  }
  QTemporaryDir tmp;
  const std::string root = tmp.path().toStdString();
  MakeMachine(root);
  const std::string recovered = MakeHome(root);
  bool ok = true;

  {  // The Drive page's picker, closed and dropped down, with fixed drives listed too.
    QWidget w;
    w.setWindowFlag(Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&w);
    auto* group = new QGroupBox(QString::fromStdString(Language.Translate("CapSelectCardOrCamera")), &w);
    auto* inner = new QVBoxLayout(group);
    auto* box = new DrivePicker(group);
    box->SetDriveTypes(dtUnknown | dtNoRoot | dtRemovable | dtFixed | dtCDROM | dtRAMDISK);
    box->SetDropDownCount(8);
    box->Loaded();
    box->SetItemIndex(box->count() > 2 ? 2 : 0);
    inner->addWidget(box);
    layout->addWidget(group);
    w.setGeometry(0, 0, 460, 80);
    w.show();
    ok &= Save(&w, outDir + "/controls-drive-picker.png");
    box->showPopup();
    ok &= Save(box->view()->window(), outDir + "/controls-drive-picker-open.png");
    box->hidePopup();
  }
  {  // The Folder page's tree: the desktop's places, opened at the recovered photos.
    FolderTree tree;
    tree.setWindowFlag(Qt::FramelessWindowHint);
    tree.SetIndent(19);
    tree.SetRightClickSelect(true);
    tree.SetReadOnly(true);
    tree.SetShowRoot(false);
    tree.SetRoot("rfDesktop");
    tree.SelectPath(recovered);
    tree.setGeometry(0, 0, 456, 260);
    tree.show();
    ok &= Save(&tree, outDir + "/controls-folder-tree.png");
  }
  for (ListViewStyle style : {vsReport, vsList}) {  // The Working page's list, in both styles.
    FileList list;
    list.setWindowFlag(Qt::FramelessWindowHint);
    list.SetObjectTypes(otNonFolders);
    list.SetSorted(true);
    list.SetHideSelection(false);
    list.SetViewStyle(style);
    list.SetRoot(QString::fromStdString(recovered));
    list.SetItemIndex(list.ItemCount() - 1);
    list.setGeometry(0, 0, style == vsReport ? 560 : 456, 180);
    list.show();
    ok &= Save(&list, outDir + (style == vsReport ? "/controls-file-list-report.png" : "/controls-file-list.png"));
  }
  platform::ClearImageDrives();
  return ok ? 0 : 1;
}
