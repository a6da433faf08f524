// ReadPhotoInfo over any bytes a carved file may hold: a JPEG's segments and Exif, a TIFF's
// directories, ISO media boxes. It must end, read only inside the file, and answer a
// capture time that is empty or has the ISO shape.
//
// Input: the file's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/photo_builders.h"
#include "engine/PhotoInfo.h"
#include "fuzz/fuzz_util.h"

namespace {

using fuzzutil::Bytes;

void MakeSeeds(std::vector<Bytes>& seeds) {
  seeds.push_back(photobuild::DatedJpeg(50, 1, "2024:05:01 10:15:30", 640, 480));
  seeds.push_back(photobuild::DatedJpeg(50, 2, "2024:05:01 10:15:30", 64, 48));
  seeds.push_back(photobuild::ExifTiff(true, "2023:12:31 23:59:59", 320, 200, 40));
  seeds.push_back(photobuild::ExifTiff(false, "", 32, 20, 40));
  Bytes mp4 = {0,   0,   0,   16,  'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0, 0,    0, 0, 28,
               'm', 'o', 'o', 'v', 0,   0,   0,   20,  'm', 'v', 'h', 'd', 0, 0, 0, 0, 0xE0, 0, 0, 0};
  seeds.push_back(mp4);
}

std::string TempPath() {
  static const std::string path = "/tmp/snw-photoinfo-fuzz-" + std::to_string(getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::SeedModeExit(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  FILE* f = std::fopen(TempPath().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const engine::PhotoInfo info = engine::ReadPhotoInfo(TempPath());
  const std::string& t = info.CaptureTime;
  if (!t.empty() && (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':'))
    fuzzutil::Fail("capture time without the ISO shape");
  if (info.Width < 0 || info.Height < 0) fuzzutil::Fail("negative pixel size", info.Width, info.Height);
  return 0;
}
