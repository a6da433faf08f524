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
#include <utility>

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

namespace engine {

using namespace runparts;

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

int64_t TRecoveryRun::ExtentCap(const formats::TFormatRule& rule) const {
  return rule.Extent == formats::TiffFamilyExtent ? FTiffMaxSize : rule.MaxSize;
}

bool TRecoveryRun::StartGivesNothing(int64_t P, const formats::TFormatRule& rule, formats::TExtent& x,
                                     const uint8_t* held, int64_t heldBytes) {
  // A TIFF start with the same bytes as the last false one is passed over as it was.
  const bool tiff = rule.Extent == formats::TiffFamilyExtent;
  if (tiff) {
    // The start is most often in the bytes the search holds, or in its window.
    const uint8_t* view = held;
    int64_t avail = heldBytes;
    if (!view) {
      const int64_t ws = FSearchBuf.WindowStart, wn = FSearchBuf.Window->Size();
      const bool inWindow = ws >= 0 && P >= ws && P < ws + wn;
      view = inWindow ? FSearchBuf.Window->Memory() + (P - ws) : nullptr;
      avail = inWindow ? ws + wn - P : 0;
    }
    const uint64_t moves = FSearchBuf.WindowMoves();
    if (FSearchBuf.TiffFirstLookFails(P, view, avail)) return true;
    if (FSearchBuf.WindowMoves() != moves) view = nullptr, avail = 0;
    if (FImpl->startMemo.Repeats(FImpl->readAt, P, FImpl->cutTo, view, avail)) return true;
    FImpl->startMemo.Begin(P);
  }
  x = rule.Extent(tiff ? FImpl->tracedRead : FImpl->readAt, P);
  // An extent that does not reach past the header is no image (and would carve a file
  // shorter than its own signature, as a 32-bit strip end that wraps does).
  if (!x.Found() || x.End <= P + formats::TiffHeaderSize) {
    if (tiff) FImpl->startMemo.Remember(FImpl->readAt, false);
    return true;
  }
  // A structure without an end runs to the next file's start (or the cap, or the end of the
  // source), and that is all there is of it. An extent past the cap is cut there and kept as
  // a short file; the search then goes on right after its start, as other images may begin
  // in those bytes. A second such claim from inside the bytes a cut carve already holds
  // writes nothing, so that headers repeated across the card cannot fill the disk with
  // copies of it.
  const bool cut = !x.OpenEnd && x.End - P > ExtentCap(rule);
  if (cut && P < FImpl->cutTo) {
    if (tiff) FImpl->startMemo.Remember(FImpl->readAt, true);
    return true;
  }
  return false;
}

int64_t TRecoveryRun::ExtentBranch(int64_t P, int64_t hit, const formats::TFormatRule& rule) {
  // A failed start is passed over at its signature, which an offset signature has after it.
  const int64_t next = hit + 1;
  Impl::TKnownExtent& known = FImpl->known;
  formats::TExtent x;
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

TRecoveryResult TRecoveryRun::RecoverImages() {
  *FImpl = Impl{};
  FImpl->readAt = [this](int64_t pos, uint8_t* out, int64_t n) { return FSearchBuf.ReadAt(pos, out, n); };
  FImpl->tracedRead = [this](int64_t pos, uint8_t* out, int64_t n) {
    const int64_t got = FSearchBuf.ReadAt(pos, out, n);
    FImpl->startMemo.Note(pos, n, got);
    return got;
  };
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
  FImpl->checks->Finish();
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

void TRecoveryRun::ScanRange(int64_t pos, int64_t to) {
  const formats::TStartTable table = formats::StartTable(FSearchedKinds);
  TPatternFollow follow;
  follow.Index = table.FollowIndex;
  follow.Resume = 2;
  for (int m = 0; m < 256 && follow.Index >= 0; ++m) follow.Allowed[m] = table.Follow[static_cast<size_t>(m)];
  // A start that gives nothing (a JPEG header that does not walk, a structure with no
  // extent) is passed over by the search itself rather than come back here for each of them:
  // a card can hold one every few bytes.
  struct StartFilter final : TStartFilter {
    TRecoveryRun& run;
    const formats::TStartTable& table;
    StartFilter(TRecoveryRun& r, const formats::TStartTable& t) : run(r), table(t) {
      // What is known already, or the first bytes, answer most of a crowded card's starts;
      // the search asks those itself.
      for (size_t i = 0; i < t.Rule.size(); ++i)
        Quick.push_back(t.Offset[i] != 0                                 ? sqNone
                        : t.Rule[i]->Streamed                            ? sqJpegHeader
                        : t.Rule[i]->Extent == formats::TiffFamilyExtent ? sqTiffHead
                                                                         : sqNone);
    }
    bool Rejects(int64_t at, int32_t index, const uint8_t* held, int64_t avail) override {
      const formats::TFormatRule& rule = *table.Rule[static_cast<size_t>(index)];
      const int64_t offset = table.Offset[static_cast<size_t>(index)];
      const int64_t start = at - offset;
      // The look reads ahead of the search: no journal state comes from those reads.
      const bool inSearch = std::exchange(run.FImpl->inSearch, false);
      bool none;
      if (rule.Streamed) {
        none = !run.FSearchBuf.JpegHeaderWalks(start + 2);
      } else {
        Impl::TKnownExtent& k = run.FImpl->known;
        const bool inHand = held && offset == 0;
        none = run.StartGivesNothing(start, rule, k.x, inHand ? held : nullptr, inHand ? avail : 0);
        // The branch takes what was found here instead of asking the rule again.
        k.start = none ? -1 : start;
        k.rule = &rule;
      }
      run.FImpl->inSearch = inSearch;
      if (none) run.NoImageAt(0);
      return none;
    }
  } filter(*this, table);
  follow.Filter = &filter;
  const TPatternList patterns(table.Patterns.begin(), table.Patterns.end());
  int32_t index = -1;
  bool searched = false;
  // The list stays as it is for the whole range: after the first search, the buffer need
  // not compare it with its matcher's copy again.
  auto search = [&](int64_t from) {
    const int64_t r = FSearchBuf.Search(patterns, index, from, &follow, searched);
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
