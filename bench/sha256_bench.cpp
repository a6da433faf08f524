// SHA-256 throughput: every recovered file is hashed for the report as it is written, so
// the hash must stay well ahead of a card reader.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/Sha256.h"

static void BM_Sha256(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  engine::Sha256Hasher sha;
  for (auto _ : state) {
    sha.Update(data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  uint8_t digest[32];
  sha.Final(digest);
  benchmark::DoNotOptimize(digest);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(32 * 1024)->Arg(256 * 1024);

BENCHMARK_MAIN();
