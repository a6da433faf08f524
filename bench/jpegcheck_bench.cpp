// Throughput of the strict JPEG check over photos encoded by cjpeg (libjpeg-turbo-progs),
// in bytes of JPEG data per second on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "common/photo_set.h"
#include "engine/formats/JpegCheck.h"

namespace {

using photoset::Bytes;

// All three photos are encoded on the first call and kept for the life of the process, so later
// calls only index the array. kind has no range check and must be 0 to 2, which the DenseRange
// below keeps to.
const Bytes& Photo(int kind) {
  static const Bytes photos[] = {
      photoset::Cjpeg("-quality 90", 3000, 2000, 1),
      photoset::Cjpeg("-quality 90 -optimize -restart 1", 3000, 2000, 2),
      photoset::Cjpeg("-quality 90 -progressive", 3000, 2000, 3),
  };
  return photos[kind];
}

void BM_JpegCheck(benchmark::State& state) {
  const Bytes& b = Photo(static_cast<int>(state.range(0)));
  if (b.empty()) {
    state.SkipWithError("cjpeg missing");
    return;
  }
  // Keeps each read inside the photo: with 1000 bytes, 200 asked for at 900 give 100, and a
  // position at or past the end gives 0. b is captured by reference, which is sound because the
  // photos are static.
  const engine::formats::ReadAtFn read = [&b](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
    const int64_t size = static_cast<int64_t>(b.size());
    if (pos < 0 || pos >= size) return 0;
    n = std::min(n, size - pos);
    std::memcpy(out, b.data() + pos, static_cast<size_t>(n));
    return n;
  };
  for (auto _ : state) {
    const engine::formats::JpegCheck r = engine::formats::CheckJpeg(read, 0);
    if (!r.Ok()) state.SkipWithError("photo not complete");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.size()));
  state.SetLabel(state.range(0) == 0 ? "baseline" : state.range(0) == 1 ? "optimised, restarts" : "progressive");
}

}  // namespace

BENCHMARK(BM_JpegCheck)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
