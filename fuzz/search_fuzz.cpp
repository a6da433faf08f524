// The windowed search buffer with the three image patterns, driven the way the recovery run
// drives it (search, JPEG header walk and copy to its end, TIFF extent and range copy), and
// compared step by step with the byte-at-a-time model: results, progress events, copied
// bytes and the end-of-data flag must all agree.
//
// Input: window size (2 bytes), flags, progress interval, stop position (2 bytes), then the
// source bytes.
#include <cstdint>
#include <memory>

#include "engine/SearchBuffer.h"
#include "engine/formats/Formats.h"
#include "engine/reference_search.h"
#include "fuzz/fuzz_util.h"

namespace {

using fuzzutil::Bytes;

// The run's start patterns: FF D8 FF counts only before a marker that may begin a JPEG.
const engine::PatternList kImagePatterns = {{0xFF, 0xD8, 0xFF}, {0x49, 0x49, 0x2A, 0x00}, {0x4D, 0x4D, 0x00, 0x2A}};
// Index 0 is the place of FF D8 FF in kImagePatterns, and Script also takes index 0 for a JPEG, so
// the order of that list matters. FF is allowed beside the first markers because JPEG permits fill
// bytes of FF before a marker.
const engine::PatternFollow kJpegFollow = [] {
  engine::PatternFollow f;
  f.Index = 0;
  f.Resume = 2;
  for (int m = 0; m < 256; ++m) f.Allowed[m] = engine::formats::JpegFirstMarker(m) || m == 0xFF;
  return f;
}();
const engine::BytePattern kJpegEnd = {0xFF, 0xD9};
const engine::BytePattern kJpegStart = {0xFF, 0xD8, 0xFF};
// Size caps small enough for fuzz inputs to reach them.
constexpr int64_t kJpegCap = 3000, kTiffCap = 5000;

struct Config {
  int64_t window = 4096;
  bool aligned = true;
  bool plain = false;  // the whole data in a plain buffer, no reader
  int32_t onReadSize = 1024;
  // Matched exactly against the reported position, so a value that no event reports never stops
  // the run; -1 stands for no stop.
  int64_t stopAt = -1;  // progress position whose handler asks for a stop
};

// What one run leaves behind for comparison. dest joins the bytes of every copy without
// separators; where the copies begin and end can be told only from the positions in log.
struct Trace {
  std::vector<int64_t> log;
  std::vector<int64_t> events;
  Bytes dest;
  bool eod = false;
};

// Serves both the engine and the model, so they get identical windows. It keeps a pointer to the
// data, which must outlive the buffer. For pos 250 and window 100, an aligned reader loads 200 to
// 300, an unaligned one 250 to 350.
struct Reader {
  const Bytes* data;
  int64_t window;
  bool aligned;
  bool operator()(int64_t& start, platform::MemoryStream& w, int64_t pos) const {
    const int64_t size = static_cast<int64_t>(data->size());
    if (pos >= size) return true;
    w.Clear();
    start = aligned ? pos / window * window : pos;
    const int64_t end = std::min(size, start + window);
    w.Write(data->data() + start, end - start);
    return false;
  }
};

void Collect(Trace& t, const platform::MemoryStream& m) {
  t.dest.insert(t.dest.end(), m.Bytes().begin(), m.Bytes().end());
}

// The run's loop over either implementation.
template <class Buf>
void Script(Buf& b, Trace& t, bool& stopped) {
  int64_t pos = 0;
  // The pass limit bounds the time spent on inputs full of signatures. It cuts both runs at the
  // same pass, so the traces stay comparable.
  for (int pass = 0; pass < 4096; ++pass) {
    int32_t index = -1;
    const int64_t p = b.Search(kImagePatterns, index, pos, &kJpegFollow);
    t.log.push_back(p);
    t.log.push_back(index);
    if (p < 0) break;
    int64_t next;
    if (index == 0) {
      platform::MemoryStream header;
      const int64_t e = b.WalkJpegHeader(&header, p + 2);
      t.log.push_back(e);
      Collect(t, header);
      // The walk got nowhere past FF D8. The search resumes at p + 2, not behind the whole
      // signature, because its third byte, FF, may itself begin another FF D8 FF.
      if (e == p + 2) {
        next = p + 2;
      } else {
        FUZZ_CHECK(e > p + 2, e, p);
        platform::MemoryStream body;
        int32_t endedBy = -1;
        next = b.CopyUntil(kJpegEnd, kJpegStart, e, &body, endedBy, p + kJpegCap);
        t.log.push_back(endedBy);
        Collect(t, body);
        if (next >= 0) FUZZ_CHECK(next >= e, next, e);
        // The copy ended at the size cap, so header and body together must reach it exactly. With
        // p = 100 and e = 600 the cap lies at 3100 and the body holds 2500 bytes; a header already
        // past the cap leaves the body empty. The scan then goes back to p + 2 to find pictures
        // inside the capped range.
        if (endedBy == 2) {
          FUZZ_CHECK(e + body.Size() == std::max(e, p + kJpegCap), body.Size(), p);
          next = p + 2;
        }
      }
    } else {
      // The same extent code runs over either buffer, so a difference here comes from how the
      // buffer reads, not from two TIFF parsers.
      const int64_t e = reference::TiffFamilyEnd(b, p);
      t.log.push_back(e);
      // An extent that ends within the 8-byte TIFF header holds no picture, so the scan moves on
      // by one byte.
      if (e <= p + 8) {
        next = p + 1;
      } else {
        platform::MemoryStream body;
        // An extent over the cap is copied only in part and then searched from inside: p = 200 and
        // e = 9200 copies 200 to 5200 and resumes at 201. EndOfData has to be lowered in that
        // case, or a copy that ran into the end of the data would end the loop below before the
        // rescan.
        const bool cut = e - p > kTiffCap;
        const int64_t copied = b.CopyRange(p, cut ? p + kTiffCap : e, &body, &stopped);
        t.log.push_back(copied);
        Collect(t, body);
        next = cut ? p + 1 : copied;
        if (cut) b.EndOfData = false;
      }
    }
    t.log.push_back(next);
    if (next < 0 || stopped || b.EndOfData) break;
    // Every pass moves the scan on; a pass that does not would loop the run for ever.
    FUZZ_CHECK(next > p, next, p);
    pos = next;
  }
}

// Must stay in step with RunModel: any setting made in only one of them would be reported as a
// difference between engine and model.
Trace RunEngine(const Config& c, const Bytes& data) {
  Trace t;
  bool stopped = false;
  std::unique_ptr<engine::MemorySearchBuffer> buf;
  if (!c.plain) {
    auto w = std::make_unique<engine::WindowSearchBuffer>();
    w->SetReader(Reader{&data, c.window, c.aligned});
    buf = std::move(w);
  } else {
    buf = std::make_unique<engine::MemorySearchBuffer>();
    buf->Window->Write(data.data(), static_cast<int64_t>(data.size()));
    // Without a reader the window is filled by hand and the flag lowered by hand; Script leaves
    // after its first pass while it is up.
    buf->EndOfData = false;
  }
  buf->OnReadSize = c.onReadSize;
  engine::MemorySearchBuffer* b = buf.get();
  // The event is recorded before the stop is asked for, so the stopping position is itself
  // compared. StopRequested tells the buffer, stopped tells Script's loop.
  buf->OnRead = [&](engine::SearchBuffer*, int64_t pos) {
    t.events.push_back(pos);
    if (pos == c.stopAt) {
      b->StopRequested = true;
      stopped = true;
    }
  };
  Script(static_cast<engine::SearchBuffer&>(*buf), t, stopped);
  t.eod = buf->EndOfData;
  return t;
}

Trace RunModel(const Config& c, const Bytes& data) {
  Trace t;
  bool stopped = false;
  reference::SearchModel m;
  if (!c.plain) {
    m.SetReader(Reader{&data, c.window, c.aligned});
  } else {
    m.Window.Write(data.data(), static_cast<int64_t>(data.size()));
    m.EndOfData = false;
  }
  m.OnReadSize = c.onReadSize;
  m.OnRead = [&](int64_t pos) {
    t.events.push_back(pos);
    if (pos == c.stopAt) {
      m.StopRequested = true;
      stopped = true;
    }
  };
  Script(m, t, stopped);
  t.eod = m.EndOfData;
  return t;
}

template <class T>
void Same(const char* what, const std::vector<T>& a, const std::vector<T>& b) {
  // The common part is compared first, so that a run which went astray is reported at its first
  // differing entry rather than just by its length.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) {
      std::fprintf(stderr, "%s differ at %zu: engine %lld, model %lld\n", what, i, (long long)a[i], (long long)b[i]);
      std::abort();
    }
  if (a.size() != b.size()) {
    std::fprintf(stderr, "%s lengths differ: engine %zu, model %zu\n", what, a.size(), b.size());
    std::abort();
  }
}

