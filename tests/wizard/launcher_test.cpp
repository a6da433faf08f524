// The launcher: its form description, the stored pictures and strips, the commands of the top
// bar, the refusal to close while a run is active, the one title, and the drag handle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProgressBar>

#include <string>
#include <vector>

#include "controls/DrivePicker.h"
#include "engine/DriveReader.h"
#include "skin/ImageCollection.h"
#include "skin/ImageMap.h"
#include "support/Language.h"
#include "support/MessageBox.h"
#include "support/StoredStream.h"
#include "support/gui/Cursors.h"
#include "support/gui/MessageDialog.h"
#include "wizard/Launcher.h"
#include "wizard/LauncherLayout.h"
#include "wizard/RecoveryWizard.h"
#include "wizard_util.h"

namespace {

struct Shown {
  std::string text, caption;
  int icon, defaultIndex;
  size_t buttons;
};
std::vector<Shown>& Messages() {
  static std::vector<Shown> m;
  return m;
}
int32_t RecordMessage(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                      const MsgButtons& buttons) {
  Messages().push_back({text, caption, icon, defaultIndex, buttons.size()});
  return ModalOK;
}

void Mouse(QWidget* w, QEvent::Type type, int x, int y) {
  const QPointF local(x, y);
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent e(type, local, w->mapToGlobal(local), button, type == QEvent::MouseMove ? Qt::NoButton : held,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// An event with the screen position the window system reports, whatever the widget thinks.
void MouseAt(QWidget* w, QEvent::Type type, QPoint local, QPoint global) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent e(type, QPointF(local), QPointF(global), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCustomCursors();
    Messages().clear();
    previous = MessageBoxProc;
    MessageBoxProc = &RecordMessage;
    form = new LauncherWindow;
  }
  void TearDown() override {
    delete form;
    MessageBoxProc = previous;
  }
  void ClickTop(const std::string& name) {
    const skin::SkinMapArea* a = form->TopMap->Areas().Items(form->TopMap->Areas().IndexOfName(name));
    ASSERT_NE(a, nullptr) << name;
    Mouse(form->TopMap, QEvent::MouseButtonPress, a->Area.Left + 2, 5);
    Mouse(form->TopMap, QEvent::MouseButtonRelease, a->Area.Left + 2, 5);
  }

  LauncherWindow* form = nullptr;
  MessageBoxHook previous = nullptr;
};

std::vector<std::string> Names(const skin::SkinImageMap* map) {
  std::vector<std::string> out;
  for (int i = 0; i < map->Areas().Count(); ++i) out.push_back(map->Areas().Items(i)->DisplayName);
  return out;
}

Rect R(const launcher::Area& a) { return {a.left, a.top, a.right, a.bottom}; }

}  // namespace

TEST_F(LauncherTest, LayoutFromTheDescription) {
  EXPECT_EQ(form->width(), 625);
  EXPECT_EQ(form->height(), 437);
  EXPECT_EQ(form->windowTitle(), "Kelvane Snapwell");
  EXPECT_EQ(form->TopMap->geometry(), QRect(0, 0, 625, 24));
  EXPECT_EQ(form->CoverMap->geometry(), QRect(0, 24, 625, 413));
  EXPECT_EQ(form->ProgramsMap->geometry(), QRect(0, 24, 625, 413));
  EXPECT_TRUE(form->CoverMap->isVisibleTo(form));
  EXPECT_FALSE(form->ProgramsMap->isVisibleTo(form));
  EXPECT_EQ(form->TopMap->CursorNumber(), crHMove);
  EXPECT_FALSE(form->TopMap->VarAreas());
  EXPECT_TRUE(form->CoverMap->VarAreas());
  EXPECT_TRUE(form->CoverMap->ShowHint());
  EXPECT_TRUE(form->ProgramsMap->ShowHint());

  EXPECT_EQ(Names(form->TopMap), (std::vector<std::string>{"back", "photo", "programs", "exit"}));
  for (int i = 0; i < 4; ++i) {
    const skin::SkinMapArea* a = form->TopMap->Areas().Items(i);
    EXPECT_EQ(a->Area, R(launcher::kTopAreas[i])) << a->DisplayName;
    EXPECT_EQ(a->Cursor, crHPoint);
    EXPECT_EQ(a->LinkType, skin::mlNone);
  }
  EXPECT_EQ(Names(form->CoverMap), (std::vector<std::string>{"Kelvane", "click"}));
  const skin::SkinMapArea* click = form->CoverMap->Areas().Items(1);
  EXPECT_EQ(click->AreaText(), "409,307,625,368");
  EXPECT_EQ(click->OverAreaText(), "0,0,625,412");
  EXPECT_EQ(click->OverImgAreaText(), "0,0,625,412");
  EXPECT_EQ(click->LinkType, skin::mlWeb);
  const skin::SkinMapArea* maker = form->CoverMap->Areas().Items(0);
  EXPECT_EQ(maker->AreaText(), "17,162,595,214");
  EXPECT_EQ(maker->Hint, std::string("Click to visit our website --> ") + launcher::kMakerHost);
  EXPECT_EQ(maker->Link, launcher::kMakerSite);

  ASSERT_EQ(form->ProgramsMap->Areas().Count(), 5);
  EXPECT_EQ(form->ProgramsMap->Areas().Items(0)->Hint, maker->Hint);
  for (int i = 0; i < 4; ++i) {
    const skin::SkinMapArea* a = form->ProgramsMap->Areas().Items(i + 1);
    EXPECT_EQ(a->Area, R(launcher::kProducts[i].area));
    EXPECT_EQ(a->Link, launcher::kProducts[i].link);
    EXPECT_EQ(a->LinkType, skin::mlWeb);
    EXPECT_FALSE(a->Hint.empty());
  }

  struct Looks {
    skin::SkinImageMap* map;
    int list, off, on, disabled, over, clicked;
  };
  for (const Looks& l : {Looks{form->TopMap, 0, 0, 0, 0, 1, 1}, Looks{form->CoverMap, 1, 0, 0, 0, 1, 1},
                         Looks{form->ProgramsMap, 1, 2, 2, 0, 2, 2}}) {
    const skin::SkinImageData& d = l.map->Images();
    EXPECT_EQ((std::vector<int>{d.ImageList, d.idxOff, d.idxOn, d.idxDisabled, d.idxOver, d.idxClicked}),
              (std::vector<int>{l.list, l.off, l.on, l.disabled, l.over, l.clicked}));
  }
  EXPECT_FALSE(Language.Translate("MsgCannotExitWhileRecoveryActive").empty());
}

TEST_F(LauncherTest, StoredCollectionAndStrips) {
  const skin::ImageLibrary& all = *form->AllImages;
  EXPECT_EQ(all.ListName(), "");
  EXPECT_EQ(all.TransparentColor(), skin::clNone);
  EXPECT_EQ(all.PixelFormat(), skin::pf24bit);
  ASSERT_EQ(all.Images().Count(), 5);
  struct Item {
    const char* kind;
    int w, h;
  };
  const Item items[5] = {{"TBitmap", 625, 24},
                         {"TBitmap", 625, 24},
                         {"TJPEGImage", 625, 413},
                         {"TJPEGImage", 625, 413},
                         {"TJPEGImage", 625, 156}};
  for (int i = 0; i < 5; ++i) {
    skin::ImageItem* item = all.Images().Items(i);
    EXPECT_EQ(item->DataClass, items[i].kind) << i;
    EXPECT_EQ(item->Rgn.Size(), 0) << i;
    skin::PictureHolder p;
    all.Images().GetPicture(i, p);
    EXPECT_EQ(p.Width(), items[i].w) << i;
    EXPECT_EQ(p.Height(), items[i].h) << i;
  }
  for (int i : {0, 1}) {
    skin::PictureHolder p;
    all.Images().GetPicture(i, p);
    const auto* bmp = static_cast<const skin::SkinBitmap*>(p.Graphic());
    EXPECT_EQ(bmp->PixelFormat(), skin::pf8bit);
    EXPECT_EQ(bmp->Palette().size(), i == 0 ? 4 : 6);
  }
  // The blob in the form is the zlib stream of exactly this collection.
  platform::MemoryStream again;
  ASSERT_TRUE(all.WriteToStream(again));
  EXPECT_EQ(again.Bytes(), form->imgStream->BinStream().Bytes());

  const skin::BmpImages* top = form->TopMap->Strip();
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(top->SourcesReleased());
  EXPECT_EQ(top->Bitmap().Width(), 1250);
  EXPECT_EQ(top->Bitmap().Height(), 24);
  const skin::BmpImages* covers = form->CoverMap->Strip();
  ASSERT_NE(covers, nullptr);
  EXPECT_EQ(form->ProgramsMap->Strip(), covers);
  EXPECT_EQ(covers->Bitmap().Width(), 1875);
  EXPECT_EQ(covers->Bitmap().Height(), 413);
  EXPECT_EQ(covers->CellWidths(), (std::vector<int>{625, 625, 625}));
  EXPECT_TRUE(covers->Mask().Empty());

  // Cell 2: the cover's rows above 257, the programs band from there on.
  skin::PictureHolder cover, band;
  all.Images().GetPicture(2, cover);
  all.Images().GetPicture(4, band);
  const QImage& strip = covers->Bitmap().Image();
  const QImage& coverPx = static_cast<const skin::JpegPicture*>(cover.Graphic())->Image();
  const QImage& bandPx = static_cast<const skin::JpegPicture*>(band.Graphic())->Image();
  for (int y : {0, 100, 256})
    for (int x : {0, 300, 624}) EXPECT_EQ(strip.pixel(1250 + x, y), coverPx.pixel(x, y)) << x << "," << y;
  for (int y : {257, 300, 412})
    for (int x : {0, 300, 624}) EXPECT_EQ(strip.pixel(1250 + x, y), bandPx.pixel(x, y - 257)) << x << "," << y;
}

TEST_F(LauncherTest, BackAndProgramsFlipThePages) {
  auto page = [&] { return std::make_pair(form->CoverMap->isVisibleTo(form), form->ProgramsMap->isVisibleTo(form)); };
  ClickTop("back");
  EXPECT_EQ(page(), std::make_pair(false, true));
  ClickTop("back");
  EXPECT_EQ(page(), std::make_pair(true, false));
  ClickTop("programs");
  EXPECT_EQ(page(), std::make_pair(false, true));
  ClickTop("programs");
  EXPECT_EQ(page(), std::make_pair(false, true));
  ClickTop("back");
  EXPECT_EQ(page(), std::make_pair(true, false));
  form->TopMapMapClick(form->TopMap, "Back", 0);  // names are compared exactly
  EXPECT_EQ(page(), std::make_pair(true, false));
}

// Only a run holds the program: a wizard that waits on a page closes with the launcher.
TEST_F(LauncherTest, ExitIsRefusedOnlyWhileARunIsActive) {
  snwtest::FakeMachine machine;
  const char letter = machine.AddCard("card.img", snwtest::MakeCard(1 << 20, {{4097, snwtest::MakeJpeg(3000, 1)}}));
  form->show();
  ClickTop("photo");
  RecoveryWizard* wizard = form->Wizard();
  ASSERT_NE(wizard, nullptr);
  wizard->NextBtn->click();
  for (int i = 0; i < wizard->DriveBox->count(); ++i)
    if (wizard->DriveBox->ItemDrive(i)->letter == letter) wizard->DriveBox->SetItemIndex(i);
  wizard->NextBtn->click();
  ASSERT_EQ(wizard->CurrentPage, pgFolder);
  wizard->DestFolderEdit->SetText(QString::fromStdString(machine.Dir() / "out"));

  // Exit pressed in the middle of the run: refused, the run goes on to its end.
  bool pressed = false, visibleWhenRefused = false;
  QObject::connect(wizard->ProgressBar, &QProgressBar::valueChanged, form, [&](int value) {
    if (pressed || value < 30 || !wizard->Running()) return;
    pressed = true;
    ClickTop("exit");
    visibleWhenRefused = form->isVisible() && wizard->isVisible();
  });
  wizard->NextBtn->click();
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(visibleWhenRefused);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, "You can't exit while recovery module is active!");
  EXPECT_EQ(Messages()[0].caption, "");
  EXPECT_EQ(Messages()[0].icon, IconExclamation);
  EXPECT_EQ(Messages()[0].buttons, 1u);
  EXPECT_EQ(wizard->CurrentPage, pgFinish);
  EXPECT_FALSE(wizard->Running());

