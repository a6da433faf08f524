// The cost of the strict JPEG check on a card of whole photos, for bench/check_cost.sh:
//   check_cost make IMAGE SIZE_MIB [PHOTO...]
//                                    writes a card of photos back to back at sector starts:
//                                    the files given, or cjpeg's (baseline, progressive,
//                                    restarts, subsamplings; 3000 x 2000 and smaller)
//   check_cost make-broken IMAGE SIZE_MIB N [PHOTO...]
//                                    writes a card of random bytes with the first 40 % of
//                                    N photos (the ones given or cjpeg's, in turn) a few
//                                    MiB apart
//   check_cost on|off IMAGE OUTDIR   one recovery run with the check or without it;
//                                    prints the wall time and the files written
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/run_host.h"
#include "common/photo_set.h"
#include "engine/SearchBuffer.h"
#include "engine/DriveReader.h"
#include "engine/Recovery.h"
#include "platform/Drives.h"

namespace {

// The files given, or cjpeg's photos of several kinds (3000 x 2000 and smaller); empty when
// one cannot be had.
std::vector<photoset::Bytes> PhotosFor(int argc, char** argv) {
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
      return {};
    }
  }
  uint64_t seed = 11;
  if (photos.empty())
    for (const char* o : options)
      for (int i = 0; i < 2; ++i) {
        photos.push_back(photoset::Cjpeg(o, 3000 - 400 * i, 2000 - 300 * i, seed++));
        if (photos.back().empty()) {
          std::fprintf(stderr, "cjpeg missing\n");
          return {};
        }
      }
  return photos;
}

int Make(const char* path, int64_t mib, int argc, char** argv) {
  const std::vector<photoset::Bytes> photos = PhotosFor(argc, argv);
  if (photos.empty()) return 1;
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

// A card of random bytes holding the first 40 % of each photo given, again and again, a few
// MiB apart: broken photos with nothing to join, for the join phase's cost.
int MakeBroken(const char* path, int64_t mib, int count, int argc, char** argv) {
  const std::vector<photoset::Bytes> photos = PhotosFor(argc, argv);
  if (photos.empty()) return 1;
  const int64_t size = mib << 20;
  photoset::Bytes card(static_cast<size_t>(size));
  photoset::Rng rng(5);
  for (uint8_t& b : card) b = static_cast<uint8_t>(rng.Next() >> 29);
  int64_t at = 1 << 20;
  int n = 0;
  for (; n < count; ++n) {
    const photoset::Bytes& p = photos[static_cast<size_t>(n) % photos.size()];
    const int64_t head = static_cast<int64_t>(p.size()) * 2 / 5 / 512 * 512;
    if (at + static_cast<int64_t>(p.size()) >= size) break;
    std::copy(p.begin(), p.begin() + head, card.begin() + at);
    at += (head + 511) / 512 * 512 + (int64_t{3} << 20);
  }
  std::FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(card.data(), 1, card.size(), f) != card.size()) return 1;
  std::fclose(f);
  std::printf("%d broken photos\n", n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 4 ? argv[1] : "";
  if (mode == "make") return Make(argv[2], std::stoll(argv[3]), argc - 4, argv + 4);
  if (mode == "make-broken" && argc >= 5) return MakeBroken(argv[2], std::stoll(argv[3]), std::stoi(argv[4]), argc - 5, argv + 5);
  if ((mode != "on" && mode != "off") || argc != 4) {
    std::fprintf(stderr,
                 "usage: check_cost make IMAGE SIZE_MIB [PHOTO...] | check_cost make-broken IMAGE SIZE_MIB N [PHOTO...] |"
                 " check_cost on|off IMAGE OUTDIR\n");
    return 2;
  }
  engine::RecoveryResult r;
  double s = 0;
  if (!benchhost::TimedRun(
          argv[2], argv[3], [&](engine::RecoveryRun& run) { run.SetCheckJpegs(mode == "on"); }, r, s))
    return 1;
  std::printf("%s %.3f s %d files %d shortened\n", mode.c_str(), s, r.Count, r.Shortened);
  return r.End == engine::RecoveryEnd::reCompleted ? 0 : 1;
}
