// A plain byte-at-a-time model of the search buffer and its JPEG header walk: every byte is
// fetched through GetByte and every loop yields after every byte. The engine's scanning
// must give exactly its results, events and reader calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "engine/SearchBuffer.h"
#include "engine/formats/Formats.h"
#include "engine/formats/Registry.h"
#include "platform/Messages.h"
#include "platform/Stream.h"

namespace reference {

using engine::BytePattern;
using engine::PatternList;

class SearchModel {
 public:
  platform::MemoryStream Window;  // the whole data, or the current window once windowed
  // Position in the source of the first byte in Window; -1 while no window is loaded.
  int64_t WindowStart = -1;
  int32_t OnReadSize = 1024;
  std::function<void(int64_t)> OnRead;
  // Raised from outside while an operation runs, for example in OnRead or a filter. Search and
  // CopyUntil clear it on entry, so a request made before the call is lost.
  bool StopRequested = false;
  bool EndOfData = true;

  void SetReader(engine::WindowReadFunc reader) {
    reader_ = std::move(reader);
    windowed_ = true;
    Window.Clear();
    WindowStart = -1;
    for (Kept& k : kept_) k = Kept{};
    end_ = std::numeric_limits<int64_t>::max();
    EndOfData = false;
  }

  // Returns 0 outside the source, which is also a valid byte, so EndOfData has to tell the two
  // apart. Whole-data mode processes messages here, at the end of the data too; windowed mode
  // leaves that to the calling loops.
  uint8_t GetByte(int64_t pos) {
    if (!windowed_) {
      uint8_t b = 0;
      if (pos >= 0 && pos < Window.Size()) {
        b = Window.At(pos);
        EndOfData = false;
        Fire(pos);
      } else {
        EndOfData = true;
      }
      platform::ProcessMessages();
      return b;
    }
    const int b = Fetch(pos);
    if (b < 0) return 0;
    Fire(pos);
    return static_cast<uint8_t>(b);
  }

  // The byte at pos as GetByte makes it available, without the progress event or message
  // processing; -1 outside the source.
  int Peek(int64_t pos) {
    if (!windowed_) {
      EndOfData = !(pos >= 0 && pos < Window.Size());
      return EndOfData ? -1 : Window.At(pos);
    }
    return Fetch(pos);
  }

  int64_t Search(const PatternList& patterns, int32_t& index, int64_t from,
                 const engine::PatternFollow* follow = nullptr) {
    index = -1;
    StopRequested = false;
    History h(MaxLen(patterns));
    for (int64_t pos = from;;) {
      const uint8_t b = GetByte(pos);
      if (EndOfData) return -1;
      h.Push(b);
      bool again = false;
      for (size_t i = 0; i < patterns.size(); ++i) {
        if (!patterns[i].empty() && h.EndsWith(patterns[i])) {
          const int64_t at = pos + 1 - static_cast<int64_t>(patterns[i].size());
          if (follow && follow->Index != static_cast<int32_t>(i) && follow->Filter &&
              follow->Filter->Rejects(at, static_cast<int32_t>(i), nullptr, 0)) {
            if (StopRequested) return -1;  // raised by the filter
            // As a new search from the next byte.
            h = History(MaxLen(patterns));
            pos = at + 1;
            again = true;
            break;
          }
          if (follow && follow->Index == static_cast<int32_t>(i)) {
            const int next = Peek(pos + 1);
            const bool rejected = next >= 0 && follow->Allowed[next] && follow->Filter &&
                                  follow->Filter->Rejects(at, static_cast<int32_t>(i), nullptr, 0);
            if (rejected && StopRequested) return -1;  // raised by the filter
            if (next < 0 || !follow->Allowed[next] || rejected) {
              // As a new search from the resume position.
              h = History(MaxLen(patterns));
              pos = at + follow->Resume;
              again = true;
              break;
            }
          }
          index = static_cast<int32_t>(i);
          return at;
        }
      }
      if (again) continue;
      ++pos;
      platform::ProcessMessages();
      if (StopRequested || EndOfData) return -1;
    }
  }

  int64_t CopyUntil(const BytePattern& pattern, int64_t from, platform::ByteStream* dest) {
    int32_t endedBy = -1;
    return CopyUntil(pattern, BytePattern{}, from, dest, endedBy);
  }

