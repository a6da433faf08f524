// At QT_SCALE_FACTOR=2 (set by this test's rule) the icons of the drive kinds, the message
// boxes and the file kinds come from the icon theme with the pixels of the screen, not blown
// up from the style's small pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>

#include "controls/DrivePicker.h"
#include "controls/FileList.h"
#include "wizard_util.h"
#include "support/gui/MessageDialog.h"
#include "support/gui/toolkit/Controls.h"
#include "support/gui/GuiStartup.h"
#include "wizard/RecoveryWizard.h"

using namespace snwtest;

namespace {

// An icon is sharp when the theme gives it the device pixels asked for.
bool Sharp(const QIcon& icon, int points) {
  const QPixmap p = icon.pixmap(QSize(points, points), 2.0);
  return p.size() == QSize(2 * points, 2 * points) && p.devicePixelRatio() == 2.0;
}

class HighDensity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitSupportGui();
    SetApplicationTitle("Kelvane Snapwell");
    LoadEnglish();
  }
  FakeMachine machine;
};

TEST_F(HighDensity, IconsHaveTwiceThePixels) {
  ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
  if (QIcon::fallbackThemeName() == "hicolor" || QIcon::fallbackThemeName().isEmpty())
    GTEST_SKIP() << "no icon theme installed (scripts/setup.sh installs one)";

  // The drive kinds of the picker.
  machine.AddCard("card.img", MakeCard(64 * 1024, {}));
  RecoveryWizard form;
  form.show();
  ASSERT_GT(form.DriveBox->count(), 0);
  EXPECT_TRUE(Sharp(form.DriveBox->itemIcon(0), 16));
  for (int i = 0; i < form.DriveBox->SystemImages().size(); ++i)
    EXPECT_TRUE(Sharp(form.DriveBox->SystemImages()[i], 16)) << i;

  // The file kinds of the lists.
  std::filesystem::create_directories(machine.Dir() / "out");
  testutil::WriteFile(machine.Dir() / "out/img.jpg", MakeJpeg(100, 1));
  testutil::WriteFile(machine.Dir() / "out/img.tif", MakeTiff(100, 1));
  form.FinishFiles->SetRoot(QString::fromStdString(machine.Dir() / "out"));
  ASSERT_EQ(form.FinishFiles->ItemCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Sharp(form.FinishFiles->Item(i)->Icon, 16)) << i;

  // The message boxes' icons, as the dialog shows them.
  for (int icon : {IconError, IconQuestion, IconExclamation}) {
    QPixmap shown;
    QTimer::singleShot(0, [&] {
      if (auto* d = qobject_cast<Form*>(QApplication::activeModalWidget())) {
        if (auto* image = d->findChild<ImageBox*>("IconImage")) shown = image->Pixmap();
        d->done(ModalOK);
      }
    });
    ShowButtonDialog("Text", "", icon, 0, {{"OK", ModalOK}});
    // 32 points drawn with more than 32 pixels: the theme's largest picture up to 64 (some
    // themes draw these only up to 48).
    EXPECT_GE(shown.width(), 48) << icon;
    EXPECT_LE(shown.width(), 64) << icon;
    EXPECT_EQ(shown.width() / shown.devicePixelRatio(), 32.0) << icon;
  }
}

}  // namespace
