// One recovery run over an image, with every kind's start searched for or only those of
// JPEG and the TIFF family, for bench/kinds.sh:
//   kinds_rate all|jpeg-tiff IMAGE OUTDIR
// Prints the wall time of the run, the rate and the files written.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/run_host.h"
#include "engine/SearchBuffer.h"
#include "engine/DriveReader.h"
#include "engine/Recovery.h"
#include "engine/formats/Registry.h"
#include "platform/Drives.h"

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "all" && std::string(argv[1]) != "jpeg-tiff")) {
    std::fprintf(stderr, "usage: kinds_rate all|jpeg-tiff IMAGE OUTDIR\n");
    return 2;
  }
  namespace fmt = engine::formats;
  const bool jpegTiff = std::string(argv[1]) == "jpeg-tiff";
  engine::RecoveryResult r;
  double s = 0;
  if (!benchhost::TimedRun(
          argv[2], argv[3],
          [&](engine::RecoveryRun& run) {
            if (jpegTiff) run.SetSearchedKinds(fmt::kgJpeg | fmt::kgTiff | fmt::kgRaw);
          },
          r, s))
    return 1;
  std::printf("%s %.3f s %.0f MB/s %d files\n", argv[1], s, static_cast<double>(r.BytesScanned) / s / 1e6, r.Count);
  return r.End == engine::RecoveryEnd::reCompleted ? 0 : 1;
}
