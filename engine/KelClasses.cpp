#include "engine/KelClasses.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Messages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine {

// The scanning machinery behind the operations: a chunked walk over the window's bytes
// that ends each chunk at a progress position, so the progress event, the stop test and
// message processing happen where the byte-by-byte loop would see them.
class KelScanner {
 public:
  static constexpr int64_t kMaxRun = 65536;  // longest run of bytes between two pumps
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  explicit KelScanner(TKelCustomSearch& s) : s_(s) {}

  bool IsEvent(int64_t pos) const {
    return s_.OnRead && s_.OnReadSize != 0 && pos % s_.OnReadSize == 0;
  }
  // The first position after pos that fires the progress event.
  int64_t NextEvent(int64_t pos) const {
    if (!s_.OnRead || s_.OnReadSize == 0) return kNever;
    const int64_t step = s_.OnReadSize < 0 ? -int64_t{s_.OnReadSize} : int64_t{s_.OnReadSize};
    return (pos / step + 1) * step;
  }

  // Makes the chunk that starts at pos available: the reader call (if any) as GetByte
  // would make it, then the progress event for pos. Returns the chunk's length (0 at the
  // end of the source) and its bytes in data. A handler may have touched the window, so
  // the span is fetched again after the event.
  int64_t Begin(int64_t pos, int64_t limit, const uint8_t*& data) {
    int64_t avail = s_.FetchSpan(pos, data);
    if (avail == 0) return 0;
    if (IsEvent(pos)) {
      s_.OnRead(&s_, pos);
      avail = s_.FetchSpan(pos, data);
      if (avail == 0) return 0;
    }
    int64_t end = std::min({limit, NextEvent(pos), pos + std::min(avail, kMaxRun)});
    if (end <= pos) end = pos + 1;
    return end - pos;
  }

  static void Put(platform::ByteStream* dest, const uint8_t* p, int64_t n) {
    if (dest && n > 0) dest->WriteBuffer(p, n);
  }

 private:
  TKelCustomSearch& s_;
};

namespace {

// A set of bytes with a fast search for the first member.
class ByteSet {
 public:
  void Add(uint8_t b) {
    if (member_[b]) return;
    member_[b] = true;
    if (count_ < 4) bytes_[count_] = b;
    ++count_;
  }

  // Offset of the first member in p[0, n), or n.
  int64_t Find(const uint8_t* p, int64_t n) const {
    if (count_ == 0) return n;
    if (count_ == 1) {
      const void* q = std::memchr(p, bytes_[0], static_cast<size_t>(n));
      return q ? static_cast<const uint8_t*>(q) - p : n;
    }
    int64_t i = 0;
#if defined(__SSE2__)
    if (count_ <= 4) {
      const __m128i v0 = _mm_set1_epi8(static_cast<char>(bytes_[0]));
      const __m128i v1 = _mm_set1_epi8(static_cast<char>(bytes_[1]));
      const __m128i v2 = _mm_set1_epi8(static_cast<char>(bytes_[count_ > 2 ? 2 : 0]));
      const __m128i v3 = _mm_set1_epi8(static_cast<char>(bytes_[count_ > 3 ? 3 : 0]));
      auto hits = [&](const uint8_t* q) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, v0), _mm_cmpeq_epi8(x, v1)),
                                       _mm_or_si128(_mm_cmpeq_epi8(x, v2), _mm_cmpeq_epi8(x, v3)));
        return static_cast<unsigned>(_mm_movemask_epi8(m));
      };
      for (; i + 32 <= n; i += 32) {
        const unsigned m = hits(p + i) | (hits(p + i + 16) << 16);
        if (m) return i + __builtin_ctz(m);
      }
      for (; i + 16 <= n; i += 16) {
        const unsigned m = hits(p + i);
        if (m) return i + __builtin_ctz(m);
      }
    }
#endif
    for (; i < n; ++i)
      if (member_[p[i]]) return i;
    return n;
  }

 private:
  bool member_[256] = {};
  uint8_t bytes_[4] = {};
  int count_ = 0;
};

// One pattern with its failure table: a broken partial match resumes at the longest
// suffix of the bytes matched that is still a prefix of the pattern.
struct Matcher {
  const uint8_t* p = nullptr;
  int32_t len = 0;
  int32_t index = 0;
  std::vector<int32_t> fail;

