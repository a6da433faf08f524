// The recovery wizard's Folder page: the target folder, the kinds to recover and how the
// results are laid out; Start is refused for a folder on the card, and warned about for a
// folder with less room than the card.
#include <sys/vfs.h>
#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <QStyle>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "controls/DrivePicker.h"
#include "controls/FolderTree.h"
#include "controls/Places.h"
#include "engine/Journal.h"
#include "engine/formats/Registry.h"
#include "platform/Drives.h"
#include "platform/TargetPlace.h"
#include "support/Strings.h"
#include "wizard/RecoveryWizard.h"
#include "wizard/RecoveryWizardInternal.h"

using namespace wizard;

namespace {

// Why a folder could not be made: the run's sentences for write errors, and one for a
// path that runs through a file.
std::string FolderErrorText(int error) {
  if (error == ENOTDIR || error == EEXIST) return Language.Translate("TxtFolderPathThroughFile");
  return Format(Language.Translate(engine::WriteErrorKey(error)), {std::strerror(error)});
}

// Whether the folder, or the nearest part of its path that exists, lies on one of the
// kernel's own file systems (processes, devices, settings), where no photo can be kept.
bool OnSystemFileSystem(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(folder), ec);
  if (ec) return false;
  while (!p.empty() && !fs::exists(p, ec) && p.has_relative_path()) p = p.parent_path();
  struct statfs st {};
  if (p.empty() || ::statfs(p.c_str(), &st) != 0) return false;
  constexpr unsigned long kSystemKinds[] = {
      0x9fa0,      // proc
      0x62656572,  // sysfs
      0x1cd1,      // devpts
      0x27e0eb,    // cgroup
      0x63677270,  // cgroup2
      0x64626720,  // debugfs
      0x74726163,  // tracefs
      0x73636673,  // securityfs
      0xcafe4a11,  // bpf
      0x62656570,  // configfs
      0x6165676c,  // pstore
      0xde5e81e4,  // efivarfs
      0x19800202,  // mqueue
      0x42494e4d,  // binfmt_misc
  };
  return std::find(std::begin(kSystemKinds), std::end(kSystemKinds), static_cast<unsigned long>(st.f_type)) !=
         std::end(kSystemKinds);
}

// Sets a check box's caption in as many lines as its width needs (a check box does not wrap
// by itself), so that no word of it is cut off; the box keeps its bottom edge.
void WrapCheckBox(CheckBox* box, const QString& caption) {
  box->SetCaption(caption);
  const QStyle* style = box->style();
  const int room = box->width() - style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) -
                   style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) - 6;
  const QFontMetrics fm(box->font());
  QStringList lines;
  for (const QString& word : caption.split(' ', Qt::SkipEmptyParts)) {
    if (!lines.isEmpty() && fm.horizontalAdvance(lines.back() + ' ' + word) <= room) lines.back() += ' ' + word;
    else lines << word;
  }
  box->setText(lines.join('\n'));
  const int height =
      std::max(fm.lineSpacing() * static_cast<int>(std::max<qsizetype>(lines.size(), 1)) + 4, box->sizeHint().height());
  const int bottom = box->y() + box->height();
  box->setGeometry(box->x(), bottom - height, box->width(), height);
}

}  // namespace

void RecoveryWizard::TranslateFolderPage() {
  WrapCheckBox(SortDateCheck, Tr("CapSortByDate"));
  JoinCheck->SetCaption(Tr("CapJoinPieces"));
  FolderAppLabel->SetCaption(Tr("TxtSnapwellTargetFolder"));
  KindsLabel->SetCaption(Tr("CapPhotos"));
  KindVideoBox->SetCaption(Tr("CapVideos"));
  NameDateCheck->SetCaption(Tr("CapNameByDate"));
  MinSizeLabel->SetCaption(Tr("CapLeaveOutFilesUnder"));
  MinPixelsLabel->SetCaption(Tr("CapKBAndPhotosUnder"));
  PixelsLabel->SetCaption(Tr("CapPixels"));
  // The row reads as one sentence: each part right after the one before, whatever the
  // length of the texts.
  int x = MinSizeLabel->x();
  for (QWidget* w : std::initializer_list<QWidget*>{MinSizeLabel, MinSizeEdit, MinPixelsLabel, MinWidthEdit, TimesLabel,
                                                    MinHeightEdit, PixelsLabel}) {
    w->move(x, w->y());
    x += w->width() + 4;
  }
}

