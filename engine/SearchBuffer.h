// The windowed search buffer of the recovery engine, with its walk over JPEG headers
// (JpegHeaderWalk.cpp).
//
// Every operation gives exactly the results, events and reader calls of a loop that takes
// the source one byte at a time through GetByte; the scanning loops only skip the per-byte
// work where nothing can change (no partial match open, bytes copied in bulk).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "engine/formats/Formats.h"
#include "platform/Component.h"
#include "platform/Stream.h"

namespace engine {

using BytePattern = std::vector<uint8_t>;
using PatternList = std::vector<BytePattern>;

class SearchBuffer;

// A rule on the byte right after one pattern of a list: an occurrence of pattern Index
// followed by a byte outside Allowed (or by the end of the source) is passed over, and the
// search goes on from the occurrence's start + Resume as a new search from there would.
// A second look at an occurrence of pattern Index (for the follow rule's pattern, once the
// follow byte let it through): true when no image can begin there, so that the search
// passes over it as a new search from At + 1 would (from At + Resume for the follow rule's
// pattern, as over a follow byte not allowed). It may read other windows of the source and
// process messages (a stop it raises ends the search). Bytes holds the Avail bytes from At
// on that the search has in hand (null, 0 when it holds none), valid until the filter reads.
class StartFilter {
 public:
  // Per pattern index, a test the search makes itself before it asks Rejects (a start it
  // fails gives nothing; one it passes is asked of Rejects): none, a JPEG header known not
  // to walk (JpegHeaderKnownToFail at At + 2), the TIFF family's first look
  // (TiffFirstLookFails at At). A card can hold a false start every few bytes.
  enum QuickKind : uint8_t { sqNone, sqJpegHeader, sqTiffHead };
  std::vector<QuickKind> Quick;

  virtual ~StartFilter() = default;
  virtual bool Rejects(int64_t At, int32_t Index, const uint8_t* Bytes, int64_t Avail) = 0;
};

struct PatternFollow {
  int32_t Index = -1;
  bool Allowed[256] = {};
  int32_t Resume = 1;
  StartFilter* Filter = nullptr;
};

// Cheap counts of the work a buffer has done, for tests and benchmarks.
struct SearchCounters {
  int64_t BytesExamined = 0;  // source bytes handed to a scan loop or read by a walk
  int64_t ReaderCalls = 0;    // calls of the windowed buffer's read callback
};

// Progress event: fired after the byte at ReadPos was delivered, for every position that
// is a multiple of OnReadSize.
using SearchReadEvent = std::function<void(SearchBuffer* Sender, int64_t ReadPos)>;

// Read callback of the windowed buffer. Returns true when Pos lies at or beyond the end of
// the source. Otherwise it empties Window, loads a contiguous run of source bytes that
// contains Pos, sets WindowStart to the source position of the run's first byte and
// returns false.
using WindowReadFunc = std::function<bool(int64_t& WindowStart, platform::MemoryStream& Window, int64_t Pos)>;

class SearchBuffer : public platform::Component {
 public:
  explicit SearchBuffer(platform::Component* owner = nullptr);
  ~SearchBuffer() override;

  // The bytes searched: the whole data or the current window. Owned by MemorySearchBuffer.
  platform::MemoryStream* Window = nullptr;
  // Progress interval in bytes; 0 turns the progress event off, a negative value counts
  // as its magnitude.
  int32_t OnReadSize = 1024;
  SearchReadEvent OnRead;
  // Set by the owner (usually from a handler) to end a running Search or CopyUntil.
  bool StopRequested = false;
  // True when the last byte access fell outside the source.
  bool EndOfData = true;

  // The byte at Pos, or 0 outside the source (a negative Pos is outside it too).
  virtual uint8_t GetByte(int64_t Pos);

  // Position of the first byte of the first complete occurrence of any pattern from
  // FromPos on (the one completing on the earliest byte; on the same byte, the lowest
  // index), with its index in Index; -1 with Index -1 at the end of the source or on a
  // stop request. A broken partial match resumes at its longest suffix that is still a
  // prefix of the pattern. Empty patterns never match.
  int64_t Search(const PatternList& Patterns, int32_t& Index, int64_t FromPos);
  // As above, with a rule on the byte after one pattern (null: none). The follow byte is
  // looked at without a progress event.
  int64_t Search(const PatternList& Patterns, int32_t& Index, int64_t FromPos, const PatternFollow* Follow);
  // As above, for a caller that searches the same list object, unchanged, again and again
  // (the run's loop): SameList promises that Patterns is the list of the previous call as it
  // was then, which spares comparing it with the matcher's copy on every call.
  int64_t Search(const PatternList& Patterns, int32_t& Index, int64_t FromPos, const PatternFollow* Follow,
                 bool SameList);