  Matcher(const TPattern& pat, int32_t idx)
      : p(pat.data()), len(static_cast<int32_t>(pat.size())), index(idx), fail(pat.size(), 0) {
    for (int32_t i = 1, k = 0; i < len; ++i) {
      while (k > 0 && p[i] != p[k]) k = fail[k - 1];
      if (p[i] == p[k]) ++k;
      fail[i] = k;
    }
  }
  // The state after byte b in state k (k < len); len means a complete occurrence.
  int32_t Step(int32_t k, uint8_t b) const {
    while (k > 0 && p[k] != b) k = fail[k - 1];
    return p[k] == b ? k + 1 : 0;
  }
};

// Multi-byte numbers are assembled in the header's byte order.
inline uint32_t Assemble(const uint8_t* b, int w, bool le) {
  uint32_t v = 0;
  if (le)
    for (int i = w - 1; i >= 0; --i) v = (v << 8) | b[i];
  else
    for (int i = 0; i < w; ++i) v = (v << 8) | b[i];
  return v;
}

// Size of one value of a TIFF field type; 0 for types of unknown size.
int64_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TKelCustomSearch

TKelCustomSearch::TKelCustomSearch(platform::Component* AOwner) : platform::Component(AOwner) {}

TKelCustomSearch::~TKelCustomSearch() = default;

int64_t TKelCustomSearch::FetchSpan(int64_t Pos, const uint8_t*& Data) {
  const int64_t size = Window ? Window->Size() : 0;
  if (Pos >= 0 && Pos < size) {
    EndOfData = false;
    Data = Window->Memory() + Pos;
    return size - Pos;
  }
  EndOfData = true;
  return 0;
}

uint8_t TKelCustomSearch::GetByte(int64_t Pos) {
  const uint8_t* d = nullptr;
  uint8_t b = 0;
  if (FetchSpan(Pos, d) > 0) {
    b = *d;
    NotifyRead(Pos);
  }
  platform::ProcessMessages();
  return b;
}

int64_t TKelCustomSearch::Search(const TPatternList& Patterns, int32_t& Index, int64_t FromPos) {
  Index = -1;
  StopRequested = false;
  std::vector<Matcher> ms;
  ms.reserve(Patterns.size());
  ByteSet first;
  for (size_t i = 0; i < Patterns.size(); ++i) {
    if (Patterns[i].empty()) continue;
    ms.emplace_back(Patterns[i], static_cast<int32_t>(i));
    first.Add(Patterns[i][0]);
  }
  std::vector<int32_t> state(ms.size(), 0);
  int active = 0;  // patterns with a partial match open
  KelScanner sc(*this);
  int64_t pos = FromPos;
  for (;;) {
    const uint8_t* d = nullptr;
    int64_t n = sc.Begin(pos, KelScanner::kNever, d);
    if (n == 0) {
      FScanEnd = pos;
      return -1;
    }
    if (StopRequested) n = 1;  // raised by the event of this very byte
    for (int64_t i = 0; i < n; ++i) {
      if (active == 0) {
        i += first.Find(d + i, n - i);
        if (i >= n) break;
      }
      const uint8_t b = d[i];
      for (size_t m = 0; m < ms.size(); ++m) {
        const int32_t k = state[m];
        const int32_t k2 = ms[m].Step(k, b);
        if (k2 == ms[m].len) {
          Index = ms[m].index;
          FScanEnd = pos + i + 1;
          return pos + i + 1 - ms[m].len;
        }
        active += (k2 != 0) - (k != 0);
        state[m] = k2;
      }
    }
    pos += n;
    platform::ProcessMessages();
    if (StopRequested || EndOfData) {
      FScanEnd = pos;
      return -1;
    }
  }
}

int64_t TKelCustomSearch::CopyUntil(const TPattern& Pattern, int64_t FromPos,
                                    platform::ByteStream* Dest) {
  int32_t endedBy = -1;
  return CopyUntil(Pattern, TPattern{}, FromPos, Dest, endedBy);
}

