#include "wizard/Launcher.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include "embedded/snw_form_launcher.h"
#include "platform/Drives.h"
#include "skin/ImageCollection.h"
#include "skin/ImageMap.h"
#include "support/Language.h"
#include "support/MessageBox.h"
#include "support/StoredStream.h"
#include "support/gui/forms/Form.h"
#include "wizard/RecoveryWizard.h"

void RegisterLauncherClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  skin::RegisterSkinClasses();
  // The theme manifest component of the design: Qt's widgets follow the desktop's style
  // by themselves, so it only has to be there.
  RegisterComponentClass("TXPManifest", [](QObject* parent) -> QObject* { return new QObject(parent); });
}

LauncherWindow::LauncherWindow(QWidget* parent) : Form(parent) {
  RegisterLauncherClasses();
  ReadComponentText(FormText(snw_form_launcher, snw_form_launcher_size), this);
  TopMap = RequireComponent<skin::SkinImageMap>(this, "TopMap");
  CoverMap = RequireComponent<skin::SkinImageMap>(this, "CoverMap");
  ProgramsMap = RequireComponent<skin::SkinImageMap>(this, "ProgramsMap");
  lgStream = RequireHeldComponent<StoredStream>(this, "lgStream");
  imgStream = RequireHeldComponent<StoredStream>(this, "imgStream");
  AllImages = RequireComponent<skin::ImageLibrary>(this, "AllImages");
  DoCreate();
}

LauncherWindow::~LauncherWindow() {
  UnregisterLanguageInit(languageHook_);
  DoDestroy();
  delete wizard_.data();
}

void LauncherWindow::FormCreate(QObject*) {
  SetClientHeight(437);
  SetClientWidth(625);

  lgStream->BinStream().Rewind();
  Language.LoadFromStream(lgStream->BinStream());

  imgStream->BinStream().Rewind();
  AllImages->LoadFromStream(imgStream->BinStream());

  skin::PictureHolder picture;
  skin::StripBitmap bitmap;

  // Strip 0: the top bar, normal and highlighted.
  auto* strip0 = new skin::BmpImages(this);
  for (int i : {0, 1}) {
    AllImages->Images().GetPicture(i, picture);
    strip0->Images().AddPicture(picture);
  }
  skin::DefaultSkinData->ImageList().Add(strip0);
  strip0->Build();
  strip0->ReleaseSources();

  // Strip 1: the cover, the hovered cover, and the programs page (the cover's top rows
  // above the programs band).
  auto* strip1 = new skin::BmpImages(this);
  AllImages->Images().GetPicture(2, picture);
  strip1->Images().AddPicture(picture);
  strip1->Images().GetBitmap(0, bitmap);
  AllImages->Images().GetPicture(3, picture);
  strip1->Images().AddPicture(picture);
  AllImages->Images().GetPicture(4, picture);
  if (picture.Graphic() && !bitmap.Empty()) {
    QPainter p(&bitmap.Canvas());
    picture.Graphic()->Draw(p, 0, 257);
  }
  strip1->Images().AddBitmap(bitmap);
  skin::DefaultSkinData->ImageList().Add(strip1);
  strip1->Build();
  strip1->ReleaseSources();

  // The bar without areas is the window's drag handle.
  TopMap->MouseObj().AddControl(this);
  TopMap->MouseObj().EnableDrag(false);

  struct Looks {
    skin::SkinImageMap* map;
    int list, off, on, over, clicked;
  };
  for (const Looks& l :
       {Looks{TopMap, 0, 0, 0, 1, 1}, Looks{CoverMap, 1, 0, 0, 1, 1}, Looks{ProgramsMap, 1, 2, 2, 2, 2}}) {
    skin::SkinImageData& d = l.map->Images();
    d.Set(5, l.list);
    d.Set(0, l.off);
    d.Set(1, l.on);
    d.Set(3, l.over);
    d.Set(4, l.clicked);
  }

  ProgramsMap->move(CoverMap->pos());
  // Named again in each language loaded after this table.
  languageHook_ = RegisterLanguageMethod(this, &LauncherWindow::NameTheAreas);
  // The keyboard starts on the bar.
  TopMap->setFocus(Qt::TabFocusReason);
}

