// The recovery run: one pass over a raw drive from its first byte to its last, writing
// every JPEG and TIFF image it finds to a new file in the target folder.
//
// The run knows nothing of widgets. What it reads from and shows on the wizard's pages
// (or the command-line tool's terminal) goes through RecoveryHost, which each front end
// implements; the translated texts, the unique-name rule and the message dialog of the
// support library come through the host as well, so that the engine stays below it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/OutputFile.h"
#include "engine/Report.h"
#include "engine/formats/Registry.h"
#include "platform/Component.h"
#include "platform/Stream.h"

namespace engine {

class DriveReader;
class WindowSearchBuffer;
namespace formats {
struct FormatRule;
struct ByteExtent;
}  // namespace formats

// Card sizes in megabytes, indexed by the item index of the size list ("8 MB" ... "8 GB").
inline constexpr int32_t CardSizeCount = 14;
inline constexpr int32_t CardSizeTable[CardSizeCount] = {8,   16,  32,   64,   128,  256,  512,
                                                         650, 700, 1024, 2048, 4096, 4813, 8192};
// The items of the size list, in the same order.
inline constexpr const char* CardSizeNames[CardSizeCount] = {"8 MB",   "16 MB",  "32 MB",  "64 MB",  "128 MB",
                                                             "256 MB", "512 MB", "650 MB", "700 MB", "1 GB",
                                                             "2 GB",   "4 GB",   "4.7 GB", "8 GB"};

// Text keys the run shows.
inline constexpr const char* TxtRestoredImagesProgress = "TxtRestoredImagesProgress";
inline constexpr const char* TxtSuccessfullyRestoredImages = "TxtSuccessfullyRestoredImages";
// "Restored %s files: %s whole, %s incomplete (see report.csv).": a run that ended, some of
// its files short or damaged in themselves; the second without a report.
inline constexpr const char* TxtRestoredWholeAndIncomplete = "TxtRestoredWholeAndIncomplete";
inline constexpr const char* TxtRestoredWholeAndIncompleteNoReport = "TxtRestoredWholeAndIncompleteNoReport";
// "Of these, %s are whole and %s incomplete (see report.csv).": the same after a run that
// stopped early.
inline constexpr const char* TxtWholeAndIncompleteAmong = "TxtWholeAndIncompleteAmong";
inline constexpr const char* TxtWholeAndIncompleteAmongNoReport = "TxtWholeAndIncompleteAmongNoReport";
// "Putting photos found in pieces back together: %s of %s...": the join phase's progress.
inline constexpr const char* TxtJoiningPieces = "TxtJoiningPieces";
inline constexpr const char* MsgCannotCreateFile = "MsgCannotCreateFile";
inline constexpr const char* MsgDiskFull = "MsgDiskFull";
// "Cannot read drive %s:" + line break + the reason.
inline constexpr const char* MsgCannotReadDrive = "MsgCannotReadDrive";
// "Drive %s could not be read. Program restored %s photos and videos."
inline constexpr const char* TxtDriveNotRead = "TxtDriveNotRead";
// "the card now ends at %s, before the %s it had when the recovery began: it may have been
// taken out or come loose": why a drive that shrank could not be read.
inline constexpr const char* TxtSourceShrank = "TxtSourceShrank";
// "%s sectors could not be read and were scanned as zero bytes."
inline constexpr const char* TxtUnreadableSectors = "TxtUnreadableSectors";
// How a run ended, on the Finish page and the command line's last line.
// "Recovery was cancelled at %s%%. Program restored %s photos and videos until then."
inline constexpr const char* TxtCancelledRestoredImages = "TxtCancelledRestoredImages";
// "Recovery stopped because a file could not be written." + break + reason + break +
// "Program restored %s photos and videos before that."
inline constexpr const char* TxtWriteFailedRestoredImages = "TxtWriteFailedRestoredImages";
// "The report could not be written: %s."
inline constexpr const char* TxtReportNotWritten = "TxtReportNotWritten";
// "An earlier run from this drive into this folder stopped at %s%% with %s images. Go on
// from there? (No starts again from the beginning.)"
inline constexpr const char* MsgResumeRun = "MsgResumeRun";
// "Went on from an earlier run, which had restored %s images."
inline constexpr const char* TxtResumedRun = "TxtResumedRun";
// "The journal of an earlier run in this folder was not used: %s."
inline constexpr const char* TxtJournalIgnored = "TxtJournalIgnored";
// "Nothing to resume: the earlier run into this folder finished, with %s images."
inline constexpr const char* TxtNothingToResume = "TxtNothingToResume";
// "%s small images were not kept (listed in the report)."
inline constexpr const char* TxtSkippedImages = "TxtSkippedImages";
// "%s files could not be written for want of space and were left out; the run went on."
inline constexpr const char* TxtFilesNotWritten = "TxtFilesNotWritten";
// "No drive was selected, so nothing was read."
inline constexpr const char* TxtNoDriveSelected = "TxtNoDriveSelected";
// Finish page titles beside "CapRecoveryCompleted".
inline constexpr const char* CapRecoveryCompleted = "CapRecoveryCompleted";
inline constexpr const char* CapRecoveryCancelled = "CapRecoveryCancelled";
inline constexpr const char* CapRecoveryStopped = "CapRecoveryStopped";

// How a run ended.
enum class RecoveryEnd {
  reCompleted,        // the end of the source was reached
  reCancelled,        // a confirmed cancel (Stop) ended it
  reWriteFailed,      // an output file could not be named, created or written
  reDriveUnreadable,  // the drive could not be opened, or it vanished during the run
  reNoDrive,          // no drive was selected; nothing was read
};

// Key of the Finish page's title for a run that ended so.
const char* FinishTitleKey(RecoveryEnd end);

// Key of the sentence that names why a file could not be created or written, for an errno
// (0: unknown, which keeps "MsgDiskFull"); "MsgWriteSystemError" ("The system reported: %s.")
// takes the system's own text for causes without a sentence of their own.
const char* WriteErrorKey(int error);

// Bytes a run over the drive will read: the size the drive reports, or the card size chosen
// in the size list when it reports none. Selects the letter in the reader.
int64_t PlannedSourceSize(DriveReader& rda, char letter, int sizeIndex);

// What a run does beyond carving, set by its front end before RecoverImages.
struct RunOptions {
  // report.xml and report.csv in the target folder at the end of the run.
  bool Report = false;
  // Named in the report.
  std::string ProgramName = "snapwell";
  std::string ProgramVersion;  // empty: the engine's own
  std::string CommandLine;
  std::string SourceName;  // the device or image; empty: the selected drive's device
  // The journal (.snapwell-run) in the target folder, from which an interrupted run goes on.
  bool Journal = false;
  // What to do with the journal of an earlier run that did not finish, from this source
  // into this folder: ask the host, go on from it, or start again from the beginning.
  enum class ResumeMode { rsAsk, rsResume, rsRestart };
  ResumeMode Resume = ResumeMode::rsAsk;
  // Milliseconds between two saves of the journal while the search finds nothing.
  int32_t JournalIntervalMs = 2000;
  // Each file into YYYY/MM-DD/ by its own capture time (undated/ without one).
  bool SortByDate = false;
  // Each file named YYYY-MM-DD_hhmmss.ext by its capture time (numbered on a collision).
  bool NameByDate = false;
  // Files smaller than MinSize bytes, and images of fewer than MinWidth x MinHeight
  // pixels (when their size is known), are not kept: counted as skipped and listed.
  int64_t MinSize = 0;
  int32_t MinWidth = 0, MinHeight = 0;
  // A symbolic link as the target folder's last component is followed (its owner chose it);
  // false refuses one.
  bool FollowTargetLink = true;
  // Files the card's file system still maps are taken whole under their own names and
  // folders before the carving, which does not write them a second time.
  bool FileSystemFiles = true;
};

struct RecoveryResult {
  RecoveryEnd End = RecoveryEnd::reCompleted;
  int32_t Count = 0;              // images written (and counted) by this run
  int64_t UnreadableSectors = 0;  // sectors the reader could not read (scanned as zero)
  int64_t BytesScanned = 0;       // highest position the scan reached, plus one
  std::string DriveError;         // reason the drive could not be read, when it could not
  std::string ReportError;        // why the report could not be written, when it could not
  int32_t Skipped = 0;            // files a size or pixel filter left out
  int32_t Resumed = -1;           // images an earlier run had kept, when this run went on from it
  std::string JournalNote;        // why an earlier run's journal was not used, when it was not
  int WriteError = 0;             // errno of a failed create or write (0: none known)
  int StoppedAtPercent = 0;       // how far the scan had come (0 to 100) when the run ended
  int32_t Shortened = 0;          // JPEGs left short where their data broke (among Count)
  int32_t Joined = 0;             // JPEGs put together from pieces (among Count)
  int32_t NotWritten = 0;         // files left out when the target had no room for them (not in Count)
  int32_t Damaged = 0;            // JPEGs kept whole though damaged in themselves (among Count)
  int32_t JoinsAtLimit = 0;       // short JPEGs whose search for pieces reached its limit
  int32_t FromFileSystem = 0;     // files taken whole from the card's file system (among Count)
  std::string FileSystemNote;     // why names were not all read from the file system, when not
};

// The front end of a run: the wizard form or the command-line tool.
class RecoveryHost {
 public:
  virtual ~RecoveryHost() = default;

