// What the files of the recovery run share: its internal state and small helpers. Internal
// to the engine; the run's member functions live in Recovery.cpp (the scan and its
// branches), RecoveryFiles.cpp (placing, journal, report), RecoveryPieces.cpp (cuts and
// joins of broken JPEGs) and RecoveryFsFiles.cpp (files the card's file system maps).
#pragma once

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Journal.h"
#include "engine/ClaimBound.h"
#include "engine/JpegBreaks.h"
#include "engine/JpegJoin.h"
#include "engine/OutputFile.h"
#include "engine/Recovery.h"
#include "engine/RunFiles.h"
#include "engine/Sha256.h"
#include "engine/TargetFolder.h"
#include "engine/formats/Rule.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace engine {

namespace runparts {

constexpr int64_t kTiffPiece = 32768;

// The translated texts' fill-in ("%s" in turn, "%%" a percent sign).
inline std::string FillIn(const std::string& format, std::initializer_list<std::string> args) {
  return platform::Format(format, args);
}

inline std::string WithDelimiter(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

// Raised inside the run when an output file cannot be named, created or written.
struct WriteFailure {
  int error;
};

// The TIFF branch's write buffer: bytes are gathered and handed to the output file in
// pieces of kTiffPiece bytes, the rest when the copy is over.
class PieceWriter : public platform::ByteStream {
 public:
  explicit PieceWriter(platform::ByteStream& out) : out_(out) { buf_.reserve(kTiffPiece); }
  int64_t Size() const override { return total_; }
  void SetSize(int64_t) override { throw platform::StreamWriteError(); }
  int64_t Position() const override { return total_; }
  void SetPosition(int64_t) override { throw platform::StreamWriteError(); }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t left = count;
    while (left > 0) {
      const int64_t take = std::min<int64_t>(left, kTiffPiece - static_cast<int64_t>(buf_.size()));
      buf_.insert(buf_.end(), p, p + take);
      p += take;
      left -= take;
      if (static_cast<int64_t>(buf_.size()) >= kTiffPiece) Flush();
    }
    total_ += count;
    return count;
  }
  void Flush() {
    if (buf_.empty()) return;
    out_.WriteBuffer(buf_.data(), static_cast<int64_t>(buf_.size()));
    buf_.clear();
  }

 private:
  platform::ByteStream& out_;
  std::vector<uint8_t> buf_;
  int64_t total_ = 0;
};

// An output file that hashes what it stores, for the report.
class HashingOutput : public OutputStream {
 public:
  explicit HashingOutput(std::unique_ptr<OutputStream> inner) : inner_(std::move(inner)) {}
  int64_t Size() const override { return inner_->Size(); }
  int64_t Position() const override { return inner_->Position(); }
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = inner_->Write(buffer, count);
    if (n > 0) sha_.Update(buffer, static_cast<size_t>(n));
    return n;
  }
  bool Close() override { return inner_->Close(); }
  int Error() const override { return inner_->Error(); }
  std::string Discard(bool keep) override { return inner_->Discard(keep); }
  FileId Identity() const override { return inner_->Identity(); }
  std::string HexDigest() { return sha_.HexDigest(); }

 private:
  std::unique_ptr<OutputStream> inner_;
  Sha256Hasher sha_;
};

// The last false TIFF start, so that a card of one header copied over and over is not
// walked at every copy. The TIFF walk reads at offsets from its start that it takes from
// the bytes it read, so a later start with the same bytes near it gives the same answer,
// provided the walk read nothing else but bytes wholly past the end of the source (which
// lie past it from any later start too).
class StartMemo {
 public:
  static constexpr int64_t Reach = 256;  // how near the start the bytes remembered lie

  // A walk from at begins; Note sees each of its reads.
  void Begin(int64_t at) {
    at_ = at;
    end_ = at;
    near_ = true;
  }
  void Note(int64_t pos, int64_t n, int64_t got) {
    if (n <= 0 || got == 0) return;
    if (got < n || pos < at_ || pos + n > at_ + Reach) near_ = false;
    else end_ = std::max(end_, pos + n);
  }
  // The walk begun last gave no file (cut: a claim cut inside the bytes of the last cut).
  void Remember(const formats::ReadAtFn& read, bool cut) {
    len_ = 0;
    const int64_t len = end_ - at_;
    if (!near_ || len <= 0 || read(at_, bytes_, len) != len) return;
    len_ = len;
    cut_ = cut;
    from_ = at_;
  }
  // Whether a walk from at would give what the remembered one gave: the same bytes near a
  // later start (and for a cut, a start still inside the last cut's bytes). The bytes from
  // at on are looked at in view when it holds enough of them (avail), else read.
  bool Repeats(const formats::ReadAtFn& read, int64_t at, int64_t cutTo, const uint8_t* view, int64_t avail) const {
    if (len_ == 0 || at <= from_ || (cut_ && at >= cutTo)) return false;
    if (view && avail >= len_) return std::memcmp(view, bytes_, static_cast<size_t>(len_)) == 0;
    uint8_t b[Reach];
    return read(at, b, len_) == len_ && std::memcmp(b, bytes_, static_cast<size_t>(len_)) == 0;
  }

 private:
  int64_t at_ = 0, end_ = 0;
  bool near_ = false;
  int64_t from_ = -1, len_ = 0;
  bool cut_ = false;
  uint8_t bytes_[Reach] = {};
};

// The extension of a file name, lower case and without the dot.
inline std::string ExtensionOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

