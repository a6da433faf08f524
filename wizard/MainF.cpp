#include "wizard/MainF.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include "embedded/snw_form_mainf.h"
#include "platform/Drives.h"
#include "skin/KelXImages.h"
#include "skin/KelXSkinMap.h"
#include "support/KelClasses.h"
#include "support/KelMessages.h"
#include "support/KelXLang.h"
#include "support/gui/KelForms.h"
#include "wizard/SNWF.h"

void RegisterLauncherClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterSkinClasses();
  // The theme manifest component of the design: Qt's widgets follow the desktop's style
  // by themselves, so it only has to be there.
  RegisterComponentClass("TXPManifest", [](QObject* parent) -> QObject* { return new QObject(parent); });
}

TMainForm::TMainForm(QWidget* parent) : TForm(parent) {
  RegisterLauncherClasses();
  ReadComponentText(FormText(snw_form_mainf, snw_form_mainf_size), this);
  TopMap = RequireComponent<TKelXSkinMap>(this, "TopMap");
  CoverMap = RequireComponent<TKelXSkinMap>(this, "CoverMap");
  ProgramsMap = RequireComponent<TKelXSkinMap>(this, "ProgramsMap");
  lgStream = RequireHeldComponent<TKelStoredStream>(this, "lgStream");
  imgStream = RequireHeldComponent<TKelStoredStream>(this, "imgStream");
  AllImages = RequireComponent<TKelXImages>(this, "AllImages");
  DoCreate();
}

TMainForm::~TMainForm() {
  DoDestroy();
  delete snwForm_.data();
}

void TMainForm::FormCreate(QObject*) {
  SetClientHeight(437);
  SetClientWidth(625);

  lgStream->BinStream().Rewind();
  Language.LoadFromStream(lgStream->BinStream());

  imgStream->BinStream().Rewind();
  AllImages->LoadFromStream(imgStream->BinStream());

  TPicture picture;
  TKelBitmap bitmap;

  // Strip 0: the top bar, normal and highlighted.
  auto* strip0 = new TKelXBmpImages(this);
  for (int i : {0, 1}) {
    AllImages->Images().GetPicture(i, picture);
    strip0->Images().AddPicture(picture);
  }
  DefaultSkinData->ImageList().Add(strip0);
  strip0->Build();
  strip0->ReleaseSources();

  // Strip 1: the cover, the hovered cover, and the programs page (the cover's top rows
  // above the programs band).
  auto* strip1 = new TKelXBmpImages(this);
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
  DefaultSkinData->ImageList().Add(strip1);
  strip1->Build();
  strip1->ReleaseSources();

  // The bar without areas is the window's drag handle.
  TopMap->MouseObj().AddControl(this);
  TopMap->MouseObj().EnableDrag(false);

  struct Looks {
    TKelXSkinMap* map;
    int list, off, on, over, clicked;
  };
  for (const Looks& l :
       {Looks{TopMap, 0, 0, 0, 1, 1}, Looks{CoverMap, 1, 0, 0, 1, 1}, Looks{ProgramsMap, 1, 2, 2, 2, 2}}) {
    TKelXImageData& d = l.map->Images();
    d.Set(5, l.list);
    d.Set(0, l.off);
    d.Set(1, l.on);
    d.Set(3, l.over);
    d.Set(4, l.clicked);
  }

  ProgramsMap->move(CoverMap->pos());
  NameTheAreas();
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

void TMainForm::NameTheAreas() {
  TKelXMapAreaCollection& areas = TopMap->Areas();
  for (const BarCommand& c : kBarCommands)
    if (TKelXMapArea* a = areas.Items(areas.IndexOfName(c.area))) a->AccessibleName = Language.Translate(c.nameKey);
  TopMap->setAccessibleDescription(QString::fromStdString(Language.Translate("AccLauncherBar")));
}

void TMainForm::keyPressEvent(QKeyEvent* e) {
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
  TForm::keyPressEvent(e);
}

void TMainForm::TopMapMapClick(QObject*, QString AreaName, int) {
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

void TMainForm::ShowRecoveryWizard() {
  if (!snwForm_) snwForm_ = new TSNWForm(nullptr);
  TSNWForm* w = snwForm_.data();
  if (w->CurrentPage == pgAbout) w->RestartBtn->click();
  if (w->isMinimized()) w->showNormal();
  w->show();
  w->raise();
  w->activateWindow();
}

void TMainForm::OpenImages(const std::vector<std::string>& paths, std::vector<std::string>* errors) {
  char last = 0;
  for (const std::string& path : paths) {
    std::string error;
    if (const char letter = platform::RegisterImageDrive(path, &error)) last = letter;
    else if (errors) errors->push_back(path + ": " + error);
  }
  if (last && snwForm_) snwForm_->DrivesAdded(last);
}

void TMainForm::FormCloseQuery(QObject*, bool* CanClose) {
  *CanClose = false;
  // Only a run holds the program; a wizard that waits on a page closes with the launcher.
  if (snwForm_ && snwForm_->Running()) {
    // A notice that does not wait, so that the run goes on reading behind it.
    MessageAskProc(Language.Translate("MsgCannotExitWhileRecoveryActive"), std::string(), IconExclamation, 0, BtnOK,
                   nullptr);
    ShowRecoveryWizard();
    return;
  }
  if (snwForm_) snwForm_->hide();
  *CanClose = true;
}

void SetProgramTitle(const char* title) {
  SetApplicationTitle(title);
  // No display name: the window system would append it to every title that does not end
  // with it, and the wizard's "<title> 2.0" would read twice.
  QGuiApplication::setDesktopFileName("snapwell");
}