int64_t TKelCustomSearch::CopyUntil(const TPattern& Pattern, const TPattern& StopBefore,
                                    int64_t FromPos, platform::ByteStream* Dest,
                                    int32_t& EndedBy) {
  StopRequested = false;
  EndedBy = -1;
  const bool hasEnd = !Pattern.empty();
  const bool hasStop = !StopBefore.empty();
  const Matcher pm(Pattern, 0);
  const Matcher sm(StopBefore, 1);
  ByteSet first;
  if (hasEnd) first.Add(Pattern[0]);
  if (hasStop) first.Add(StopBefore[0]);

  // Bytes before wpos are in Dest. The last k bytes read may begin StopBefore; they are
  // held back, and since they equal StopBefore's first k bytes they need no copy.
  int32_t j = 0, k = 0;
  int64_t wpos = FromPos;
  // Writes the bytes [wpos, upto); d holds the source bytes from chunk on.
  auto flush = [&](int64_t upto, int64_t chunk, const uint8_t* d) {
    if (upto <= wpos) return;
    if (wpos < chunk) {
      const int64_t held = std::min(upto, chunk) - wpos;
      KelScanner::Put(Dest, StopBefore.data(), held);
      wpos += held;
    }
    if (upto > wpos) {
      KelScanner::Put(Dest, d + (wpos - chunk), upto - wpos);
      wpos = upto;
    }
  };

  KelScanner sc(*this);
  int64_t pos = FromPos;
  for (;;) {
    const uint8_t* d = nullptr;
    int64_t n = sc.Begin(pos, KelScanner::kNever, d);
    if (n == 0) {
      flush(pos, pos, nullptr);
      FScanEnd = pos;
      return -1;
    }
    if (StopRequested) n = 1;
    for (int64_t i = 0; i < n; ++i) {
      if (j == 0 && k == 0) {
        i += first.Find(d + i, n - i);
        if (i >= n) break;
      }
      const uint8_t b = d[i];
      if (hasEnd) {
        j = pm.Step(j, b);
        if (j == pm.len) {
          flush(pos + i + 1, pos, d);
          EndedBy = 0;
          FScanEnd = pos + i + 1;
          return pos + i + 1 - pm.len;
        }
      }
      if (hasStop) {
        k = sm.Step(k, b);
        if (k == sm.len) {
          const int64_t at = pos + i + 1 - sm.len;
          flush(at, pos, d);
          EndedBy = 1;
          FScanEnd = pos + i + 1;
          return at;
        }
      }
    }
    flush(pos + n - k, pos, d);
    pos += n;
    platform::ProcessMessages();
    if (StopRequested || EndOfData) {
      flush(pos, pos, nullptr);
      FScanEnd = pos;
      return -1;
    }
  }
}

int64_t TKelCustomSearch::CopyRange(int64_t FromPos, int64_t ToPos, platform::ByteStream* Dest,
                                    const bool* Stop) {
  KelScanner sc(*this);
  int64_t pos = FromPos;
  while (pos < ToPos) {
    const uint8_t* d = nullptr;
    const int64_t n = sc.Begin(pos, ToPos, d);
    if (n == 0) {
      FScanEnd = pos;
      return pos;
    }
    if (Stop && *Stop) {
      FScanEnd = pos + 1;
      return pos;
    }
    KelScanner::Put(Dest, d, n);
    pos += n;
    platform::ProcessMessages();
  }
  FScanEnd = pos;
  return pos;
}

// ---------------------------------------------------------------------------------------
// JPEG

int64_t TKelCustomSearch::SegmentStep(int64_t P, platform::ByteStream* Dest, uint8_t& M) {
  M = 0;
  const uint8_t b0 = GetByte(P);
  if (b0 != 0xFF) return P;
  const uint8_t b1 = GetByte(P + 1);
  if (b1 == 0x00) return P;
  M = b1;
  const uint8_t b2 = GetByte(P + 2);
  const uint8_t b3 = GetByte(P + 3);
  const int64_t L = b2 * 256 + b3;
  const int64_t next = P + 2 + L;
  if (Dest) {
    const uint8_t head[4] = {b0, b1, b2, b3};
    Dest->WriteBuffer(head, 4);
    // The payload, in bulk. A read at the end of the source gives a 0, which is written
    // and ends the copy.
    KelScanner sc(*this);
    int64_t pos = P + 4;
    const int64_t to = P + L + 2;
    while (pos < to) {
      if (EndOfData) break;
      const uint8_t* d = nullptr;
      const int64_t n = sc.Begin(pos, to, d);
      if (n == 0) {
        Dest->WriteByte(0);
        break;
      }
      KelScanner::Put(Dest, d, n);
      pos += n;
    }
  }
  return next;
}

