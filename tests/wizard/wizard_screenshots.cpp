// Drives the recovery wizard over a made-up card and saves a picture of every page
// (scripts/screenshots-wizard.sh runs it under Xvfb): OUTDIR/wizard-<n>-<page>.png.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QThread>
#include <QTimer>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/mounted_card.h"
#include "controls/DrivePicker.h"
#include "controls/FileList.h"
#include "controls/FolderTree.h"
#include "controls/Thumbnails.h"
#include "platform/Drives.h"
#include "support/MessageBox.h"
#include "support/Language.h"
#include "support/gui/MessageDialog.h"
#include "support/gui/Cursors.h"
#include "support/gui/toolkit/Controls.h"
#include "support/gui/GuiStartup.h"
#include "wizard/RecoveryWizard.h"

namespace fs = std::filesystem;

namespace {

std::string gOut;
// "--scale2": only the Working and Finish pages, as wizard-x2-<n>-<page>.png (the script
// runs it with QT_SCALE_FACTOR=2).
bool gScale2 = false;
int gFailures = 0;

void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

void Shot(RecoveryWizard& form, const std::string& name) {
  if (gScale2 && name != "4-working" && name != "5-finish" && name != "5-finish-copied") return;
  Settle(150);
  const std::string file = gOut + (gScale2 ? "/wizard-x2-" : "/wizard-") + name + ".png";
  if (!form.grab().save(QString::fromStdString(file))) {
    std::fprintf(stderr, "cannot save %s\n", file.c_str());
    ++gFailures;
  } else {
    std::printf("%s\n", file.c_str());
  }
}

// Answers every message with its default button, so that nothing waits.
int32_t DefaultAnswer(const std::string&, const std::string&, int, int defaultIndex, const MsgButtons& buttons) {
  return defaultIndex >= 0 && defaultIndex < static_cast<int>(buttons.size()) ? buttons[defaultIndex].ModalResult
                                                                              : ModalCancel;
}

void Append(std::vector<uint8_t>& v, std::initializer_list<int> bytes) {
  for (int b : bytes) v.push_back(static_cast<uint8_t>(b));
}

// A JPEG that walks (APP0, a table, the start of scan) with some scan data and FF D9.
std::vector<uint8_t> Jpeg(int scan, int seed) {
  std::vector<uint8_t> j;
  Append(j, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  Append(j, {0xFF, 0xDB, 0x00, 0x43});
  for (int i = 0; i < 65; ++i) j.push_back(static_cast<uint8_t>(1 + i % 50));
  Append(j, {0xFF, 0xDA, 0x00, 0x0C, 1, 1, 0, 0, 0x3F, 0, 0, 0, 0, 0});
  for (int i = 0; i < scan; ++i) j.push_back(static_cast<uint8_t>((i * 7 + seed) % 0xF0));
  Append(j, {0xFF, 0xD9});
  return j;
}

// A photo-like picture (sky, sun, hills in a hue of its own), encoded as a real JPEG, so
// that the Thumbnails view has something to show.
std::vector<uint8_t> Photo(int k) {
  QImage image(640, 480, QImage::Format_RGB32);
  QPainter p(&image);
  const int hue = (k * 47) % 360;
  QLinearGradient sky(0, 0, 0, 300);
  sky.setColorAt(0, QColor::fromHsv(hue, 120, 250));
  sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 60, 255));
  p.fillRect(image.rect(), sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 230, 120));
  p.drawEllipse(QPoint(120 + (k * 61) % 400, 110), 50, 50);
  for (int layer = 0; layer < 3; ++layer) {
    QPainterPath hills;
    hills.moveTo(0, 480);
    for (int x = 0; x <= 640; x += 40)
      hills.lineTo(x, 300 + layer * 50 + 30 * std::sin((x + k * 90 + layer * 150) / 90.0));
    hills.lineTo(640, 480);
    p.setBrush(QColor::fromHsv((hue + 120 + layer * 20) % 360, 150, 180 - layer * 40));
    p.drawPath(hills);
  }
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 85);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// The message dialog as the user sees it over the wizard: the real dialog, grabbed and
// laid over the middle of the wizard's picture.
RecoveryWizard* gUnderDialog = nullptr;
std::string gDialogShot;
int32_t ShootOverWizard(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                        const MsgButtons& buttons) {
  QTimer::singleShot(300, [] {
    auto* d = qobject_cast<Form*>(QApplication::activeModalWidget());
    if (!d || !gUnderDialog) return;
    const QPixmap wizard = gUnderDialog->grab(), box = d->grab();
    QPixmap shot(std::max(wizard.width(), box.width()) + 16, std::max(wizard.height(), box.height()) + 16);
    shot.fill(QColor(96, 96, 96));  // the desktop around the windows
    QPainter p(&shot);
    p.drawPixmap((shot.width() - wizard.width()) / 2, (shot.height() - wizard.height()) / 2, wizard);
    const QRect at((shot.width() - box.width()) / 2, (shot.height() - box.height()) / 2, box.width(), box.height());
    p.drawPixmap(at, box);
    p.setPen(QColor(40, 40, 40));
    p.drawRect(at.adjusted(-1, -1, 0, 0));
    p.end();
    if (shot.save(QString::fromStdString(gDialogShot))) {
      std::printf("%s\n", gDialogShot.c_str());
    } else {
      std::fprintf(stderr, "cannot save %s\n", gDialogShot.c_str());
      ++gFailures;
    }
    d->done(0);
  });
  return ShowButtonDialog(text, caption, icon, defaultIndex, buttons);
}

