#include "engine/KelClasses.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "engine/KelMatch.h"
#include "engine/KelScan.h"
#include "engine/formats/Formats.h"
#include "platform/Messages.h"

namespace engine {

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
  ++Counters.BytesExamined;
  const uint8_t* d = nullptr;
  uint8_t b = 0;
  if (FetchSpan(Pos, d) > 0) {
    b = *d;
    NotifyRead(Pos);
  }
  platform::ProcessMessages();
  return b;
}

// The matcher of the last pattern list searched, kept for the next search with the same
// list: a run searches thousands of times per second on a card full of false starts.
struct TKelCustomSearch::TMatchCache {
  TPatternList patterns;
  const TPatternList* source = nullptr;  // the caller's list of the last search
  kelmatch::MultiMatch mm;
  uint8_t firstCount[256] = {};  // how many patterns begin with each byte
  // Per pattern: no other pattern lies inside it, so that from no partial match, an
  // occurrence of it is the search's next one.
  std::vector<bool> alone;
  // Per pattern: from no partial match, its bytes after the first, followed by the first,
  // are passed over one by one (an occurrence right after one that gave nothing is next).
  std::vector<bool> repeats;
};

namespace {

// From idle, passes over occurrences of one pattern that give nothing (the follow rule's
// pattern with a follow byte not allowed, or an occurrence the rule's filter rejects), and
// over the few bytes between them that begin nothing; the pattern has no other inside it,
// so that each occurrence met is the search's next one. Each is passed over as a new
// search from its resume position would. Returns the offset to feed from. Moved tells that
// the filter moved the window or raised a stop (the bytes in hand are stale; the search
// resumes at the offset returned); accepted that the filter let the occurrence at the
// offset returned through, as the search's result.
struct TRejectedPass {
  const uint8_t* d;
  int64_t n;
  int64_t pos;  // source position of d[0]
  const TPattern& p;
  int32_t index;
  const TPatternFollow& f;
  const kelmatch::MultiMatch& mm;
  const uint64_t& windowMoves;
  const bool& stop;
  bool repeats;  // the pattern's bytes after its first, then its first, begin nothing
  TKelCustomSearch& search;

  int64_t From(int64_t from, bool& moved, bool& accepted) const {
    const bool followed = index == f.Index;
    const int64_t len = static_cast<int64_t>(p.size()), r = followed ? f.Resume : 1;
    if (r < 1 || r > len || len > 8) return from;
    // The run's patterns are a few bytes long: compared as one word where eight bytes are
    // in hand.
    const uint8_t* pat = p.data();
    uint64_t word = 0;
    std::memcpy(&word, pat, static_cast<size_t>(len));
    const uint64_t mask = len == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * len)) - 1;
    auto at = [&](int64_t k) {
      if (k + 8 <= n) {
        uint64_t v;
        std::memcpy(&v, d + k, 8);
        return (v & mask) == word;
      }
      return std::memcmp(d + k, pat, static_cast<size_t>(len)) == 0;
    };
    const bool* allowed = f.Allowed;
    // A few bytes that begin nothing are passed one by one, a longer stretch as the matcher
    // passes it.
    int skipped = 0;
    while (from + len < n) {
      if (!at(from)) {
        if (!mm.Skippable(d + from)) return from;
        if (++skipped > 8) {
          from += mm.SkipFromIdle(d + from, n - from);
          skipped = 0;
          continue;
        }
        ++from;
        continue;
      }
      skipped = 0;
      if (!followed || allowed[d[from + len]]) {
        if (!f.Filter) {
          accepted = true;
          return from;
        }
        const uint64_t moves = windowMoves;
        if (!search.FilterRejects(*f.Filter, pos + from, index, d + from, n - from)) {
          accepted = true;
          return from;
        }
        if (stop || windowMoves != moves) {
          moved = true;
          return from + r;
        }
      }
      // Occurrences side by side, the usual case of a crowded card: the bytes between
      // begin nothing when the pattern's own bytes, followed by its first, begin nothing.
      if (r == 1 && repeats && from + 2 * len < n && at(from + len)) {
        from += len;
        continue;
      }
      from += r;
    }
    return from;
  }
};

}  // namespace