  // Inputs, read at the start of each run.
  // Root path of the selected drive ("E:\\"); its first character is the drive letter.
  // Empty when no drive is selected.
  virtual std::string SelectedDrive() = 0;
  // Item index of the card-size list; read only when the drive reports no geometry.
  virtual int SizeIndex() = 0;
  // Text of the target-folder edit.
  virtual std::string DestFolderText() = 0;

  // Outputs.
  // The target folder (with separator), given to both file lists as their Root.
  virtual void SetTargetRoot(const std::string& folder) = 0;
  // Running count text of the Working page.
  virtual void SetSectionLabel(const std::string& text) = 0;
  // Progress bar position, 0 to 100.
  virtual void SetProgressPosition(int position) = 0;
  // Result text of the Finish page.
  virtual void SetFinishLabel(const std::string& text) = 0;
  // An error box: icon 32513, empty caption, BtnOK with default index 0.
  virtual void ShowErrorBox(const std::string& text) = 0;

  // Services of the support library.
  // Language.Translate.
  virtual std::string Translate(const std::string& key) = 0;
  // GetUniqueFileName; may raise std::exception when no free name is left.
  virtual std::string UniqueFileName(const std::string& wanted) = 0;

  // Whether an output file whose copy did not finish is kept as "<name>.partial" instead
  // of being removed.
  virtual bool KeepPartialFiles() { return false; }

