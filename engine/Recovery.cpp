#include "engine/Recovery.h"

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
#define SNW_VERSION ""
#endif

namespace engine {

namespace {

constexpr int64_t kTiffPiece = 32768;

// The translated texts' fill-in ("%s" in turn, "%%" a percent sign).
std::string FillIn(const std::string& format, std::initializer_list<std::string> args) {
  return platform::Format(format, args);
}

std::string WithDelimiter(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

// Raised inside the run when an output file cannot be named, created or written.
struct WriteFailure {
  int error;
};

// The TIFF branch's write buffer: bytes are gathered and handed to the output file in
// pieces of kTiffPiece bytes, the rest when the copy is over.
class TPieceWriter : public platform::ByteStream {
 public:
  explicit TPieceWriter(platform::ByteStream& out) : out_(out) { buf_.reserve(kTiffPiece); }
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
class THashingOutput : public TOutputStream {
 public:
  explicit THashingOutput(std::unique_ptr<TOutputStream> inner) : inner_(std::move(inner)) {}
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
  std::string HexDigest() { return sha_.HexDigest(); }

 private:
  std::unique_ptr<TOutputStream> inner_;
  TSha256 sha_;
};

// The extension of a file name, lower case and without the dot.
std::string ExtensionOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

const char* OutcomeName(TRecoveryEnd end) {
  switch (end) {
    case TRecoveryEnd::reCompleted: return "completed";
    case TRecoveryEnd::reCancelled: return "cancelled";
    case TRecoveryEnd::reWriteFailed: return "stopped: a file could not be written";
    case TRecoveryEnd::reDriveUnreadable: return "stopped: the source could not be read";
    case TRecoveryEnd::reNoDrive: return "no source";
  }
  return "";
}

// The names a journal keeps are those below the target folder.
std::string Below(const std::string& folder, const std::string& path) {
  return path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : path;
}

// Splits a wanted name into the part before the extension and the extension.
void SplitName(const std::string& name, std::string& base, std::string& ext) {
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

}  // namespace

struct TRecoveryRun::Impl {
  std::string folder;
  std::string driveName;  // "E:"
  bool driveFailed = false;
  std::string driveError;
  int writeError = 0;
  bool writeFailed = false;
  int64_t bytesRead = 0;
  int64_t cutTo = 0;  // end of the bytes the last carve cut at its cap holds
  // Per wanted name, the number of the next name to try (one past the last file made).
  std::map<std::string, int64_t> nextNumber;
  int64_t scanEnd = 0;                      // where the scan had come to when it ended
  formats::TReadAt readAt;                  // the rules' view of the source, through the search buffer
  std::vector<uint8_t> claimBuf;            // the stretch of a claim looked at for other files' starts
  std::unique_ptr<TJpegBreakCheck> checks;  // the JPEGs written, checked behind the scan
  int32_t shortened = 0;
  int32_t joined = 0;
  bool cutting = false;
  std::vector<TJpegBreakCheck::TBreak> broken;  // the JPEGs left short, for the joins
  TUsedRanges used;                             // source bytes that files of the run hold
  // Where on the source the file being carved begins: the start the search found, unless
  // a branch puts another there.
  int64_t fileStart = 0;
  std::vector<TReportFile> files;
  std::string startTime;
  bool opened = false;
  // The journal, when the options ask for one.
  std::unique_ptr<TRunJournal> journal;
  TJournalState jstate;
  int64_t listBytes = 0;         // the file list's length with the lines not committed yet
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
};

namespace {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Longest start pattern less one: a search that asked for the byte at Pos may hold a
// partial match that began this many bytes before it.
constexpr int64_t kPatternReach = 3;

}  // namespace

TRecoveryRun::TRecoveryRun(TKelDiskAccess& rda, TKelWindowSearchBuffer& searchBuf, TRecoveryHost& host)
    : FImpl(std::make_unique<Impl>()),
      FRDA(rda),
      FSearchBuf(searchBuf),
      FHost(host),
      FJpegMaxSize(formats::JpegMaxSize),
      FTiffMaxSize(formats::TiffMaxSize) {
  FOutputFactory = [](const std::string& path, int& error) -> std::unique_ptr<TOutputStream> {
    return TOutputFile::CreateNew(path, &error);
  };
}

TRecoveryRun::~TRecoveryRun() = default;

const std::vector<TReportFile>& TRecoveryRun::Files() const { return FImpl->files; }

void TRecoveryRun::Stop() {
  FStopped = true;
  FSearchBuf.StopRequested = true;
}

int TRecoveryRun::ProgressPercent(int64_t readPos, int64_t sourceSize) {
  if (sourceSize == 0) return 0;
  // readPos * 100 first, so that 1,024 of 40,960 is exactly 2.5.
  const double v = static_cast<double>(readPos) * 100.0 / static_cast<double>(sourceSize);
  if (!std::isfinite(v) || v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return 0;
  return static_cast<int>(std::nearbyint(v));  // the default rounding: halves to even
}

void TRecoveryRun::SearchBufRead(platform::Component*, int64_t ReadPos) {
  int p = ProgressPercent(ReadPos, FSourceSize);
  FHost.SetProgressPosition(p < 0 ? 0 : p > 100 ? 100 : p);
  FHost.ReadProgress(ReadPos, FSourceSize);
  platform::ProcessMessages();
}

bool TRecoveryRun::ReadDriveWindow(int64_t& WindowStart, platform::MemoryStream& Window, int64_t Pos) {
  if (FRDA.Geometry.TotalBytes <= Pos || FImpl->driveFailed) return true;
  // While the search looks for the next start, every byte before Pos has been searched:
  // a run that goes on from here finds the start this one will.
  if (FImpl->journal && FImpl->inSearch && !FImpl->uncommittedFile) {
    const int64_t now = MonotonicNs();
    if (now - FImpl->lastSaveNs >= int64_t{FOptions.JournalIntervalMs} * 1000000) {
      FImpl->lastSaveNs = now;
      FImpl->jstate.Position = std::max(FImpl->searchFrom, Pos - kPatternReach);
      FImpl->journal->SaveState(FImpl->jstate, true);
    }
  }
  // Memory running out is not a failed read: it leaves the run rather than become a window
  // of zeros.
  try {
    // The previous window's memory goes back to the reader, so the next read lands in a
    // buffer of the right size instead of one that must be grown and cleared first.
    Window.Bytes().swap(FRDA.Buffer().Bytes());
    Window.Clear();
    if (FRDA.ClusterCount() == 0) {
      const int64_t bps = FRDA.Geometry.BytesPerSector;
      if (bps <= 0) return false;
      FRDA.SeekSector(Pos / bps);
      WindowStart = FRDA.CurrentSector() * bps;
    } else {
      const int64_t cs = FRDA.Geometry.ClusterSize;
      if (cs <= 0) return false;
      FRDA.SeekCluster(Pos / cs);
      WindowStart = FRDA.CurrentCluster() * cs;
    }
    FRDA.Read();
    // A read is whole sectors; what lies past the end of the source is not part of it.
    platform::MemoryStream& buf = FRDA.Buffer();
    const int64_t take = std::max<int64_t>(0, std::min(buf.Size(), FRDA.Geometry.TotalBytes - WindowStart));
    // The window takes the buffer's bytes by exchange rather than by copy; the reader
    // clears its buffer again at the next seek.
    Window.Bytes().swap(FRDA.Buffer().Bytes());
    Window.Bytes().resize(static_cast<size_t>(take));
    if (FRDA.LastReadError() == 0) FImpl->bytesRead = std::max(FImpl->bytesRead, WindowStart + take);
  } catch (const platform::StreamReadError&) {
    // A window that cannot be set up reads as zeros, like a failed read.
  } catch (const platform::StreamWriteError&) {
  }
  // A source that stops answering altogether (pulled out, medium gone) or that shrank
  // below the size it had at the start ends the run: a scan of zeros to the end would
  // report it as read. Its end is where the reads stopped, so that no zero byte of the
  // failed read reaches the image in progress.
  if (FRDA.LastReadError() != 0) {
    FImpl->driveFailed = true;
    if (FRDA.SourceEndedAt() >= 0) {
      FImpl->driveError = "the source is shorter than the " + std::to_string(FRDA.OpenedSize()) +
                          " bytes it had when the run began (nothing could be read at byte " +
                          std::to_string(FRDA.SourceEndedAt()) + ")";
    } else {
      FImpl->driveError = std::strerror(FRDA.LastReadError());
    }
    Stop();
    return true;
  }
  return false;
}

std::unique_ptr<TOutputStream> TRecoveryRun::CreateOutput(const std::string& wanted) {
  std::string base, ext;
  SplitName(wanted, base, ext);
  // The unique-name rule is asked once per name and run: after that the number following
  // the last file made is the lowest that may still be free, and every name below it was
  // taken. Probing on from there gives the names the rule would, without testing every
  // earlier name again for each new file.
  std::string name;
  int64_t counter = 0;
  bool numbered = false;
  const auto known = FImpl->nextNumber.find(wanted);
  if (known != FImpl->nextNumber.end()) {
    counter = known->second;
    numbered = true;
    if (counter >= std::numeric_limits<int32_t>::max()) throw WriteFailure{EEXIST};
    name = base + std::to_string(counter) + ext;
  } else {
    try {
      name = FHost.UniqueFileName(wanted);
    } catch (const std::exception&) {
      throw WriteFailure{EEXIST};  // every name is taken
    }
    if (name == wanted) {
      numbered = true;
    } else if (name.size() > base.size() + ext.size() && name.compare(0, base.size(), base) == 0 &&
               name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
      const std::string digits = name.substr(base.size(), name.size() - base.size() - ext.size());
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 11) {
        counter = std::stoll(digits);
        numbered = true;
      }
    }
  }
  // The name test and the creation are not one step: a file that appears in between is
  // never overwritten, the next free number is taken instead.
  for (;;) {
    FLastFileName = name;
    int error = 0;
    std::unique_ptr<TOutputStream> out = FOutputFactory(name, error);
    if (out) {
      if (numbered) FImpl->nextNumber[wanted] = counter + 1;
      FImpl->lastWanted = wanted;
      FImpl->lastNumber = numbered ? counter : -1;
      JournalPending(name);
      FHost.FileCreated(name);
      return out;
    }
    if (error != EEXIST || ++counter >= std::numeric_limits<int32_t>::max()) throw WriteFailure{error};
    name = base + std::to_string(counter) + ext;
    numbered = true;
  }
}

const char* WriteErrorKey(int error) {
  switch (error) {
    case 0: return MsgDiskFull;
    case ENOSPC: return "MsgWriteNoSpace";
    case EDQUOT: return "MsgWriteQuota";
    case EROFS: return "MsgWriteReadOnly";
    case EACCES:
    case EPERM: return "MsgWriteNoPermission";
    case EFBIG: return "MsgWriteFileTooLarge";
    case ENOENT:
    case ENOTDIR: return "MsgWriteFolderGone";
    case EIO: return "MsgWriteIoError";
    case EEXIST: return "MsgWriteNoFreeName";
    case ENAMETOOLONG: return "MsgWriteNameTooLong";
    default: return "MsgWriteSystemError";
  }
}

int64_t PlannedSourceSize(TKelDiskAccess& rda, char letter, int sizeIndex) {
  rda.SetLogicalDrive(letter);
  if (rda.Geometry.BytesPerSector != 0) return rda.Geometry.TotalBytes;
  const int64_t megabytes = (sizeIndex >= 0 && sizeIndex < CardSizeCount) ? CardSizeTable[sizeIndex] : 0;
  return megabytes * 1024 * 1024;
}

const char* FinishTitleKey(TRecoveryEnd end) {
  switch (end) {
    case TRecoveryEnd::reCompleted: return CapRecoveryCompleted;
    case TRecoveryEnd::reCancelled: return CapRecoveryCancelled;
    default: return CapRecoveryStopped;
  }
}

std::string TRecoveryRun::WriteErrorText(int error) {
  return FillIn(FHost.Translate(WriteErrorKey(error)), {std::strerror(error)});
}

void TRecoveryRun::WriteFailed(int error) {
  FImpl->writeFailed = true;
  FImpl->writeError = error;
  FHost.ShowErrorBox(FillIn(FHost.Translate(MsgCannotCreateFile), {FLastFileName}) + "\r\n" + WriteErrorText(error));
  FStopped = true;
}

void TRecoveryRun::ShowCount() {
  FHost.SetSectionLabel(FillIn(FHost.Translate(TxtRestoredImagesProgress), {std::to_string(FCount)}));
}

int64_t TRecoveryRun::NoImageAt(int64_t next) {
  // A header that points past the end of the source leaves the end-of-data flag set by
  // its probe, though the bytes after the start are still to be searched; the search
  // that follows sets it again when the source really ends.
  FSearchBuf.EndOfData = false;
  return next;
}

int64_t TRecoveryRun::JpegBranch(int64_t P, const formats::TFormatRule& rule) {
  static const TPattern JpegEndPattern = {0xFF, 0xD9};
  // Scan data cannot hold FF D8 FF: where it shows before the end marker, this image's
  // end is lost (overwritten, or in another fragment) and a new image begins there.
  static const TPattern NewImageStart = {0xFF, 0xD8, 0xFF};
  // The header is checked first and then streamed to the file: nothing is held in memory.
  const int64_t E = FSearchBuf.WalkJpegHeader(nullptr, P + 2);
  if (E == P + 2) return NoImageAt(P + 2);
  int64_t pos = -1;
  int32_t endedBy = -1;
  int64_t written = 0;
  int64_t jpegEnd = -1;  // where the JPEG's own bytes end, before any tail
  auto copy = [&](platform::ByteStream* out) {
    if (out) out->WriteBuffer("\xFF\xD8", 2);
    FSearchBuf.CopyRange(P + 2, E, out);
    pos = FSearchBuf.CopyUntil(JpegEndPattern, NewImageStart, E, out, endedBy, P + FJpegMaxSize);
    written = out ? out->Size() : 0;
    jpegEnd = P + written;
    // Its own metadata may place the file's end past the end marker (further images of
    // an index, an appended video); those bytes are part of this file.
    if (pos >= 0 && endedBy == 0 && rule.Tail) {
      const int64_t eoiEnd = pos + 2;
      const int64_t tail = std::min(rule.Tail(FImpl->readAt, P, eoiEnd), P + FJpegMaxSize);
      FSearchBuf.EndOfData = false;
      if (tail > eoiEnd) {
        const int64_t copied = FSearchBuf.CopyRange(eoiEnd, tail, out, &FStopped);
        if (copied < tail && !FSearchBuf.EndOfData) return false;
        pos = copied;
        if (out) written = out->Size();
      }
    }
    // An end marker, the next image's start, the cap or the end of the source ends the
    // copy; only a stop leaves it short.
    return pos >= 0 || endedBy == 2 || FSearchBuf.EndOfData;
  };
  if (!(formats::kgJpeg & FKinds)) {
    // Not asked for: passed over whole, what it holds included.
    copy(nullptr);
    if (FStopped) return -1;
  } else {
    if (!WriteImage("img.jpg", [&](TOutputStream& out) { return copy(&out); })) return -1;
    // The file holds the source's bytes from P on; the check of its JPEG part runs beside
    // the scan, and what its metadata adds after that part is the file's too.
    if (FImpl->checks) FImpl->checks->Add({FLastFileName, P, jpegEnd});
    if (P + written > jpegEnd) FImpl->used.Add(jpegEnd, P + written);
  }
  // Cut at the size cap: kept as it is, and the bytes after its start are searched again.
  if (endedBy == 2) return NoImageAt(P + 2);
  return pos;
}

int64_t TRecoveryRun::ClaimEnd(int64_t P, int64_t end, const std::vector<int64_t>& items) {
  const int64_t sector = formats::SectorSize;
  // The sector starts are looked at in the bytes of the stretch read at once; only those
  // whose first bytes may begin a signature are asked of the rules.
  constexpr int64_t kHead = 32;
  const int64_t first = (P / sector + 1) * sector;
  if (first >= end) return end;
  std::vector<uint8_t>& buf = FImpl->claimBuf;
  buf.resize(static_cast<size_t>(end - first + kHead));
  const int64_t n = FSearchBuf.ReadAt(first, buf.data(), static_cast<int64_t>(buf.size()));
  for (int64_t s = first; s < end && s - first < n; s += sector) {
    const int64_t off = s - first;
    if (!formats::MaybeStartAt(buf.data() + off, n - off)) continue;
    if (std::binary_search(items.begin(), items.end(), s)) continue;
    if (formats::StrongStartAt(FImpl->readAt, s)) return s;
  }
  return end;
}

int64_t TRecoveryRun::ExtentBranch(int64_t P, int64_t hit, const formats::TFormatRule& rule) {
  // A failed start is passed over at its signature, which an offset signature has after it.
  const int64_t next = hit + 1;
  formats::TExtent x = rule.Extent(FImpl->readAt, P);
  // An extent that does not reach past the header is no image (and would carve a file
  // shorter than its own signature, as a 32-bit strip end that wraps does).
  if (!x.Found() || x.End <= P + formats::TiffHeaderSize) return NoImageAt(next);
  std::sort(x.Items.begin(), x.Items.end());
  const int64_t cap = rule.Extent == formats::TiffFamilyExtent ? FTiffMaxSize : rule.MaxSize;
  // A structure without an end runs to the next file's start (or the cap, or the end of the
  // source), and that is all there is of it.
  const bool cut = !x.OpenEnd && x.End - P > cap;
  // An extent past the cap is cut there and kept as a short file; the search then goes on
  // right after its start, as other images may begin in those bytes. A second such claim
  // from inside the bytes a cut carve already holds writes nothing, so that headers
  // repeated across the card cannot fill the disk with copies of it.
  if (cut && P < FImpl->cutTo) return NoImageAt(next);
  int64_t to = x.OpenEnd || cut ? P + cap : x.End;
  bool shortened = false;
  // The claim is checked a piece ahead of the copy, so that the copy finds the bytes the
  // check read still in the buffer's windows.
  constexpr int64_t kPiece = int64_t{1} << 20;
  auto check = [&](int64_t from, int64_t upTo) {
    const int64_t c = ClaimEnd(from == P ? P : from - 1, upTo, x.Items);
    if (c < upTo) {
      to = c;
      shortened = true;
    }
  };
  int64_t copied = P;
  if (!(formats::GroupOfExt(x.Ext) & FKinds)) {
    // A kind not asked for is passed over whole, so that what it holds is not carved either.
    // Only a claim's end is looked for here, nothing is written.
    for (int64_t a = P; a < to && !FStopped; a += kPiece) check(a, std::min(to, a + kPiece));
    FSearchBuf.EndOfData = false;
    if (shortened || !cut) return to;
    // As for a carve cut at its cap: the claims repeated inside it are not looked at again.
    FImpl->cutTo = to;
    return NoImageAt(next);
  }
  if (!WriteImage(("img." + x.Ext).c_str(), [&](TOutputStream& out) {
        TPieceWriter pieces(out);
        while (copied < to) {
          const int64_t b = std::min(to, copied + kPiece);
          check(copied, b);
          FSearchBuf.EndOfData = false;
          const int64_t upTo = std::min(b, to);
          if (upTo <= copied) break;
          copied = FSearchBuf.CopyRange(copied, upTo, &pieces, &FStopped);
          if (copied < upTo) break;
        }
        pieces.Flush();
        return copied == to || FSearchBuf.EndOfData;
      }))
    return -1;
  FImpl->used.Add(P, copied);
  if (shortened) return NoImageAt(to);
  if (cut) {
    FImpl->cutTo = copied;
    return NoImageAt(next);
  }
  // After the bytes copied, never beyond the source: a copy that the end of the source cut
  // ends the run there.
  return copied;
}

bool TRecoveryRun::WriteImage(const char* name, const std::function<bool(TOutputStream&)>& fill) {
  std::unique_ptr<THashingOutput> out;
  try {
    out = std::make_unique<THashingOutput>(CreateOutput(FImpl->folder + name));
    // A copy that a stop or a vanished source cut short is not a photo: it is taken away
    // (or kept under a ".partial" name) and not counted. A file is counted only once it is
    // closed whole.
    if (!fill(*out) || FImpl->driveFailed) {
      DiscardOutput(*out);
      return false;
    }
    if (!out->Close()) throw WriteFailure{out->Error()};
    FileDone(out->HexDigest(), out->Size());
    return true;
  } catch (const WriteFailure& f) {
    if (out) DiscardOutput(*out);
    WriteFailed(f.error);
  } catch (const platform::StreamWriteError&) {
    const int error = out ? out->Error() : 0;
    if (out) DiscardOutput(*out);
    WriteFailed(error);
  } catch (...) {
    if (out) DiscardOutput(*out);
    throw;
  }
  return false;
}

std::string TRecoveryRun::PlaceFile(const std::string& path, const std::string& captureTime) {
  std::string base, ext;
  SplitName(path.substr(path.rfind('/') + 1), base, ext);
  std::string folder = FImpl->folder;
  if (FOptions.SortByDate) {
    folder += captureTime.size() >= 10 ? captureTime.substr(0, 4) + "/" + captureTime.substr(5, 5) + "/" : "undated/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  if (FOptions.NameByDate && captureTime.size() == 19)
    base = captureTime.substr(0, 10) + "_" + captureTime.substr(11, 2) + captureTime.substr(14, 2) +
           captureTime.substr(17, 2);
  // Never over a file that is there: the next number is taken instead. The journal knows
  // every name the file may get, so that a run that goes on finds it.
  for (int n = 0; n < 100000; ++n) {
    const std::string to = folder + base + (n == 0 ? std::string() : "-" + std::to_string(n)) + ext;
    if (to == path) return path;
    if (FImpl->journal) {
      FImpl->jstate.PendingPaths = {Below(FImpl->folder, path), Below(FImpl->folder, to)};
      FImpl->journal->SaveState(FImpl->jstate, false);
    }
    if (MoveNoReplace(path, to)) {
      FLastFileName = to;
      return to;
    }
    if (errno != EEXIST) break;
  }
  return path;  // left where it was written
}

void TRecoveryRun::FileDone(const std::string& sha256, int64_t size) {
  TReportFile f;
  f.Name = FLastFileName.compare(0, FImpl->folder.size(), FImpl->folder) == 0
               ? FLastFileName.substr(FImpl->folder.size())
               : FLastFileName;
  f.Kind = ExtensionOf(FLastFileName);
  f.Offset = FImpl->fileStart;
  f.Size = size;
  f.Sha256 = sha256;
  const bool needInfo =
      FOptions.SortByDate || FOptions.NameByDate || FOptions.MinWidth > 0 || FOptions.MinHeight > 0 || FOptions.Report;
  if (needInfo) {
    const TPhotoInfo info = ReadPhotoInfo(FLastFileName);
    f.CaptureTime = info.CaptureTime;
    f.Width = info.Width;
    f.Height = info.Height;
  }
  if (FOptions.MinSize > 0 && size < FOptions.MinSize) f.Skipped = "size";
  else if (f.Width > 0 && f.Height > 0 && (f.Width < FOptions.MinWidth || f.Height < FOptions.MinHeight))
    f.Skipped = "pixels";
  if (!f.Skipped.empty()) {
    // Not kept: its name is free again for the next file.
    ::unlink(FLastFileName.c_str());
    if (FImpl->lastNumber >= 0 && FImpl->nextNumber[FImpl->lastWanted] == FImpl->lastNumber + 1)
      FImpl->nextNumber[FImpl->lastWanted] = FImpl->lastNumber;
    f.Name.clear();
    ++FImpl->skipped;
  } else if (FOptions.SortByDate || FOptions.NameByDate) {
    f.Name = Below(FImpl->folder, PlaceFile(FLastFileName, f.CaptureTime));
  }
  if (FImpl->journal) {
    const int64_t length = FImpl->journal->AppendFile(f, FImpl->jstate.FilesBytes);
    if (length >= 0) FImpl->listBytes = length;
    FImpl->uncommittedFile = true;
  }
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
    const std::string path = !name.empty() && name[0] == '/' ? name : folder + name;
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && static_cast<uint64_t>(sb.st_dev) == st.PendingDev &&
        static_cast<uint64_t>(sb.st_ino) == st.PendingIno)
      ::unlink(path.c_str());
  }
}

}  // namespace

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
        FImpl->listBytes = st.FilesBytes;
        FImpl->files = std::move(files);
        FCount = kept;
        FImpl->skipped = static_cast<int32_t>(FImpl->files.size()) - kept;
        FImpl->resumed = kept;
        FImpl->cutTo = st.CutTo;
        FImpl->startTime = st.Started;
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
  FImpl->jstate.PendingPaths = {Below(FImpl->folder, path)};
  FImpl->journal->SaveState(FImpl->jstate, false);
}

void TRecoveryRun::CommitJournal(int64_t position, bool finished) {
  if (!FImpl->journal) return;
  TJournalState& st = FImpl->jstate;
  st.Position = position;
  st.Finished = finished;
  st.CutTo = FImpl->cutTo;
  st.FilesBytes = FImpl->listBytes;
  st.FilesLines = static_cast<int32_t>(FImpl->files.size());
  st.NextNumber.clear();
  for (const auto& [wanted, n] : FImpl->nextNumber) st.NextNumber[Below(FImpl->folder, wanted)] = n;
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

void TRecoveryRun::DiscardOutput(TOutputStream& out) {
  const std::string kept = out.Discard(FHost.KeepPartialFiles());
  FHost.FileDiscarded(FLastFileName, kept);
}

TRecoveryResult TRecoveryRun::RecoverImages() {
  *FImpl = Impl{};
  FImpl->readAt = [this](int64_t pos, uint8_t* out, int64_t n) { return FSearchBuf.ReadAt(pos, out, n); };
  FImpl->startTime = IsoLocalTimeNow();
  FImpl->folder = WithDelimiter(FHost.DestFolderText());
  FHost.SetTargetRoot(FImpl->folder);
  FStopped = false;
  FCount = 0;
  FSourceSize = 0;
  const std::string root = FHost.SelectedDrive();
  // No drive selected: the run ends at once with nothing read.
  if (root.empty()) return EndOfRun(true);
  const bool opened = SetUpDrive(root[0]);
  FImpl->opened = opened;
  ShowCount();
  platform::ProcessMessages();
  if (opened) {
    Scan(StartJournal());
  } else {
    // A drive that cannot be opened is an error, not a scan of zeros.
    FImpl->driveFailed = true;
    FImpl->driveError = OpenFailureReason(root[0]);
  }
  return EndOfRun(false);
}

bool TRecoveryRun::SetUpDrive(char letter) {
  FImpl->driveName = std::string(1, letter) + ":";
  FRDA.SetLogicalDrive(letter);
  if (FRDA.Geometry.BytesPerSector != 0) {
    FRDA.SetClusterCount(1);
  } else {
    const int index = FHost.SizeIndex();
    const int64_t megabytes = (index >= 0 && index < CardSizeCount) ? CardSizeTable[index] : 0;
    FRDA.Geometry.ClusterSize = 1024;
    FRDA.Geometry.BytesPerSector = 512;
    FRDA.Geometry.SectorsPerCluster = 2;
    FRDA.Geometry.TotalClusters = megabytes * 1024;
    FRDA.Geometry.TotalBytes = int64_t{FRDA.Geometry.ClusterSize} * FRDA.Geometry.TotalClusters;
    FRDA.SetSectorCount(2);
  }
  const bool opened = FRDA.Open();
  FSourceSize = FRDA.Geometry.TotalBytes;
  FSearchBuf.SetReader([this](int64_t& WindowStart, platform::MemoryStream& Window, int64_t Pos) {
    return ReadDriveWindow(WindowStart, Window, Pos);
  });
  // An owner whose form design wires OnRead keeps its own handler.
  if (!FSearchBuf.OnRead)
    FSearchBuf.OnRead = [this](TKelCustomSearch* Sender, int64_t ReadPos) { SearchBufRead(Sender, ReadPos); };
  return opened;
}

void TRecoveryRun::Scan(int64_t from) {
  if (FCheckJpegs) FImpl->checks = std::make_unique<TJpegBreakCheck>();
  if (from > 0) ShowCount();
  ScanRange(from, -1);
  FImpl->scanEnd = FSearchBuf.ScanEnd();
  if (!FImpl->checks) return;
  // The checks still running: every break they find sends the search over the bytes cut
  // off, whose images are checked in turn.
  for (;;) {
    CutBrokenJpegs();
    if (FStopped || FImpl->driveFailed) break;
    if (FImpl->checks->Idle()) {
      CutBrokenJpegs();
      if (FImpl->checks->Idle()) break;
      continue;
    }
    FImpl->checks->WaitSome(20);
    platform::ProcessMessages();
  }
  for (const TJpegBreakCheck::TJob& w : FImpl->checks->TakeWhole()) FImpl->used.Add(w.Start, w.End);
  FImpl->checks.reset();
  if (FJoinJpegs && !FStopped && !FImpl->driveFailed) JoinBrokenJpegs();
}

// The report's entry of a file the run changed after writing it (cut, or joined).
static void Rehash(std::vector<TReportFile>& files, const std::string& folder, const std::string& path,
                   const TJoinPieces* pieces = nullptr) {
  const std::string name = path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : path;
  for (TReportFile& f : files) {
    if (f.Name != name) continue;
    TSha256 sha;
    int64_t size = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    uint8_t buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0; size += n) sha.Update(buf, static_cast<size_t>(n));
    ::close(fd);
    f.Size = size;
    f.Sha256 = sha.HexDigest();
    if (pieces) f.Pieces = *pieces;
    return;
  }
}

void TRecoveryRun::JoinBrokenJpegs() {
  platform::BlockSource* src = FRDA.Handle();
  if (!src || FImpl->broken.empty()) return;
  const int64_t size = FSourceSize;
  const formats::TReadAt read = [src, size](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
    if (pos < 0 || pos >= size) return 0;
    n = std::min(n, size - pos);
    return src->ReadAt(pos, out, n).filled;
  };
  int calls = 0;
  const std::function<bool()> stopped = [&] {
    if (++calls % 256 == 0) platform::ProcessMessages();
    return FStopped;
  };
  TJoinLimits limits;
  if (FJoinBudgetMs > 0) limits.Budget = std::chrono::milliseconds(FJoinBudgetMs);
  // Photos whose cut is sure first (what follows the cut cannot be scan data): their next
  // pieces then are no longer taken for the rest of a photo whose cut came late.
  std::vector<TJpegBreakCheck::TBreak>& list = FImpl->broken;
  std::vector<bool> late(list.size());
  for (size_t i = 0; i < list.size(); ++i) late[i] = LooksLikeScanData(read, list[i].Cut);
  std::vector<size_t> order(list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Then by place on the card: the checks finish in any order, and the joins must not
  // depend on which finished first.
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    if (late[x] != late[y]) return !late[x];
    return list[x].Job.Start < list[y].Job.Start;
  });
  const size_t n = list.size();
  for (size_t i = 0; i < n && !FStopped; ++i) {
    FHost.SetProgressPosition(static_cast<int>(i * 100 / n));
    FHost.SetSectionLabel(FillIn(FHost.Translate(TxtJoiningPieces), {std::to_string(i + 1), std::to_string(n)}));
    platform::ProcessMessages();
    const TJpegBreakCheck::TBreak& b = list[order[i]];
    // A photo joined before may hold sectors this one's first piece ran on into: its data
    // breaks before them.
    const int64_t taken = FImpl->used.FirstIn(b.Job.Start + 1, b.Cut);
    const int64_t cut = taken < b.Cut ? std::max(b.Job.Start + 1, taken / limits.Sector * limits.Sector) : b.Cut;
    TJoinPieces pieces;
    if (!JoinJpeg(read, size, b.Job.Start, cut, FImpl->used, limits, pieces, stopped)) continue;
    // The joined photo takes the place of its first piece, under the same name.
    std::vector<uint8_t> bytes;
    for (const auto& [from, to] : pieces) {
      const size_t at = bytes.size();
      bytes.resize(at + static_cast<size_t>(to - from));
      if (read(from, bytes.data() + at, to - from) != to - from) bytes.clear();
      if (bytes.empty()) break;
    }
    if (bytes.empty()) continue;
    // Written beside it and put in its place whole, so that a failed write leaves the
    // short photo as it was; a short photo no longer there stays away.
    if (::access(b.Job.Path.c_str(), F_OK) != 0) continue;
    const std::string temp = b.Job.Path + ".joining";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) continue;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    const bool ok = ::close(fd) == 0 && done == bytes.size() && ::rename(temp.c_str(), b.Job.Path.c_str()) == 0;
    if (!ok) {
      ::unlink(temp.c_str());
      continue;
    }
    for (const auto& [from, to] : pieces) FImpl->used.Add(from, to);
    --FImpl->shortened;
    ++FImpl->joined;
    // The report lists its pieces; its offset stays the first piece's.
    Rehash(FImpl->files, FImpl->folder, b.Job.Path, &pieces);
    FHost.FileJoined(b.Job.Path, static_cast<int>(pieces.size()));
  }
  FHost.SetProgressPosition(100);
  ShowCount();
}

