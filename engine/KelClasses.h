// The windowed search buffer and the JPEG/TIFF extent rules of the recovery engine.
//
// Every operation gives exactly the results, events and reader calls of a loop that takes
// the source one byte at a time through GetByte; the scanning loops only skip the per-byte
// work where nothing can change (no partial match open, bytes copied in bulk).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Component.h"
#include "platform/Stream.h"

namespace engine {

using TPattern = std::vector<uint8_t>;
using TPatternList = std::vector<TPattern>;

class TKelCustomSearch;

// Progress event: fired after the byte at ReadPos was delivered, for every position that
// is a multiple of OnReadSize.
using TKelSearchReadEvent = std::function<void(TKelCustomSearch* Sender, int64_t ReadPos)>;

// Read callback of the windowed buffer. Returns true when Pos lies at or beyond the end of
// the source. Otherwise it empties Window, loads a contiguous run of source bytes that
// contains Pos, sets WindowStart to the source position of the run's first byte and
// returns false.
using TKelWindowReadFunc =
    std::function<bool(int64_t& WindowStart, platform::MemoryStream& Window, int64_t Pos)>;

class TKelCustomSearch : public platform::Component {
 public:
  explicit TKelCustomSearch(platform::Component* AOwner = nullptr);
  ~TKelCustomSearch() override;

  // The bytes searched: the whole data or the current window. Owned by TKelSearchBuffer.
  platform::MemoryStream* Window = nullptr;
  // Progress interval in bytes; 0 turns the progress event off, a negative value counts
  // as its magnitude.
  int32_t OnReadSize = 1024;
  TKelSearchReadEvent OnRead;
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
  int64_t Search(const TPatternList& Patterns, int32_t& Index, int64_t FromPos);

  // Copies every byte read into Dest (may be null) up to and including the first
  // occurrence of Pattern; returns the position of that occurrence's first byte, or -1 at
  // the end of the source or on a stop request (Dest then holds everything read).
  int64_t CopyUntil(const TPattern& Pattern, int64_t FromPos, platform::ByteStream* Dest);

  // As above, but also ends when StopBefore (empty: none) completes before Pattern does;
  // Dest then ends just before StopBefore's first byte and the result is the position of
  // that byte. EndedBy is 0 for Pattern, 1 for StopBefore, -1 when neither ended it. On
  // the same byte Pattern wins.
  int64_t CopyUntil(const TPattern& Pattern, const TPattern& StopBefore, int64_t FromPos,
                    platform::ByteStream* Dest, int32_t& EndedBy);

  // Copies the bytes [FromPos, ToPos) into Dest (may be null) with the effects of one
  // GetByte per byte followed by a test of *Stop (and EndOfData): a byte whose read ends
  // the source or after whose read *Stop is set is not written. Messages are processed
  // between runs of bytes; *Stop set there ends the copy at the next byte. Returns the
  // position of the first byte not copied (ToPos when all were). Stop may be null.
  int64_t CopyRange(int64_t FromPos, int64_t ToPos, platform::ByteStream* Dest,
                    const bool* Stop = nullptr);

  // Walks the JPEG marker segments from FromPos (just after FF D8), copying each into
  // Dest (may be null). Returns the position just past the start-of-scan segment, or
  // FromPos when the bytes do not walk as a JPEG header.
  int64_t WalkJpegHeader(platform::ByteStream* Dest, int64_t FromPos);

  // Start plus the end of the image's strip data (and of its first IFD with its
  // out-of-line values when that IFD follows the strips), or Start when no strip is found.
  int64_t TiffExtent(bool LittleEndian, int64_t Start);

  // Position just past the last byte the last Search, CopyUntil or CopyRange took in hand
  // (where a loop resuming byte by byte would go on).
  int64_t ScanEnd() const { return FScanEnd; }

 protected:
  // Makes Pos available with exactly the reader calls and EndOfData of GetByte, but
  // without the progress event or message processing. Returns how many source bytes
  // from Pos on lie contiguously at Data (at least 1), or 0 outside the source.
  virtual int64_t FetchSpan(int64_t Pos, const uint8_t*& Data);
  // Fires OnRead for Pos when it is a multiple of OnReadSize.
  void NotifyRead(int64_t Pos) {
    if (OnRead && OnReadSize != 0 && Pos % OnReadSize == 0) OnRead(this, Pos);
  }

 private:
  friend class KelScanner;

  int64_t SegmentStep(int64_t P, platform::ByteStream* Dest, uint8_t& M);
  int64_t IfdWalk(int64_t D, int64_t B, bool LE, uint32_t FirstIfd);

  int64_t FScanEnd = 0;
};

// Searches the bytes held in its own memory stream (the whole data).
class TKelSearchBuffer : public TKelCustomSearch {
 public:
  explicit TKelSearchBuffer(platform::Component* AOwner = nullptr);
  ~TKelSearchBuffer() override;
};

// The stream holds one window of a larger source, refilled through the read callback.
class TKelWindowSearchBuffer : public TKelSearchBuffer {
 public:
  explicit TKelWindowSearchBuffer(platform::Component* AOwner = nullptr);

  // Source position of the window's first byte; -1 when no window is loaded.
  int64_t WindowStart = -1;

  uint8_t GetByte(int64_t Pos) override;
  // Stores the callback, discards the window (emptied, WindowStart -1) and clears
  // EndOfData.
  void SetReader(TKelWindowReadFunc Reader);

 protected:
  int64_t FetchSpan(int64_t Pos, const uint8_t*& Data) override;

 private:
  TKelWindowReadFunc FReader;
};

}  // namespace engine
