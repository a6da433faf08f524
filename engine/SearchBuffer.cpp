#include "engine/SearchBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "engine/Matcher.h"
#include "engine/ChunkScanner.h"
#include "engine/formats/Formats.h"
#include "platform/Messages.h"

namespace engine {

// ---------------------------------------------------------------------------------------
// SearchBuffer

SearchBuffer::SearchBuffer(platform::Component* owner) : platform::Component(owner) {}

SearchBuffer::~SearchBuffer() = default;

int64_t SearchBuffer::FetchSpan(int64_t Pos, const uint8_t*& Data) {
  const int64_t size = Window ? Window->Size() : 0;
  if (Pos >= 0 && Pos < size) {
    EndOfData = false;
    Data = Window->Memory() + Pos;
    return size - Pos;
  }
  EndOfData = true;
  return 0;
}

uint8_t SearchBuffer::GetByte(int64_t Pos) {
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
struct SearchBuffer::MatchCache {
  PatternList patterns;
  const PatternList* source = nullptr;  // the caller's list of the last search
  match::MultiMatch mm;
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
struct RejectedPass {
  const uint8_t* d;
  int64_t n;
  int64_t pos;  // source position of d[0]
  const BytePattern& p;
  int32_t index;
  const PatternFollow& f;
  const match::MultiMatch& mm;
  const uint64_t& windowMoves;
  const bool& stop;
  bool repeats;  // the pattern's bytes after its first, then its first, begin nothing
  SearchBuffer& search;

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

int64_t SearchBuffer::Search(const PatternList& Patterns, int32_t& Index, int64_t FromPos) {
  return Search(Patterns, Index, FromPos, nullptr);
}

int64_t SearchBuffer::Search(const PatternList& Patterns, int32_t& Index, int64_t FromPos,
                                 const PatternFollow* Follow) {
  return Search(Patterns, Index, FromPos, Follow, false);
}

int64_t SearchBuffer::Search(const PatternList& Patterns, int32_t& Index, int64_t FromPos,
                                 const PatternFollow* Follow, bool SameList) {
  Index = -1;
  StopRequested = false;
  const bool same = SameList && matchCache_ && matchCache_->source == &Patterns;
  if (!same && (!matchCache_ || matchCache_->patterns != Patterns)) {
    matchCache_ = std::make_unique<MatchCache>();
    matchCache_->patterns = Patterns;
    // The matchers point into the patterns: the cache's own copy, which lives as long as
    // they do (the caller's list may not).
    for (size_t i = 0; i < Patterns.size(); ++i) {
      matchCache_->mm.Add(matchCache_->patterns[i], static_cast<int32_t>(i));
      if (!Patterns[i].empty()) ++matchCache_->firstCount[Patterns[i][0]];
    }
    for (size_t i = 0; i < Patterns.size(); ++i) {
      const BytePattern& p = Patterns[i];
      bool alone = !p.empty();
      for (size_t j = 0; j < Patterns.size() && alone; ++j)
        alone = j == i || Patterns[j].empty() ||
                std::search(p.begin(), p.end(), Patterns[j].begin(), Patterns[j].end()) == p.end();
      matchCache_->alone.push_back(alone);
      bool repeats = p.size() >= 2;
      for (size_t k = 1; k < p.size() && repeats; ++k) {
        const uint8_t pair[2] = {p[k], k + 1 < p.size() ? p[k + 1] : p[0]};
        repeats = matchCache_->mm.Skippable(pair);
      }
      matchCache_->repeats.push_back(repeats);
    }
  }
  matchCache_->source = &Patterns;
  const BytePattern* followed = Follow && Follow->Index >= 0 && Follow->Index < static_cast<int32_t>(Patterns.size())
                                 ? &Patterns[static_cast<size_t>(Follow->Index)]
                                 : nullptr;
  if (followed && followed->empty()) followed = nullptr;
  match::MultiMatch& mm = matchCache_->mm;
  mm.Reset();
  // The pattern whose occurrences that give nothing are passed over from no partial match:
  // the follow rule's at first, then the last one passed over.
  const std::vector<bool>& alone = matchCache_->alone;
  auto passable = [&](int32_t i) {
    return Follow && (i == Follow->Index || Follow->Filter) && alone[static_cast<size_t>(i)];
  };
  int32_t passing = followed && passable(Follow->Index) ? Follow->Index : -1;
  ChunkScanner sc(*this);
  int64_t pos = FromPos;
  for (;;) {
    const uint8_t* d = nullptr;
    int64_t n = sc.Begin(pos, ChunkScanner::kNever, d);
    if (n == 0) {
      scanEnd_ = pos;
      return -1;
    }
    if (StopRequested) n = 1;  // raised by the event of this very byte
    int64_t from = 0;          // bytes of the chunk already fed
    bool restart = false;
    while (from < n) {
      if (passing >= 0 && mm.Idle()) {
        bool moved = false, accepted = false;
        const BytePattern& p = Patterns[static_cast<size_t>(passing)];
        const RejectedPass pass{d,
                                 n,
                                 pos,
                                 p,
                                 passing,
                                 *Follow,
                                 mm,
                                 windowMoves_,
                                 StopRequested,
                                 matchCache_->repeats[static_cast<size_t>(passing)],
                                 *this};
        const int64_t to = pass.From(from, moved, accepted);
        if (accepted) {
          // The follow byte too was looked at.
          const int64_t len = static_cast<int64_t>(p.size()) + (passing == Follow->Index);
          Counters.BytesExamined += to - from + len;
          Index = passing;
          scanEnd_ = pos + to + len;
          return pos + to;
        }
        Counters.BytesExamined += to - from;
        if (moved) {
          if (StopRequested) {
            scanEnd_ = pos + to;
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
      const match::Matcher& m = mm.At(hit);
      const int64_t at = pos + i + 1 - m.len;
      Counters.BytesExamined += i + 1 - from;
      from = i + 1;
      const uint64_t moves = windowMoves_;
      // The bytes of the occurrence in hand, for the filter.
      const uint8_t* held = at >= pos ? d + (at - pos) : nullptr;
      int64_t avail = held ? n - (at - pos) : 0;
      int64_t resume;
      if (!Follow || Follow->Index != m.index) {
        if (!Follow || !Follow->Filter || !FilterRejects(*Follow->Filter, at, m.index, held, avail)) {
          Index = m.index;
          scanEnd_ = pos + i + 1;
          return at;
        }
        if (StopRequested) {
          scanEnd_ = pos + i + 1;
          return -1;
        }
        resume = at + 1;
      } else {
        // The follow byte: in the chunk, or fetched (which may move the window).
        const int next = i + 1 < n ? d[i + 1] : sc.Peek(pos + i + 1);
        ++Counters.BytesExamined;
        if (windowMoves_ != moves) {
          held = nullptr;
          avail = 0;
        }
        if (next >= 0 && Follow->Allowed[next]) {
          if (!Follow->Filter || !FilterRejects(*Follow->Filter, at, m.index, held, avail)) {
            Index = m.index;
            scanEnd_ = pos + i + 2;
            return at;
          }
          if (StopRequested) {
            scanEnd_ = pos + i + 2;
            return -1;
          }
        }
        resume = at + Follow->Resume;
      }
      mm.Reset();
      if (passable(m.index)) passing = m.index;
      if (i + 1 >= n || resume <= pos || windowMoves_ != moves) {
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
      scanEnd_ = pos;
      return -1;
    }
  }
}

int64_t SearchBuffer::CopyUntil(const BytePattern& Pattern, int64_t FromPos, platform::ByteStream* Dest) {
  int32_t endedBy = -1;
  return CopyUntil(Pattern, BytePattern{}, FromPos, Dest, endedBy);
}

int64_t SearchBuffer::CopyUntil(const BytePattern& Pattern, const BytePattern& StopBefore, int64_t FromPos,
                                    platform::ByteStream* Dest, int32_t& EndedBy) {
  return CopyUntil(Pattern, StopBefore, FromPos, Dest, EndedBy, ChunkScanner::kNever);
}

int64_t SearchBuffer::CopyUntil(const BytePattern& Pattern, const BytePattern& StopBefore, int64_t FromPos,
                                    platform::ByteStream* Dest, int32_t& EndedBy, int64_t Limit) {
  StopRequested = false;
  EndedBy = -1;
  // Matcher 0 is Pattern, 1 StopBefore (when given).
  match::MultiMatch mm;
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
      ChunkScanner::Put(Dest, StopBefore.data(), h);
      wpos += h;
    }
    if (upto > wpos) {
      ChunkScanner::Put(Dest, d + (wpos - chunk), upto - wpos);
      wpos = upto;
    }
  };

  ChunkScanner sc(*this);
  int64_t pos = FromPos;
  for (;;) {
    if (pos >= Limit) {
      flush(pos, pos, nullptr);
      scanEnd_ = pos;
      EndedBy = 2;
      return -1;
    }
    const uint8_t* d = nullptr;
    int64_t n = sc.Begin(pos, Limit, d);
    if (n == 0) {
      flush(pos, pos, nullptr);
      scanEnd_ = pos;
      return -1;
    }
    if (StopRequested) n = 1;
    size_t hit = 0;
    const int64_t i = mm.Feed(d, n, hit);
    Counters.BytesExamined += std::min(i + 1, n);
    if (i < n) {
      const match::Matcher& m = mm.At(hit);
      const int64_t at = pos + i + 1 - m.len;
      EndedBy = m.index;
      flush(m.index == 0 ? pos + i + 1 : at, pos, d);
      scanEnd_ = pos + i + 1;
      return at;
    }
    flush(pos + n - held(), pos, d);
    pos += n;
    platform::ProcessMessages();
    if (StopRequested || EndOfData) {
      flush(pos, pos, nullptr);
      scanEnd_ = pos;
      return -1;
    }
  }
}

int64_t SearchBuffer::CopyRange(int64_t FromPos, int64_t ToPos, platform::ByteStream* Dest, const bool* Stop) {
  ChunkScanner sc(*this);
  int64_t pos = FromPos;
  while (pos < ToPos) {
    const uint8_t* d = nullptr;
    const int64_t n = sc.Begin(pos, ToPos, d);
    if (n == 0) {
      scanEnd_ = pos;
      return pos;
    }
    if (Stop && *Stop) {
      scanEnd_ = pos + 1;
      return pos;
    }
    ChunkScanner::Put(Dest, d, n);
    Counters.BytesExamined += n;
    pos += n;
    platform::ProcessMessages();
  }
  scanEnd_ = pos;
  return pos;
}

// ---------------------------------------------------------------------------------------
// MemorySearchBuffer, WindowSearchBuffer

MemorySearchBuffer::MemorySearchBuffer(platform::Component* owner) : SearchBuffer(owner) {
  Window = new platform::MemoryStream();
}

MemorySearchBuffer::~MemorySearchBuffer() {
  delete Window;
  Window = nullptr;
}

WindowSearchBuffer::WindowSearchBuffer(platform::Component* owner) : MemorySearchBuffer(owner) {}

int WindowSearchBuffer::KeptWindows(int64_t windowSize) {
  if (windowSize <= 0) return 7;
  return static_cast<int>(std::clamp<int64_t>((formats::JpegMaxHeader + 3 * windowSize) / windowSize, 7, MaxKept));
}

bool WindowSearchBuffer::Covers(int64_t Pos) const {
  return WindowStart != -1 && Pos >= WindowStart && Pos < WindowStart + Window->Size();
}

// A kept window that holds Pos becomes the current one; the current one is kept instead.
bool WindowSearchBuffer::TakeKept(int64_t Pos) {
  for (KeptMatch& k : kept_) {
    if (k.Start == -1) break;  // kept windows fill the slots from the first on
    if (Pos < k.Start || Pos >= k.Start + static_cast<int64_t>(k.Bytes.size())) continue;
    Window->Bytes().swap(k.Bytes);
    std::swap(WindowStart, k.Start);
    k.Used = ++clock_;
    ++windowMoves_;
    return true;
  }
  return false;
}

// Keeps the current window in place of the one used least recently, then asks the reader.
// When the reader answers the end of the source (it need not touch the window then), the
// current window comes back, and the one kept there before stays kept.
bool WindowSearchBuffer::LoadWindow(int64_t Pos) {
  KeptMatch* victim = nullptr;
  if (WindowStart != -1 && Window->Size() > 0) {
    victim = &kept_[0];
    for (KeptMatch& k : std::span(kept_, static_cast<size_t>(KeptWindows(Window->Size())))) {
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
  ++windowMoves_;
  const bool end = reader_(WindowStart, *Window, Pos);
  if (end) end_ = std::min(end_, Pos);
  if (victim) {
    if (end) {
      Window->Bytes().swap(victim->Bytes);
      std::swap(WindowStart, victim->Start);
    } else {
      victim->Used = ++clock_;
    }
  }
  return end;
}

int64_t WindowSearchBuffer::FetchSpan(int64_t Pos, const uint8_t*& Data) {
  if (Pos < 0 || !reader_ || !Window) {
    EndOfData = true;
    return 0;
  }
  if (WindowStart == -1) {
    ++Counters.ReaderCalls;
    ++windowMoves_;
    EndOfData = reader_(WindowStart, *Window, Pos);
  }
  if (Covers(Pos)) EndOfData = false;
  else if (Pos >= end_) EndOfData = true;  // the reader answered the end for a position before this one
  else if (TakeKept(Pos)) EndOfData = false;
  else EndOfData = LoadWindow(Pos);
  if (EndOfData) return 0;
  const int64_t off = Pos - WindowStart;
  if (off < 0 || off >= Window->Size()) throw platform::StreamReadError();
  Data = Window->Memory() + off;
  return Window->Size() - off;
}

int64_t WindowSearchBuffer::LookSpan(int64_t Pos, const uint8_t*& Data) {
  if (Pos >= 0 && reader_ && Window && !Covers(Pos)) {
    auto in = [Pos](const KeptMatch& k) {
      return k.Start != -1 && Pos >= k.Start && Pos < k.Start + static_cast<int64_t>(k.Bytes.size());
    };
    // A walk looks at a few bytes in each window it passes: the window looked at last
    // first.
    KeptMatch* hit = in(kept_[lastLook_]) ? &kept_[lastLook_] : nullptr;
    for (int i = 0; !hit && i < MaxKept && kept_[i].Start != -1; ++i)
      if (in(kept_[i])) {
        hit = &kept_[i];
        lastLook_ = i;
      }
    if (hit) {
      hit->Used = ++clock_;
      EndOfData = false;
      Data = hit->Bytes.data() + (Pos - hit->Start);
      return static_cast<int64_t>(hit->Bytes.size()) - (Pos - hit->Start);
    }
  }
  return FetchSpan(Pos, Data);
}

uint8_t WindowSearchBuffer::GetByte(int64_t Pos) {
  ++Counters.BytesExamined;
  const uint8_t* d = nullptr;
  if (FetchSpan(Pos, d) == 0) return 0;
  const uint8_t b = *d;
  NotifyRead(Pos);
  return b;
}

void WindowSearchBuffer::SetReader(WindowReadFunc Reader) {
  reader_ = std::move(Reader);
  ++windowMoves_;
  if (Window) Window->Clear();
  WindowStart = -1;
  for (KeptMatch& k : kept_) {
    k.Bytes.clear();
    k.Start = -1;
  }
  end_ = std::numeric_limits<int64_t>::max();
  EndOfData = false;
  ForgetSource();
}

int64_t SearchBuffer::ReadAtSpans(int64_t Pos, uint8_t* Out, int64_t N) {
  int64_t done = 0;
  while (done < N) {
    const uint8_t* d = nullptr;
    const int64_t n = LookSpan(Pos + done, d);
    if (n <= 0) break;
    if (StableSource()) {
      spanData_ = d;
      spanStart_ = Pos + done;
      spanEnd_ = spanStart_ + n;
      spanMoves_ = windowMoves_;
    }
    const int64_t take = std::min(n, N - done);
    std::memcpy(Out + done, d, static_cast<size_t>(take));
    Counters.BytesExamined += take;
    done += take;
  }
  return done;
}

}  // namespace engine
