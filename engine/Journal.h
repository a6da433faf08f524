// The journal of a run in its target folder, from which a run that was interrupted (a
// cancel, a crash, a kill, a pulled cable) goes on where it stood. Two files:
//   .snapwell-run        a checkpoint of the state: the source's identity, the position the
//                        search goes on from, the naming counters, the file being written,
//                        and how many bytes of the record below it stands for; replaced
//                        whole (temporary file and rename) now and then, with a hash of its
//                        lines so that damage shows;
//   .snapwell-run.files  the record, appended and never rewritten: a line per file written,
//                        a line per file about to be written (pending), a line per commit
//                        (position and counters). A reader takes the checkpoint, then the
//                        lines after it up to the last whole commit, so that a line written
//                        just before a kill, and the files after the last commit, are not
//                        taken. Each line has its own check.
// A journal that is damaged or belongs to another source is never trusted. Anyone who can
// write into the folder can forge one, so every field is checked before it is used: sizes
// and counts are bounded by the source, positions lie inside it, names below the folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/Report.h"
#include "engine/TargetFolder.h"

namespace engine {

inline constexpr const char* kJournalName = ".snapwell-run";
inline constexpr const char* kJournalFilesName = ".snapwell-run.files";

// What identifies a source: its size, what the system knows of the medium (label, file
// system, model) and a hash of its first MiB.
struct SourceIdentity {
  int64_t Size = 0;
  std::string Medium;
  std::string Head;  // SHA-256 of the first MiB (unreadable sectors as zeros)
  bool operator==(const SourceIdentity& o) const { return Size == o.Size && Medium == o.Medium && Head == o.Head; }
};

struct JournalState {
  SourceIdentity Source;
  std::string Started;                        // when the first run began (ISO 8601)
  int32_t Runs = 1;                           // runs that worked on this result
  bool Finished = false;                      // the scan reached the end: nothing to resume
  int64_t Position = 0;                       // where the search goes on
  int64_t CutTo = 0;                          // end of the bytes the last carve cut at its cap holds
  int64_t FilesBytes = 0;                     // committed bytes of the file list
  int32_t FilesLines = 0;                     // and its lines
  std::map<std::string, int64_t> NextNumber;  // per wanted name, the number to try next
  // The file being written (its names, and the file's device and inode): removed when the
  // run goes on, as its copy did not finish.
  uint64_t PendingDev = 0, PendingIno = 0;
  std::vector<std::string> PendingPaths;
};

enum class JournalLoad { jlNone, jlLoaded, jlDamaged };

// Longest line of the file list the journal reads.
inline constexpr int64_t kJournalLineMax = 8192;

class RunJournal {
 public:
  explicit RunJournal(std::shared_ptr<const TargetFolder> folder) : folder_(std::move(folder)) {}
  // The journal in folder (a path, opened as given).
  explicit RunJournal(const std::string& folder) : folder_(TargetFolder::Open(folder, true, nullptr)) {}

  // Reads the journal (the checkpoint and the record's commits after it); jlDamaged with
  // *why when it is there but cannot be trusted. state.FilesBytes and FilesLines then end
  // at the last commit taken.
  JournalLoad Load(JournalState& state, std::vector<ReportFile>& files, std::string* why) const;
  // Replaces the checkpoint; sync: to the disk before the rename.
  bool SaveState(const JournalState& state, bool sync) const;
  // Empties the record; the appends start on an empty one.
  bool ResetFiles() const;
  // The appends go on after the record's first bytes (lines), what lies beyond them cut off.
  bool ContinueFiles(int64_t bytes, int32_t lines) const;
  // Appends to the record: a file's line (it counts once a commit follows it), the state's
  // pending file, a commit of the state's position, cut and the naming counters of next
  // (those that changed). False when the write failed; the record then stays as it was.
  bool AppendFile(const ReportFile& file) const;
  bool AppendPending(const JournalState& state) const;
  bool AppendCommit(const JournalState& state, const std::map<std::string, int64_t>& next) const;
  // The record's length and lines with all that was appended.
  int64_t ListBytes() const { return end_; }
  int32_t ListLines() const { return lines_; }
  // Whether the record grew far enough past the last checkpoint of a commit for the next
  // commit to save one: counted in bytes, so that the journal does not depend on the
  // machine's speed; NoteCheckpoint says one was saved.
  bool CheckpointDue() const { return end_ - checkpointAt_ >= kCheckpointBytes; }
  void NoteCheckpoint() const { checkpointAt_ = end_; }
  static constexpr int64_t kCheckpointBytes = 256 * 1024;

  static std::string FormatState(const JournalState& state);
  static bool ParseState(const std::string& text, JournalState& state, std::string* why);
  static std::string FormatFile(const ReportFile& file);
  static bool ParseFile(const std::string& line, ReportFile& file);
  // Whether a parsed line fits a source of sourceSize bytes.
  static bool FileFits(const ReportFile& file, int64_t sourceSize);
  // The most bytes the file list of a run over a source of sourceSize bytes may hold.
  static int64_t FilesBytesMax(int64_t sourceSize);

 private:
  bool Append(const std::string& line) const;

  std::shared_ptr<const TargetFolder> folder_;
  // The record, opened once; end_ and lines_ are what it holds.
  mutable FileDescriptor list_;
  mutable int64_t end_ = 0;
  mutable int32_t lines_ = 0;
  mutable bool cut_ = true;  // the record may hold bytes past end_: cut them first
  mutable int64_t checkpointAt_ = 0;
};

// The identity of the source at path (a device or image) of the given size.
SourceIdentity IdentifySource(const std::string& path, int64_t size, const std::string& medium);

}  // namespace engine
