#include "engine/Recovery.h"

#include "engine/RecoveryInternal.h"

#include <fcntl.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <utility>

#include "engine/Journal.h"
#include "engine/JpegBreaks.h"
#include "engine/JpegJoin.h"
#include "engine/SearchBuffer.h"
#include "engine/DriveReader.h"
#include "engine/PhotoInfo.h"
#include "engine/RunFiles.h"
#include "engine/Sha256.h"
#include "engine/formats/Formats.h"
#include "engine/formats/MediaRules.h"
#include "engine/formats/Registry.h"
#include "platform/BlockSource.h"
#include "platform/Drives.h"
#include "platform/Messages.h"
#include "platform/Text.h"

namespace engine {

using namespace runparts;

namespace {
// A claim is checked for other files' starts this much ahead of its copy.
constexpr int64_t kClaimPiece = int64_t{1} << 20;

// A size as people read it: "512 bytes", "12.9 MB", "1.9 GB" (units of 1024, as the drive list).
std::string ReadableSize(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}
}  // namespace

RecoveryRun::RecoveryRun(DriveReader& rda, WindowSearchBuffer& searchBuf, RecoveryHost& host)
    : impl_(std::make_unique<Impl>()),
      rda_(rda),
      searchBuf_(searchBuf),
      host_(host),
      jpegMaxSize_(formats::JpegMaxSize),
      tiffMaxSize_(formats::TiffMaxSize) {
  outputFactory_ = [this](const std::string& path, int& error) -> std::unique_ptr<OutputStream> {
    if (!impl_->target) {
      error = impl_->targetError;
      return nullptr;
    }
    const std::string name = impl_->target->NameOf(path);
    // With a journal, the file gets its name only once the journal knows it.
    OutputFile::NamingNote note;
    if (impl_->journal)
      note = [this, &name](const std::string& temp, const FileId& id) {
        NoteNaming(impl_->journal.get(), impl_->jstate, temp, name, id);
      };
    auto out = OutputFile::CreateNew(impl_->target, name, &error, note);
    if (out) impl_->lastId = out->Identity();
    return out;
  };
}

RecoveryRun::~RecoveryRun() = default;

const std::vector<ReportFile>& RecoveryRun::Files() const { return impl_->files; }

void RecoveryRun::Stop() {
  stopped_ = true;
  searchBuf_.StopRequested = true;
}

int RecoveryRun::ProgressPercent(int64_t readPos, int64_t sourceSize) {
  if (sourceSize == 0) return 0;
  // readPos * 100 first, so that 1,024 of 40,960 is exactly 2.5.
  const double v = static_cast<double>(readPos) * 100.0 / static_cast<double>(sourceSize);
  if (!std::isfinite(v) || v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return 0;
  return static_cast<int>(std::nearbyint(v));  // the default rounding: halves to even
}

void RecoveryRun::SearchBufRead(platform::Component*, int64_t ReadPos) {
  int p = ProgressPercent(ReadPos, sourceSize_);
  host_.SetProgressPosition(p < 0 ? 0 : p > 100 ? 100 : p);
  host_.ReadProgress(ReadPos, sourceSize_);
  platform::ProcessMessages();
}

bool RecoveryRun::ReadDriveWindow(int64_t& WindowStart, platform::MemoryStream& Window, int64_t Pos) {
  if (rda_.Geometry.TotalBytes <= Pos || impl_->driveFailed) return true;
  // While the search looks for the next start, every byte before Pos has been searched:
  // a run that goes on from here finds the start this one will.
  if (impl_->journal && impl_->inSearch && !impl_->uncommittedFile) {
    const int64_t now = MonotonicNs();
    if (now - impl_->lastSaveNs >= int64_t{options_.JournalIntervalMs} * 1000000) {
      impl_->lastSaveNs = now;
      impl_->jstate.Position = std::max(impl_->searchFrom, Pos - kPatternReach);
      impl_->journal->SaveState(impl_->jstate, true);
    }
  }
  // Memory running out is not a failed read: it leaves the run rather than become a window
  // of zeros.
  try {
    // The previous window's memory goes back to the reader, so the next read lands in a
    // buffer of the right size instead of one that must be grown and cleared first.
    Window.Bytes().swap(rda_.Buffer().Bytes());
    Window.Clear();
    if (rda_.ClusterCount() == 0) {
      const int64_t bps = rda_.Geometry.BytesPerSector;
      if (bps <= 0) return false;
      rda_.SeekSector(Pos / bps);
      WindowStart = rda_.CurrentSector() * bps;
    } else {
      const int64_t cs = rda_.Geometry.ClusterSize;
      if (cs <= 0) return false;
      rda_.SeekCluster(Pos / cs);
      WindowStart = rda_.CurrentCluster() * cs;
    }
    rda_.Read();
    // A read is whole sectors; what lies past the end of the source is not part of it.
    platform::MemoryStream& buf = rda_.Buffer();
    const int64_t take = std::max<int64_t>(0, std::min(buf.Size(), rda_.Geometry.TotalBytes - WindowStart));
    // The window takes the buffer's bytes by exchange rather than by copy; the reader
    // clears its buffer again at the next seek.
    Window.Bytes().swap(rda_.Buffer().Bytes());
    Window.Bytes().resize(static_cast<size_t>(take));
    if (rda_.LastReadError() == 0) impl_->bytesRead = std::max(impl_->bytesRead, WindowStart + take);
  } catch (const platform::StreamReadError&) {
    // A window that cannot be set up reads as zeros, like a failed read.
  } catch (const platform::StreamWriteError&) {
  }
  // A source that stops answering altogether (pulled out, medium gone) or that shrank
  // below the size it had at the start ends the run: a scan of zeros to the end would
  // report it as read. Its end is where the reads stopped, so that no zero byte of the
  // failed read reaches the image in progress.
  if (rda_.LastReadError() != 0) {
    impl_->driveFailed = true;
    if (rda_.SourceEndedAt() >= 0) {
      impl_->driveError = FillIn(host_.Translate(TxtSourceShrank),
                                 {ReadableSize(rda_.SourceEndedAt()), ReadableSize(rda_.OpenedSize())});
    } else {
      impl_->driveError = std::strerror(rda_.LastReadError());
    }
    Stop();
    return true;
  }
  return false;
}

std::unique_ptr<OutputStream> RecoveryRun::CreateOutput(const std::string& wanted) {
  if (impl_->cardName) return CreateCardOutput(wanted);
  std::string base, ext;
  SplitName(wanted, base, ext);
  // The unique-name rule is asked once per name and run: after that the number following
  // the last file made is the lowest that may still be free, and every name below it was
  // taken. Probing on from there gives the names the rule would, without testing every
  // earlier name again for each new file.
  std::string name;
  int64_t counter = 0;
  bool numbered = false;
  const auto known = impl_->nextNumber.find(wanted);
  if (known != impl_->nextNumber.end()) {
    counter = known->second;
    numbered = true;
    if (counter >= std::numeric_limits<int32_t>::max()) throw WriteFailure{EEXIST};
    name = base + std::to_string(counter) + ext;
  } else {
    try {
      name = host_.UniqueFileName(wanted);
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
    lastFileName_ = name;
    int error = 0;
    std::unique_ptr<OutputStream> out = outputFactory_(name, error);
    if (out) {
      if (numbered) impl_->nextNumber[wanted] = counter + 1;
      impl_->lastWanted = wanted;
      impl_->lastNumber = numbered ? counter : -1;
      JournalPending(name);
      host_.FileCreated(name);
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

int64_t PlannedSourceSize(DriveReader& rda, char letter, int sizeIndex) {
  rda.SetLogicalDrive(letter);
  if (rda.Geometry.BytesPerSector != 0) return rda.Geometry.TotalBytes;
  const int64_t megabytes = (sizeIndex >= 0 && sizeIndex < CardSizeCount) ? CardSizeTable[sizeIndex] : 0;
  return megabytes * 1024 * 1024;
}

const char* FinishTitleKey(RecoveryEnd end) {
  switch (end) {
    case RecoveryEnd::reCompleted: return CapRecoveryCompleted;
    case RecoveryEnd::reCancelled: return CapRecoveryCancelled;
    default: return CapRecoveryStopped;
  }
}

std::string RecoveryRun::WriteErrorText(int error) {
  return FillIn(host_.Translate(WriteErrorKey(error)), {std::strerror(error)});
}

void RecoveryRun::WriteFailed(int error) {
  impl_->writeFailed = true;
  impl_->writeError = error;
  host_.ShowErrorBox(FillIn(host_.Translate(MsgCannotCreateFile), {lastFileName_}) + "\r\n" + WriteErrorText(error));
  stopped_ = true;
}

bool RecoveryRun::LeaveOut(bool created, int error) {
  // A file too large for the room left ends itself; the files after it may still fit.
  if (!created || (error != ENOSPC && error != EDQUOT && error != EFBIG)) return false;
  leftOut_ = true;
  ++notWritten_;
  host_.FileNotWritten(lastFileName_, error);
  return true;
}

void RecoveryRun::ShowCount() {
  host_.SetSectionLabel(FillIn(host_.Translate(TxtRestoredImagesProgress), {std::to_string(count_)}));
}

int64_t RecoveryRun::NoImageAt(int64_t next) {
  // A header that points past the end of the source leaves the end-of-data flag set by
  // its probe, though the bytes after the start are still to be searched; the search
  // that follows sets it again when the source really ends.
  searchBuf_.EndOfData = false;
  return next;
}

int64_t RecoveryRun::JpegBranch(int64_t P, const formats::FormatRule& rule) {
  static const BytePattern JpegEndPattern = {0xFF, 0xD9};
  // Scan data cannot hold FF D8 FF: where it shows before the end marker, this image's
  // end is lost (overwritten, or in another fragment) and a new image begins there.
  static const BytePattern NewImageStart = {0xFF, 0xD8, 0xFF};
  // The header is checked first and then streamed to the file: nothing is held in memory.
  const int64_t E = searchBuf_.WalkJpegHeader(nullptr, P + 2);
  if (E == P + 2) return NoImageAt(P + 2);
  int64_t pos = -1;
  int32_t endedBy = -1;
  int64_t written = 0;
  int64_t jpegEnd = -1;  // where the JPEG's own bytes end, before any tail
  bool tailCut = false;  // its tail's claim met another file's start
  std::vector<int64_t> own;
  auto copy = [&](platform::ByteStream* out) {
    if (out) out->WriteBuffer("\xFF\xD8", 2);
    searchBuf_.CopyRange(P + 2, E, out);
    pos = searchBuf_.CopyUntil(JpegEndPattern, NewImageStart, E, out, endedBy, P + jpegMaxSize_);
    written = out ? out->Size() : 0;
    jpegEnd = P + written;
    // Its own metadata may place the file's end past the end marker (further images of
    // an index, an appended video); those bytes are part of this file.
    if (pos >= 0 && endedBy == 0 && rule.Tail) {
      const int64_t eoiEnd = pos + 2;
      int64_t tail = std::min(formats::JpegTrueEnd(impl_->readAt, P, eoiEnd, &own), P + jpegMaxSize_);
      searchBuf_.EndOfData = false;
      // The tail is a claim like any extent's: another file's start in it, where the
      // metadata places none of its own parts, ends it there.
      int64_t copied = eoiEnd;
      while (copied < tail) {
        const int64_t b = std::min(tail, copied + kClaimPiece);
        const int64_t c = ClaimEnd(copied - 1, b, own);
        if (c < b) tail = c, tailCut = true;
        searchBuf_.EndOfData = false;
        const int64_t upTo = std::min(b, tail);
        if (upTo <= copied) break;
        const int64_t got = searchBuf_.CopyRange(copied, upTo, out, &stopped_);
        if (got < upTo) {
          if (!searchBuf_.EndOfData) return false;
          copied = got;
          break;
        }
        copied = got;
      }
      if (copied > eoiEnd) {
        pos = copied;
        if (out) written = out->Size();
      }
    }
    // An end marker, the next image's start, the cap or the end of the source ends the
    // copy; only a stop leaves it short.
    return pos >= 0 || endedBy == 2 || searchBuf_.EndOfData;
  };
  if (!(formats::kgJpeg & kinds_)) {
    // Not asked for: passed over whole, what it holds included.
    copy(nullptr);
    if (stopped_) return -1;
  } else {
    if (!WriteImage("img.jpg", [&](OutputStream& out) { return copy(&out); }))
      return std::exchange(leftOut_, false) ? NoImageAt(P + 2) : -1;
    // The file holds the source's bytes from P on; the check of its JPEG part runs beside
    // the scan, and what its metadata adds after that part is the file's too.
    if (impl_->checks) impl_->checks->Add({lastFileName_, P, jpegEnd});
    if (P + written > jpegEnd) impl_->used.Add(jpegEnd, P + written);
    if (tailCut) KeptShort(written);
  }
  // Cut at the size cap: kept as it is, and the bytes after its start are searched again.
  if (endedBy == 2) return NoImageAt(P + 2);
  if (tailCut) return NoImageAt(pos);
  return pos;
}

void RecoveryRun::KeptShort(int64_t size) {
  // A file a filter left out is no file of the run's.
  if (impl_->files.empty() || !impl_->files.back().Skipped.empty()) return;
  impl_->files.back().Short = true;
  ++impl_->shortened;
  host_.FileShortened(lastFileName_, size);
}

void RecoveryRun::KeptDamaged(int64_t at) {
  if (impl_->files.empty() || !impl_->files.back().Skipped.empty()) return;
  impl_->files.back().Damaged = true;
  ++impl_->damaged;
  host_.FileDamaged(lastFileName_, at);
}

int64_t RecoveryRun::ClaimEnd(int64_t P, int64_t end, const std::vector<int64_t>& items) {
  const int64_t sector = formats::SectorSize;
  // The sector starts are looked at in the bytes of the stretch read at once; only those
  // whose first bytes may begin a signature are asked of the rules.
  constexpr int64_t kHead = 32;
  const int64_t first = (P / sector + 1) * sector;
  if (first >= end) return end;
  std::vector<uint8_t>& buf = impl_->claimBuf;
  buf.resize(static_cast<size_t>(end - first + kHead));
  const int64_t n = searchBuf_.ReadAt(first, buf.data(), static_cast<int64_t>(buf.size()));
  for (int64_t s = first; s < end && s - first < n; s += sector) {
    const int64_t off = s - first;
    if (!formats::MaybeStartAt(buf.data() + off, n - off)) continue;
    if (std::binary_search(items.begin(), items.end(), s)) continue;
    if (formats::StrongStartAt(impl_->readAt, s)) return s;
  }
  return end;
}

bool RecoveryRun::BoundedWalk(const formats::FormatRule& rule) {
  return rule.Probe == formats::PngProbe || rule.Probe == formats::GifProbe || rule.Probe == formats::IsoBmffProbe;
}

int64_t RecoveryRun::ExtentCap(const formats::FormatRule& rule) const {
  return rule.Extent == formats::TiffFamilyExtent ? tiffMaxSize_ : rule.MaxSize;
}

bool RecoveryRun::StartGivesNothing(int64_t P, const formats::FormatRule& rule, formats::ByteExtent& x,
                                     const uint8_t* held, int64_t heldBytes) {
  // A TIFF start with the same bytes as the last false one is passed over as it was.
  const bool tiff = rule.Extent == formats::TiffFamilyExtent;
  if (tiff) {
    // The start is most often in the bytes the search holds, or in its window.
    const uint8_t* view = held;
    int64_t avail = heldBytes;
    if (!view) {
      const int64_t ws = searchBuf_.WindowStart, wn = searchBuf_.Window->Size();
      const bool inWindow = ws >= 0 && P >= ws && P < ws + wn;
      view = inWindow ? searchBuf_.Window->Memory() + (P - ws) : nullptr;
      avail = inWindow ? ws + wn - P : 0;
    }
    const uint64_t moves = searchBuf_.WindowMoves();
    if (searchBuf_.TiffFirstLookFails(P, view, avail)) return true;
    if (searchBuf_.WindowMoves() != moves) view = nullptr, avail = 0;
    if (impl_->startMemo.Repeats(impl_->readAt, P, impl_->cutTo, view, avail)) return true;
    impl_->startMemo.Begin(P);
  }
  // The media walks end where another file's start ends their claim, so that a start's
  // walk costs no more than the bytes it may keep.
  // A TIFF walk reads no IFD past the next TIFF head at a sector start, so that headers
  // repeated across a card that share one far table do not each read it.
  const bool bounded = BoundedWalk(rule);
  if (bounded) impl_->claimBound.Begin(P, rule.Probe == formats::IsoBmffProbe);
  if (tiff) impl_->tiffBound.Begin(P, false);
  x = rule.Extent(tiff ? impl_->tiffBoundedRead : bounded ? impl_->boundedRead : impl_->readAt, P);
  // The sector starts the walk found clear need no second look in the copy's claim check,
  // unless the ISO walk took one as its own box (a looser look than its items).
  impl_->claimClear = bounded && !impl_->claimBound.Excused() ? std::make_pair(P, impl_->claimBound.Clear())
                                                             : std::make_pair(int64_t{-1}, int64_t{-1});
  // An extent that does not reach past the header is no image (and would carve a file
  // shorter than its own signature, as a 32-bit strip end that wraps does).
  if (!x.Found() || x.End <= P + formats::TiffHeaderSize) {
    if (tiff) impl_->startMemo.Remember(impl_->readAt, false);
    return true;
  }
  // A structure without an end runs to the next file's start (or the cap, or the end of the
  // source), and that is all there is of it. An extent past the cap is cut there and kept as
  // a short file; the search then goes on right after its start, as other images may begin
  // in those bytes. A second such claim from inside the bytes a cut carve already holds
  // writes nothing, so that headers repeated across the card cannot fill the disk with
  // copies of it.
  const bool cut = !x.OpenEnd && x.End - P > ExtentCap(rule);
  if (cut && P < impl_->cutTo) {
    if (tiff) impl_->startMemo.Remember(impl_->readAt, true);
    return true;
  }
  return false;
}

int64_t RecoveryRun::ExtentBranch(int64_t P, int64_t hit, const formats::FormatRule& rule) {
  // A failed start is passed over at its signature, which an offset signature has after it.
  const int64_t next = hit + 1;
  Impl::KnownExtent& known = impl_->known;
  formats::ByteExtent x;
  const bool handed = known.start == P && known.rule == &rule;
  if (handed) x = std::move(known.x);
  known.start = -1;
  if (!handed && StartGivesNothing(P, rule, x)) return NoImageAt(next);
  std::sort(x.Items.begin(), x.Items.end());
  const int64_t cap = ExtentCap(rule);
  const bool cut = !x.OpenEnd && x.End - P > cap;
  int64_t to = x.OpenEnd || cut ? P + cap : x.End;
  bool shortened = false;
  // The claim is checked a piece ahead of the copy, so that the copy finds the bytes the
  // check read still in the buffer's windows.
  constexpr int64_t kPiece = kClaimPiece;
  const int64_t clear = impl_->claimClear.first == P ? impl_->claimClear.second : -1;
  auto check = [&](int64_t from, int64_t upTo) {
    const int64_t c = ClaimEnd(std::max(from == P ? P : from - 1, clear - 1), upTo, x.Items);
    if (c < upTo) {
      to = c;
      shortened = true;
    }
  };
  int64_t copied = P;
  if (!(formats::GroupOfExt(x.Ext) & kinds_)) {
    // A kind not asked for is passed over whole, so that what it holds is not carved either.
    // Only a claim's end is looked for here, nothing is written.
    for (int64_t a = P; a < to && !stopped_; a += kPiece) check(a, std::min(to, a + kPiece));
    searchBuf_.EndOfData = false;
    if (shortened || !cut) return to;
    // As for a carve cut at its cap: the claims repeated inside it are not looked at again.
    impl_->cutTo = to;
    return NoImageAt(next);
  }
  if (!WriteImage(("img." + x.Ext).c_str(), [&](OutputStream& out) {
        PieceWriter pieces(out);
        while (copied < to) {
          const int64_t b = std::min(to, copied + kPiece);
          check(copied, b);
          searchBuf_.EndOfData = false;
          const int64_t upTo = std::min(b, to);
          if (upTo <= copied) break;
          copied = searchBuf_.CopyRange(copied, upTo, &pieces, &stopped_);
          if (copied < upTo) break;
        }
        pieces.Flush();
        return copied == to || searchBuf_.EndOfData;
      }))
    return std::exchange(leftOut_, false) ? NoImageAt(next) : -1;
  impl_->used.Add(P, copied);
  // A structure that claims bytes past the end of the source is cut by it.
  const bool pastSource = !x.OpenEnd && x.End > sourceSize_;
  if (shortened || cut || pastSource || x.Incomplete) KeptShort(copied - P);
  else if (x.DamagedAt >= 0) KeptDamaged(x.DamagedAt - P);
  if (shortened) return NoImageAt(to);
  if (cut) {
    impl_->cutTo = copied;
    return NoImageAt(next);
  }
  // After the bytes copied, never beyond the source: a copy that the end of the source cut
  // ends the run there.
  return copied;
}

bool RecoveryRun::WriteImage(const char* name, const std::function<bool(OutputStream&)>& fill) {
  std::unique_ptr<HashingOutput> out;
  try {
    out = std::make_unique<HashingOutput>(CreateOutput(impl_->folder + name));
    // A copy that a stop or a vanished source cut short is not a photo: it is taken away
    // (or kept under a ".partial" name) and not counted. A file is counted only once it is
    // closed whole.
    if (!fill(*out) || impl_->driveFailed) {
      DiscardOutput(*out);
      return false;
    }
    if (!out->Close()) throw WriteFailure{out->Error()};
    FileDone(out->HexDigest(), out->Size());
    return true;
  } catch (const WriteFailure& f) {
    if (out) DiscardOutput(*out);
    if (!LeaveOut(out != nullptr, f.error)) WriteFailed(f.error);
  } catch (const platform::StreamWriteError&) {
    const int error = out ? out->Error() : 0;
    if (out) DiscardOutput(*out);
    if (!LeaveOut(out != nullptr, error)) WriteFailed(error);
  } catch (...) {
    if (out) DiscardOutput(*out);
    throw;
  }
  return false;
}

RecoveryResult RecoveryRun::RecoverImages() {
  *impl_ = Impl{};
  impl_->readAt = [this](int64_t pos, uint8_t* out, int64_t n) { return searchBuf_.ReadAt(pos, out, n); };
  impl_->claimBound.SetSource(impl_->readAt);
  impl_->tiffBound.SetSource(impl_->readAt, runparts::ClaimBound::Ends::TiffHead);
  impl_->tiffBoundedRead = [this](int64_t pos, uint8_t* out, int64_t n) {
    const int64_t got = impl_->tiffBound.Read(pos, out, n);
    // A read the bound cut short of bytes the source has is no read of the start's own
    // bytes: the memo must not take the walk's answer as one of those bytes alone.
    const bool cutByBound = got < n && pos + n > impl_->tiffBound.Limit() && pos + got < sourceSize_;
    impl_->startMemo.Note(pos, n, cutByBound ? -1 : got);
    return got;
  };
  impl_->boundedRead = [this](int64_t pos, uint8_t* out, int64_t n) { return impl_->claimBound.Read(pos, out, n); };
  impl_->startTime = IsoLocalTimeNow();
  impl_->folder = WithDelimiter(host_.DestFolderText());
  impl_->target = TargetFolder::Open(impl_->folder, options_.FollowTargetLink, &impl_->targetError);
  host_.SetTargetRoot(impl_->folder);
  stopped_ = false;
  leftOut_ = false;
  notWritten_ = 0;
  count_ = 0;
  sourceSize_ = 0;
  const std::string root = host_.SelectedDrive();
  // No drive selected: the run ends at once with nothing read.
  if (root.empty()) return EndOfRun(true);
  const bool opened = SetUpDrive(root[0]);
  impl_->opened = opened;
  ShowCount();
  platform::ProcessMessages();
  if (opened) {
    const int64_t from = StartJournal();
    TakeFileSystemFiles();
    if (!stopped_ && !impl_->driveFailed) Scan(from);
  } else {
    // A drive that cannot be opened is an error, not a scan of zeros.
    impl_->driveFailed = true;
    impl_->driveError = OpenFailureReason(root[0]);
  }
  return EndOfRun(false);
}

bool RecoveryRun::SetUpDrive(char letter) {
  impl_->driveName = std::string(1, letter) + ":";
  rda_.SetLogicalDrive(letter);
  if (rda_.Geometry.BytesPerSector != 0) {
    rda_.SetClusterCount(1);
  } else {
    const int index = host_.SizeIndex();
    const int64_t megabytes = (index >= 0 && index < CardSizeCount) ? CardSizeTable[index] : 0;
    rda_.Geometry.ClusterSize = 1024;
    rda_.Geometry.BytesPerSector = 512;
    rda_.Geometry.SectorsPerCluster = 2;
    rda_.Geometry.TotalClusters = megabytes * 1024;
    rda_.Geometry.TotalBytes = int64_t{rda_.Geometry.ClusterSize} * rda_.Geometry.TotalClusters;
    rda_.SetSectorCount(2);
  }
  const bool opened = rda_.Open();
  sourceSize_ = rda_.Geometry.TotalBytes;
  searchBuf_.SetReader([this](int64_t& WindowStart, platform::MemoryStream& Window, int64_t Pos) {
    return ReadDriveWindow(WindowStart, Window, Pos);
  });
  // An owner whose form design wires OnRead keeps its own handler.
  if (!searchBuf_.OnRead)
    searchBuf_.OnRead = [this](SearchBuffer* Sender, int64_t ReadPos) { SearchBufRead(Sender, ReadPos); };
  return opened;
}

void RecoveryRun::Scan(int64_t from) {
  if (checkJpegs_) impl_->checks = std::make_unique<JpegBreakCheck>();
  if (from > 0) ShowCount();
  ScanRange(from, -1);
  impl_->scanEnd = searchBuf_.ScanEnd();
  if (!impl_->checks) return;
  impl_->checks->Finish();
  // The checks still running: every break they find sends the search over the bytes cut
  // off, whose images are checked in turn.
  for (;;) {
    CutBrokenJpegs();
    if (stopped_ || impl_->driveFailed) break;
    if (impl_->checks->Idle()) {
      CutBrokenJpegs();
      if (impl_->checks->Idle()) break;
      continue;
    }
    impl_->checks->WaitSome(20);
    platform::ProcessMessages();
  }
  for (const JpegBreakCheck::CheckJob& w : impl_->checks->TakeWhole()) impl_->used.Add(w.Start, w.End);
  impl_->checks.reset();
  if (joinJpegs_ && !stopped_ && !impl_->driveFailed) JoinBrokenJpegs();
}

void RecoveryRun::ScanRange(int64_t pos, int64_t to) {
  const formats::StartLookup table = formats::StartTable(searchedKinds_);
  PatternFollow follow;
  follow.Index = table.FollowIndex;
  follow.Resume = 2;
  for (int m = 0; m < 256 && follow.Index >= 0; ++m) follow.Allowed[m] = table.Follow[static_cast<size_t>(m)];
  // A start that gives nothing (a JPEG header that does not walk, a structure with no
  // extent) is passed over by the search itself rather than come back here for each of them:
  // a card can hold one every few bytes.
  struct RunStartFilter final : StartFilter {
    RecoveryRun& run;
    const formats::StartLookup& table;
    RunStartFilter(RecoveryRun& r, const formats::StartLookup& t) : run(r), table(t) {
      // What is known already, or the first bytes, answer most of a crowded card's starts;
      // the search asks those itself.
      for (size_t i = 0; i < t.Rule.size(); ++i)
        Quick.push_back(t.Offset[i] != 0                                 ? sqNone
                        : t.Rule[i]->Streamed                            ? sqJpegHeader
                        : t.Rule[i]->Extent == formats::TiffFamilyExtent ? sqTiffHead
                                                                         : sqNone);
    }
    bool Rejects(int64_t at, int32_t index, const uint8_t* held, int64_t avail) override {
      const formats::FormatRule& rule = *table.Rule[static_cast<size_t>(index)];
      const int64_t offset = table.Offset[static_cast<size_t>(index)];
      const int64_t start = at - offset;
      // The look reads ahead of the search: no journal state comes from those reads.
      const bool inSearch = std::exchange(run.impl_->inSearch, false);
      bool none;
      if (rule.Streamed) {
        none = !run.searchBuf_.JpegHeaderWalks(start + 2);
      } else {
        Impl::KnownExtent& k = run.impl_->known;
        const bool inHand = held && offset == 0;
        none = run.StartGivesNothing(start, rule, k.x, inHand ? held : nullptr, inHand ? avail : 0);
        // The branch takes what was found here instead of asking the rule again.
        k.start = none ? -1 : start;
        k.rule = &rule;
      }
      run.impl_->inSearch = inSearch;
      if (none) run.NoImageAt(0);
      return none;
    }
  } filter(*this, table);
  follow.Filter = &filter;
  const PatternList patterns(table.Patterns.begin(), table.Patterns.end());
  int32_t index = -1;
  bool searched = false;
  // The list stays as it is for the whole range: after the first search, the buffer need
  // not compare it with its matcher's copy again.
  auto search = [&](int64_t from) {
    const int64_t r = searchBuf_.Search(patterns, index, from, &follow, searched);
    searched = true;
    return r;
  };
  while (!table.Patterns.empty()) {
    const int64_t from = pos;
    int64_t hit;
    if (to < 0) {
      impl_->inSearch = true;
      impl_->searchFrom = pos;
      hit = search(pos);
      impl_->inSearch = false;
    } else {
      // A search over bytes cut off ends once it is past them, and keeps the bar where
      // the pass has come to.
      const SearchReadEvent onRead = searchBuf_.OnRead;
      const int32_t step = searchBuf_.OnReadSize;
      bool past = false;
      searchBuf_.OnReadSize = 4096;
      searchBuf_.OnRead = [&](SearchBuffer*, int64_t readPos) {
        if (readPos >= to + 4096) {
          past = true;
          searchBuf_.StopRequested = true;
        }
        platform::ProcessMessages();
      };
      hit = search(pos);
      searchBuf_.OnRead = onRead;
      searchBuf_.OnReadSize = step;
      if (past && !stopped_) searchBuf_.StopRequested = false;
      if (hit >= to) break;
    }
    if (hit < 0) break;
    const formats::FormatRule& rule = *table.Rule[static_cast<size_t>(index)];
    const int64_t start = hit - table.Offset[static_cast<size_t>(index)];
    impl_->fileStart = start;
    if (start < from) {
      // Its first bytes were part of what came before.
      pos = hit + 1;
    } else if (const int64_t mappedEnd = MappedEnd(start); mappedEnd >= 0) {
      // Bytes of a file the file system gave whole: that file is written already.
      impl_->known.start = -1;
      pos = std::max(mappedEnd, hit + 1);
    } else if (rule.Streamed) {
      pos = JpegBranch(start, rule);
    } else {
      pos = ExtentBranch(start, hit, rule);
    }
    if (pos < 0) break;
    if (to < 0) {
      if (impl_->uncommittedFile) CommitJournal(pos, false);
      CutBrokenJpegs();
    }
    if (stopped_ || searchBuf_.EndOfData) break;
  }
}

RecoveryResult RecoveryRun::EndOfRun(bool noDrive) {
  RecoveryResult result;
  result.Count = count_;
  result.DriveError = impl_->driveError;
  result.WriteError = impl_->writeError;
  if (noDrive) {
    result.End = RecoveryEnd::reNoDrive;
    host_.SetFinishLabel(host_.Translate(TxtNoDriveSelected));
    return result;
  }
  result.UnreadableSectors = rda_.UnreadableSectors();
  result.BytesScanned = impl_->bytesRead;
  result.Shortened = impl_->shortened;
  result.NotWritten = notWritten_;
  result.Joined = impl_->joined;
  result.Damaged = impl_->damaged;
  result.JoinsAtLimit = impl_->joinsAtLimit;
  result.FromFileSystem = impl_->fromFileSystem;
  result.FileSystemNote = impl_->fileSystemNote;
  result.End = impl_->driveFailed   ? RecoveryEnd::reDriveUnreadable
               : impl_->writeFailed ? RecoveryEnd::reWriteFailed
               : stopped_           ? RecoveryEnd::reCancelled
                                    : RecoveryEnd::reCompleted;
  const int percent = ProgressPercent(impl_->scanEnd, sourceSize_);
  result.StoppedAtPercent = result.End == RecoveryEnd::reCompleted ? 100 : std::clamp(percent, 0, 100);
  if (result.End == RecoveryEnd::reDriveUnreadable)
    host_.ShowErrorBox(FillIn(host_.Translate(MsgCannotReadDrive), {impl_->driveName, impl_->driveError}));
  // The journal says the run is over once the scan reached the end; a run that ended
  // otherwise keeps the state of its last whole file, to go on from there.
  if (impl_->journal && result.End == RecoveryEnd::reCompleted) CommitJournal(sourceSize_, true);
  result.Resumed = impl_->resumed;
  result.Skipped = impl_->skipped;
  result.JournalNote = impl_->journalNote;
  // A source that never opened leaves nothing to report.
  if (impl_->opened) WriteRunReport(result);
  // Nothing is told restored before it is on the target's storage: a stick pulled after
  // the last line keeps every file. Storage that does not take them is a failed write.
  if (impl_->opened && impl_->target) {
    int error = 0;
    const bool synced = SyncTarget(*impl_->target, host_, &error);
    ShowCount();  // the wait is over: the label tells the count again
    if (!synced) {
      impl_->writeFailed = true;
      result.End = RecoveryEnd::reWriteFailed;
      result.WriteError = error;
      result.StoppedAtPercent = std::clamp(percent, 0, 100);
      WriteRunReport(result);
    }
  }
  // After a failed write the reason is given already.
  if (result.End == RecoveryEnd::reWriteFailed) result.ReportError.clear();
  host_.SetFinishLabel(FinishText(result));
  rda_.Close();
  return result;
}

std::string RecoveryRun::FinishText(const RecoveryResult& result) {
  const std::string count = std::to_string(result.Count);
  // Files kept short where their structure stops being whole, and files kept whole though
  // damaged in themselves: both are among Count, and neither is whole.
  const int32_t incomplete = result.Shortened + result.Damaged;
  std::string text;
  switch (result.End) {
    case RecoveryEnd::reDriveUnreadable:
      text = FillIn(host_.Translate(TxtDriveNotRead), {impl_->driveName, count});
      break;
    case RecoveryEnd::reWriteFailed:
      text = FillIn(host_.Translate(TxtWriteFailedRestoredImages), {WriteErrorText(result.WriteError), count});
      break;
    case RecoveryEnd::reCancelled:
      text = FillIn(host_.Translate(TxtCancelledRestoredImages), {std::to_string(result.StoppedAtPercent), count});
      break;
    default:
      // The run's own line is kept for a run whose files all came back whole.
      text = incomplete == 0 ? FillIn(host_.Translate(TxtSuccessfullyRestoredImages), {count})
                             : FillIn(host_.Translate(options_.Report ? TxtRestoredWholeAndIncomplete
                                                                      : TxtRestoredWholeAndIncompleteNoReport),
                                      {count, std::to_string(result.Count - incomplete), std::to_string(incomplete)});
  }
  if (incomplete > 0 && (result.End == RecoveryEnd::reCancelled || result.End == RecoveryEnd::reWriteFailed ||
                         result.End == RecoveryEnd::reDriveUnreadable))
    text += "\r\n" + FillIn(host_.Translate(options_.Report ? TxtWholeAndIncompleteAmong
                                                            : TxtWholeAndIncompleteAmongNoReport),
                            {std::to_string(result.Count - incomplete), std::to_string(incomplete)});
  if (result.UnreadableSectors > 0)
    text += "\r\n" + FillIn(host_.Translate(TxtUnreadableSectors), {std::to_string(result.UnreadableSectors)});
  if (result.Skipped > 0) text += "\r\n" + FillIn(host_.Translate(TxtSkippedImages), {std::to_string(result.Skipped)});
  if (result.NotWritten > 0)
    text += "\r\n" + FillIn(host_.Translate(TxtFilesNotWritten), {std::to_string(result.NotWritten)});
  if (result.Resumed >= 0) text += "\r\n" + FillIn(host_.Translate(TxtResumedRun), {std::to_string(result.Resumed)});
  if (!result.JournalNote.empty()) text += "\r\n" + result.JournalNote;
  if (!result.FileSystemNote.empty()) text += "\r\n" + result.FileSystemNote;
  if (!result.ReportError.empty()) text += "\r\n" + FillIn(host_.Translate(TxtReportNotWritten), {result.ReportError});
  return text;
}

std::string RecoveryRun::OpenFailureReason(char letter) {
  if (rda_.LogicalDrive() == 0) return DriveReaderStatusText(kdsBadDrive);
  const auto info = platform::FindDrive(letter);
  if (!info || info->devicePath.empty()) return DriveReaderStatusText(kdsBadDrive);
  // The reader keeps no reason of its own; a second read-only open gives it.
  std::string error;
  if (platform::OpenSource(info->devicePath, &error) == nullptr && !error.empty()) return error;
  return std::strerror(info->hasMedium ? EIO : ENOMEDIUM);
}

}  // namespace engine
