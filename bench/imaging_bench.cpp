// The image copy against the number of areas in its map: a map of alternating 512-byte
// areas (what a card with scattered bad sectors leaves) must cost in proportion to its
// areas. Areas per second should stay about level from 2^12 to 2^17 areas; a map whose every
// step walks all areas falls by the factor of the sizes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/Imaging.h"
#include "engine/RescueMap.h"

namespace {

std::string ScratchDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/snw-imaging-bench-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

// A source of sectors 512-byte sectors, and the text of a map whose areas alternate between
// not tried and finished, one sector each.
void MakeCase(int64_t sectors, std::string& source, std::string& mapText) {
  source = ScratchDir() + "/src" + std::to_string(sectors) + ".raw";
  std::vector<uint8_t> bytes(static_cast<size_t>(sectors * 512));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 512);
  std::ofstream(source, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  mapText = "0 ? 1\n";
  for (int64_t s = 0; s < sectors; ++s) mapText += std::to_string(s * 512) + " 512 " + "?+"[s % 2] + "\n";
}

void BM_CopyOverAlternatingMap(benchmark::State& state) {
  const int64_t sectors = state.range(0);
  std::string source, mapText;
  MakeCase(sectors, source, mapText);
  const std::string image = ScratchDir() + "/img" + std::to_string(sectors);
  int64_t work = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(image, std::ios::trunc);
    std::ofstream(image + ".map", std::ios::trunc) << mapText;
    state.ResumeTiming();
    engine::ImageCopy copy(source, image);
    const engine::ImagingResult r = copy.Run();
    if (r.End != engine::ImagingEnd::ieCompleted) state.SkipWithError(r.Error.c_str());
    work = copy.MapWork();
  }
  state.SetItemsProcessed(state.iterations() * sectors);
  state.counters["map_work_per_area"] = static_cast<double>(work) / static_cast<double>(sectors);
  std::filesystem::remove(image);
  std::filesystem::remove(image + ".map");
  std::filesystem::remove(source);
}
BENCHMARK(BM_CopyOverAlternatingMap)->RangeMultiplier(4)->Range(1 << 12, 1 << 17)->Unit(benchmark::kMillisecond);

// Marks in ascending order over a map that is already split into many areas: the pattern of
// the copy's last pass over scattered bad sectors.
void BM_MarkEveryOtherSector(benchmark::State& state) {
  const int64_t sectors = state.range(0);
  for (auto _ : state) {
    engine::RescueMap m;
    m.Reset(sectors * 512);
    for (int64_t s = 0; s < sectors; ++s) m.Mark(s * 512, 512, s % 2 ? '-' : '+');
    benchmark::DoNotOptimize(m.Bytes('-'));
  }
  state.SetItemsProcessed(state.iterations() * sectors);
}
BENCHMARK(BM_MarkEveryOtherSector)->RangeMultiplier(8)->Range(1 << 12, 1 << 18)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
