// Scanning speed of the search buffer over 256 MiB of random bytes served through a
// windowed reader, against memchr over the same bytes and the byte-at-a-time model.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/SearchBuffer.h"
#include "engine/formats/Registry.h"
#include "engine/reference_search.h"

namespace {

// Has to stay a multiple of 8, because Data() fills the vector in whole 8-byte steps and would
// write past its end otherwise.
constexpr int64_t kSize = int64_t{256} << 20;

// The fixed seed gives every run the same bytes, so hit counts can be compared between runs. The
// vector is built on the first call, and the benchmarks make that call before their timed loops.
const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kSize);
    std::mt19937_64 r(2026);
    for (size_t i = 0; i < d.size(); i += 8) {
      const uint64_t v = r();
      std::memcpy(d.data() + i, &v, 8);
    }
    return d;
  }();
  return data;
}

// Follows the reader's contract as used here: true means that pos is at or past the end and
// nothing was served, false that w holds the window starting at start. A data pointer given must
// outlive the returned function and point to at least kSize bytes, since the bounds come from
// kSize and not from the vector.
engine::WindowReadFunc Reader(int64_t window, const std::vector<uint8_t>* data = nullptr) {
  return [window, data](int64_t& start, platform::MemoryStream& w, int64_t pos) {
    const auto& d = data ? *data : Data();
    if (pos >= kSize) return true;
    // Rounds down to a window boundary: with 4096-byte windows, pos 5000 gives start 4096 and end
    // 8192. The last window is cut at kSize.
    start = pos / window * window;
    const int64_t end = std::min(kSize, start + window);
    w.Bytes().assign(d.begin() + start, d.begin() + end);
    w.SetPosition(0);
    return false;
  };
}

// Takes the bytes and forgets them.
class Sink : public platform::ByteStream {
 public:
  // Size and position are one counter, so each write counts as an append and seeking has no
  // effect. This keeps the cost of storing the output out of the copy's time.
  int64_t Size() const override { return size_; }
  void SetSize(int64_t n) override { size_ = n; }
  int64_t Position() const override { return size_; }
  void SetPosition(int64_t) override {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t n) override {
    size_ += n;
    return n;
  }

 private:
  int64_t size_ = 0;
};

const engine::PatternList kPatterns = {{0xFF, 0xD8}, {0x49, 0x49, 0x2A, 0x00}, {0x4D, 0x4D, 0x00, 0x2A}};
const engine::BytePattern kJpegEnd = {0xFF, 0xD9};

// A search buffer over the random bytes in windows of that size, counting its read events.
void Prepare(engine::WindowSearchBuffer& b, int64_t window, int64_t& events) {
  b.OnReadSize = 1024;
  // The counter is held by reference, so the caller's events must live as long as the buffer does.
  b.OnRead = [&events](engine::SearchBuffer*, int64_t) { ++events; };
  b.SetReader(Reader(window));
}

void ReportFound(benchmark::State& state, int64_t found) {
  // Counts the whole source for each iteration, which fits loops that go on until nothing more is
  // found.
  state.SetBytesProcessed(state.iterations() * kSize);
  state.counters["found"] = static_cast<double>(found) / state.iterations();
}

void BM_Search(benchmark::State& state) {
  Data();
  int64_t found = 0, events = 0;
  for (auto _ : state) {
    engine::WindowSearchBuffer b;
    Prepare(b, state.range(0), events);
    int32_t index;
    // Goes on one byte after each hit, so a match that overlaps the previous one would still be
    // counted. A negative result ends the loop.
    for (int64_t pos = 0; (pos = b.Search(kPatterns, index, pos)) >= 0; ++pos) ++found;
  }
  benchmark::DoNotOptimize(events);
  ReportFound(state, found);
}

