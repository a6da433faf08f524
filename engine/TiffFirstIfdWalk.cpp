// The first-IFD TIFF walk over the search buffer: the first IFD's strips say where the
// image ends.
//
// The header's first-IFD offset and every offset in the IFD are relative to the header's
// first byte. The extent is the largest strip end (offset + byte count, 32-bit sums) of
// the first IFD; when that IFD lies after the strips, it and its out-of-line values count
// too. An IFD of more than formats::TiffMaxEntries entries or a strip table of more than
// formats::TiffMaxStrips strips is not read, so that one false start costs little.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ChunkScanner.h"
#include "engine/SearchBuffer.h"
#include "engine/formats/Formats.h"
#include "platform/Messages.h"

namespace engine {

namespace {

using namespace formats;

struct IfdEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  int32_t count = 0;
  uint32_t value = 0;
};

// What the IFD says of the strips.
struct StripFields {
  uint32_t singleOff = 0, singleCnt = 0, offTab = 0, cntTab = 0;
  int32_t stripCount = 0;
  int offType = -1, cntType = -1;
};

}  // namespace

// One IFD walk: the entries, the strips, and the IFD itself when it follows them.
class TiffWalk {
 public:
  TiffWalk(SearchBuffer& s, bool le, int64_t base) : s_(s), sc_(s), le_(le), base_(base) {}

  // The first IFD at ifd (firstIfd relative to the base); 0 when the walk found nothing.
  int64_t Run(int64_t ifd, uint32_t firstIfd) {
    const uint32_t n = Num(ifd, 2);
    if (n > TiffMaxEntries) return 0;
    StripFields f;
    uint32_t read = 0;
    if (!ReadStripEntries(ifd, n, f, read)) return 0;
    if (f.stripCount > TiffMaxStrips) return 0;
    const uint32_t end = f.stripCount == 0 ? f.singleOff + f.singleCnt : f.stripCount > 0 ? StripTablesEnd(f) : 0;
    int64_t rel = end;
    if (end > 0 && firstIfd >= end) rel = std::max(rel, IfdAfterStripsEnd(ifd, n, read, firstIfd));
    return rel + base_;
  }

 private:
  // A number of w bytes, read as w GetByte calls would read it.
  uint32_t Num(int64_t pos, int w) {
    const uint8_t* d = nullptr;
    if (sc_.LookSpan(pos, d) >= w) {
      const uint32_t v = Assemble(d, w, le_);
      s_.Counters.BytesExamined += w;
      for (int i = 0; i < w; ++i) s_.NotifyRead(pos + i);
      return v;
    }
    uint8_t b[4] = {};
    for (int i = 0; i < w; ++i) b[i] = sc_.GetAt(pos + i);
    return Assemble(b, w, le_);
  }

  // The 12-byte entry at q; the value's width follows the type and count, computed in 8
  // bits.
  IfdEntry Entry(int64_t q) {
    IfdEntry e;
    e.tag = static_cast<uint16_t>(Num(q, 2));
    e.type = static_cast<uint16_t>(Num(q + 2, 2));
    e.count = static_cast<int32_t>(Num(q + 4, 4));
    uint8_t w = 4;
    if (e.type == TiffTypeByte) w = e.count >= 4 ? 4 : static_cast<uint8_t>(e.count);
    else if (e.type == TiffTypeShort) w = e.count >= 2 ? 4 : static_cast<uint8_t>(2 * static_cast<uint8_t>(e.count));
    e.value = w == 0 ? 0 : Num(q + 8, w <= 3 ? w : 4);
    return e;
  }

  // Notes where an entry's value ends when it lies outside the entry.
  void NoteValue(const IfdEntry& e) {
    const int64_t bytes = int64_t{e.count} * TiffTypeSize(e.type);
    if (e.count > 0 && bytes > 4) outOfLine_ = std::max(outOfLine_, int64_t{e.value} + bytes);
  }

  // Reads entries until both strip fields are known; false when the source ends first.
  bool ReadStripEntries(int64_t ifd, uint32_t n, StripFields& f, uint32_t& read) {
    for (read = 0; read < n; ++read) {
      const IfdEntry e = Entry(ifd + 2 + 12 * int64_t{read});
      if (s_.EndOfData) return false;
      NoteValue(e);
      const bool single = (e.type == TiffTypeShort && e.count <= 2) || (e.type == TiffTypeLong && e.count <= 1);
      if (e.tag == TiffTagStripOffsets) {
        if (single) {
          f.singleOff = e.value;
        } else {
          f.stripCount = e.count;
          f.offTab = e.value;
          f.offType = e.type;
        }
      } else if (e.tag == TiffTagStripByteCounts) {
        if (single) {
          f.singleCnt = e.value;
        } else {
          f.cntTab = e.value;
          f.cntType = e.type;
        }
      }
      if ((f.offTab != 0 && f.cntTab != 0) || (f.singleCnt != 0 && f.singleOff != 0)) {
        ++read;
        break;
      }
    }
    return true;
  }