int64_t TKelCustomSearch::WalkJpegHeader(platform::ByteStream* Dest, int64_t FromPos) {
  int64_t result = FromPos;
  int64_t cur = FromPos;
  bool firstSegment = true;
  uint8_t M = 0;
  for (;;) {
    const int64_t next = SegmentStep(cur, Dest, M);
    const bool advanced = next != cur;
    if (firstSegment && (M < 0xE0 || M > 0xEF)) break;
    result = cur = next;
    firstSegment = false;
    platform::ProcessMessages();
    if (!advanced || EndOfData || M == 0xDA) break;
  }
  if (M != 0xDA) result = FromPos;
  return result;
}

// ---------------------------------------------------------------------------------------
// TIFF

namespace {

struct IfdEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  int32_t count = 0;
  uint32_t value = 0;
};

}  // namespace

int64_t TKelCustomSearch::TiffExtent(bool LittleEndian, int64_t Start) {
  int64_t result = Start;
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = GetByte(Start + 4 + i);
  const uint32_t O = Assemble(b, 4, LittleEndian);
  if (EndOfData) return Start;
  const int64_t E = IfdWalk(Start + O, Start, LittleEndian, O);
  platform::ProcessMessages();
  if (E > 0) result = E;
  return result;
}

int64_t TKelCustomSearch::IfdWalk(int64_t D, int64_t B, bool LE, uint32_t FirstIfd) {
  auto readNum = [&](int64_t pos, int w) {
    uint8_t b[4] = {};
    for (int i = 0; i < w; ++i) b[i] = GetByte(pos + i);
    return Assemble(b, w, LE);
  };
  auto readEntry = [&](int64_t Q) {
    IfdEntry e;
    e.tag = static_cast<uint16_t>(readNum(Q, 2));
    e.type = static_cast<uint16_t>(readNum(Q + 2, 2));
    e.count = static_cast<int32_t>(readNum(Q + 4, 4));
    uint8_t w = 4;
    if (e.type == 1)
      w = e.count >= 4 ? 4 : static_cast<uint8_t>(e.count);
    else if (e.type == 3)
      w = e.count >= 2 ? 4 : static_cast<uint8_t>(2 * static_cast<uint8_t>(e.count));
    e.value = w == 0 ? 0 : readNum(Q + 8, w <= 3 ? w : 4);
    return e;
  };
  // The end of an entry's value when it lies outside the entry.
  int64_t outOfLine = 0;
  auto noteValue = [&](const IfdEntry& e) {
    const int64_t bytes = int64_t{e.count} * TiffTypeSize(e.type);
    if (e.count > 0 && bytes > 4) outOfLine = std::max(outOfLine, int64_t{e.value} + bytes);
  };

  uint32_t E = 0;
  const uint32_t N = readNum(D, 2);
  uint32_t singleOff = 0, singleCnt = 0, offTab = 0, cntTab = 0;
  int32_t stripCount = 0;
  int offType = -1, cntType = -1;
  uint32_t e = 0;
  for (; e < N; ++e) {
    const IfdEntry ent = readEntry(D + 2 + 12 * int64_t{e});
    if (EndOfData) return 0;
    noteValue(ent);
    const bool single = (ent.type == 3 && ent.count <= 2) || (ent.type == 4 && ent.count <= 1);
    if (ent.tag == 273) {
      if (single) {
        singleOff = ent.value;
      } else {
        stripCount = ent.count;
        offTab = ent.value;
        offType = ent.type;
      }
    } else if (ent.tag == 279) {
      if (single) {
        singleCnt = ent.value;
      } else {
        cntTab = ent.value;
        cntType = ent.type;
      }
    }
    if ((offTab != 0 && cntTab != 0) || (singleCnt != 0 && singleOff != 0)) {
      ++e;
      break;
    }
  }

  if (stripCount == 0) {
    const uint32_t sum = singleOff + singleCnt;
    if (sum > E) E = sum;
  } else if (stripCount > 0) {
    // The two tables are read in blocks, each table in order, so that tables in different
    // windows cost two refills per block rather than two per strip. The progress events
    // are replayed in the order of the strip-by-strip walk.
    const int ow = offType == 3 ? 2 : 4;
    const int cw = cntType == 3 ? 2 : 4;
    const bool cntIsTable = cntType != -1;
    const int64_t offBase = B + int64_t{offTab};
    const int64_t cntBase = B + int64_t{cntTab};
    constexpr int64_t kBlock = 16384;
    std::vector<uint8_t> offBuf, cntBuf;
    // Copies len source bytes from pos into out, zeros past the end of the source;
    // returns the first position outside the source, or pos + len.
    auto gather = [&](int64_t pos, int64_t len, uint8_t* out) {
      int64_t done = 0;
      while (done < len) {
        const uint8_t* d = nullptr;
        const int64_t n = FetchSpan(pos + done, d);
        if (n == 0) {
          std::memset(out + done, 0, static_cast<size_t>(len - done));
          return pos + done;
        }
        const int64_t take = std::min(n, len - done);
        std::memcpy(out + done, d, static_cast<size_t>(take));
        done += take;
      }
      return pos + len;
    };
    const int64_t step = OnReadSize < 0 ? -int64_t{OnReadSize} : int64_t{OnReadSize};
    auto replay = [&](int64_t p, int w, int64_t inEnd) {
      const int64_t to = std::min(p + w, inEnd);
      for (int64_t q = p + (step - p % step) % step; q < to; q += step) OnRead(this, q);
    };
    const bool events = OnRead && step != 0;
    bool endHit = false;
    for (int64_t k0 = 0; k0 < stripCount && !endHit; k0 += kBlock) {
      int64_t last = std::min<int64_t>(stripCount - k0, kBlock);  // strips read in this block
      // Byte counts first: the walk ends at the first strip whose last byte read lies
      // outside the source, and no offset beyond it is read.
      const int64_t c0 = cntBase + cw * k0;
      int64_t cntIn = c0;
      if (cntIsTable) {
        cntBuf.resize(static_cast<size_t>(last * cw));
        cntIn = gather(c0, last * cw, cntBuf.data());
        if (cntIn < c0 + last * cw) {
          last = (cntIn - c0) / cw + 1;
          endHit = true;
        }
      }
      const int64_t o0 = offBase + ow * k0;
      offBuf.resize(static_cast<size_t>(last * ow));
      const int64_t offIn = gather(o0, last * ow, offBuf.data());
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
        const uint32_t off = Assemble(&offBuf[static_cast<size_t>(k * ow)], ow, LE);
        const uint32_t cnt =
            cntIsTable ? Assemble(&cntBuf[static_cast<size_t>(k * cw)], cw, LE) : singleCnt;
        const uint32_t sum = off + cnt;
        if (sum > E) E = sum;
      }
    }
    // As the strip-by-strip walk leaves it: set by the last strip's last byte.
    EndOfData = endHit;
  }

  int64_t rel = E;
  if (E > 0 && FirstIfd >= E) {
    for (; e < N; ++e) {
      const IfdEntry ent = readEntry(D + 2 + 12 * int64_t{e});
      if (EndOfData) break;
      noteValue(ent);
    }
    rel = std::max({rel, int64_t{FirstIfd} + 2 + 12 * int64_t{N} + 4, outOfLine});
  }
  return rel + B;
}