// A card mounted read-write with its own file system as the target folder: Start refuses it.
// Needs root and loop devices; without them the picture is left as it is.
void RefusalShot(const fs::path& work) {
  fs::create_directories(work / "media");
  cardtest::MountedCard card((work / "media").string(), cardtest::MountedCard::WholeDisk, "CAMERA_CARD");
  if (!card.Ready()) {
    std::fprintf(stderr, "no picture of the refusal: %s\n", card.Why().c_str());
    return;
  }
  const char letter = platform::RegisterImageDrive(card.Image());
  RecoveryWizard form;
  form.show();
  form.NextBtn->click();
  for (int i = 0; i < form.DriveBox->count(); ++i)
    if (form.DriveBox->ItemDrive(i)->letter == letter) {
      form.DriveBox->setCurrentIndex(i);
      emit form.DriveBox->activated(i);
    }
  form.NextBtn->click();
  form.DestFolderEdit->SetText(QString::fromStdString(card.MountPoint() + "/Recovered photos"));
  Settle(150);
  gUnderDialog = &form;
  gDialogShot = gOut + "/wizard-3-folder-refused.png";
  MessageBoxProc = &ShootOverWizard;
  form.NextBtn->click();
  MessageBoxProc = &DefaultAnswer;
  gUnderDialog = nullptr;
  if (form.CurrentPage != 2) {
    std::fprintf(stderr, "Start did not refuse the card's own folder\n");
    ++gFailures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  gOut = argc > 1 ? argv[1] : "docs";
  gScale2 = argc > 2 && std::string(argv[2]) == "--scale2";
  fs::create_directories(gOut);
  const fs::path work = fs::temp_directory_path() / ("snw-wizard-shots-" + std::to_string(getpid()));
  // A home of its own, so that the folder tree shows a plain user's folders.
  const fs::path home = work / "home";
  for (const char* sub : {"Desktop", "Documents", "Music", "Pictures/Holidays", "Videos", ".config"})
    fs::create_directories(home / sub);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  QApplication app(argc, argv);
  fs::create_directories(work / "sys");
  fs::create_directories(work / "dev");
  Write(work / "mounts", {});

  InitSupportGui();
  MessageBoxProc = &DefaultAnswer;
  SetApplicationTitle("Kelvane Snapwell");
  const std::string table = BuiltInEnglishTable();
  platform::MemoryStream lang(std::vector<uint8_t>(table.begin(), table.end()));
  Language.LoadFromStream(lang);

  platform::SetDriveNamespaceRoots({work / "sys", work / "mounts", work / "dev"});
  {
    // Nothing to pick yet: the Drive page says so.
    RecoveryWizard empty;
    empty.show();
    empty.NextBtn->click();
    Shot(empty, "2-drive-none");
  }

  // A machine whose only drives are two card images: one that reads, one gone missing (a
  // card whose size the drive cannot tell).
  std::vector<uint8_t> card(8 << 20);
  for (size_t i = 0; i < card.size(); ++i) card[i] = static_cast<uint8_t>(0x20 + i % 0x30);
  for (int k = 0; k < 24; ++k) {
    const std::vector<uint8_t> j = k % 2 == 0 ? Photo(k) : Jpeg(20000 + 3000 * k, k);
    std::copy(j.begin(), j.end(), card.begin() + 1001 + k * 340007);
  }
  const char good = platform::RegisterImageDrive(Write(work / "camera-card.img", card));
  const char gone = platform::RegisterImageDrive(Write(work / "damaged-card.img", {0}));
  fs::remove(work / "damaged-card.img");

  int status = 0;
  {
    RecoveryWizard form;
    form.show();
    auto pick = [&](char letter) {
      for (int i = 0; i < form.DriveBox->count(); ++i)
        if (form.DriveBox->ItemDrive(i)->letter == letter) {
          form.DriveBox->setCurrentIndex(i);
          emit form.DriveBox->activated(i);
        }
    };
    Shot(form, "1-welcome");
    form.NextBtn->click();
    pick(gone);
    Shot(form, "2-drive-card-size");
    pick(good);
    Shot(form, "2-drive");
    form.NextBtn->click();
    form.DestFolderTree->SelectPath((home / "Pictures").string());
    const std::string target = (home / "Pictures/Recovered photos").string();
    form.DestFolderEdit->SetText(QString::fromStdString(target));
    Shot(form, "3-folder");

    // The made-up card reads in a blink; its texts run on a clock of a slow reader's pace
    // (1 KB each 5 ms), so that the Working page shows what a real card shows.
    int64_t clock = 0;
    form.Progress().SetClock([&clock] { return clock += 5; });
    bool working = false;
    QObject::connect(form.ProgressBar, &QProgressBar::valueChanged, &form, [&](int value) {
      if (working || form.CurrentPage != 3 || value < 62) return;
      working = true;
      Settle(400);  // the list catches up with the files written so far
      Shot(form, "4-working");
    });
    form.NextBtn->click();
    // The Finish page opens in Thumbnails: its pictures are decoded meanwhile.
    for (int i = 0; i < 100 && form.FinishFiles->Thumbnails()->Pending() > 0; ++i) Settle(20);
    Shot(form, "5-finish");
    // Once more with the card copied first: the Finish page's status runs over several
    // lines, a long path among them, and pushes the list down.
    form.RestartBtn->click();
    pick(good);
    form.ImageCheck->setChecked(true);
    form.NextBtn->click();
    form.DestFolderEdit->SetText(QString::fromStdString((home / "Pictures/Recovered photos from the camera card").string()));
    form.NextBtn->click();
    for (int i = 0; i < 100 && form.FinishFiles->Thumbnails()->Pending() > 0; ++i) Settle(20);
    Shot(form, "5-finish-copied");
    form.CancelBtn->click();
    Shot(form, "6-about");
    if (!working) {
      std::fprintf(stderr, "the Working page was not caught\n");
      ++gFailures;
    }
  }
  if (!gScale2) RefusalShot(work);
  status = gFailures == 0 ? 0 : 1;
  platform::ClearImageDrives();
  std::error_code ec;
  fs::remove_all(work, ec);
  return status;
}
