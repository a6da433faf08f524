// The launcher: a borderless window made of three image maps (the command bar, the cover and
// the programs page). It loads the language table for the whole program, builds the image
// strips its maps paint with, and opens the recovery wizard. Its layout and blobs live in
// the form description resources/MainF.txt.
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

#include "support/gui/KelStdCtrls.h"
#include "wizard/SNWF.h"

class TKelXSkinMap;
class TKelXImages;
class TKelStoredStream;

class TMainForm : public TForm {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // Creates the wizard on first use and shows it, on the Drive page when it was left on its
  // About page.
  void ShowRecoveryWizard();
  // Registers the images a later start passed along as drives; a wizard that is there
  // lists them and selects the last. Each image that cannot be registered goes to errors.
  void OpenImages(const std::vector<std::string>& paths, std::vector<std::string>* errors);
  // The wizard, once created.
  TSNWForm* SNWForm() const { return snwForm_.data(); }

  TKelXSkinMap* TopMap = nullptr;
  TKelXSkinMap* CoverMap = nullptr;
  TKelXSkinMap* ProgramsMap = nullptr;
  TKelStoredStream* lgStream = nullptr;
  TKelStoredStream* imgStream = nullptr;
  TKelXImages* AllImages = nullptr;

 public slots:
  void FormCreate(QObject* Sender);
  void FormCloseQuery(QObject* Sender, bool* CanClose);
  void TopMapMapClick(QObject* Sender, QString AreaName, int AreaIndex);

 protected:
  // Alt+B, Alt+R, Alt+P and Alt+X press the bar's four commands; Escape and Alt+F4 close.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void NameTheAreas();
  QPointer<TSNWForm> snwForm_;
};

// Registers the classes the launcher's description names.
void RegisterLauncherClasses();

// The program's one title (message boxes, the single-instance rule, the windows) and its
// desktop entry.
void SetProgramTitle(const char* title);