int64_t TKelCustomSearch::Search(const TPatternList& Patterns, int32_t& Index, int64_t FromPos) {
  return Search(Patterns, Index, FromPos, nullptr);
}

int64_t TKelCustomSearch::Search(const TPatternList& Patterns, int32_t& Index, int64_t FromPos,
                                 const TPatternFollow* Follow) {
  return Search(Patterns, Index, FromPos, Follow, false);
}

int64_t TKelCustomSearch::Search(const TPatternList& Patterns, int32_t& Index, int64_t FromPos,
                                 const TPatternFollow* Follow, bool SameList) {
  Index = -1;
  StopRequested = false;
  const bool same = SameList && FMatchCache && FMatchCache->source == &Patterns;
  if (!same && (!FMatchCache || FMatchCache->patterns != Patterns)) {
    FMatchCache = std::make_unique<TMatchCache>();
    FMatchCache->patterns = Patterns;
    // The matchers point into the patterns: the cache's own copy, which lives as long as
    // they do (the caller's list may not).
    for (size_t i = 0; i < Patterns.size(); ++i) {
      FMatchCache->mm.Add(FMatchCache->patterns[i], static_cast<int32_t>(i));
      if (!Patterns[i].empty()) ++FMatchCache->firstCount[Patterns[i][0]];
    }
    for (size_t i = 0; i < Patterns.size(); ++i) {
      const TPattern& p = Patterns[i];
      bool alone = !p.empty();
      for (size_t j = 0; j < Patterns.size() && alone; ++j)
        alone = j == i || Patterns[j].empty() ||
                std::search(p.begin(), p.end(), Patterns[j].begin(), Patterns[j].end()) == p.end();
      FMatchCache->alone.push_back(alone);
      bool repeats = p.size() >= 2;
      for (size_t k = 1; k < p.size() && repeats; ++k) {
        const uint8_t pair[2] = {p[k], k + 1 < p.size() ? p[k + 1] : p[0]};
        repeats = FMatchCache->mm.Skippable(pair);
      }
      FMatchCache->repeats.push_back(repeats);
    }
  }
  FMatchCache->source = &Patterns;
  const TPattern* followed = Follow && Follow->Index >= 0 && Follow->Index < static_cast<int32_t>(Patterns.size())
                                 ? &Patterns[static_cast<size_t>(Follow->Index)]
                                 : nullptr;
  if (followed && followed->empty()) followed = nullptr;
  kelmatch::MultiMatch& mm = FMatchCache->mm;
  mm.Reset();
  // The pattern whose occurrences that give nothing are passed over from no partial match:
  // the follow rule's at first, then the last one passed over.
  const std::vector<bool>& alone = FMatchCache->alone;
  auto passable = [&](int32_t i) {
    return Follow && (i == Follow->Index || Follow->Filter) && alone[static_cast<size_t>(i)];
  };
  int32_t passing = followed && passable(Follow->Index) ? Follow->Index : -1;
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
    int64_t from = 0;          // bytes of the chunk already fed
    bool restart = false;
    while (from < n) {
      if (passing >= 0 && mm.Idle()) {
        bool moved = false, accepted = false;
        const TPattern& p = Patterns[static_cast<size_t>(passing)];
        const TRejectedPass pass{d,
                                 n,
                                 pos,
                                 p,
                                 passing,
                                 *Follow,
                                 mm,
                                 FWindowMoves,
                                 StopRequested,
                                 FMatchCache->repeats[static_cast<size_t>(passing)],
                                 *this};
        const int64_t to = pass.From(from, moved, accepted);
        if (accepted) {
          // The follow byte too was looked at.
          const int64_t len = static_cast<int64_t>(p.size()) + (passing == Follow->Index);
          Counters.BytesExamined += to - from + len;
          Index = passing;
          FScanEnd = pos + to + len;
          return pos + to;
        }
        Counters.BytesExamined += to - from;
        if (moved) {
          if (StopRequested) {
            FScanEnd = pos + to;
            return -1;
          }
          pos += to;
          restart = true;
          break;
        }
        from = to;
      }
      size_t hit = 0;
      const int64_t i = from + mm.Feed(d + from, n - from, hit);
      if (i >= n) {
        Counters.BytesExamined += n - from;
        break;
      }
      const kelmatch::Matcher& m = mm.At(hit);
      const int64_t at = pos + i + 1 - m.len;
      Counters.BytesExamined += i + 1 - from;
      from = i + 1;
      const uint64_t moves = FWindowMoves;
      // The bytes of the occurrence in hand, for the filter.
      const uint8_t* held = at >= pos ? d + (at - pos) : nullptr;
      int64_t avail = held ? n - (at - pos) : 0;
      int64_t resume;
      if (!Follow || Follow->Index != m.index) {
        if (!Follow || !Follow->Filter || !FilterRejects(*Follow->Filter, at, m.index, held, avail)) {
          Index = m.index;
          FScanEnd = pos + i + 1;
          return at;
        }
        if (StopRequested) {
          FScanEnd = pos + i + 1;
          return -1;
        }
        resume = at + 1;
      } else {
        // The follow byte: in the chunk, or fetched (which may move the window).
        const int next = i + 1 < n ? d[i + 1] : sc.Peek(pos + i + 1);
        ++Counters.BytesExamined;
        if (FWindowMoves != moves) {
          held = nullptr;
          avail = 0;
        }
        if (next >= 0 && Follow->Allowed[next]) {
          if (!Follow->Filter || !FilterRejects(*Follow->Filter, at, m.index, held, avail)) {
            Index = m.index;
            FScanEnd = pos + i + 2;
            return at;
          }
          if (StopRequested) {
            FScanEnd = pos + i + 2;
            return -1;
          }
        }
        resume = at + Follow->Resume;
      }
      mm.Reset();
      if (passable(m.index)) passing = m.index;
      if (i + 1 >= n || resume <= pos || FWindowMoves != moves) {
        // Bytes before the chunk, or a window that moved: begin again from there, with the
        // progress event a new search would fire.
        pos = resume;
        restart = true;
        break;
      }
      from = resume - pos;
    }
    if (restart) continue;
    pos += n;
    platform::ProcessMessages();
    if (StopRequested || EndOfData) {
      FScanEnd = pos;
      return -1;
    }
  }
}

