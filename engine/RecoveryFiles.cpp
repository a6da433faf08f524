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
#include "engine/KelClasses.h"
#include "engine/KelDisk.h"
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
// Stands in when the build defines no version; WriteRunReport turns to it only if the options
// carry none.
#define SNW_VERSION ""
#endif

namespace engine {

using namespace runparts;

// Returns the path the file ends up at, which is the path it came with if no move succeeds. The
// date parts are cut from captureTime by position, so "2021-07-04 15:30:12" gives the folder
// "2021/07-04/" and the name "2021-07-04_153012".
std::string TRecoveryRun::PlaceFile(const std::string& path, const std::string& captureTime) {
  std::string base, ext;
  SplitName(path.substr(path.rfind('/') + 1), base, ext);
  std::string folder = FImpl->folder;
  if (FOptions.SortByDate) {
    folder += captureTime.size() >= 10 ? captureTime.substr(0, 4) + "/" + captureTime.substr(5, 5) + "/" : "undated/";
    // An error here is not looked at: without the folder the move below fails and the file stays
    // where it is.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  // A time without its full 19 characters leaves the file under the name it was written with.
  if (FOptions.NameByDate && captureTime.size() == 19)
    base = captureTime.substr(0, 10) + "_" + captureTime.substr(11, 2) + captureTime.substr(14, 2) +
           captureTime.substr(17, 2);
  // Never over a file that is there: the next number is taken instead. The journal knows
  // every name the file may get, so that a run that goes on finds it.
  for (int n = 0; n < 100000; ++n) {
    const std::string to = folder + base + (n == 0 ? std::string() : "-" + std::to_string(n)) + ext;
    // The file already has the name it should get. Going on would find the file itself in the way
    // and number it "-1" for nothing.
    if (to == path) return path;
    if (FImpl->journal) {
      // Saved before the move, so an interruption on either side of it leaves a name that leads to
      // the file. The device and inode set by JournalPending stay as they are.
      FImpl->jstate.PendingPaths = {Below(FImpl->folder, path), Below(FImpl->folder, to)};
      FImpl->journal->SaveState(FImpl->jstate, false);
    }
    if (MoveNoReplace(path, to)) {
      // Code that uses the last file's name afterwards has to follow the move.
      FLastFileName = to;
      return to;
    }
    // A taken name is the one failure that another number can cure.
    if (errno != EEXIST) break;
  }
  return path;  // left where it was written
}

// Takes a finished file through the filters, the placing and the journal's list. The line it lists
// becomes part of the resumable state only with the next CommitJournal.
void TRecoveryRun::FileDone(const std::string& sha256, int64_t size) {
  TReportFile f;
  f.Name = FLastFileName.compare(0, FImpl->folder.size(), FImpl->folder) == 0
               ? FLastFileName.substr(FImpl->folder.size())
               : FLastFileName;
  f.Kind = ExtensionOf(FLastFileName);
  f.Offset = FImpl->fileStart;
  f.Size = size;
  f.Sha256 = sha256;
  // The picture's data is read back from the file just when an option depends on it; the size
  // filter works from the size passed in.
  const bool needInfo =
      FOptions.SortByDate || FOptions.NameByDate || FOptions.MinWidth > 0 || FOptions.MinHeight > 0 || FOptions.Report;
  if (needInfo) {
    const TPhotoInfo info = ReadPhotoInfo(FLastFileName);
    f.CaptureTime = info.CaptureTime;
    f.Width = info.Width;
    f.Height = info.Height;
  }
  // The pixel limits apply only when both dimensions are known. With a minimum width of 800, a
  // 640x480 picture is dropped, while one whose dimensions read as 0 is kept.
  if (FOptions.MinSize > 0 && size < FOptions.MinSize) f.Skipped = "size";
  else if (f.Width > 0 && f.Height > 0 && (f.Width < FOptions.MinWidth || f.Height < FOptions.MinHeight))
    f.Skipped = "pixels";
  if (!f.Skipped.empty()) {
    // Not kept: its name is free again for the next file.
    ::unlink(FLastFileName.c_str());
    // The number goes back only if it was the last one handed out under that name: with lastNumber
    // 7 and 8 next, 7 is next again.
    if (FImpl->lastNumber >= 0 && FImpl->nextNumber[FImpl->lastWanted] == FImpl->lastNumber + 1)
      FImpl->nextNumber[FImpl->lastWanted] = FImpl->lastNumber;
    // A skipped file stays in the list without a name, so the report and a resumed run still
    // account for it.
    f.Name.clear();
    ++FImpl->skipped;
  } else if (FOptions.SortByDate || FOptions.NameByDate) {
    f.Name = Below(FImpl->folder, PlaceFile(FLastFileName, f.CaptureTime));
  }
  if (FImpl->journal) {
    JournalListFile(f);
    FImpl->uncommittedFile = true;
  }
  // Read before the move below, which may empty f.Skipped.
  const bool kept = f.Skipped.empty();
  FImpl->files.push_back(std::move(f));
  if (!kept) return;
  ++FCount;
  ShowCount();
}

namespace {

// Removes the file an interrupted run was writing, when it is still that file. Its names
// are kept below the folder, which a later run may name from another working folder.
void RemovePending(const std::string& folder, const TJournalState& st) {
  for (const std::string& name : st.PendingPaths) {
    // Below leaves a path outside the folder as it was, so an absolute name must not get the
    // folder put in front.
    const std::string path = !name.empty() && name[0] == '/' ? name : folder + name;
    struct stat sb {};
    // The name alone proves nothing, since another file may have taken it since. Device and inode
    // must both match, and lstat keeps a symbolic link from being followed.
    if (::lstat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && static_cast<uint64_t>(sb.st_dev) == st.PendingDev &&
        static_cast<uint64_t>(sb.st_ino) == st.PendingIno)
      ::unlink(path.c_str());
  }
}

}  // namespace

// Returns the source position the scan starts from: the last committed one when a run is resumed,
// else 0. A finished, damaged or unsuitable journal leads to a fresh start, as does a declined
// resume.
int64_t TRecoveryRun::StartJournal() {
  if (!FOptions.Journal) return 0;
  FImpl->journal = std::make_unique<TRunJournal>(FImpl->folder);
  std::string device, medium;
  if (const auto drive = platform::FindDrive(FImpl->driveName[0])) {
    device = drive->devicePath;
    medium = drive->label + "|" + drive->fsType + "|" + drive->model;
  }
  const TSourceIdentity identity = IdentifySource(device, FSourceSize, medium);
  TJournalState st;
  std::vector<TReportFile> files;
  std::string why;
  const TJournalLoad load = FImpl->journal->Load(st, files, &why);
  bool resume = false;
  if (load == TJournalLoad::jlDamaged) {
    FImpl->journalNote = FillIn(FHost.Translate(TxtJournalIgnored), {why});
  } else if (load == TJournalLoad::jlLoaded && !st.Finished) {
    // Going on counts the files it lists: they must still be there as they were written.
    const bool filesThere = std::all_of(files.begin(), files.end(), [&](const TReportFile& f) {
      struct stat sb {};
      return !f.Skipped.empty() ||
             (::stat((FImpl->folder + f.Name).c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size == f.Size);
    });
    if (!(st.Source == identity)) {
      FImpl->journalNote = FillIn(FHost.Translate(TxtJournalIgnored), {"it belongs to another source"});
    } else if (!filesThere) {
      FImpl->journalNote = FillIn(FHost.Translate(TxtJournalIgnored), {"the files it lists are no longer all there"});
    } else {
      int32_t kept = 0;
      for (const TReportFile& f : files) kept += f.Skipped.empty();
      resume = FOptions.Resume == TRunOptions::TResume::rsResume ||
               (FOptions.Resume == TRunOptions::TResume::rsAsk &&
                FHost.AskResume(FillIn(FHost.Translate(MsgResumeRun),
                                       {std::to_string(std::clamp(ProgressPercent(st.Position, FSourceSize), 0, 100)),
                                        std::to_string(kept)})));
      // The copy the interrupted run was making did not finish, whichever way this goes on.
      RemovePending(FImpl->folder, st);
      if (resume) {
        FImpl->jstate = st;
        FImpl->jstate.PendingPaths.clear();
        ++FImpl->jstate.Runs;
        // The list goes on from its committed length, so lines appended after the last commit do
        // not count.
        FImpl->listBytes = st.FilesBytes;
        FImpl->listLines = st.FilesLines;
        FImpl->files = std::move(files);
        FCount = kept;
        // With 12 files listed and 9 kept, 3 were skipped.
        FImpl->skipped = static_cast<int32_t>(FImpl->files.size()) - kept;
        FImpl->resumed = kept;
        FImpl->cutTo = st.CutTo;
        FImpl->startTime = st.Started;
        // The journal holds these names below the folder, as CommitJournal stores them; the run's
        // own map uses full paths.
        for (const auto& [name, n] : st.NextNumber) FImpl->nextNumber[FImpl->folder + name] = n;
        FImpl->journal->SaveState(FImpl->jstate, false);
        FImpl->lastSaveNs = MonotonicNs();
        return st.Position;
      }
    }
  }
  FImpl->jstate = TJournalState{};
  FImpl->jstate.Source = identity;
  FImpl->jstate.Started = FImpl->startTime;
  FImpl->journal->ResetFiles();
  FImpl->journal->SaveState(FImpl->jstate, false);
  FImpl->lastSaveNs = MonotonicNs();
  return 0;
}

void TRecoveryRun::JournalPending(const std::string& path) {
  if (!FImpl->journal) return;
  struct stat sb {};
  if (::lstat(path.c_str(), &sb) != 0) return;
  FImpl->jstate.PendingDev = static_cast<uint64_t>(sb.st_dev);
  FImpl->jstate.PendingIno = static_cast<uint64_t>(sb.st_ino);
  // One name for now; PlaceFile puts a pair here before each move it tries.
  FImpl->jstate.PendingPaths = {Below(FImpl->folder, path)};
  FImpl->journal->SaveState(FImpl->jstate, false);
}

void TRecoveryRun::JournalListFile(const TReportFile& f) {
  // After the lines not committed yet: a search over bytes cut off may add several files
  // before the next commit.
  const int64_t length = FImpl->journal->AppendFile(f, FImpl->listBytes);
  // A failed append leaves length and line count alone, so the next line goes to the same offset.
  if (length < 0) return;
  FImpl->listBytes = length;
  ++FImpl->listLines;
}

void TRecoveryRun::JournalFileChanged(const std::string& name) {
  if (!FImpl->journal) return;
  for (const TReportFile& f : FImpl->files) {
    if (f.Name != name) continue;
    // A later line of the same name stands for the file; committed at once unless a new
    // file waits for its commit, which then takes it along.
    JournalListFile(f);
    // The position is the one already committed, because a changed file says nothing about how far
    // the scan has come.
    if (!FImpl->uncommittedFile) CommitJournal(FImpl->jstate.Position, false);
    return;
  }
}

// Makes the listed files and the scan position one resumable state. A caller must pass a position
// that agrees with the files listed so far, since a resumed run starts there.
void TRecoveryRun::CommitJournal(int64_t position, bool finished) {
  if (!FImpl->journal) return;
  TJournalState& st = FImpl->jstate;
  st.Position = position;
  st.Finished = finished;
  st.CutTo = FImpl->cutTo;
  st.FilesBytes = FImpl->listBytes;
  st.FilesLines = FImpl->listLines;
  // Rebuilt from the run's map each time, so numbers given back by FileDone are carried over too.
  st.NextNumber.clear();
  for (const auto& [wanted, n] : FImpl->nextNumber) st.NextNumber[Below(FImpl->folder, wanted)] = n;
  // The last file is now in the list. Were its name still pending, a resumed run would delete it.
  st.PendingPaths.clear();
  FImpl->journal->SaveState(st, finished);
  FImpl->uncommittedFile = false;
  FImpl->lastSaveNs = MonotonicNs();
}

void TRecoveryRun::WriteRunReport(TRecoveryResult& result) {
  if (!FOptions.Report) return;
  TReportRun run;
  run.Program = FOptions.ProgramName;
  run.Version = FOptions.ProgramVersion.empty() ? SNW_VERSION : FOptions.ProgramVersion;
  run.CommandLine = FOptions.CommandLine;
  run.Source = FOptions.SourceName;
  if (run.Source.empty() && !FImpl->driveName.empty()) {
    const auto drive = platform::FindDrive(FImpl->driveName[0]);
    // The source is named by the options first, then by the drive's device path, and by the drive
    // name if neither is there.
    run.Source = drive && !drive->devicePath.empty() ? drive->devicePath : FImpl->driveName;
  }
  run.SourceSize = FSourceSize;
  run.StartTime = FImpl->startTime;
  run.EndTime = IsoLocalTimeNow();
  run.Outcome = OutcomeName(result.End);
  run.UnreadableSectors = result.UnreadableSectors;
  run.Runs = FImpl->journal ? FImpl->jstate.Runs : 1;
  WriteReport(FImpl->folder, run, FImpl->files, &result.ReportError);
}

// The host decides whether the partial file is kept, and is then told the outcome with the string
// Discard returned.
void TRecoveryRun::DiscardOutput(TOutputStream& out) {
  const std::string kept = out.Discard(FHost.KeepPartialFiles());
  FHost.FileDiscarded(FLastFileName, kept);
}

}  // namespace engine
