// The system's file-system tools as the card tests run them (mkfs, mtools, debugfs, cjpeg),
// and the noise photos they copy onto the cards.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process_util.h"
#include "common/test_util.h"

namespace testutil {

inline bool HaveTool(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    if (access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs argv (looked up on PATH with the system folders added); true when it exits 0.
inline bool Tool(const std::vector<std::string>& argv, std::string* out = nullptr) {
  SpawnOptions options;
  options.searchPath = true;
  options.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"MTOOLS_SKIP_CHECK", "1"}};
  const RunResult r = Run(argv, options);
  if (out) *out = r.out + r.err;
  if (r.code != 0) ADD_FAILURE() << argv[0] << " failed: " << r.out << r.err;
  return r.code == 0;
}

// A real JPEG of noise (cjpeg), so that every cluster of it differs from every other.
inline std::vector<uint8_t> MakeNoisePhoto(const TempDir& dir, int width, int height, uint32_t seed) {
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  uint32_t s = seed * 2654435761u + 1;
  for (int i = 0; i < width * height * 3; ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    ppm.push_back(static_cast<char>(s));
  }
  const std::string in = dir / "noise.ppm", out = dir / "noise.jpg";
  WriteFile(in, std::vector<uint8_t>(ppm.begin(), ppm.end()));
  if (!Tool({"cjpeg", "-quality", "90", "-outfile", out, in})) return {};
  return ReadFile(out);
}

}  // namespace testutil
