// The recovery wizard's Working page: the run (after the copy of the card, when chosen), its
// progress under the bar, the question whether to stop it, and the answers the run asks of
// the pages (RecoveryHost).
#include <QString>
#include <filesystem>
#include <string>
#include <utility>

#include "controls/DrivePicker.h"
#include "controls/FileList.h"
#include "controls/Places.h"
#include "engine/Imaging.h"
#include "engine/Journal.h"
#include "platform/Drives.h"
#include "platform/Messages.h"
#include "support/Paths.h"
#include "support/Strings.h"
#include "wizard/RecoveryWizard.h"
#include "wizard/RecoveryWizardInternal.h"
#include "wizard/StatusArea.h"

using namespace wizard;

void RecoveryWizard::TranslateWorkingPage() { WaitLabel->SetCaption(Tr("TxtSnapwellPleaseWait")); }

void RecoveryWizard::RunThenFinish() {
  resumeCancelled_ = false;
  RecoverImages();
  if (resumeCancelled_) {
    CurrentPage = pgFolder;
    ActivePageChanged();
    return;
  }
  NextBtnClick(NextBtn);
}

void RecoveryWizard::RecoverImages() {
  // The boxes keep their state from run to run of the wizard.
  run_->SetKinds(ChosenKinds());
  running_ = true;
  struct FinishState {
    bool& running;
    ~FinishState() { running = false; }
  } end{running_};
  progress_.Start();
  ProgressLabel->SetCaption(QString());
  copyNote_.clear();
  imageDrive_.clear();
  if (ImageCheck->isChecked() && !CopyCardToImage()) return;
  if (ImageCheck->isChecked()) progress_.Start();
  run_->Options().SortByDate = SortDateCheck->isChecked();
  ApplyFolderOptions();
  // Sorted results lie in date folders: the lists show those, which open in place.
  for (FileList* list : {WorkingFiles, FinishFiles})
    list->SetObjectTypes(SortDateCheck->isChecked() ? Ctrls::ShellObjectTypes(otFolders | otNonFolders)
                                                    : Ctrls::ShellObjectTypes(otNonFolders));
  run_->SetJoinJpegs(JoinCheck->isChecked());
  const std::string root = SelectedDrive();
  lastResult_ = run_->RecoverImages();
  run_->Options().Resume = engine::RunOptions::ResumeMode::rsAsk;
  // A run that read nothing left no journal of its own: an earlier one keeps its percent.
  if (lastResult_.BytesScanned > 0) {
    lastStop_ = {S(DestFolderEdit->Text()), root, lastResult_.StoppedAtPercent};
    if (!lastStop_.folder.empty() && lastStop_.folder.back() != '/') lastStop_.folder += '/';
  }
  imageDrive_.clear();
  if (!copyNote_.empty()) SetFinishText(FinishLabel->Caption() + "\r\n" + Q(copyNote_));
  LastFileName = run_->LastFileName();
  // The last position, whether or not its 200 ms were up; a run that read to its end read
  // the whole card, also past the last window it reported.
  if (lastResult_.End == engine::RecoveryEnd::reCompleted) progress_.Update(run_->SourceSize(), run_->SourceSize());
  if (run_->SourceSize() > 0) ProgressLabel->SetCaption(progress_.Text());
  // A question still open when the run ended has nothing left to cancel.
  WithdrawQuestion();
}

std::string RecoveryWizard::ImagePath() const {
  std::string folder = S(DestFolderEdit->Text());
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "card.img";
}

bool RecoveryWizard::CopyCardToImage() {
  const std::string image = ImagePath();
  SetTargetRoot(S(DestFolderEdit->Text()));
  engine::ImageCopy copy(SourcePath(), image);
  copy.ProgramName = ApplicationTitle();
  copy.OnProgress = [this](const engine::ImagingProgress& p) {
    const int percent = p.Size > 0 ? static_cast<int>(p.Finished * 100 / p.Size) : 0;
    ProgressBar->SetPosition(percent);
    SetSectionText(Q(
        Format(Language.Translate("TxtCopyingCard"), {std::to_string(p.Pass), std::to_string(engine::kImagingPassCount),
                                                      std::to_string(percent), S(FormatByteSize(p.Unreadable))})));
    // Speed and time left of the copy, as the run shows its own.
    if (progress_.Update(p.Finished, p.Size)) ProgressLabel->SetCaption(progress_.Text());
    platform::ProcessMessages();
  };
  copy_ = &copy;
  engine::ImagingResult r = copy.Run();
  copy_ = nullptr;
  if (r.End == engine::ImagingEnd::ieCompleted) {
    std::string error;
    const char letter = platform::RegisterImageDrive(image, &error);
    if (letter != 0) {
      imageDrive_ = std::string(1, letter) + ":\\";
      copyNote_ = Format(Language.Translate("TxtCardCopied"), {image});
      if (r.UnreadableSectors > 0)
        copyNote_ += "\r\n" + Format(Language.Translate("TxtCardCopyUnreadable"),
                                     {std::to_string(r.UnreadableSectors), copy.MapPath()});
      return true;
    }
    r.End = engine::ImagingEnd::ieSourceError;
    r.Error = error;
  }
  lastResult_ = engine::RecoveryResult{};
  switch (r.End) {
    case engine::ImagingEnd::ieCancelled: lastResult_.End = engine::RecoveryEnd::reCancelled; break;
    case engine::ImagingEnd::ieSourceError: lastResult_.End = engine::RecoveryEnd::reDriveUnreadable; break;
    default: lastResult_.End = engine::RecoveryEnd::reWriteFailed;
  }
  std::string text = Format(Language.Translate("TxtCardCopyFailed"), {r.Error});
  if (r.End != engine::ImagingEnd::ieCancelled) ShowErrorBox(text);
  // A copy cut short keeps its map: the next start with this folder goes on from there.
  if (r.End == engine::ImagingEnd::ieCancelled || r.End == engine::ImagingEnd::ieSourceError)
    text += "\r\n" + Language.Translate("TxtCardCopyGoOn");
  SetFinishText(Q(text));
  return false;
}