void BM_CopyUntil(benchmark::State& state) {
  Data();
  int64_t found = 0, events = 0;
  for (auto _ : state) {
    engine::WindowSearchBuffer b;
    Prepare(b, state.range(0), events);
    Sink sink;
    // Steps on by two, the length of kJpegEnd, so that the next copy does not begin on the marker
    // just found.
    for (int64_t pos = 0; (pos = b.CopyUntil(kJpegEnd, pos, &sink)) >= 0; pos += 2) ++found;
    benchmark::DoNotOptimize(sink.Size());
  }
  benchmark::DoNotOptimize(events);
  ReportFound(state, found);
}

void BM_Memchr(benchmark::State& state) {
  const auto& d = Data();
  int64_t hits = 0;
  for (auto _ : state) {
    const uint8_t* p = d.data();
    const uint8_t* end = p + d.size();
    // Counts single 0xFF bytes only, without comparing a second byte, so it is a yardstick for raw
    // scanning and not an equal task. After a hit on the last byte the length is 0 and memchr
    // returns null, which ends the loop.
    while (const void* q = std::memchr(p, 0xFF, static_cast<size_t>(end - p))) {
      ++hits;
      p = static_cast<const uint8_t*>(q) + 1;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_ReferenceSearch(benchmark::State& state) {
  Data();
  int64_t found = 0, events = 0;
  for (auto _ : state) {
    // Takes the same patterns, reader and stepping as BM_Search, so with equal windows the two
    // "found" counters can be compared directly.
    reference::SearchModel m;
    m.OnReadSize = 1024;
    m.OnRead = [&](int64_t) { ++events; };
    m.SetReader(Reader(state.range(0)));
    int32_t index;
    for (int64_t pos = 0; (pos = m.Search(kPatterns, index, pos)) >= 0; ++pos) ++found;
  }
  benchmark::DoNotOptimize(events);
  ReportFound(state, found);
}

// The worst strip walk: 2^25 strips whose two tables fill the source, in windows far apart.
// Bounded by the TIFF family rule's budget of values, read a block of values at a time.
void BM_TiffStripTablesApart(benchmark::State& state) {
  // Works on its own copy, because the other benchmarks share Data() and must not see the header
  // written over its start. Being static, it is built once, before the timed loop, and holds
  // another 256 MiB until the process ends.
  static const std::vector<uint8_t> tiff = [] {
    std::vector<uint8_t> d = Data();
    const uint8_t head[] = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x11, 0x01,
                            0x04, 0x00, 0xF0, 0xFF, 0xFF, 0x01, 0x40, 0x00, 0x00, 0x00, 0x17, 0x01,
                            0x04, 0x00, 0xF0, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x08};
    std::memcpy(d.data(), head, sizeof head);
    return d;
  }();
  int64_t calls = 0, extent = 0;
  for (auto _ : state) {
    engine::WindowSearchBuffer b;
    b.OnReadSize = 1024;
    b.OnRead = [](engine::SearchBuffer*, int64_t) {};
    auto reader = Reader(state.range(0), &tiff);
    // Wraps the reader only to count its calls, which shows how often the walk makes the buffer
    // change windows.
    b.SetReader([&](int64_t& start, platform::MemoryStream& w, int64_t pos) {
      ++calls;
      return reader(start, w, pos);
    });
    extent = engine::formats::TiffFamilyExtent(
                 [&b](int64_t pos, uint8_t* out, int64_t n) { return b.ReadAt(pos, out, n); }, 0)
                 .End;
  }
  benchmark::DoNotOptimize(extent);
  state.SetBytesProcessed(state.iterations() * kSize);
  // calls adds up over all iterations, so the division gives the mean for one walk.
  state.counters["reader_calls"] = static_cast<double>(calls) / state.iterations();
}

}  // namespace

BENCHMARK(BM_TiffStripTablesApart)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyUntil)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
// Fixed at one pass, so the library does not repeat the slow model to reach its usual minimum
// time.
BENCHMARK(BM_ReferenceSearch)->Arg(65536)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