void TRecoveryRun::CutBrokenJpegs() {
  if (!FImpl->checks || FImpl->cutting || !FImpl->checks->Ready()) return;
  FImpl->cutting = true;
  for (const TJpegBreakCheck::TJob& w : FImpl->checks->TakeWhole()) FImpl->used.Add(w.Start, w.End);
  for (const TJpegBreakCheck::TBreak& b : FImpl->checks->TakeBreaks()) {
    if (FStopped) break;
    if (b.Cut < b.Job.End) {
      std::error_code ec;
      std::filesystem::resize_file(b.Job.Path, static_cast<uintmax_t>(b.Cut - b.Job.Start), ec);
      if (ec) continue;
    }
    ++FImpl->shortened;
    Rehash(FImpl->files, FImpl->folder, b.Job.Path);
    FHost.FileShortened(b.Job.Path, b.Cut - b.Job.Start);
    // Its sectors stay open to the joins: where another photo's data follows it, the cut
    // shows only a while after the break (long after it when both photos share their
    // tables), and the sectors before the cut may be that photo's next piece.
    FImpl->broken.push_back(b);
    if (b.Cut >= b.Job.End) continue;
    const bool endOfData = FSearchBuf.EndOfData;
    FSearchBuf.EndOfData = false;
    ScanRange(b.Cut, b.Job.End);
    FSearchBuf.EndOfData = endOfData;
  }
  FImpl->cutting = false;
}

