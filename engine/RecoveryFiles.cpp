// The run's files once made: their place (date folders, date names), the journal that lets a
// run resume, and the report.
#include "engine/Recovery.h"

#include "engine/RecoveryInternal.h"

#include <fcntl.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <limits>
#include <map>

#include "engine/Journal.h"
#include "engine/JpegBreaks.h"
#include "engine/JpegJoin.h"
#include "engine/SearchBuffer.h"
#include "engine/DriveReader.h"
#include "engine/PhotoInfo.h"
#include "engine/RunFiles.h"
#include "engine/Sha256.h"
#include "engine/formats/Formats.h"
#include "engine/formats/Registry.h"
#include "platform/BlockSource.h"
#include "platform/Drives.h"
#include "platform/Messages.h"
#include "platform/Text.h"

#ifndef SNW_VERSION
#define SNW_VERSION ""
#endif

namespace engine {

using namespace runparts;

std::string RecoveryRun::PlaceFile(const std::string& path, const std::string& captureTime) {
  std::string base, ext;
  SplitName(path.substr(path.rfind('/') + 1), base, ext);
  std::string folder = impl_->folder;
  if (options_.SortByDate) {
    folder += captureTime.size() >= 10 ? captureTime.substr(0, 4) + "/" + captureTime.substr(5, 5) + "/" : "undated/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  if (options_.NameByDate && captureTime.size() == 19)
    base = captureTime.substr(0, 10) + "_" + captureTime.substr(11, 2) + captureTime.substr(14, 2) +
           captureTime.substr(17, 2);
  // Never over a file that is there: the next number is taken instead. The journal knows
  // every name the file may get, so that a run that goes on finds it.
  for (int n = 0; n < 100000; ++n) {
    const std::string to = folder + base + (n == 0 ? std::string() : "-" + std::to_string(n)) + ext;
    if (to == path) return path;
    if (impl_->journal) {
      impl_->jstate.PendingPaths = {Below(impl_->folder, path), Below(impl_->folder, to)};
      impl_->journal->SaveState(impl_->jstate, false);
    }
    if (MoveNoReplace(path, to)) {
      lastFileName_ = to;
      return to;
    }
    if (errno != EEXIST) break;
  }
  return path;  // left where it was written
}

void RecoveryRun::FileDone(const std::string& sha256, int64_t size) {
  ReportFile f;
  f.Name = lastFileName_.compare(0, impl_->folder.size(), impl_->folder) == 0
               ? lastFileName_.substr(impl_->folder.size())
               : lastFileName_;
  f.Kind = ExtensionOf(lastFileName_);
  f.Offset = impl_->fileStart;
  f.Size = size;
  f.Sha256 = sha256;
  const bool needInfo =
      options_.SortByDate || options_.NameByDate || options_.MinWidth > 0 || options_.MinHeight > 0 || options_.Report;
  if (needInfo) {
    const PhotoInfo info = ReadPhotoInfo(lastFileName_);
    f.CaptureTime = info.CaptureTime;
    f.Width = info.Width;
    f.Height = info.Height;
  }
  if (options_.MinSize > 0 && size < options_.MinSize) f.Skipped = "size";
  else if (f.Width > 0 && f.Height > 0 && (f.Width < options_.MinWidth || f.Height < options_.MinHeight))
    f.Skipped = "pixels";
  if (!f.Skipped.empty()) {
    // Not kept: its name is free again for the next file.
    ::unlink(lastFileName_.c_str());
    if (impl_->lastNumber >= 0 && impl_->nextNumber[impl_->lastWanted] == impl_->lastNumber + 1)
      impl_->nextNumber[impl_->lastWanted] = impl_->lastNumber;
    f.Name.clear();
    ++impl_->skipped;
  } else if (options_.SortByDate || options_.NameByDate) {
    f.Name = Below(impl_->folder, PlaceFile(lastFileName_, f.CaptureTime));
  }
  if (impl_->journal) {
    JournalListFile(f);
    impl_->uncommittedFile = true;
  }
  const bool kept = f.Skipped.empty();
  impl_->files.push_back(std::move(f));
  if (!kept) return;
  ++count_;
  ShowCount();
}

namespace {

// Removes the file an interrupted run was writing, when it is still that file. Its names
// are kept below the folder, which a later run may name from another working folder.
void RemovePending(const std::string& folder, const JournalState& st) {
  for (const std::string& name : st.PendingPaths) {
    const std::string path = !name.empty() && name[0] == '/' ? name : folder + name;
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && static_cast<uint64_t>(sb.st_dev) == st.PendingDev &&
        static_cast<uint64_t>(sb.st_ino) == st.PendingIno)
      ::unlink(path.c_str());
  }
}

}  // namespace

int64_t RecoveryRun::StartJournal() {
  if (!options_.Journal) return 0;
  impl_->journal = std::make_unique<RunJournal>(impl_->folder);
  std::string device, medium;
  if (const auto drive = platform::FindDrive(impl_->driveName[0])) {
    device = drive->devicePath;
    medium = drive->label + "|" + drive->fsType + "|" + drive->model;
  }
  const SourceIdentity identity = IdentifySource(device, sourceSize_, medium);
  JournalState st;
  std::vector<ReportFile> files;
  std::string why;
  const JournalLoad load = impl_->journal->Load(st, files, &why);
  bool resume = false;
  if (load == JournalLoad::jlDamaged) {
    impl_->journalNote = FillIn(host_.Translate(TxtJournalIgnored), {why});
  } else if (load == JournalLoad::jlLoaded && !st.Finished) {
    // Going on counts the files it lists: they must still be there as they were written.
    const bool filesThere = std::all_of(files.begin(), files.end(), [&](const ReportFile& f) {
      struct stat sb {};
      return !f.Skipped.empty() ||
             (::stat((impl_->folder + f.Name).c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size == f.Size);
    });
    if (!(st.Source == identity)) {
      impl_->journalNote = FillIn(host_.Translate(TxtJournalIgnored), {"it belongs to another source"});
    } else if (!filesThere) {
      impl_->journalNote = FillIn(host_.Translate(TxtJournalIgnored), {"the files it lists are no longer all there"});
    } else {
      int32_t kept = 0;
      for (const ReportFile& f : files) kept += f.Skipped.empty();
      resume = options_.Resume == RunOptions::ResumeMode::rsResume ||
               (options_.Resume == RunOptions::ResumeMode::rsAsk &&
                host_.AskResume(FillIn(host_.Translate(MsgResumeRun),
                                       {std::to_string(std::clamp(ProgressPercent(st.Position, sourceSize_), 0, 100)),
                                        std::to_string(kept)})));
      // The copy the interrupted run was making did not finish, whichever way this goes on.
      RemovePending(impl_->folder, st);
      if (resume) {
        impl_->jstate = st;
        impl_->jstate.PendingPaths.clear();
        ++impl_->jstate.Runs;
        impl_->listBytes = st.FilesBytes;
        impl_->listLines = st.FilesLines;
        impl_->files = std::move(files);
        count_ = kept;
        impl_->skipped = static_cast<int32_t>(impl_->files.size()) - kept;
        impl_->resumed = kept;
        impl_->cutTo = st.CutTo;
        impl_->startTime = st.Started;
        for (const auto& [name, n] : st.NextNumber) impl_->nextNumber[impl_->folder + name] = n;
        impl_->journal->SaveState(impl_->jstate, false);
        impl_->lastSaveNs = MonotonicNs();
        return st.Position;
      }
    }
  }
  impl_->jstate = JournalState{};
  impl_->jstate.Source = identity;
  impl_->jstate.Started = impl_->startTime;
  impl_->journal->ResetFiles();
  impl_->journal->SaveState(impl_->jstate, false);
  impl_->lastSaveNs = MonotonicNs();
  return 0;
}

void RecoveryRun::JournalPending(const std::string& path) {
  if (!impl_->journal) return;
  struct stat sb {};
  if (::lstat(path.c_str(), &sb) != 0) return;
  impl_->jstate.PendingDev = static_cast<uint64_t>(sb.st_dev);
  impl_->jstate.PendingIno = static_cast<uint64_t>(sb.st_ino);
  impl_->jstate.PendingPaths = {Below(impl_->folder, path)};
  impl_->journal->SaveState(impl_->jstate, false);
}

void RecoveryRun::JournalListFile(const ReportFile& f) {
  // After the lines not committed yet: a search over bytes cut off may add several files
  // before the next commit.
  const int64_t length = impl_->journal->AppendFile(f, impl_->listBytes);
  if (length < 0) return;
  impl_->listBytes = length;
  ++impl_->listLines;
}

void RecoveryRun::JournalFileChanged(const std::string& name) {
  if (!impl_->journal) return;
  for (const ReportFile& f : impl_->files) {
    if (f.Name != name) continue;
    // A later line of the same name stands for the file; committed at once unless a new
    // file waits for its commit, which then takes it along.
    JournalListFile(f);
    if (!impl_->uncommittedFile) CommitJournal(impl_->jstate.Position, false);
    return;
  }
}

void RecoveryRun::CommitJournal(int64_t position, bool finished) {
  if (!impl_->journal) return;
  JournalState& st = impl_->jstate;
  st.Position = position;
  st.Finished = finished;
  st.CutTo = impl_->cutTo;
  st.FilesBytes = impl_->listBytes;
  st.FilesLines = impl_->listLines;
  st.NextNumber.clear();
  for (const auto& [wanted, n] : impl_->nextNumber) st.NextNumber[Below(impl_->folder, wanted)] = n;
  st.PendingPaths.clear();
  impl_->journal->SaveState(st, finished);
  impl_->uncommittedFile = false;
  impl_->lastSaveNs = MonotonicNs();
}

void RecoveryRun::WriteRunReport(RecoveryResult& result) {
  if (!options_.Report) return;
  ReportRunInfo run;
  run.Program = options_.ProgramName;
  run.Version = options_.ProgramVersion.empty() ? SNW_VERSION : options_.ProgramVersion;
  run.CommandLine = options_.CommandLine;
  run.Source = options_.SourceName;
  if (run.Source.empty() && !impl_->driveName.empty()) {
    const auto drive = platform::FindDrive(impl_->driveName[0]);
    run.Source = drive && !drive->devicePath.empty() ? drive->devicePath : impl_->driveName;
  }
  run.SourceSize = sourceSize_;
  run.StartTime = impl_->startTime;
  run.EndTime = IsoLocalTimeNow();
  run.Outcome = OutcomeName(result.End);
  run.UnreadableSectors = result.UnreadableSectors;
  run.Runs = impl_->journal ? impl_->jstate.Runs : 1;
  WriteReport(impl_->folder, run, impl_->files, &result.ReportError);
}

void RecoveryRun::DiscardOutput(OutputStream& out) {
  const std::string kept = out.Discard(host_.KeepPartialFiles());
  host_.FileDiscarded(lastFileName_, kept);
}

}  // namespace engine