  // Optional notifications.
  // An output file was created (LastFileName now names it).
  virtual void FileCreated(const std::string& /*path*/) {}
  // The copy into path did not finish: the file was removed (keptAs empty) or renamed to
  // keptAs. It is not counted.
  virtual void FileDiscarded(const std::string& /*path*/, const std::string& /*keptAs*/) {}
  // The journal of an earlier run from this source into this folder did not finish: true
  // goes on from it, false starts again. question is the translated text to ask.
  virtual bool AskResume(const std::string& /*question*/) { return true; }
  // The run has read up to position (called with every progress event).
  virtual void ReadProgress(int64_t /*readPos*/, int64_t /*sourceSize*/) {}
  // The JPEG in path is short: its data breaks before its EOI, and it now holds the size
  // bytes up to the sector where it breaks. It stays counted.
  virtual void FileShortened(const std::string& /*path*/, int64_t /*size*/) {}
  // The short JPEG in path was put together from pieces of the source and is whole now.
  virtual void FileJoined(const std::string& /*path*/, int /*pieces*/) {}
  // The file in path could not be written whole, for want of space (errno error: no space,
  // quota, too large): it was taken away (FileDiscarded tells where) and the run goes on.
  virtual void FileNotWritten(const std::string& /*path*/, int /*error*/) {}
  // The JPEG in path is damaged in itself: its data breaks at byte at of the file, but its
  // own structure goes on to its EOI, so it is kept whole. It stays counted.
  virtual void FileDamaged(const std::string& /*path*/, int64_t /*at*/) {}
  // The search for the pieces of the short JPEG in path ended at its limit (the work one
  // photo or the whole run may take) before every candidate was tried.
  virtual void JoinLimitReached(const std::string& /*path*/) {}
};

// Opens a new output file; the run uses OutputFile::CreateNew unless a test puts another in.
using OutputFactory = std::function<std::unique_ptr<OutputStream>(const std::string& path, int& error)>;

// The run. It works through the drive reader and the search buffer its owner holds (the
// wizard form owns both); LastFileName survives between runs of the same object.
class RecoveryRun {
 public:
  RecoveryRun(DriveReader& rda, WindowSearchBuffer& searchBuf, RecoveryHost& host);
  ~RecoveryRun();
  RecoveryRun(const RecoveryRun&) = delete;
  RecoveryRun& operator=(const RecoveryRun&) = delete;