int64_t TKelCustomSearch::CopyUntil(const TPattern& Pattern, int64_t FromPos, platform::ByteStream* Dest) {
  int32_t endedBy = -1;
  return CopyUntil(Pattern, TPattern{}, FromPos, Dest, endedBy);
}

int64_t TKelCustomSearch::CopyUntil(const TPattern& Pattern, const TPattern& StopBefore, int64_t FromPos,
                                    platform::ByteStream* Dest, int32_t& EndedBy) {
  return CopyUntil(Pattern, StopBefore, FromPos, Dest, EndedBy, KelScanner::kNever);
}

int64_t TKelCustomSearch::CopyUntil(const TPattern& Pattern, const TPattern& StopBefore, int64_t FromPos,
                                    platform::ByteStream* Dest, int32_t& EndedBy, int64_t Limit) {
  StopRequested = false;
  EndedBy = -1;
  // Matcher 0 is Pattern, 1 StopBefore (when given).
  kelmatch::MultiMatch mm;
  mm.Add(Pattern, 0);
  mm.Add(StopBefore, 1);
  const size_t stopMatcher = Pattern.empty() ? 0 : 1;
  auto held = [&] { return StopBefore.empty() ? 0 : mm.State(stopMatcher); };

  // Bytes before wpos are in Dest. The last bytes read that may begin StopBefore are held
  // back; they equal StopBefore's first bytes, so they need no copy of their own.
  int64_t wpos = FromPos;
  // Writes the bytes [wpos, upto); d holds the source bytes from chunk on.
  auto flush = [&](int64_t upto, int64_t chunk, const uint8_t* d) {
    if (upto <= wpos) return;
    if (wpos < chunk) {
      const int64_t h = std::min(upto, chunk) - wpos;
      KelScanner::Put(Dest, StopBefore.data(), h);
      wpos += h;
    }
    if (upto > wpos) {
      KelScanner::Put(Dest, d + (wpos - chunk), upto - wpos);
      wpos = upto;
    }
  };

  KelScanner sc(*this);
  int64_t pos = FromPos;
  for (;;) {
    if (pos >= Limit) {
      flush(pos, pos, nullptr);
      FScanEnd = pos;
      EndedBy = 2;
      return -1;
    }
    const uint8_t* d = nullptr;
    int64_t n = sc.Begin(pos, Limit, d);
    if (n == 0) {
      flush(pos, pos, nullptr);
      FScanEnd = pos;
      return -1;
    }
    if (StopRequested) n = 1;
    size_t hit = 0;
    const int64_t i = mm.Feed(d, n, hit);
    Counters.BytesExamined += std::min(i + 1, n);
    if (i < n) {
      const kelmatch::Matcher& m = mm.At(hit);
      const int64_t at = pos + i + 1 - m.len;
      EndedBy = m.index;
      flush(m.index == 0 ? pos + i + 1 : at, pos, d);
      FScanEnd = pos + i + 1;
      return at;
    }
    flush(pos + n - held(), pos, d);
    pos += n;
    platform::ProcessMessages();
    if (StopRequested || EndOfData) {
      flush(pos, pos, nullptr);
      FScanEnd = pos;
      return -1;
    }
  }
}