void TRecoveryRun::ScanRange(int64_t pos, int64_t to) {
  const formats::TStartTable table = formats::StartTable(FSearchedKinds);
  TPatternFollow follow;
  follow.Index = table.FollowIndex;
  follow.Resume = 2;
  for (int m = 0; m < 256 && follow.Index >= 0; ++m) follow.Allowed[m] = table.Follow[static_cast<size_t>(m)];
  const TPatternList patterns(table.Patterns.begin(), table.Patterns.end());
  int32_t index = -1;
  bool searched = false;
  // The list stays as it is for the whole range: after the first search, the buffer need
  // not compare it with its matcher's copy again.
  auto search = [&](int64_t from) {
    const int64_t r = FSearchBuf.Search(patterns, index, from, follow.Index >= 0 ? &follow : nullptr, searched);
    searched = true;
    return r;
  };
  while (!table.Patterns.empty()) {
    const int64_t from = pos;
    int64_t hit;
    if (to < 0) {
      FImpl->inSearch = true;
      FImpl->searchFrom = pos;
      hit = search(pos);
      FImpl->inSearch = false;
    } else {
      // A search over bytes cut off ends once it is past them, and keeps the bar where
      // the pass has come to.
      const TKelSearchReadEvent onRead = FSearchBuf.OnRead;
      const int32_t step = FSearchBuf.OnReadSize;
      bool past = false;
      FSearchBuf.OnReadSize = 4096;
      FSearchBuf.OnRead = [&](TKelCustomSearch*, int64_t readPos) {
        if (readPos >= to + 4096) {
          past = true;
          FSearchBuf.StopRequested = true;
        }
        platform::ProcessMessages();
      };
      hit = search(pos);
      FSearchBuf.OnRead = onRead;
      FSearchBuf.OnReadSize = step;
      if (past && !FStopped) FSearchBuf.StopRequested = false;
      if (hit >= to) break;
    }
    if (hit < 0) break;
    const formats::TFormatRule& rule = *table.Rule[static_cast<size_t>(index)];
    const int64_t start = hit - table.Offset[static_cast<size_t>(index)];
    FImpl->fileStart = start;
    if (start < from) {
      // Its first bytes were part of what came before.
      pos = hit + 1;
    } else if (rule.Streamed) {
      pos = JpegBranch(start, rule);
    } else {
      pos = ExtentBranch(start, hit, rule);
    }
    if (pos < 0) break;
    if (to < 0) {
      if (FImpl->uncommittedFile) CommitJournal(pos, false);
      CutBrokenJpegs();
    }
    if (FStopped || FSearchBuf.EndOfData) break;
  }
}