  // Idle on the Finish page: Exit closes the launcher and the wizard without a word.
  ASSERT_TRUE(wizard->isVisible());
  ClickTop("exit");
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(Messages().size(), 1u);
}

// The window system adds the display name to a title that does not end with it; the
// program sets none, so the wizard's title reads once.
TEST_F(LauncherTest, OneTitle) {
  SetProgramTitle("Kelvane Snapwell");
  EXPECT_NE(QGuiApplication::applicationDisplayName(), "Kelvane Snapwell");
  form->ShowRecoveryWizard();
  EXPECT_EQ(form->Wizard()->windowTitle(), "Kelvane Snapwell 2.0");
  EXPECT_EQ(form->windowTitle(), "Kelvane Snapwell");
  form->Wizard()->hide();
}

// Whatever page the wizard was closed on (the Finish page of the last run, the About page),
// it opens again on the Drive page; an open wizard is only brought forward.
TEST_F(LauncherTest, PhotoReopensOnTheDrivePage) {
  form->ShowRecoveryWizard();
  RecoveryWizard* wizard = form->Wizard();
  ASSERT_NE(wizard, nullptr);
  wizard->AboutClosed = true;  // from now on the wizard closes on the page it is on
  for (uint8_t page : {pgFolder, pgFinish, pgAbout}) {
    SCOPED_TRACE(static_cast<int>(page));
    wizard->CurrentPage = page;
    wizard->ActivePageChanged();
    wizard->close();
    ASSERT_FALSE(wizard->isVisible());
    ClickTop("photo");
    EXPECT_EQ(form->Wizard(), wizard);  // created once
    EXPECT_EQ(wizard->CurrentPage, pgDrive);
    EXPECT_EQ(wizard->Pages->PageIndex(), pgDrive);
    EXPECT_TRUE(wizard->isVisible());
  }
  wizard->CurrentPage = pgFolder;
  wizard->ActivePageChanged();
  ClickTop("photo");
  EXPECT_EQ(wizard->CurrentPage, pgFolder);
  wizard->close();
}