namespace {

// The number of an option's field: empty or not a number is 0 (the option is off).
int64_t FieldNumber(const Edit* edit) {
  bool ok = false;
  const qlonglong n = edit->Text().trimmed().toLongLong(&ok);
  return ok && n > 0 ? n : 0;
}

}  // namespace

void RecoveryWizard::ApplyFolderOptions() {
  engine::RunOptions& o = run_->Options();
  o.NameByDate = NameDateCheck->isChecked();
  o.MinSize = FieldNumber(MinSizeEdit) * 1024;
  o.MinWidth = static_cast<int32_t>(FieldNumber(MinWidthEdit));
  o.MinHeight = static_cast<int32_t>(FieldNumber(MinHeightEdit));
}

void RecoveryWizard::FolderPageShown() {
  // The window may have grown or shrunk since the caption was wrapped.
  WrapCheckBox(SortDateCheck, SortDateCheck->Caption());
  // The folder is what the page asks for: typing goes there at once.
  DestFolderEdit->setFocus(Qt::OtherFocusReason);
  DestFolderEdit->selectAll();
}

bool RecoveryWizard::FolderPageDone() {
  // The folder is judged before it is made, so that a refusal writes nothing on the card.
  if (!TargetApartFromSource()) return false;
  if (DestFolderEdit->Text().trimmed().isEmpty()) {
    WarningBox(Language.Translate("MsgChooseTargetFolder"));
    return false;
  }
  if (ChosenKinds() == 0) {
    WarningBox(Language.Translate("MsgNoKindChosen"));
    return false;
  }
  if (OnSystemFileSystem(S(DestFolderEdit->Text()))) {
    WarningBox(Format(Language.Translate("MsgSystemFolder"), {S(DestFolderEdit->Text())}));
    return false;
  }
  if (const int error = CreateTargetFolder(); error != 0) {
    WarningBox(Format(Language.Translate("MsgUnableCreateFolder"), {S(DestFolderEdit->Text())}) + "\r\n" +
               FolderErrorText(error));
    return false;
  }
  return RoomForTheCardOrAgreed() && EarlierRunAnswered();
}

bool RecoveryWizard::EarlierRunAnswered() {
  run_->Options().Resume = engine::RunOptions::ResumeMode::rsAsk;
  std::string root = DriveBox->SelectedDrive();
  if (root.empty()) return true;
  if (ImageCheck->isChecked()) {
    // The run reads the copy: the one an earlier start made is the source its journal knows
    // (a link there is no copy of ours). Without one the run asks, once the copy is made.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(ImagePath(), ec))) return true;
    const char letter = platform::RegisterImageDrive(ImagePath(), nullptr);
    if (letter == 0) return true;
    root = std::string(1, letter) + ":\\";
  }
  std::string folder = S(DestFolderEdit->Text());
  if (folder.back() != '/') folder += '/';
  engine::JournalState st;
  std::vector<engine::ReportFile> files;
  std::string why;
  if (engine::RunJournal(folder).Load(st, files, &why) != engine::JournalLoad::jlLoaded) return true;
  // The same source as the run would see it: its device, medium and size.
  const std::optional<platform::DriveInfo> drive = platform::FindDrive(root[0]);
  if (!drive) return true;
  const int64_t size = engine::PlannedSourceSize(driveReader_, root[0], SizeBox->ItemIndex());
  if (!(st.Source ==
        engine::IdentifySource(drive->devicePath, size, drive->label + "|" + drive->fsType + "|" + drive->model)))
    return true;
  int32_t kept = 0;
  for (const engine::ReportFile& f : files) kept += f.Skipped.empty();
  if (st.Finished) {
    // Every photo of the card is in the folder already: a second copy only on a clear yes.
    const MsgButtons buttons = {Answer("CapRecoverAgain", ModalYes), Answer("CapCancel", ModalCancel)};
    const std::string text =
        Format(Language.Translate("MsgFinishedRunThere"), {S(DestFolderEdit->Text()), std::to_string(kept)});
    if (MessageBoxProc(text, "", IconQuestion, 1, buttons) != ModalYes) return false;
    run_->Options().Resume = engine::RunOptions::ResumeMode::rsRestart;
    return true;
  }
  // The percent the Finish page gave when that run ended in this session; else where its
  // journal goes on from.
  int percent = std::clamp(engine::RecoveryRun::ProgressPercent(st.Position, size), 0, 100);
  if (lastStop_.folder == folder && lastStop_.root == root) percent = lastStop_.percent;
  switch (AskGoOn(Format(Language.Translate("MsgResumeOrRestart"), {std::to_string(percent), std::to_string(kept)}))) {
    case ModalYes: run_->Options().Resume = engine::RunOptions::ResumeMode::rsResume; return true;
    case ModalNo: run_->Options().Resume = engine::RunOptions::ResumeMode::rsRestart; return true;
    default: return false;
  }
}

