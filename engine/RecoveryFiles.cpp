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
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "engine/DriveReader.h"
#include "engine/Journal.h"
#include "engine/JpegBreaks.h"
#include "engine/JpegJoin.h"
#include "engine/PhotoInfo.h"
#include "engine/RunFiles.h"
#include "engine/SearchBuffer.h"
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

std::string RecoveryRun::PlaceFile(const std::string& path, const std::string& captureTime) {
  if (!impl_->target) return path;
  const TargetFolder& target = *impl_->target;
  const std::string from = target.NameOf(path);
  std::string base, ext;
  SplitName(from.substr(from.rfind('/') + 1), base, ext);
  std::string folder;
  if (options_.SortByDate) {
    folder = captureTime.size() >= 10 ? captureTime.substr(0, 4) + "/" + captureTime.substr(5, 5) + "/" : "undated/";
    // A link or a file under a date folder's name is no folder of the run's: the file
    // then stays where it was written.
    if (!target.MakeFolders(folder.substr(0, folder.size() - 1), nullptr)) return path;
  }
  if (options_.NameByDate && captureTime.size() == 19)
    base = captureTime.substr(0, 10) + "_" + captureTime.substr(11, 2) + captureTime.substr(14, 2) +
           captureTime.substr(17, 2);
  // Never over a file that is there: the next number is taken instead. The journal knows
  // every name the file may get, so that a run that goes on finds it.
  for (int n = 0; n < 100000; ++n) {
    const std::string to = folder + base + (n == 0 ? std::string() : "-" + std::to_string(n)) + ext;
    if (to == from) return path;
    if (impl_->journal) {
      impl_->jstate.PendingPaths = {from, to};
      impl_->journal->AppendPending(impl_->jstate);
    }
    if (target.MoveNoReplace(from, to)) {
      const auto own = impl_->made.find(from);
      if (own != impl_->made.end()) {
        impl_->made[to] = own->second;
        impl_->made.erase(from);
      }
      lastFileName_ = impl_->folder + to;
      return lastFileName_;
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
  const std::string name = impl_->target ? impl_->target->NameOf(lastFileName_) : std::string();
  const auto own = impl_->made.find(name);
  const FileId id = own != impl_->made.end() ? own->second : FileId{};
  if (needInfo && impl_->target) {
    // Read through a descriptor of the file the run wrote, whatever lies under its name.
    const FileDescriptor fd = impl_->target->OpenExisting(name, O_RDONLY, &id);
    const PhotoInfo info = ReadPhotoInfo(fd.Get());
    f.CaptureTime = info.CaptureTime;
    f.Width = info.Width;
    f.Height = info.Height;
  }
  if (options_.MinSize > 0 && size < options_.MinSize) f.Skipped = "size";
  else if (f.Width > 0 && f.Height > 0 && (f.Width < options_.MinWidth || f.Height < options_.MinHeight))
    f.Skipped = "pixels";
  if (!f.Skipped.empty()) {
    // Not kept: its name is free again for the next file.
    if (impl_->target) impl_->target->RemoveOwn(name, id);
    impl_->made.erase(name);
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

// Removes the file an interrupted run was writing, when it is still that file: by a name
// below the folder, never through a link, and only the device and inode the run noted.
void RemovePending(const TargetFolder& target, const JournalState& st) {
  for (const std::string& name : st.PendingPaths)
    if (TargetFolder::IsSafeName(name)) target.RemoveOwn(name, FileId{st.PendingDev, st.PendingIno});
}

}  // namespace

int64_t RecoveryRun::StartJournal() {
  if (!options_.Journal || !impl_->target) return 0;
  impl_->journal = std::make_unique<RunJournal>(impl_->target);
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
  } else if (load == JournalLoad::jlLoaded && st.Finished && st.Source == identity &&
             options_.Resume == RunOptions::ResumeMode::rsResume) {
    // Asked to go on from a run that finished: there is nothing left to do, and starting
    // again would make every file a second time. The report is written again as it was.
    int32_t kept = 0;
    for (const ReportFile& f : files) kept += f.Skipped.empty();
    impl_->journalNote = FillIn(host_.Translate(TxtNothingToResume), {std::to_string(kept)});
    impl_->jstate = st;
    impl_->journal->ContinueFiles(st.FilesBytes, st.FilesLines);
    impl_->files = std::move(files);
    count_ = kept;
    impl_->skipped = static_cast<int32_t>(impl_->files.size()) - kept;
    impl_->cutTo = st.CutTo;
    impl_->startTime = st.Started;
    impl_->lastSaveNs = MonotonicNs();
    return st.Position;
  } else if (load == JournalLoad::jlLoaded && !st.Finished) {
    // Going on counts the files it lists: they must still be there as they were written.
    const bool filesThere = std::all_of(files.begin(), files.end(), [&](const ReportFile& f) {
      struct stat sb {};
      return !f.Skipped.empty() || (impl_->target->Look(f.Name, sb) && S_ISREG(sb.st_mode) && sb.st_size == f.Size);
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
      RemovePending(*impl_->target, st);
      if (resume) {
        impl_->jstate = st;
        impl_->jstate.PendingPaths.clear();
        ++impl_->jstate.Runs;
        impl_->journal->ContinueFiles(st.FilesBytes, st.FilesLines);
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
  // The file just made: which it is comes from its own descriptor when the output factory
  // was the run's own, else from a look at its name.
  FileId id = std::exchange(impl_->lastId, FileId{});
  if (!impl_->target) return;
  const std::string name = impl_->target->NameOf(path);
  struct stat sb {};
  if (!id.Known() && impl_->target->Look(name, sb)) id = FileId::Of(sb);
  if (!id.Known()) return;
  impl_->made[name] = id;
  if (!impl_->journal) return;
  impl_->jstate.PendingDev = id.Dev;
  impl_->jstate.PendingIno = id.Ino;
  impl_->jstate.PendingPaths = {name};
  impl_->journal->AppendPending(impl_->jstate);
}

void RecoveryRun::JournalListFile(const ReportFile& f) {
  // After the lines not committed yet: a search over bytes cut off may add several files
  // before the next commit.
  impl_->journal->AppendFile(f);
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
  const RunJournal& journal = *impl_->journal;
  st.Position = position;
  st.Finished = finished;
  st.CutTo = impl_->cutTo;
  std::map<std::string, int64_t> changed;
  for (const auto& [wanted, n] : impl_->nextNumber) {
    const std::string name = Below(impl_->folder, wanted);
    const auto had = st.NextNumber.find(name);
    if (had == st.NextNumber.end() || had->second != n) changed[name] = n;
    st.NextNumber[name] = n;
  }
  st.PendingPaths.clear();
  // A commit line per file; the checkpoint is replaced only once the record has grown by a
  // count of bytes, and at the end (then on the disk). Every commit has its line, so that
  // the record is the same however often the search saved its position meanwhile.
  const bool appended = !finished && journal.AppendCommit(st, changed);
  st.FilesBytes = journal.ListBytes();
  st.FilesLines = journal.ListLines();
  if (!appended || journal.CheckpointDue()) {
    journal.SaveState(st, finished);
    journal.NoteCheckpoint();
    impl_->lastSaveNs = MonotonicNs();
  }
  impl_->uncommittedFile = false;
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
  if (impl_->target) WriteReport(*impl_->target, run, impl_->files, &result.ReportError);
  else result.ReportError = impl_->folder + ": " + std::strerror(impl_->targetError);
}

namespace runparts {

void NoteNaming(RunJournal* journal, JournalState& state, const std::string& temp, const std::string& name,
                const FileId& id) {
  if (!journal) return;
  state.PendingDev = id.Dev;
  state.PendingIno = id.Ino;
  state.PendingPaths = {temp, name};
  journal->AppendPending(state);
}

bool SyncTarget(const TargetFolder& target, RecoveryHost& host, int* error) {
  host.SetSectionLabel(host.Translate(TxtWritingLastFiles));
  // A slow stick may take minutes: the wait is on a thread of its own, so the front end
  // stays responsive and shows the label meanwhile.
  // The wait ends the moment the sync does, not at the next tick of a sleep: a run over a
  // small card is not made to last the tick.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int err = 0;
  std::thread sync([&] {
    target.SyncStorage(&err);
    const std::lock_guard<std::mutex> lock(mu);
    done = true;
    cv.notify_all();
  });
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu);
      if (cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) break;
    }
    platform::ProcessMessages();
  }
  sync.join();
  if (error) *error = err;
  return err == 0;
}

std::string ChangeOwnFile(const TargetFolder& target, const MadeFiles& made, std::vector<ReportFile>& files,
                          const std::string& path, int64_t cutTo, const JoinPieces* pieces) {
  const std::string name = target.NameOf(path);
  const auto own = made.find(name);
  if (own == made.end()) return {};
  const auto f = std::find_if(files.begin(), files.end(), [&](const ReportFile& r) { return r.Name == name; });
  if (f == files.end()) return {};
  const FileDescriptor fd = target.OpenExisting(name, cutTo >= 0 ? O_RDWR : O_RDONLY, &own->second);
  if (!fd || (cutTo >= 0 && ::ftruncate(fd.Get(), cutTo) != 0)) return {};
  Sha256Hasher sha;
  int64_t size = 0;
  uint8_t buf[65536];
  for (ssize_t n; (n = ::pread(fd.Get(), buf, sizeof buf, size)) != 0; size += n) {
    if (n < 0 && errno == EINTR) {
      n = 0;
      continue;
    }
    if (n < 0) return {};
    sha.Update(buf, static_cast<size_t>(n));
  }
  f->Size = size;
  f->Sha256 = sha.HexDigest();
  if (pieces) f->Pieces = *pieces;
  return name;
}

bool ReplaceOwnFile(const TargetFolder& target, MadeFiles& made, const std::string& path,
                    const std::vector<uint8_t>& bytes) {
  const std::string name = target.NameOf(path);
  const auto own = made.find(name);
  if (own == made.end()) return false;
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  // A temporary name no one else holds, beside the file.
  std::string temp;
  FileId id;
  FileDescriptor fd;
  for (int n = 0; n < 1000 && !fd; ++n) {
    temp =
        folder + "." + name.substr(slash + 1) + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".joining";
    int error = 0;
    fd = target.CreateNew(temp, &error, &id);
    if (!fd && error != EEXIST) return false;
  }
  if (!fd) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  if (!fd.Close() || done != bytes.size() || !target.ReplaceOwn(temp, name, own->second)) {
    target.RemoveOwn(temp, id);
    return false;
  }
  own->second = id;
  return true;
}

}  // namespace runparts

void RecoveryRun::DiscardOutput(OutputStream& out) {
  const std::string kept = out.Discard(host_.KeepPartialFiles());
  host_.FileDiscarded(lastFileName_, kept);
}

}  // namespace engine