  // Bytes that may begin stopBefore are held back until they cannot.
  int64_t CopyUntil(const BytePattern& pattern, const BytePattern& stopBefore, int64_t from, platform::ByteStream* dest,
                    int32_t& endedBy, int64_t limit = std::numeric_limits<int64_t>::max()) {
    StopRequested = false;
    endedBy = -1;
    History h(std::max(pattern.size(), stopBefore.size()));
    std::vector<uint8_t> held;
    auto release = [&](size_t keep) {
      if (dest)
        for (size_t i = 0; i + keep < held.size(); ++i) dest->WriteByte(held[i]);
      held.erase(held.begin(), held.end() - static_cast<std::ptrdiff_t>(keep));
    };
    for (int64_t pos = from;;) {
      if (pos >= limit) {
        release(0);
        endedBy = 2;
        return -1;
      }
      const uint8_t b = GetByte(pos);
      if (EndOfData) {
        release(0);
        return -1;
      }
      h.Push(b);
      held.push_back(b);
      if (!pattern.empty() && h.EndsWith(pattern)) {
        release(0);
        endedBy = 0;
        return pos + 1 - static_cast<int64_t>(pattern.size());
      }
      if (!stopBefore.empty() && h.EndsWith(stopBefore)) {
        const size_t n = stopBefore.size();
        held.resize(held.size() - n);
        release(0);
        endedBy = 1;
        return pos + 1 - static_cast<int64_t>(n);
      }
      release(h.LongestPrefixSuffix(stopBefore));
      ++pos;
      platform::ProcessMessages();
      if (StopRequested || EndOfData) {
        release(0);
        return -1;
      }
    }
  }

  // The recovery run's TIFF copy: one GetByte per byte, then the stop test.
  int64_t CopyRange(int64_t from, int64_t to, platform::ByteStream* dest, const bool* stop) {
    // Returns the first position not written: j when the data ends or stop is set, although the
    // byte at j has been fetched by then, otherwise to.
    for (int64_t j = from; j < to; ++j) {
      const uint8_t b = GetByte(j);
      if (EndOfData || (stop && *stop)) return j;
      if (dest) dest->WriteByte(b);
      platform::ProcessMessages();
    }
    return to;
  }

  // Every chain is walked from its start; the engine's memory of earlier walks changes
  // what it reads, never what it finds.
  int64_t WalkJpegHeader(platform::ByteStream* dest, int64_t from) {
    int64_t end = -1;
    bool atEnd = false;
    const int64_t limit = from + engine::formats::JpegMaxHeader;
    int b0 = Peek(from);
    int m = -1;
    int64_t y = from;
    if (b0 == 0xFF) {
      // Any number of FF bytes may precede a marker. For FF FF FF E0 at 0, y stops at 2, the last
      // FF, and m is E0.
      while ((m = Peek(y + 1)) == 0xFF && ++y < limit) {
      }
    }
    if (b0 < 0 || (b0 == 0xFF && y < limit && m < 0)) atEnd = true;
    if (b0 == 0xFF && y < limit && engine::formats::JpegFirstMarker(m)) {
      for (int64_t pos = from; pos < limit;) {
        b0 = Peek(pos);
        if (b0 != 0xFF) {
          atEnd = b0 < 0;
          break;
        }
        y = pos;
        while ((m = Peek(y + 1)) == 0xFF && ++y < limit) {
        }
        if (y >= limit) break;
        // -1 is the end of the source; 0 after FF is no marker. Both end the walk without a
        // header, but only the first sets atEnd.
        if (m <= 0) {
          atEnd = m < 0;
          break;
        }
        const int l1 = Peek(y + 2);
        const int l2 = l1 < 0 ? -1 : Peek(y + 3);
        // The length is big-endian and counts its own two bytes but not the marker. With y at 2
        // and a length of 16, the next segment starts at 20.
        const int64_t len = std::max(l1, 0) * 256 + std::max(l2, 0);
        if (len < 2 || (l2 < 0 && m != 0xDA)) {
          atEnd = l2 < 0;
          break;
        }
        if (m == 0xDA) {
          // DA starts the scan, so the header ends behind this segment. If that is more than
          // JpegMaxHeader bytes from the start, end stays -1 and no header is reported.
          if (y + 2 + len - from <= engine::formats::JpegMaxHeader) end = y + 2 + len;
          break;
        }
        pos = y + 2 + len;
      }
    }
    platform::ProcessMessages();
    if (end < 0) {
      // Returning from means no header; EndOfData then says whether the source ran out or the
      // bytes were wrong.
      EndOfData = atEnd;
      return from;
    }
    if (!dest) {
      // Fetching the last header byte leaves EndOfData as a copy would: set when the header
      // reaches past the source.
      Peek(end - 1);
      return end;
    }
    for (int64_t q = from; q < end; ++q) {
      const uint8_t b = GetByte(q);
      if (EndOfData) break;
      dest->WriteByte(b);
    }
    return end;
  }

 private:
  // The last bytes read by one operation.
  class History {
   public:
    explicit History(size_t cap) : cap_(std::max<size_t>(cap, 1)) {}
    void Push(uint8_t b) {
      bytes_.push_back(b);
      if (bytes_.size() > cap_) bytes_.pop_front();
    }
    bool EndsWith(const BytePattern& p) const {
      if (p.size() > bytes_.size()) return false;
      for (size_t i = 0; i < p.size(); ++i)
        if (bytes_[bytes_.size() - 1 - i] != p[p.size() - 1 - i]) return false;
      return true;
    }
    // Length of the longest suffix of the bytes read that is a proper prefix of p.
    size_t LongestPrefixSuffix(const BytePattern& p) const {
      for (size_t h = std::min(p.size() ? p.size() - 1 : 0, bytes_.size()); h > 0; --h) {
        bool same = true;
        for (size_t i = 0; i < h && same; ++i) same = bytes_[bytes_.size() - h + i] == p[i];
        if (same) return h;
      }
      return 0;
    }