  // Copies len source bytes from pos into out, zeros past the end of the source; returns
  // the first position outside the source, or pos + len.
  int64_t Gather(int64_t pos, int64_t len, uint8_t* out) {
    int64_t done = 0;
    while (done < len) {
      const uint8_t* d = nullptr;
      const int64_t n = s_.FetchSpan(pos + done, d);
      if (n == 0) {
        std::memset(out + done, 0, static_cast<size_t>(len - done));
        return pos + done;
      }
      const int64_t take = std::min(n, len - done);
      std::memcpy(out + done, d, static_cast<size_t>(take));
      s_.Counters.BytesExamined += take;
      done += take;
    }
    return pos + len;
  }

  // The largest strip end of the two tables (a missing counts table gives every strip the
  // single byte count). The tables are read in blocks, each table in order, so that tables
  // in different windows cost two refills per block rather than two per strip; the
  // progress events are replayed in the order of a strip-by-strip walk, which ends at the
  // first strip whose last byte read lies outside the source.
  uint32_t StripTablesEnd(const StripFields& f) {
    const int ow = f.offType == TiffTypeShort ? 2 : 4;
    const int cw = f.cntType == TiffTypeShort ? 2 : 4;
    const bool cntIsTable = f.cntType != -1;
    const int64_t offBase = base_ + int64_t{f.offTab};
    const int64_t cntBase = base_ + int64_t{f.cntTab};
    constexpr int64_t kBlock = 16384;
    std::vector<uint8_t> offBuf, cntBuf;
    const int64_t step = s_.OnReadSize < 0 ? -int64_t{s_.OnReadSize} : int64_t{s_.OnReadSize};
    auto replay = [&](int64_t p, int w, int64_t inEnd) {
      const int64_t to = std::min(p + w, inEnd);
      for (int64_t q = p + (step - p % step) % step; q < to; q += step) s_.OnRead(&s_, q);
    };
    const bool events = s_.OnRead && step != 0;
    uint32_t end = 0;
    bool endHit = false;
    for (int64_t k0 = 0; k0 < f.stripCount && !endHit; k0 += kBlock) {
      int64_t last = std::min<int64_t>(f.stripCount - k0, kBlock);  // strips read in this block
      const int64_t c0 = cntBase + cw * k0;
      int64_t cntIn = c0;
      if (cntIsTable) {
        cntBuf.resize(static_cast<size_t>(last * cw));
        cntIn = Gather(c0, last * cw, cntBuf.data());
        if (cntIn < c0 + last * cw) {
          last = (cntIn - c0) / cw + 1;
          endHit = true;
        }
      }
      const int64_t o0 = offBase + ow * k0;
      offBuf.resize(static_cast<size_t>(last * ow));
      const int64_t offIn = Gather(o0, last * ow, offBuf.data());
      if (!cntIsTable && offIn < o0 + last * ow) {
        last = (offIn - o0) / ow + 1;
        endHit = true;
      }
      for (int64_t k = 0; k < last; ++k) {
        if (events) {
          replay(o0 + ow * k, ow, offIn);
          if (cntIsTable) replay(c0 + cw * k, cw, cntIn);
        }
        if (endHit && k == last - 1) break;
        const uint32_t off = Assemble(&offBuf[static_cast<size_t>(k * ow)], ow, le_);
        const uint32_t cnt = cntIsTable ? Assemble(&cntBuf[static_cast<size_t>(k * cw)], cw, le_) : f.singleCnt;
        end = std::max(end, off + cnt);
      }
    }
    s_.EndOfData = endHit;  // as the strip-by-strip walk leaves it
    return end;
  }

  // A first IFD after the strips belongs to the image, with its out-of-line values.
  int64_t IfdAfterStripsEnd(int64_t ifd, uint32_t n, uint32_t read, uint32_t firstIfd) {
    for (; read < n; ++read) {
      const IfdEntry e = Entry(ifd + 2 + 12 * int64_t{read});
      if (s_.EndOfData) break;
      NoteValue(e);
    }
    return std::max(int64_t{firstIfd} + 2 + 12 * int64_t{n} + 4, outOfLine_);
  }

  SearchBuffer& s_;
  ChunkScanner sc_;
  const bool le_;
  const int64_t base_;
  int64_t outOfLine_ = 0;
};

int64_t SearchBuffer::TiffExtent(bool LittleEndian, int64_t Start) {
  uint8_t b[4];
  ChunkScanner sc(*this);
  for (int i = 0; i < 4; ++i) b[i] = sc.GetAt(Start + 4 + i);
  const uint32_t firstIfd = Assemble(b, 4, LittleEndian);
  if (EndOfData) return Start;
  const int64_t end = TiffWalk(*this, LittleEndian, Start).Run(Start + firstIfd, firstIfd);
  platform::ProcessMessages();
  return end > 0 ? end : Start;
}

}  // namespace engine