TEST_F(LauncherTest, TheFreePartOfTheBarDragsTheWindow) {
  form->move(200, 150);
  skin::SkinImageMap* top = form->TopMap;
  Mouse(top, QEvent::MouseMove, 480, 12);
  EXPECT_EQ(top->CursorNumber(), crHMove);
  Mouse(top, QEvent::MouseMove, 100, 12);
  EXPECT_EQ(top->CursorNumber(), crHPoint);

  Mouse(top, QEvent::MouseButtonPress, 480, 12);
  Mouse(top, QEvent::MouseMove, 500, 20);
  EXPECT_EQ(form->pos(), QPoint(220, 158));
  // The window came along: the pointer is back at the press point of the bar.
  Mouse(top, QEvent::MouseButtonRelease, 480, 12);
  EXPECT_EQ(form->pos(), QPoint(220, 158));

  Mouse(top, QEvent::MouseButtonPress, 300, 12);  // on "programs": a press, not a drag
  Mouse(top, QEvent::MouseMove, 320, 20);
  EXPECT_EQ(form->pos(), QPoint(220, 158));
}

// A window manager that reparents the launcher can leave its idea of its own place behind
// (seen with the wizard minimized): the drag follows the pointer on the screen, so the bar
// stays under it instead of the window taking the pointer's travel as its place.
TEST_F(LauncherTest, TheDragFollowsThePointerWhereverTheWindowThinksItIs) {
  form->show();
  form->ShowRecoveryWizard();
  form->Wizard()->showMinimized();
  form->move(0, 0);             // what the window believes
  const QPoint real(328, 232);  // where the screen has it
  skin::SkinImageMap* top = form->TopMap;
  MouseAt(top, QEvent::MouseButtonPress, {480, 12}, real + QPoint(480, 12));
  MouseAt(top, QEvent::MouseMove, {480, 12}, real + QPoint(480 - 20, 12 - 8));
  EXPECT_EQ(form->pos(), real + QPoint(-20, -8));
  MouseAt(top, QEvent::MouseMove, {460, 4}, real + QPoint(480 + 35, 12 + 40));
  EXPECT_EQ(form->pos(), real + QPoint(35, 40));
  MouseAt(top, QEvent::MouseButtonRelease, {480, 12}, real + QPoint(480 + 35, 12 + 40));
  EXPECT_EQ(form->pos(), real + QPoint(35, 40));
  form->Wizard()->hide();
}