void RecoveryWizard::ShowReadPosition(int64_t readPos) {
  ProgressBar->SetPosition(engine::RecoveryRun::ProgressPercent(readPos, run_->SourceSize()));
  if (progress_.Update(readPos, run_->SourceSize())) ProgressLabel->SetCaption(progress_.Text());
  platform::ProcessMessages();
}

void RecoveryWizard::AskToStopTheRun() {
  // The question does not wait: the run goes on reading, and its own message processing
  // between search windows delivers the question's events; Yes stops it there.
  if (asking_) return;
  asking_ = true;
  MsgWithdraw withdraw = MessageAskProc(Language.Translate("MsgDoYouReallyWantCancel"), "", IconQuestion, 1,
                                        YesNoButtons(), [this](int32_t result) {
                                          asking_ = false;
                                          withdrawQuestion_ = nullptr;
                                          if (result != ModalYes || !running_) return;
                                          if (copy_) copy_->Stop();
                                          run_->Stop();
                                        });
  // A question that waited has its answer already.
  if (asking_) withdrawQuestion_ = std::move(withdraw);
}

void RecoveryWizard::WithdrawQuestion() {
  if (!asking_) return;
  asking_ = false;
  MsgWithdraw withdraw = std::move(withdrawQuestion_);
  withdrawQuestion_ = nullptr;
  if (withdraw) withdraw();
}

void RecoveryWizard::WorkingFilesRefresh(QObject*) {
  const std::string name = std::filesystem::path(LastFileName).filename().string();
  if (FileListItem* item = WorkingFiles->FindItem(Q(name))) item->MakeVisible(false);
}

// --- RecoveryHost -----------------------------------------------------------------------

std::string RecoveryWizard::SelectedDrive() { return imageDrive_.empty() ? DriveBox->SelectedDrive() : imageDrive_; }
int RecoveryWizard::SizeIndex() { return SizeBox->ItemIndex(); }
std::string RecoveryWizard::DestFolderText() { return S(DestFolderEdit->Text()); }

void RecoveryWizard::SetTargetRoot(const std::string& folder) {
  for (FileList* list : {WorkingFiles, FinishFiles}) {
    try {
      list->SetRoot(Q(folder));
    } catch (const EInvalidPath&) {
      // The folder was made by the Start button; a list that cannot show it keeps its root.
    }
  }
}

void RecoveryWizard::SetSectionLabel(const std::string& text) { SetSectionText(Q(text)); }
void RecoveryWizard::SetProgressPosition(int position) { ProgressBar->SetPosition(position); }
void RecoveryWizard::SetFinishLabel(const std::string& text) { SetFinishText(Q(text)); }

void RecoveryWizard::SetSectionText(const QString& text) {
  SectionLabel->SetCaption(text);
  workingStatus_->Update();
}

void RecoveryWizard::SetFinishText(const QString& text) {
  FinishLabel->SetCaption(text);
  finishStatus_->Update();
}
void RecoveryWizard::ShowErrorBox(const std::string& text) { MessageBoxProc(text, "", IconError, 0, BtnOK); }
std::string RecoveryWizard::Translate(const std::string& key) {
  // The run's own question gets the wizard's three answers.
  return Language.Translate(key == engine::MsgResumeRun ? std::string("MsgResumeOrRestart") : key);
}
std::string RecoveryWizard::UniqueFileName(const std::string& wanted) { return GetUniqueFileName(wanted); }
void RecoveryWizard::FileCreated(const std::string& path) {
  LastFileName = path;
  // The lists show the files in the order they were found.
  for (FileList* list : {WorkingFiles, FinishFiles}) list->NoteWritten(path);
}

bool RecoveryWizard::AskResume(const std::string& question) {
  // The percent the Finish page gave, when that run ended in this session (the run's own
  // text has where its journal goes on from, a little before).
  std::string text = question;
  std::string folder = DestFolderText();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  if (lastStop_.folder == folder && lastStop_.root == SelectedDrive()) {
    engine::JournalState st;
    std::vector<engine::ReportFile> files;
    std::string why;
    if (engine::RunJournal(folder).Load(st, files, &why) == engine::JournalLoad::jlLoaded) {
      int32_t kept = 0;
      for (const engine::ReportFile& f : files) kept += f.Skipped.empty();
      text =
          Format(Language.Translate("MsgResumeOrRestart"), {std::to_string(lastStop_.percent), std::to_string(kept)});
    }
  }
  const int32_t answer = AskGoOn(text);
  if (answer == ModalYes || answer == ModalNo) return answer == ModalYes;
  // Cancel: the journal stays (the run goes on from it and stops at its first look), and
  // the wizard goes back to the Folder page. The Folder page asks before the run wherever
  // it can, so that this answer is rare.
  resumeCancelled_ = true;
  run_->Stop();
  return true;
}
