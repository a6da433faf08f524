// The cost of the strict JPEG check on a card of whole photos, for bench/check_cost.sh:
//   check_cost make IMAGE SIZE_MIB [PHOTO...]
//                                    writes a card of photos back to back at sector starts:
//                                    the files given, or cjpeg's (baseline, progressive,
//                                    restarts, subsamplings; 3000 x 2000 and smaller)
//   check_cost on|off IMAGE OUTDIR   one recovery run with the check or without it;
//                                    prints the wall time and the files written
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/run_host.h"
#include "common/photo_set.h"
#include "engine/KelClasses.h"
#include "engine/KelDisk.h"
#include "engine/Recovery.h"
#include "platform/Drives.h"

namespace {

int Make(const char* path, int64_t mib, int argc, char** argv) {
  const char* options[] = {"-quality 92",
                           "-quality 85 -optimize",
                           "-quality 90 -progressive",
                           "-quality 95 -sample 1x1",
                           "-quality 80 -restart 1",
                           "-quality 75 -sample 2x1 -progressive"};
  std::vector<photoset::Bytes> photos;
  for (int i = 0; i < argc; ++i) {
    photos.push_back(photoset::ReadAll(argv[i]));
    if (photos.back().empty()) {
      std::fprintf(stderr, "%s: cannot read\n", argv[i]);
      return 1;
    }
  }
  uint64_t seed = 11;
  if (photos.empty())
    for (const char* o : options)
      for (int i = 0; i < 2; ++i) {
        photos.push_back(photoset::Cjpeg(o, 3000 - 400 * i, 2000 - 300 * i, seed++));
        if (photos.back().empty()) {
          std::fprintf(stderr, "cjpeg missing\n");
          return 1;
        }
      }
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  const int64_t size = mib << 20;
  int64_t at = 0;
  int n = 0;
  const photoset::Bytes zeros(512, 0);
  for (size_t i = 0;; ++i) {
    const photoset::Bytes& p = photos[i % photos.size()];
    const int64_t pad = (512 - static_cast<int64_t>(p.size()) % 512) % 512;
    if (at + static_cast<int64_t>(p.size()) + pad > size) break;
    std::fwrite(p.data(), 1, p.size(), f);
    std::fwrite(zeros.data(), 1, static_cast<size_t>(pad), f);
    at += static_cast<int64_t>(p.size()) + pad;
    ++n;
  }
  for (; at < size; at += 512) std::fwrite(zeros.data(), 1, 512, f);
  std::fclose(f);
  std::printf("%d photos\n", n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 4 ? argv[1] : "";
  if (mode == "make") return Make(argv[2], std::stoll(argv[3]), argc - 4, argv + 4);
  if ((mode != "on" && mode != "off") || argc != 4) {
    std::fprintf(stderr, "usage: check_cost make IMAGE SIZE_MIB | check_cost on|off IMAGE OUTDIR\n");
    return 2;
  }
  engine::TRecoveryResult r;
  double s = 0;
  if (!benchhost::TimedRun(
          argv[2], argv[3], [&](engine::TRecoveryRun& run) { run.SetCheckJpegs(mode == "on"); }, r, s))
    return 1;
  std::printf("%s %.3f s %d files %d shortened\n", mode.c_str(), s, r.Count, r.Shortened);
  return r.End == engine::TRecoveryEnd::reCompleted ? 0 : 1;
}