  // Copies every byte read into Dest (may be null) up to and including the first
  // occurrence of Pattern; returns the position of that occurrence's first byte, or -1 at
  // the end of the source or on a stop request (Dest then holds everything read).
  int64_t CopyUntil(const BytePattern& Pattern, int64_t FromPos, platform::ByteStream* Dest);

  // As above, but also ends when StopBefore (empty: none) completes before Pattern does;
  // Dest then ends just before StopBefore's first byte and the result is the position of
  // that byte. EndedBy is 0 for Pattern, 1 for StopBefore, -1 when neither ended it. On
  // the same byte Pattern wins.
  int64_t CopyUntil(const BytePattern& Pattern, const BytePattern& StopBefore, int64_t FromPos, platform::ByteStream* Dest,
                    int32_t& EndedBy);
  // As above, but the copy also ends before Limit: Dest then holds [FromPos, Limit), the
  // result is -1 and EndedBy 2.
  int64_t CopyUntil(const BytePattern& Pattern, const BytePattern& StopBefore, int64_t FromPos, platform::ByteStream* Dest,
                    int32_t& EndedBy, int64_t Limit);

  // Copies the bytes [FromPos, ToPos) into Dest (may be null) with the effects of one
  // GetByte per byte followed by a test of *Stop (and EndOfData): a byte whose read ends
  // the source or after whose read *Stop is set is not written. Messages are processed
  // between runs of bytes; *Stop set there ends the copy at the next byte. Returns the
  // position of the first byte not copied (ToPos when all were). Stop may be null.
  int64_t CopyRange(int64_t FromPos, int64_t ToPos, platform::ByteStream* Dest, const bool* Stop = nullptr);

  // Walks the JPEG marker segments from FromPos (just after FF D8) to the end of the
  // start-of-scan segment and returns the position just past it, or FromPos when the bytes
  // do not walk as a JPEG header (see formats/Jpeg.cpp for the rules and bounds). Only a
  // header that walks is copied into Dest (may be null), from FromPos to the result.
  int64_t WalkJpegHeader(platform::ByteStream* Dest, int64_t FromPos);
  // False when WalkJpegHeader(nullptr, FromPos) would return FromPos, without its message
  // processing; EndOfData is then as that walk leaves it.
  bool JpegHeaderWalks(int64_t FromPos);
  // True when that walk is known to fail without a look at the source: no start-of-scan
  // marker lies within its reach, as earlier walks saw (EndOfData is then false after it).
  bool JpegHeaderKnownToFail(int64_t FromPos) const {
    return FromPos >= noScanFrom_ && FromPos + formats::JpegMaxHeader + 3 <= noScanTo_;
  }
  // The TIFF family rule's first look at a start, on the header in the Avail bytes Held
  // from At on and the first IFD's entry count: true when the rule finds nothing there (most
  // false starts); false when it may find something or the bytes held are too few to tell.
  bool TiffFirstLookFails(int64_t At, const uint8_t* Held, int64_t Avail) {
    constexpr int64_t kHead = 10;  // what the rule reads of the header at once
    if (Avail < kHead) return false;
    uint32_t ifd = 0;
    bool le = false;
    if (!formats::TiffHeadLooksRight(Held, kHead, ifd, le)) return true;
    uint8_t count[2];
    if (int64_t{ifd} + 2 <= kHead) {
      count[0] = Held[ifd];
      count[1] = Held[ifd + 1];
    } else if (ReadAt(At + int64_t{ifd}, count, 2) != 2) {
      return true;
    }
    return !formats::TiffEntryCountFits(count, le);
  }
  // A filter's answer for an occurrence of pattern Index at At: its quick test, then its
  // Rejects. A start the quick test refuses leaves EndOfData false.
  bool FilterRejects(StartFilter& F, int64_t At, int32_t Index, const uint8_t* Held, int64_t Avail) {
    const size_t i = static_cast<size_t>(Index);
    const StartFilter::QuickKind q = i < F.Quick.size() ? F.Quick[i] : StartFilter::sqNone;
    if (q == StartFilter::sqJpegHeader ? JpegHeaderKnownToFail(At + 2)
                                        : q == StartFilter::sqTiffHead && TiffFirstLookFails(At, Held, Avail)) {
      EndOfData = false;
      return true;
    }
    return F.Rejects(At, Index, Held, Avail);
  }

  // Copies up to N source bytes at Pos into Out and returns how many it copied (fewer only
  // at the end of the source), without progress events: the byte accessor of the format
  // rules. Leaves EndOfData as the last byte looked at left it.
  int64_t ReadAt(int64_t Pos, uint8_t* Out, int64_t N) {
    // The span the last read ended in serves the next when the windows have not moved since.
    if (N > 0 && spanMoves_ == windowMoves_ && Pos >= spanStart_ && Pos + N <= spanEnd_) {
      std::memcpy(Out, spanData_ + (Pos - spanStart_), static_cast<size_t>(N));
      Counters.BytesExamined += N;
      EndOfData = false;
      return N;
    }
    return ReadAtSpans(Pos, Out, N);
  }