   private:
    size_t cap_;
    std::deque<uint8_t> bytes_;
  };

  static size_t MaxLen(const PatternList& ps) {
    size_t n = 1;
    for (const auto& p : ps) n = std::max(n, p.size());
    return n;
  }

  void Fire(int64_t pos) {
    // An OnReadSize of 0 turns the event off and must be tested before the division. With 1024 it
    // comes at 0, 1024, 2048 and so on.
    if (OnRead && OnReadSize != 0 && pos % OnReadSize == 0) OnRead(pos);
  }

  int64_t Segment(int64_t p, platform::ByteStream* dest, uint8_t& m) {
    m = 0;
    const uint8_t b0 = GetByte(p);
    if (b0 != 0xFF) return p;
    const uint8_t b1 = GetByte(p + 1);
    if (b1 == 0) return p;
    m = b1;
    const uint8_t b2 = GetByte(p + 2);
    const bool have2 = !EndOfData;
    const uint8_t b3 = GetByte(p + 3);
    const bool have3 = !EndOfData;
    const int64_t len = b2 * 256 + b3;
    if (len < 2) {  // no segment: it would overlap its own length bytes
      m = 0;
      return p;
    }
    if (dest) {
      dest->WriteByte(b0);
      dest->WriteByte(b1);
      if (have2) dest->WriteByte(b2);
      if (have3) dest->WriteByte(b3);
      for (int64_t q = p + 4; q <= p + len + 1; ++q) {
        if (EndOfData) break;
        const uint8_t b = GetByte(q);
        if (EndOfData) break;  // a byte past the end of the source is not written
        dest->WriteByte(b);
      }
    }
    return p + 2 + len;
  }

  // The windowed accessor with the windows kept besides the current one, least recently
  // used first out.
  int Fetch(int64_t pos) {
    if (pos < 0 || !reader_) {
      EndOfData = true;
      return -1;
    }
    if (WindowStart == -1) EndOfData = reader_(WindowStart, Window, pos);
    auto covers = [&](int64_t start, int64_t size) { return start != -1 && pos >= start && pos < start + size; };
    if (covers(WindowStart, Window.Size())) {
      EndOfData = false;
    } else {
      Kept* hit = nullptr;
      for (Kept& k : kept_)
        if (covers(k.start, static_cast<int64_t>(k.bytes.size()))) {
          hit = &k;
          break;
        }
      if (hit) {
        Window.Bytes().swap(hit->bytes);
        std::swap(WindowStart, hit->start);
        hit->used = ++clock_;
        EndOfData = false;
      } else if (pos >= end_) {
        EndOfData = true;  // answered as the end before
      } else {
        Kept* victim = nullptr;
        if (WindowStart != -1 && Window.Size() > 0) {
          victim = &kept_[0];
          const int n = engine::WindowSearchBuffer::KeptWindows(Window.Size());
          for (Kept& k : std::span(kept_, static_cast<size_t>(n))) {
            if (k.start == -1) {
              victim = &k;
              break;
            }
            if (k.used < victim->used) victim = &k;
          }
          Window.Bytes().swap(victim->bytes);
          std::swap(WindowStart, victim->start);
        }
        EndOfData = reader_(WindowStart, Window, pos);
        if (EndOfData) end_ = std::min(end_, pos);
        if (victim && EndOfData) {  // the end of the source: the window comes back
          Window.Bytes().swap(victim->bytes);
          std::swap(WindowStart, victim->start);
        } else if (victim) {
          victim->used = ++clock_;
        }
      }
    }
    if (EndOfData) return -1;
    return Window.At(pos - WindowStart);
  }

  struct Kept {
    std::vector<uint8_t> bytes;
    int64_t start = -1;
    uint64_t used = 0;
  };
  Kept kept_[engine::WindowSearchBuffer::MaxKept];
  uint64_t clock_ = 0;
  int64_t end_ = std::numeric_limits<int64_t>::max();
  engine::WindowReadFunc reader_;
  bool windowed_ = false;
};

// The format rules' byte accessor over a buffer: the engine's ReadAt, or the model's bytes
// one Peek at a time, which make the same reader calls and leave the same EndOfData.
template <class B>
engine::formats::ReadAtFn ReadAtOf(B& b) {
  return [&b](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
    if constexpr (std::is_base_of_v<engine::SearchBuffer, B>) {
      return b.ReadAt(pos, out, n);
    } else {
      int64_t k = 0;
      for (int v; k < n && (v = b.Peek(pos + k)) >= 0; ++k) out[k] = static_cast<uint8_t>(v);
      return k;
    }
  };
}

// The end of the TIFF family file at start read through a buffer, or start when there is
// none.
template <class B>
int64_t TiffFamilyEnd(B& b, int64_t start) {
  const engine::formats::ByteExtent x = engine::formats::TiffFamilyExtent(ReadAtOf(b), start);
  return x.Found() ? x.End : start;
}

}  // namespace reference