TRecoveryResult TRecoveryRun::EndOfRun(bool noDrive) {
  TRecoveryResult result;
  result.Count = FCount;
  result.DriveError = FImpl->driveError;
  result.WriteError = FImpl->writeError;
  if (noDrive) {
    result.End = TRecoveryEnd::reNoDrive;
    FHost.SetFinishLabel(FHost.Translate(TxtNoDriveSelected));
    return result;
  }
  result.UnreadableSectors = FRDA.UnreadableSectors();
  result.BytesScanned = FImpl->bytesRead;
  result.Shortened = FImpl->shortened;
  result.Joined = FImpl->joined;
  result.End = FImpl->driveFailed   ? TRecoveryEnd::reDriveUnreadable
               : FImpl->writeFailed ? TRecoveryEnd::reWriteFailed
               : FStopped           ? TRecoveryEnd::reCancelled
                                    : TRecoveryEnd::reCompleted;
  const int percent = ProgressPercent(FImpl->scanEnd, FSourceSize);
  result.StoppedAtPercent = result.End == TRecoveryEnd::reCompleted ? 100 : std::clamp(percent, 0, 100);
  if (result.End == TRecoveryEnd::reDriveUnreadable)
    FHost.ShowErrorBox(FillIn(FHost.Translate(MsgCannotReadDrive), {FImpl->driveName, FImpl->driveError}));
  // The journal says the run is over once the scan reached the end; a run that ended
  // otherwise keeps the state of its last whole file, to go on from there.
  if (FImpl->journal && result.End == TRecoveryEnd::reCompleted) CommitJournal(FSourceSize, true);
  result.Resumed = FImpl->resumed;
  result.Skipped = FImpl->skipped;
  result.JournalNote = FImpl->journalNote;
  // A source that never opened leaves nothing to report.
  if (FImpl->opened) WriteRunReport(result);
  // After a failed write the reason is given already.
  if (result.End == TRecoveryEnd::reWriteFailed) result.ReportError.clear();
  FHost.SetFinishLabel(FinishText(result));
  FRDA.Close();
  return result;
}