namespace {

void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(w, &release);
}

// Where the keyboard is: the map in focus and its area's name.
std::string Focus() {
  auto* map = qobject_cast<skin::SkinImageMap*>(QApplication::focusWidget());
  if (!map) return "-";
  const skin::SkinMapArea* a = map->Areas().Items(map->FocusedArea());
  return map->objectName().toStdString() + ":" + (a ? a->DisplayName : "?");
}

}  // namespace

TEST_F(LauncherTest, TheKeyboardReachesEveryCommandInOrder) {
  form->show();
  QApplication::setActiveWindow(form);
  ASSERT_TRUE(form->isActiveWindow());
  EXPECT_EQ(Focus(), "TopMap:back");

  std::vector<std::string> seen;
  for (int i = 0; i < 7; ++i) {
    if (i > 0) Key(QApplication::focusWidget(), Qt::Key_Tab);
    seen.push_back(Focus());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"TopMap:back", "TopMap:photo", "TopMap:programs", "TopMap:exit",
                                            "CoverMap:Kelvane", "CoverMap:click", "TopMap:back"}));
  Key(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(Focus(), "CoverMap:click");
  Key(QApplication::focusWidget(), Qt::Key_Left);
  EXPECT_EQ(Focus(), "CoverMap:Kelvane");

  // The focused area names itself to assistive technology; the bar's commands say their key.
  form->TopMap->setFocus(Qt::TabFocusReason);
  Key(form->TopMap, Qt::Key_Right);
  Key(form->TopMap, Qt::Key_Right);
  EXPECT_EQ(Focus(), "TopMap:programs");
  EXPECT_EQ(form->TopMap->accessibleName(), "Programs: show the other programs (Alt+P)");

  // Enter and Space press the area in focus.
  Key(form->TopMap, Qt::Key_Return);
  EXPECT_TRUE(form->ProgramsMap->isVisibleTo(form));
  Key(form->TopMap, Qt::Key_Left);
  Key(form->TopMap, Qt::Key_Left);
  Key(form->TopMap, Qt::Key_Space);
  EXPECT_TRUE(form->CoverMap->isVisibleTo(form));

  // Access keys work from wherever the focus is.
  form->CoverMap->setFocus(Qt::TabFocusReason);
  Key(form->CoverMap, Qt::Key_P, Qt::AltModifier);
  EXPECT_TRUE(form->ProgramsMap->isVisibleTo(form));
  EXPECT_EQ(Focus(), "ProgramsMap:Kelvane");  // the hidden cover handed the focus on
  Key(QApplication::focusWidget(), Qt::Key_B, Qt::AltModifier);
  EXPECT_TRUE(form->CoverMap->isVisibleTo(form));
  Key(QApplication::focusWidget(), Qt::Key_R, Qt::AltModifier);
  ASSERT_NE(form->Wizard(), nullptr);
  EXPECT_TRUE(form->Wizard()->isVisible());
  form->Wizard()->hide();

  // Escape and Alt+F4 close through the close rules; Alt+X is the exit command.
  for (auto [key, mods] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers(Qt::NoModifier)},
                           std::pair{Qt::Key_F4, Qt::KeyboardModifiers(Qt::AltModifier)},
                           std::pair{Qt::Key_X, Qt::KeyboardModifiers(Qt::AltModifier)}}) {
    form->show();
    QApplication::setActiveWindow(form);
    Key(QApplication::focusWidget() ? QApplication::focusWidget() : form, key, mods);
    EXPECT_FALSE(form->isVisible()) << key;
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LauncherTest, TheAreaInFocusWearsAFrame) {
  form->show();
  QApplication::setActiveWindow(form);
  form->TopMap->setFocus(Qt::TabFocusReason);
  Key(form->TopMap, Qt::Key_Right);  // "photo"
  const QRect frame = QRect(41, 0, 253 - 41, 24).adjusted(2, 2, -2, -2);
  const QImage focused = form->TopMap->grab().toImage();
  form->CoverMap->setFocus(Qt::TabFocusReason);
  const QImage unfocused = form->TopMap->grab().toImage();
  int changed = 0;
  for (int x = frame.left(); x <= frame.right(); ++x)
    if (focused.pixel(x, frame.top()) != unfocused.pixel(x, frame.top())) ++changed;
  EXPECT_GT(changed, frame.width() / 3);
  // Away from the frame the bar looks the same.
  EXPECT_EQ(focused.pixel(frame.center()), unfocused.pixel(frame.center()));
}