int32_t RecoveryWizard::AskGoOn(const std::string& question) {
  const MsgButtons buttons = {Answer("CapGoOn", ModalYes), Answer("CapStartAgain", ModalNo),
                              Answer("CapCancel", ModalCancel)};
  return MessageBoxProc(question, "", IconQuestion, 0, buttons);
}

int RecoveryWizard::CreateTargetFolder() {
  const std::string text = S(DestFolderEdit->Text());
  if (text.empty()) return ENOENT;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(text), ec);
  if (ec) return ec.value();
  return std::filesystem::is_directory(std::filesystem::path(text), ec) ? 0 : ENOTDIR;
}

bool RecoveryWizard::TargetApartFromSource() {
  const std::string folder = S(DestFolderEdit->Text());
  const std::string source = SourcePath();
  if (folder.empty() || source.empty()) return true;
  // A folder whose device cannot be found is let through: a refusal must be sure.
  if (platform::CheckTargetPlace(folder, source).place != platform::TargetPlace::OnSource) return true;
  WarningBox(Format(Language.Translate("MsgTargetOnSource"), {folder}));
  return false;
}

bool RecoveryWizard::RoomForTheCardOrAgreed() {
  const std::string folder = S(DestFolderEdit->Text());
  const std::string root = DriveBox->SelectedDrive();
  if (root.empty()) return true;
  const int64_t free = platform::FreeBytesAt(folder);
  const int64_t size = engine::PlannedSourceSize(driveReader_, root[0], SizeBox->ItemIndex());
  if (free < 0 || free >= size) return true;
  const std::string text =
      Format(Language.Translate("MsgLowFreeSpace"), {folder, S(FormatByteSize(free)), S(FormatByteSize(size))}) +
      "\r\n" + Language.Translate("MsgContinueAnyway");
  const MsgButtons buttons = {Answer("CapContinue", ModalOK), Answer("CapCancel", ModalCancel)};
  // Cancel is the default: Enter keeps the user on the Folder page.
  return MessageBoxProc(text, "", IconQuestion, 1, buttons) == ModalOK;
}

void RecoveryWizard::DestFolderTreeChange(QObject*, TreeNode*) {
  DestFolderEdit->SetText(Q(DestFolderTree->SelectedPath()));
}

uint32_t RecoveryWizard::ChosenKinds() const {
  namespace fmt = engine::formats;
  uint32_t kinds = 0;
  const std::pair<CheckBox*, uint32_t> boxes[] = {{KindJpegBox, fmt::kgJpeg},
                                                  {KindRawBox, fmt::kgRaw},
                                                  {KindHeicBox, fmt::kgHeic},
                                                  {KindTiffBox, fmt::kgTiff},
                                                  {KindPicsBox, fmt::kgPng | fmt::kgGif | fmt::kgWebp},
                                                  {KindVideoBox, fmt::kgVideo}};
  for (const auto& [box, groups] : boxes)
    if (box->isChecked()) kinds |= groups;
  return kinds;
}