  SearchCounters Counters;

  // Position just past the last byte the last Search, CopyUntil or CopyRange took in hand
  // (where a loop resuming byte by byte would go on).
  int64_t ScanEnd() const { return scanEnd_; }
  // Changes with every change of the current window: bytes taken from it before a change
  // may be gone.
  uint64_t WindowMoves() const { return windowMoves_; }

 protected:
  // Makes Pos available with exactly the reader calls and EndOfData of GetByte, but
  // without the progress event or message processing. Returns how many source bytes
  // from Pos on lie contiguously at Data (at least 1), or 0 outside the source.
  virtual int64_t FetchSpan(int64_t Pos, const uint8_t*& Data);
  // As FetchSpan, but a byte in a kept window is read where it is: the walks look at bytes
  // far apart, and the window the search works in stays the current one.
  virtual int64_t LookSpan(int64_t Pos, const uint8_t*& Data) { return FetchSpan(Pos, Data); }
  // Fires OnRead for Pos when it is a multiple of OnReadSize.
  void NotifyRead(int64_t Pos) {
    if (!OnRead || OnReadSize == 0) return;
    const int64_t step = OnReadSize < 0 ? -int64_t{OnReadSize} : int64_t{OnReadSize};
    if ((step & (step - 1)) == 0 ? (Pos & (step - 1)) == 0 : Pos % step == 0) OnRead(this, Pos);
  }

  // Counts the changes of the current window (a search's bytes in hand are stale after one).
  uint64_t windowMoves_ = 0;

  // How many bytes from the current window on the kept windows can hold, so that a walk
  // that reads that far ahead costs the search no second read.
  virtual int64_t KeptBytes() const { return 0; }

  // True when the bytes at a position stay the same until the next SetReader, so that
  // what one walk learnt of them may serve the next.
  virtual bool StableSource() const { return false; }
  // Forgets what walks learnt of the source.
  void ForgetSource();

 private:
  friend class ChunkScanner;
  friend class JpegWalk;
  struct MatchCache;

  int64_t ReadAtSpans(int64_t Pos, uint8_t* Out, int64_t N);

  // No FF DA pair begins in [noScanFrom_, noScanTo_ - 2) and every byte before noScanTo_
  // was looked at (the JPEG walks' memo, kept here for the inline test above).
  int64_t noScanFrom_ = 0, noScanTo_ = 0;

  int64_t scanEnd_ = 0;
  // The span the last ReadAt ended in, while the windows have not moved since: the rules
  // read a few bytes at a time, mostly near each other.
  const uint8_t* spanData_ = nullptr;
  int64_t spanStart_ = 0, spanEnd_ = 0;
  uint64_t spanMoves_ = ~uint64_t{0};
  std::unique_ptr<MatchCache> matchCache_;
  std::unique_ptr<class JpegChainMemo> jpegMemo_;
};

// Searches the bytes held in its own memory stream (the whole data).
class MemorySearchBuffer : public SearchBuffer {
 public:
  explicit MemorySearchBuffer(platform::Component* owner = nullptr);
  ~MemorySearchBuffer() override;
};

// The stream holds one window of a larger source, refilled through the read callback.
class WindowSearchBuffer : public MemorySearchBuffer {
 public:
  explicit WindowSearchBuffer(platform::Component* owner = nullptr);

  // Windows kept besides the current one, so that a walk that looks ahead and the search
  // that comes back do not read the same window again: enough of the current window's size
  // to cover the longest JPEG header walk and a few more, at least 7 and at most MaxKept.
  static constexpr int MaxKept = 63;
  static int KeptWindows(int64_t windowSize);

  // Source position of the window's first byte; -1 when no window is loaded.
  int64_t WindowStart = -1;

  uint8_t GetByte(int64_t Pos) override;
  // Stores the callback, discards the window (emptied, WindowStart -1) and clears
  // EndOfData.
  void SetReader(WindowReadFunc Reader);

 protected:
  int64_t FetchSpan(int64_t Pos, const uint8_t*& Data) override;
  int64_t LookSpan(int64_t Pos, const uint8_t*& Data) override;
  bool StableSource() const override { return true; }
  int64_t KeptBytes() const override {
    const int64_t w = Window ? Window->Size() : 0;
    return w * KeptWindows(w);
  }

 private:
  struct KeptMatch {
    std::vector<uint8_t> Bytes;
    int64_t Start = -1;
    uint64_t Used = 0;
  };
  bool Covers(int64_t Pos) const;
  bool TakeKept(int64_t Pos);
  bool LoadWindow(int64_t Pos);

  WindowReadFunc reader_;
  KeptMatch kept_[MaxKept];
  uint64_t clock_ = 0;
  int lastLook_ = 0;
  int64_t end_ = std::numeric_limits<int64_t>::max();  // lowest position answered as the end
};

}  // namespace engine