// Images a later start passed along: the open wizard lists them at once and selects the
// last; one that cannot be registered is named in the errors.
TEST_F(LauncherTest, PassedImagesBecomeDrivesOfTheOpenWizard) {
  snwtest::FakeMachine machine;
  machine.AddCard("first.img", snwtest::MakeCard(64 * 1024, {}));
  form->ShowRecoveryWizard();
  RecoveryWizard* wizard = form->Wizard();
  wizard->NextBtn->click();
  ASSERT_EQ(wizard->CurrentPage, pgDrive);
  ASSERT_EQ(wizard->DriveBox->count(), 1);
  testutil::WriteFile(machine.Dir() / "passed.img", snwtest::MakeCard(64 * 1024, {}));
  std::vector<std::string> errors;
  form->OpenImages({machine.Dir() / "passed.img", "/no/such/card.img"}, &errors);
  ASSERT_EQ(wizard->DriveBox->count(), 2);
  const platform::DriveInfo* selected = wizard->DriveBox->ItemDrive(wizard->DriveBox->ItemIndex());
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->devicePath, machine.Dir() / "passed.img");
  EXPECT_EQ(wizard->Reader().LogicalDrive(), selected->letter);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("/no/such/card.img: ", 0), 0u) << errors[0];
  wizard->hide();
}