int64_t TKelCustomSearch::CopyRange(int64_t FromPos, int64_t ToPos, platform::ByteStream* Dest, const bool* Stop) {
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
    Counters.BytesExamined += n;
    pos += n;
    platform::ProcessMessages();
  }
  FScanEnd = pos;
  return pos;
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

TKelWindowSearchBuffer::TKelWindowSearchBuffer(platform::Component* AOwner) : TKelSearchBuffer(AOwner) {}

int TKelWindowSearchBuffer::KeptWindows(int64_t windowSize) {
  if (windowSize <= 0) return 7;
  return static_cast<int>(std::clamp<int64_t>((formats::JpegMaxHeader + 3 * windowSize) / windowSize, 7, MaxKept));
}

bool TKelWindowSearchBuffer::Covers(int64_t Pos) const {
  return WindowStart != -1 && Pos >= WindowStart && Pos < WindowStart + Window->Size();
}

// A kept window that holds Pos becomes the current one; the current one is kept instead.
bool TKelWindowSearchBuffer::TakeKept(int64_t Pos) {
  for (TKept& k : FKept) {
    if (k.Start == -1) break;  // kept windows fill the slots from the first on
    if (Pos < k.Start || Pos >= k.Start + static_cast<int64_t>(k.Bytes.size())) continue;
    Window->Bytes().swap(k.Bytes);
    std::swap(WindowStart, k.Start);
    k.Used = ++FClock;
    ++FWindowMoves;
    return true;
  }
  return false;
}

// Keeps the current window in place of the one used least recently, then asks the reader.
// When the reader answers the end of the source (it need not touch the window then), the
// current window comes back, and the one kept there before stays kept.
bool TKelWindowSearchBuffer::LoadWindow(int64_t Pos) {
  TKept* victim = nullptr;
  if (WindowStart != -1 && Window->Size() > 0) {
    victim = &FKept[0];
    for (TKept& k : std::span(FKept, static_cast<size_t>(KeptWindows(Window->Size())))) {
      if (k.Start == -1) {
        victim = &k;
        break;
      }
      if (k.Used < victim->Used) victim = &k;
    }
    Window->Bytes().swap(victim->Bytes);
    std::swap(WindowStart, victim->Start);
  }
  ++Counters.ReaderCalls;
  ++FWindowMoves;
  const bool end = FReader(WindowStart, *Window, Pos);
  if (end) FEnd = std::min(FEnd, Pos);
  if (victim) {
    if (end) {
      Window->Bytes().swap(victim->Bytes);
      std::swap(WindowStart, victim->Start);
    } else {
      victim->Used = ++FClock;
    }
  }
  return end;
}

