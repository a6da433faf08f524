// The command-line tool's side of a recovery run: its inputs come from the command line,
// its outputs go to the terminal (a live progress line when stderr is one), and Ctrl-C is
// a cancel that the user confirms.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Recovery.h"
#include "support/MessageBox.h"

namespace cli {

// Exit codes of snapwell-recover.
enum ExitCode : int {
  kExitOk = 0,              // the run ended (whatever the count)
  kExitSourceError = 1,     // the source could not be opened or read
  kExitUsage = 2,           // wrong command line
  kExitWriteError = 3,      // the output folder or an output file could not be created or written
  kExitCancelled = 4,       // cancelled (Ctrl-C confirmed, or SIGTERM)
  kExitTargetOnSource = 5,  // the output folder lies on the source; nothing was written
};

class ConsoleHost : public engine::RecoveryHost {
 public:
  ConsoleHost(std::string root, int sizeIndex, std::string folder, bool quiet, bool keepPartial = false);

  // Binds the host to its run; installs the message pump and the signal handlers.
  void Attach(engine::RecoveryRun* run);
  // Removes the pump and the handlers, and clears the progress line.
  void Detach();

  std::string SelectedDrive() override { return root_; }
  int SizeIndex() override { return sizeIndex_; }
  std::string DestFolderText() override { return folder_; }
  void SetTargetRoot(const std::string&) override {}
  void SetSectionLabel(const std::string&) override {}
  void SetProgressPosition(int position) override { percent_ = position; }
  void SetFinishLabel(const std::string& text) override { finish_ = text; }
  void ShowErrorBox(const std::string& text) override;
  std::string Translate(const std::string& key) override;
  std::string UniqueFileName(const std::string& wanted) override;
  bool KeepPartialFiles() override { return keepPartial_; }
  bool AskResume(const std::string& question) override;
  void FileDiscarded(const std::string& path, const std::string& keptAs) override;
  void FileShortened(const std::string& path, int64_t size) override;
  void FileNotWritten(const std::string& path, int error) override;
  void FileJoined(const std::string& path, int pieces) override;
  void FileDamaged(const std::string& path, int64_t at) override;
  void JoinLimitReached(const std::string& path) override;
  void ReadProgress(int64_t readPos, int64_t sourceSize) override {
    readPos_ = readPos;
    sourceSize_ = sourceSize;
  }

  const std::string& FinishLabel() const { return finish_; }

  // Called by the message pump.
  void Pump();

 private:
  void DrawProgress();
  void ClearProgressLine();
  bool ConfirmCancel();
  // The text with the target folder's name made printable wherever it appears.
  std::string WithPrintableFolder(const std::string& text) const;

  std::string root_;
  int sizeIndex_;
  std::string folder_;
  bool quiet_;
  bool keepPartial_;
  bool showProgress_ = false;
  bool lineShown_ = false;
  engine::RecoveryRun* run_ = nullptr;
  std::string finish_;
  int percent_ = 0;
  int64_t readPos_ = 0;
  int64_t sourceSize_ = 0;
  int64_t startNs_ = 0;
  int64_t lastDrawNs_ = 0;
};

// Message dialog of the tool: writes errors and warnings to stderr; a question is asked on
// the terminal when there is one (y answers the first button), else answered by default.
int32_t ConsoleMessageBox(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                          const MsgButtons& buttons);

// CR LF and lone CR become LF.
std::string PlainLines(const std::string& text);
// The text with every control character (C0, DEL, and C1 in its UTF-8 form), line breaks
// included, written as \xNN, so that a name cannot move the cursor or recolour the terminal.
std::string Printable(const std::string& text);
// "1.5 GiB", "812.0 MiB", "512 B".
std::string HumanBytes(int64_t bytes);

}  // namespace cli