std::string TRecoveryRun::FinishText(const TRecoveryResult& result) {
  const std::string count = std::to_string(result.Count);
  std::string text;
  switch (result.End) {
    case TRecoveryEnd::reDriveUnreadable:
      text = FillIn(FHost.Translate(TxtDriveNotRead), {FImpl->driveName, count});
      break;
    case TRecoveryEnd::reWriteFailed:
      text = FillIn(FHost.Translate(TxtWriteFailedRestoredImages), {WriteErrorText(result.WriteError), count});
      break;
    case TRecoveryEnd::reCancelled:
      text = FillIn(FHost.Translate(TxtCancelledRestoredImages), {std::to_string(result.StoppedAtPercent), count});
      break;
    default: text = FillIn(FHost.Translate(TxtSuccessfullyRestoredImages), {count});
  }
  if (result.UnreadableSectors > 0)
    text += "\r\n" + FillIn(FHost.Translate(TxtUnreadableSectors), {std::to_string(result.UnreadableSectors)});
  if (result.Skipped > 0) text += "\r\n" + FillIn(FHost.Translate(TxtSkippedImages), {std::to_string(result.Skipped)});
  if (result.Resumed >= 0) text += "\r\n" + FillIn(FHost.Translate(TxtResumedRun), {std::to_string(result.Resumed)});
  if (!result.JournalNote.empty()) text += "\r\n" + result.JournalNote;
  if (!result.ReportError.empty()) text += "\r\n" + FillIn(FHost.Translate(TxtReportNotWritten), {result.ReportError});
  return text;
}

std::string TRecoveryRun::OpenFailureReason(char letter) {
  if (FRDA.LogicalDrive() == 0) return KelDiskStatusText(kdsBadDrive);
  const auto info = platform::FindDrive(letter);
  if (!info || info->devicePath.empty()) return KelDiskStatusText(kdsBadDrive);
  // The reader keeps no reason of its own; a second read-only open gives it.
  std::string error;
  if (platform::OpenSource(info->devicePath, &error) == nullptr && !error.empty()) return error;
  return std::strerror(info->hasMedium ? EIO : ENOMEDIUM);
}

}  // namespace engine
