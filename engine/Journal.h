// The journal of a run in its target folder, from which a run that was interrupted (a
// cancel, a crash, a kill, a pulled cable) goes on where it stood. Two files:
//   .snapwell-run        the state: the source's identity, the position the search goes on
//                        from, the naming counters, the file being written; replaced whole
//                        (temporary file and rename) at every file and every few seconds,
//                        with a hash of its lines so that damage shows;
//   .snapwell-run.files  the files written, one line each with its own check, appended; the
//                        state says how many bytes of it are committed, so a line written
//                        just before a kill is not taken.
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

  // Reads the journal; jlDamaged with *why when it is there but cannot be trusted.
  JournalLoad Load(JournalState& state, std::vector<ReportFile>& files, std::string* why) const;
  // Replaces the state file; sync: to the disk before the rename.
  bool SaveState(const JournalState& state, bool sync) const;
  // Appends a file's line after the committed end (dropping what lies beyond it) and
  // returns the list's new length in bytes, -1 when the write failed. The line counts once
  // a state with that length is saved.
  int64_t AppendFile(const ReportFile& file, int64_t committedBytes) const;
  // Empties the file list.
  bool ResetFiles() const;

  static std::string FormatState(const JournalState& state);
  static bool ParseState(const std::string& text, JournalState& state, std::string* why);
  static std::string FormatFile(const ReportFile& file);
  static bool ParseFile(const std::string& line, ReportFile& file);
  // Whether a parsed line fits a source of sourceSize bytes.
  static bool FileFits(const ReportFile& file, int64_t sourceSize);
  // The most bytes the file list of a run over a source of sourceSize bytes may hold.
  static int64_t FilesBytesMax(int64_t sourceSize);

 private:
  std::shared_ptr<const TargetFolder> folder_;
};

// The identity of the source at path (a device or image) of the given size.
SourceIdentity IdentifySource(const std::string& path, int64_t size, const std::string& medium);

}  // namespace engine