  // One whole run: set-up, the scan, the end of run. Leaves the result text with the host
  // and the drive closed. When the search buffer's OnRead is unassigned, the run binds it
  // to SearchBufRead; an owner that wires its own handler has it call SearchBufRead (or
  // set the bar from ProgressPercent and process messages).
  RecoveryResult RecoverImages();

  // The confirmed cancel: sets stopped_ and the search buffer's StopRequested. Safe to call
  // from a handler running inside the run (a message pump), and outside a run.
  void Stop();
  bool Stopped() const { return stopped_; }

  // Full path of the output file named last; emptied only when the object is made.
  const std::string& LastFileName() const { return lastFileName_; }
  // Size of the source of the current (or last) run, in bytes.
  int64_t SourceSize() const { return sourceSize_; }
  // Images written so far in the current run.
  int32_t Count() const { return count_; }
  // Options of the next run.
  RunOptions& Options() { return options_; }
  // Every file of the current (or last) run, in the order found.
  const std::vector<ReportFile>& Files() const;

  // The read callback registered with the search buffer.
  bool ReadDriveWindow(int64_t& WindowStart, platform::MemoryStream& Window, int64_t Pos);
  // The search buffer's progress handler.
  void SearchBufRead(platform::Component* Sender, int64_t ReadPos);
  // ReadPos / sourceSize * 100, rounded half to even; 0 when it cannot be computed.
  static int ProgressPercent(int64_t readPos, int64_t sourceSize);

  // Test seam: how output files are created.
  void SetOutputFactory(OutputFactory factory) { outputFactory_ = std::move(factory); }
  // Whether written JPEGs are checked and cut where their data breaks (on by default).
  void SetCheckJpegs(bool on) { checkJpegs_ = on; }
  // Whether the broken JPEGs' pieces are looked for and joined after the pass (on by
  // default; needs the check).
  void SetJoinJpegs(bool on) { joinJpegs_ = on; }
  // Test seam: the bytes the joins may decode for one broken photo (JoinLimits::Budget).
  void SetJoinBudget(int64_t bytes) { joinBudget_ = bytes; }
  // Test seam: the largest JPEG and TIFF carved (formats::JpegMaxSize, TiffMaxSize).
  void SetSizeCaps(int64_t jpeg, int64_t tiff) {
    jpegMaxSize_ = jpeg;
    tiffMaxSize_ = tiff;
  }
  // The kind groups written (formats::KindGroup bits; all by default). Files of the other
  // kinds are still recognised and passed over whole, so that the previews and thumbnails
  // they hold are not carved as files of their own.
  void SetKinds(uint32_t kinds) { kinds_ = kinds; }
  uint32_t Kinds() const { return kinds_; }
  // Benchmark seam: the kind groups whose starts are searched for (all by default).
  void SetSearchedKinds(uint32_t kinds) { searchedKinds_ = kinds; }