// ---------------------------------------------------------------------------------------
// TKelSearchBuffer, TKelWindowSearchBuffer

TKelSearchBuffer::TKelSearchBuffer(platform::Component* AOwner) : TKelCustomSearch(AOwner) {
  Window = new platform::MemoryStream();
}

TKelSearchBuffer::~TKelSearchBuffer() {
  delete Window;
  Window = nullptr;
}

TKelWindowSearchBuffer::TKelWindowSearchBuffer(platform::Component* AOwner)
    : TKelSearchBuffer(AOwner) {}

int64_t TKelWindowSearchBuffer::FetchSpan(int64_t Pos, const uint8_t*& Data) {
  if (Pos < 0 || !FReader || !Window) {
    EndOfData = true;
    return 0;
  }
  if (WindowStart == -1) EndOfData = FReader(WindowStart, *Window, Pos);
  if (Pos < WindowStart || Pos >= WindowStart + Window->Size())
    EndOfData = FReader(WindowStart, *Window, Pos);
  else
    EndOfData = false;
  if (EndOfData) return 0;
  const int64_t off = Pos - WindowStart;
  if (off < 0 || off >= Window->Size()) throw platform::StreamReadError();
  Data = Window->Memory() + off;
  return Window->Size() - off;
}

uint8_t TKelWindowSearchBuffer::GetByte(int64_t Pos) {
  const uint8_t* d = nullptr;
  if (FetchSpan(Pos, d) == 0) return 0;
  const uint8_t b = *d;
  NotifyRead(Pos);
  return b;
}

void TKelWindowSearchBuffer::SetReader(TKelWindowReadFunc Reader) {
  FReader = std::move(Reader);
  if (Window) Window->Clear();
  WindowStart = -1;
  EndOfData = false;
}

}  // namespace engine