int64_t TKelWindowSearchBuffer::FetchSpan(int64_t Pos, const uint8_t*& Data) {
  if (Pos < 0 || !FReader || !Window) {
    EndOfData = true;
    return 0;
  }
  if (WindowStart == -1) {
    ++Counters.ReaderCalls;
    ++FWindowMoves;
    EndOfData = FReader(WindowStart, *Window, Pos);
  }
  if (Covers(Pos)) EndOfData = false;
  else if (Pos >= FEnd) EndOfData = true;  // the reader answered the end for a position before this one
  else if (TakeKept(Pos)) EndOfData = false;
  else EndOfData = LoadWindow(Pos);
  if (EndOfData) return 0;
  const int64_t off = Pos - WindowStart;
  if (off < 0 || off >= Window->Size()) throw platform::StreamReadError();
  Data = Window->Memory() + off;
  return Window->Size() - off;
}

int64_t TKelWindowSearchBuffer::LookSpan(int64_t Pos, const uint8_t*& Data) {
  if (Pos >= 0 && FReader && Window && !Covers(Pos)) {
    auto in = [Pos](const TKept& k) {
      return k.Start != -1 && Pos >= k.Start && Pos < k.Start + static_cast<int64_t>(k.Bytes.size());
    };
    // A walk looks at a few bytes in each window it passes: the window looked at last
    // first.
    TKept* hit = in(FKept[FLastLook]) ? &FKept[FLastLook] : nullptr;
    for (int i = 0; !hit && i < MaxKept && FKept[i].Start != -1; ++i)
      if (in(FKept[i])) {
        hit = &FKept[i];
        FLastLook = i;
      }
    if (hit) {
      hit->Used = ++FClock;
      EndOfData = false;
      Data = hit->Bytes.data() + (Pos - hit->Start);
      return static_cast<int64_t>(hit->Bytes.size()) - (Pos - hit->Start);
    }
  }
  return FetchSpan(Pos, Data);
}

uint8_t TKelWindowSearchBuffer::GetByte(int64_t Pos) {
  ++Counters.BytesExamined;
  const uint8_t* d = nullptr;
  if (FetchSpan(Pos, d) == 0) return 0;
  const uint8_t b = *d;
  NotifyRead(Pos);
  return b;
}

void TKelWindowSearchBuffer::SetReader(TKelWindowReadFunc Reader) {
  FReader = std::move(Reader);
  ++FWindowMoves;
  if (Window) Window->Clear();
  WindowStart = -1;
  for (TKept& k : FKept) {
    k.Bytes.clear();
    k.Start = -1;
  }
  FEnd = std::numeric_limits<int64_t>::max();
  EndOfData = false;
  ForgetSource();
}

int64_t TKelCustomSearch::ReadAtSpans(int64_t Pos, uint8_t* Out, int64_t N) {
  int64_t done = 0;
  while (done < N) {
    const uint8_t* d = nullptr;
    const int64_t n = LookSpan(Pos + done, d);
    if (n <= 0) break;
    if (StableSource()) {
      FSpanData = d;
      FSpanStart = Pos + done;
      FSpanEnd = FSpanStart + n;
      FSpanMoves = FWindowMoves;
    }
    const int64_t take = std::min(n, N - done);
    std::memcpy(Out + done, d, static_cast<size_t>(take));
    Counters.BytesExamined += take;
    done += take;
  }
  return done;
}

}  // namespace engine