 private:
  std::unique_ptr<OutputStream> CreateOutput(const std::string& wanted);
  int64_t NoImageAt(int64_t next);
  int64_t JpegBranch(int64_t P, const formats::FormatRule& rule);
  int64_t ExtentBranch(int64_t P, int64_t hit, const formats::FormatRule& rule);
  // Where a claim from P to end meets a strong start of another file at a sector boundary
  // that the claiming file's items (sorted) do not account for; end when it meets none.
  int64_t ClaimEnd(int64_t P, int64_t end, const std::vector<int64_t>& items);
  // The file just written holds less than its structure claims: counted and told as short.
  void KeptShort(int64_t size);
  // The file just written is whole but damaged in itself from byte at: told so.
  void KeptDamaged(int64_t at);
  // Creates the named output file, lets fill write it, closes and counts it. fill answers
  // whether the copy reached its end; a copy cut short, and any failure (which takes the
  // write-failure path), leaves no file under the name and counts nothing.
  bool WriteImage(const char* name, const std::function<bool(OutputStream&)>& fill);
  // A file closed whole: listed with its hash.
  void FileDone(const std::string& sha256, int64_t size);
  // Where a kept file goes by the options (its path, or another one it was moved to).
  std::string PlaceFile(const std::string& path, const std::string& captureTime);
  void WriteRunReport(RecoveryResult& result);
  // The files the card's file system maps, written whole (those a resumed run's journal
  // lists are only noted), and the bytes they hold, which the carving passes over.
  void TakeFileSystemFiles();
  // CreateOutput for a name from the card: its folders made, -1, -2, ... on a clash.
  std::unique_ptr<OutputStream> CreateCardOutput(const std::string& wanted);
  // The end of the mapped file's bytes that hold at, or -1.
  int64_t MappedEnd(int64_t at) const;
  // The journal: set up at the start (answers where the search begins), the file being
  // written, and the state after a file or at the end.
  int64_t StartJournal();
  void JournalPending(const std::string& path);
  void CommitJournal(int64_t position, bool finished);
  // The largest file a structure rule's carve gives.
  int64_t ExtentCap(const formats::FormatRule& rule) const;
  // Whether the rule's walk is held to the bytes its start may claim (PNG, GIF, ISO media).
  static bool BoundedWalk(const formats::FormatRule& rule);
  // Whether a structure rule's start at P gives no file: no extent, or a claim past the cap
  // from inside the bytes a cut carve holds. Otherwise x is its extent.
  // held: the bytes from P on that the caller has in hand (heldBytes of them), or null.
  bool StartGivesNothing(int64_t P, const formats::FormatRule& rule, formats::ByteExtent& x,
                         const uint8_t* held = nullptr, int64_t heldBytes = 0);
  // Adds a file's line to the journal's list (not committed yet).
  void JournalListFile(const ReportFile& f);
  // The file of that name in the report was cut or joined: the journal lists it anew.
  void JournalFileChanged(const std::string& name);
  void DiscardOutput(OutputStream& out);
  void WriteFailed(int error);
  // After a write that failed for want of space in a file created whole: that file is left
  // out, counted and told, and the run goes on (true); any other failure ends the run.
  bool LeaveOut(bool created, int error);
  // The sentence of WriteErrorKey for an errno, translated and filled in.
  std::string WriteErrorText(int error);
  void ShowCount();
  // The search over [pos, to) (to < 0: to the end of the source), with the branches.
  void ScanRange(int64_t pos, int64_t to);
  // Cuts the JPEGs the check found broken and searches the bytes cut off again.
  void CutBrokenJpegs();
  // The phase after the pass: puts the broken JPEGs' pieces together where it can.
  void JoinBrokenJpegs();
  // The steps of a run: the drive and the search buffer set up for the selected letter
  // (false when the drive cannot be opened), the scan, and the result with its texts.
  bool SetUpDrive(char letter);
  void Scan(int64_t from);
  RecoveryResult EndOfRun(bool noDrive);
  std::string FinishText(const RecoveryResult& result);
  std::string OpenFailureReason(char letter);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  DriveReader& rda_;
  WindowSearchBuffer& searchBuf_;
  RecoveryHost& host_;
  OutputFactory outputFactory_;
  RunOptions options_;
  bool stopped_ = false;
  bool leftOut_ = false;     // the last WriteImage left its file out and the run goes on
  int32_t notWritten_ = 0;
  std::string lastFileName_;
  int64_t sourceSize_ = 0;
  int32_t count_ = 0;
  int64_t jpegMaxSize_;
  int64_t tiffMaxSize_;
  uint32_t kinds_ = formats::AllKinds;
  uint32_t searchedKinds_ = formats::AllKinds;
  bool checkJpegs_ = true;
  bool joinJpegs_ = true;
  int64_t joinBudget_ = 0;  // 0: JoinLimits' own
};

}  // namespace engine