TEST_F(LauncherTest, TheLauncherStaysFixed) {
  EXPECT_EQ(form->minimumSize(), QSize(625, 437));
  EXPECT_EQ(form->maximumSize(), QSize(625, 437));
}

// The notice that refuses the exit does not wait: the run goes on reading behind it.
TEST_F(LauncherTest, TheRefusalDoesNotHoldTheRun) {
  const MessageAskHook savedAsk = MessageAskProc;
  MessageAskProc = &AskButtonDialog;
  snwtest::FakeMachine machine;
  const char letter = machine.AddCard("card.img", snwtest::MakeCard(1 << 20, {}));
  form->show();
  ClickTop("photo");
  RecoveryWizard* wizard = form->Wizard();
  wizard->NextBtn->click();
  for (int i = 0; i < wizard->DriveBox->count(); ++i)
    if (wizard->DriveBox->ItemDrive(i)->letter == letter) wizard->DriveBox->SetItemIndex(i);
  wizard->NextBtn->click();
  wizard->DestFolderEdit->SetText(QString::fromStdString(machine.Dir() / "out"));
  bool pressed = false;
  std::vector<int> whileOpen;
  QObject::connect(wizard->ProgressBar, &QProgressBar::valueChanged, form, [&](int value) {
    if (!wizard->Running()) return;
    if (!pressed && value >= 20) {
      pressed = true;
      ClickTop("exit");
      return;
    }
    if (auto* notice = qobject_cast<Form*>(QApplication::activeModalWidget())) {
      whileOpen.push_back(value);
      if (value >= 60) notice->findChild<PushButton*>("Button0")->click();
    }
  });
  wizard->NextBtn->click();
  MessageAskProc = savedAsk;
  ASSERT_TRUE(pressed);
  ASSERT_FALSE(whileOpen.empty());
  EXPECT_GE(whileOpen.back(), 60);
  EXPECT_EQ(wizard->CurrentPage, pgFinish);
  EXPECT_TRUE(form->isVisible());
  wizard->hide();
}