inline const char* OutcomeName(RecoveryEnd end) {
  switch (end) {
    case RecoveryEnd::reCompleted: return "completed";
    case RecoveryEnd::reCancelled: return "cancelled";
    case RecoveryEnd::reWriteFailed: return "stopped: a file could not be written";
    case RecoveryEnd::reDriveUnreadable: return "stopped: the source could not be read";
    case RecoveryEnd::reNoDrive: return "no source";
  }
  return "";
}

// The names a journal keeps are those below the target folder.
inline std::string Below(const std::string& folder, const std::string& path) {
  return path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : path;
}

// Splits a wanted name into the part before the extension and the extension.
inline void SplitName(const std::string& name, std::string& base, std::string& ext) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    base = name.substr(0, dot);
    ext = name.substr(dot);
  } else {
    base = name;
    ext.clear();
  }
}

inline int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// The files the run made, by name below the target: which file each name held when made.
using MadeFiles = std::map<std::string, FileId>;

// Changes a file the run made and enters its new size and digest (and pieces) in files:
// cut to cutTo bytes (-1: not cut) through a descriptor of that very file, then hashed
// through it. Returns its name in files, empty when the name no longer holds the run's
// file or it is not listed.
std::string ChangeOwnFile(const TargetFolder& target, const MadeFiles& made, std::vector<ReportFile>& files,
                          const std::string& path, int64_t cutTo, const JoinPieces* pieces = nullptr);
// Puts bytes in place of the run's file at path whole (through a temporary file of a
// unique name); false leaves the file as it was.
bool ReplaceOwnFile(const TargetFolder& target, MadeFiles& made, const std::string& path,
                    const std::vector<uint8_t>& bytes);

// Notes in the journal (when there is one) the file just made under temp, which is to be
// named name: a run that goes on removes it under either name while it is still that file.
void NoteNaming(RunJournal* journal, JournalState& state, const std::string& temp, const std::string& name,
                const FileId& id);

// Brings every file of the run in target to its storage, the host's section label saying
// so and its messages pumped while it waits; false with *error (errno) when the storage did
// not take them.
inline constexpr const char* TxtWritingLastFiles = "TxtWritingLastFiles";
bool SyncTarget(const TargetFolder& target, RecoveryHost& host, int* error);

// Longest start pattern less one: a search that asked for the byte at Pos may hold a
// partial match that began this many bytes before it.
constexpr int64_t kPatternReach = 3;

}  // namespace runparts

struct RecoveryRun::Impl {
  std::string folder;
  // The target, opened once; every file of the run is reached through it.
  std::shared_ptr<TargetFolder> target;
  int targetError = 0;
  runparts::MadeFiles made;
  FileId lastId;  // the file the output factory made last
  std::string driveName;  // "E:"
  bool driveFailed = false;
  std::string driveError;
  int writeError = 0;
  bool writeFailed = false;
  int64_t bytesRead = 0;
  int64_t cutTo = 0;  // end of the bytes the last carve cut at its cap holds
  // Per wanted name, the number of the next name to try (one past the last file made).
  std::map<std::string, int64_t> nextNumber;
  int64_t scanEnd = 0;          // where the scan had come to when it ended
  formats::ReadAtFn readAt;      // the rules' view of the source, through the search buffer
  runparts::StartMemo startMemo;
  std::vector<uint8_t> claimBuf;  // the stretch of a claim looked at for other files' starts
  runparts::ClaimBound claimBound;  // what the walk of a PNG, GIF or ISO start may claim
  formats::ReadAtFn boundedRead;    // readAt, ending where claimBound says
  std::pair<int64_t, int64_t> claimClear{-1, -1};  // a start, and where its walk found no other file's start
  runparts::ClaimBound tiffBound;      // what a TIFF walk may claim: up to the next TIFF head
  formats::ReadAtFn tiffBoundedRead;  // readAt ending where tiffBound says, each read noted in startMemo
  // The extent the search's filter found for the start it handed over (start -1: none).
  struct KnownExtent {
    int64_t start = -1;
    const formats::FormatRule* rule = nullptr;
    formats::ByteExtent x;
  } known;
  std::unique_ptr<JpegBreakCheck> checks;  // the JPEGs written, checked behind the scan
  int32_t shortened = 0;
  int32_t joined = 0;
  int32_t damaged = 0;
  int32_t joinsAtLimit = 0;
  bool cutting = false;
  std::vector<JpegBreakCheck::Break> broken;  // the JPEGs left short, for the joins
  // The bytes cut off those JPEGs, not searched again yet.
  std::vector<std::pair<int64_t, int64_t>> cutOff;
  UsedRanges used;                             // source bytes that files of the run hold
  // Where on the source the file being carved begins: the start the search found, unless
  // a branch puts another there.
  int64_t fileStart = 0;
  std::vector<ReportFile> files;
  std::string startTime;
  bool opened = false;
  // The journal, when the options ask for one.
  std::unique_ptr<RunJournal> journal;
  JournalState jstate;
  bool uncommittedFile = false;  // a file was listed since the last commit
  bool inSearch = false;         // the scan is in its search for the next start
  int64_t searchFrom = 0;        // where that search began
  int64_t lastSaveNs = 0;
  int32_t resumed = -1;
  int32_t skipped = 0;
  // The wanted name of the last file created and its number, to give the number back
  // when a filter removes that file again.
  std::string lastWanted;
  int64_t lastNumber = -1;
  std::string journalNote;
  // The source bytes of the files taken from the card's file system, sorted and merged.
  std::vector<std::pair<int64_t, int64_t>> mapped;
  bool cardName = false;  // the file being created takes its name from the card
  int32_t fromFileSystem = 0;
  std::string fileSystemNote;
};

}  // namespace engine