namespace {

// The bar's commands, their access keys and the names a reader says for them.
struct BarCommand {
  const char* area;
  Qt::Key key;
  const char* nameKey;
};
constexpr BarCommand kBarCommands[4] = {{"back", Qt::Key_B, "AccLauncherBack"},
                                        {"photo", Qt::Key_R, "AccLauncherRecover"},
                                        {"programs", Qt::Key_P, "AccLauncherPrograms"},
                                        {"exit", Qt::Key_X, "AccLauncherExit"}};

}  // namespace

void LauncherWindow::NameTheAreas() {
  skin::SkinMapAreaCollection& areas = TopMap->Areas();
  for (const BarCommand& c : kBarCommands)
    if (skin::SkinMapArea* a = areas.Items(areas.IndexOfName(c.area)))
      a->AccessibleName = Language.Translate(c.nameKey);
  TopMap->setAccessibleDescription(QString::fromStdString(Language.Translate("AccLauncherBar")));
}

void LauncherWindow::keyPressEvent(QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if ((mods == Qt::NoModifier && e->key() == Qt::Key_Escape) || (mods == Qt::AltModifier && e->key() == Qt::Key_F4)) {
    e->accept();
    close();
    return;
  }
  if (mods == Qt::AltModifier) {
    for (const BarCommand& c : kBarCommands) {
      if (e->key() != c.key) continue;
      e->accept();
      const int index = TopMap->Areas().IndexOfName(c.area);
      TopMap->SetFocusedArea(index);
      TopMap->ActivateArea(index);
      return;
    }
  }
  Form::keyPressEvent(e);
}

void LauncherWindow::TopMapMapClick(QObject*, QString AreaName, int) {
  if (AreaName == "exit") {
    close();
  } else if (AreaName == "photo") {
    ShowRecoveryWizard();
  } else if (AreaName == "programs") {
    ProgramsMap->show();
    CoverMap->hide();
  } else if (AreaName == "back") {
    ProgramsMap->setVisible(!ProgramsMap->isVisibleTo(this));
    CoverMap->setVisible(!CoverMap->isVisibleTo(this));
  }
}

void LauncherWindow::ShowRecoveryWizard() {
  if (!wizard_) wizard_ = new RecoveryWizard(nullptr);
  RecoveryWizard* w = wizard_.data();
  // A closed wizard opens fresh on the Drive page, not on the page it was closed on; one that
  // is still open (a run goes on) is only brought to the front.
  if (!w->isVisible() && w->CurrentPage > pgDrive) w->RestartBtn->click();
  if (w->isMinimized()) w->showNormal();
  w->show();
  w->raise();
  w->activateWindow();
}

void LauncherWindow::OpenImages(const std::vector<std::string>& paths, std::vector<std::string>* errors) {
  char last = 0;
  for (const std::string& path : paths) {
    std::string error;
    if (const char letter = platform::RegisterImageDrive(path, &error)) last = letter;
    else if (errors) errors->push_back(path + ": " + error);
  }
  if (last && wizard_) wizard_->DrivesAdded(last);
}

void LauncherWindow::FormCloseQuery(QObject*, bool* CanClose) {
  *CanClose = false;
  // Only a run holds the program; a wizard that waits on a page closes with the launcher.
  if (wizard_ && wizard_->Running()) {
    // A notice that does not wait, so that the run goes on reading behind it.
    MessageAskProc(Language.Translate("MsgCannotExitWhileRecoveryActive"), std::string(), IconExclamation, 0, BtnOK,
                   nullptr);
    ShowRecoveryWizard();
    return;
  }
  if (wizard_) wizard_->hide();
  *CanClose = true;
}

void SetProgramTitle(const char* title) {
  SetApplicationTitle(title);
  // No display name: the window system would append it to every title that does not end
  // with it, and the wizard's "<title> 2.0" would read twice.
  QGuiApplication::setDesktopFileName("snapwell");
}
