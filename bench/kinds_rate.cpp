// One recovery run over an image, with every kind's start searched for or only those of
// JPEG and the TIFF family, for bench/kinds.sh:
//   kinds_rate all|jpeg-tiff IMAGE OUTDIR
// Prints the wall time of the run, the rate and the files written.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/run_host.h"
#include "engine/KelClasses.h"
#include "engine/KelDisk.h"
#include "engine/Recovery.h"
#include "engine/formats/Registry.h"
#include "platform/Drives.h"

using benchhost::Host;

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "all" && std::string(argv[1]) != "jpeg-tiff")) {
    std::fprintf(stderr, "usage: kinds_rate all|jpeg-tiff IMAGE OUTDIR\n");
    return 2;
  }
  namespace fmt = engine::formats;
  std::string error;
  const char letter = platform::RegisterImageDrive(argv[2], &error);
  if (letter == 0) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  std::filesystem::create_directories(argv[3]);
  Host host;
  host.root = std::string(1, letter) + ":\\";
  host.folder = argv[3];
  engine::TKelDiskAccess rda;
  engine::TKelWindowSearchBuffer buf;
  engine::TRecoveryRun run(rda, buf, host);
  if (std::string(argv[1]) == "jpeg-tiff") run.SetSearchedKinds(fmt::kgJpeg | fmt::kgTiff | fmt::kgRaw);
  const auto t0 = std::chrono::steady_clock::now();
  const engine::TRecoveryResult r = run.RecoverImages();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s %.3f s %.0f MB/s %d files\n", argv[1], s, static_cast<double>(r.BytesScanned) / s / 1e6, r.Count);
  platform::UnregisterImageDrive(letter);
  return r.End == engine::TRecoveryEnd::reCompleted ? 0 : 1;
}