void MakeSeeds(std::vector<Bytes>& seeds) {
  using namespace fuzzutil;
  // Writes the raw fields, not the final settings: window 511 becomes 512, and readSize is an
  // index into kReadSizes, so 1 selects an interval of 1 byte.
  auto withConfig = [](uint16_t window, uint8_t flags, uint8_t readSize, uint16_t stop, const Bytes& src) {
    Bytes b;
    Put16(b, true, window);
    b.push_back(flags);
    b.push_back(readSize);
    Put16(b, true, stop);
    Append(b, src);
    return b;
  };
  Bytes mixed = Zeros(65);
  Append(mixed, Jpeg(300, 3));
  Append(mixed, Zeros(17));
  Append(mixed, Tiff(true, 100, 50, 150));
  Append(mixed, Tiff(false, 64, 200, 264, 3, true));
  Append(mixed, Jpeg(200, 4, false));
  Append(mixed, Jpeg(100, 5));
  seeds.push_back(withConfig(511, 1, 3, 0xFFFF, mixed));
  seeds.push_back(withConfig(63, 0, 1, 4, mixed));
  seeds.push_back(withConfig(0, 2, 0, 0xFFFF, mixed));
  Bytes tiffs = Tiff(true, 60, 40, 400, 4, false, true);
  Append(tiffs, Tiff(false, 8, 0, 64));
  seeds.push_back(withConfig(100, 1, 2, 0xFFFF, tiffs));
  // Twenty bytes in 8-byte windows: two JPEG starts overlap at 0 and 2, and the TIFF signature
  // fills the last four bytes, with no header data after it.
  seeds.push_back(withConfig(7, 1, 5, 0xFFFF, {0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xDA,
                                               0x00, 0x02, 0xFF, 0xD8, 0xFF, 0xD9, 0x49, 0x49, 0x2A, 0x00}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::SeedModeExit(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Input in(data, size);
  Config c;
  c.window = 1 + in.U16() % 8192;
  const uint8_t flags = in.U8();
  c.aligned = flags & 1;
  c.plain = flags & 2;
  // Zero and negative intervals are included on purpose, as engine and model must agree on them
  // too.
  static const int32_t kReadSizes[] = {1024, 1, 2, 3, 7, 512, 0, -5, 4096, 100000};
  c.onReadSize = kReadSizes[in.U8() % (sizeof kReadSizes / sizeof kReadSizes[0])];
  const uint16_t stop = in.U16();
  // The stop is scaled by the interval's magnitude so that it can fall on a reported position: 4
  // with interval -5 gives 20. An interval of 0 counts as 1. The product needs 64 bits, since
  // 65534 times 100000 exceeds 32.
  c.stopAt = stop == 0xFFFF ? -1 : int64_t{stop} * (c.onReadSize == 0 ? 1 : std::abs(c.onReadSize));
  const Bytes src = in.Rest();
  if (src.size() > 65536) return 0;

  const Trace e = RunEngine(c, src);
  const Trace m = RunModel(c, src);
  // Results come first because a wrong position usually upsets the events and bytes after it, and
  // the log shows the step where the runs parted.
  Same("results", e.log, m.log);
  Same("progress events", e.events, m.events);
  Same("copied bytes", e.dest, m.dest);
  FUZZ_CHECK(e.eod == m.eod, e.eod, m.eod);
  return 0;
}

// CI fuzz step: -runs=25000
