// The launcher: a borderless window made of three image maps (the command bar, the cover and
// the programs page). It loads the language table for the whole program, builds the image
// strips its maps paint with, and opens the recovery wizard. Its layout and blobs live in
// the form description resources/launcher.form.
//
// Errors in the wizard: the engine reports through results and status (the run's outcome,
// a drive that cannot be opened), which the wizard shows in the message dialog. A folder
// the user typed that is no folder arrives as EInvalidPath and is caught where the folder
// is taken. A form description that lacks a component raises EFormReadError from
// RequireComponent: the descriptions are built into the program, so that is a build fault
// and is not caught. Nothing else is caught.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <string>
#include <vector>

#include "support/gui/toolkit/Controls.h"
#include "wizard/RecoveryWizard.h"

namespace skin {
class SkinImageMap;
class ImageLibrary;
}  // namespace skin
class StoredStream;
class LanguageInitObject;

// The launcher window (see the top of this file).
class LauncherWindow : public Form {
  Q_OBJECT

 public:
  explicit LauncherWindow(QWidget* parent = nullptr);
  ~LauncherWindow() override;

  // Creates the wizard on first use and shows it, on the Drive page when it was left on its
  // About page.
  void ShowRecoveryWizard();
  // Registers the images a later start passed along as drives; a wizard that is there
  // lists them and selects the last. Each image that cannot be registered goes to errors.
  void OpenImages(const std::vector<std::string>& paths, std::vector<std::string>* errors);
  // The wizard, once created.
  RecoveryWizard* Wizard() const { return wizard_.data(); }

  skin::SkinImageMap* TopMap = nullptr;
  skin::SkinImageMap* CoverMap = nullptr;
  skin::SkinImageMap* ProgramsMap = nullptr;
  StoredStream* lgStream = nullptr;
  StoredStream* imgStream = nullptr;
  skin::ImageLibrary* AllImages = nullptr;

 public slots:
  void FormCreate(QObject* Sender);
  void FormCloseQuery(QObject* Sender, bool* CanClose);
  void TopMapMapClick(QObject* Sender, QString AreaName, int AreaIndex);

 protected:
  // Alt+B, Alt+R, Alt+P and Alt+X press the bar's four commands; Escape and Alt+F4 close.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void NameTheAreas();
  QPointer<RecoveryWizard> wizard_;
  LanguageInitObject* languageHook_ = nullptr;
};

// Registers the classes the launcher's description names.
void RegisterLauncherClasses();

// The program's one title (message boxes, the single-instance rule, the windows) and its
// desktop entry.
void SetProgramTitle(const char* title);
