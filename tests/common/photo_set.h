// Real encoded photos for the JPEG check's tests and benchmarks: a picture drawn in code
// and encoded by cjpeg with a range of options, and splices of them with other data.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace photoset {

using Bytes = std::vector<uint8_t>;

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int64_t Below(int64_t n) { return n > 0 ? static_cast<int64_t>(Next() % static_cast<uint64_t>(n)) : 0; }
};

// A binary PPM: sky and ground gradients, a few discs, grain.
inline Bytes DrawPpm(int w, int h, uint64_t seed) {
  const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes b(head.begin(), head.end());
  Rng rng(seed);
  int dx[5], dy[5], dr[5], dc[5];
  for (int i = 0; i < 5; ++i) {
    dx[i] = static_cast<int>(rng.Below(w));
    dy[i] = static_cast<int>(rng.Below(h));
    dr[i] = static_cast<int>(h / 8 + rng.Below(h / 4 + 1));
    dc[i] = static_cast<int>(rng.Below(256));
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int r = 80 + 120 * y / h, g = 130 + 60 * x / w, bl = 220 - 100 * y / h;
      for (int i = 0; i < 5; ++i)
        if ((x - dx[i]) * (x - dx[i]) + (y - dy[i]) * (y - dy[i]) < dr[i] * dr[i]) {
          r = (r + dc[i]) / 2;
          g = (g + 255 - dc[i]) / 2;
        }
      const int grain = static_cast<int>(rng.Below(21)) - 10;
      for (int v : {r + grain, g + grain, bl + grain}) b.push_back(static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v));
    }
  return b;
}

inline Bytes ReadAll(const std::string& path) {
  Bytes b;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
  }
  return b;
}

// The picture encoded by cjpeg with the given options; empty when cjpeg is missing.
inline Bytes Cjpeg(const std::string& options, int w, int h, uint64_t seed) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string stem = (dir / ("snw-photo-" + std::to_string(::getpid()) + "-" + std::to_string(seed))).string();
  const Bytes ppm = DrawPpm(w, h, seed);
  if (std::FILE* f = std::fopen((stem + ".ppm").c_str(), "wb")) {
    std::fwrite(ppm.data(), 1, ppm.size(), f);
    std::fclose(f);
  }
  const std::string cmd = "cjpeg " + options + " -outfile '" + stem + ".jpg' '" + stem + ".ppm' 2>/dev/null";
  Bytes out;
  if (std::system(cmd.c_str()) == 0) out = ReadAll(stem + ".jpg");
  std::remove((stem + ".ppm").c_str());
  std::remove((stem + ".jpg").c_str());
  return out;
}

struct Photo {
  std::string name;
  Bytes bytes;
};

// The cjpeg variants: Huffman tables standard and optimised, sequential and progressive,
// with and without restart markers, colour subsamplings and greyscale.
inline std::vector<Photo> CjpegPhotos() {
  struct V {
    const char* name;
    const char* options;
    int w, h;
  } vs[] = {
      {"baseline", "-quality 85", 640, 480},
      {"optimised", "-quality 75 -optimize", 600, 400},
      {"progressive", "-quality 90 -progressive", 640, 480},
      {"progressive-restart", "-progressive -restart 2", 512, 384},
      {"restart-blocks", "-quality 80 -restart 5B", 480, 360},
      {"grey", "-grayscale -quality 92", 400, 300},
      {"444-q100", "-quality 100 -sample 1x1", 320, 240},
      {"422-odd-size", "-sample 2x1 -restart 1", 333, 251},
  };
  std::vector<Photo> out;
  uint64_t seed = 1;
  for (const V& v : vs) out.push_back({v.name, Cjpeg(v.options, v.w, v.h, seed++)});
  return out;
}

// The sample card's whole original photos (Exif photos with thumbnails, progressive,
// restart markers), from the folder make_photos wrote.
inline std::vector<Photo> SamplePhotos(const std::string& originals) {
  std::vector<Photo> v;
  for (const char* n : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0005.JPG", "IMG_0006.JPG"})
    v.push_back({n, ReadAll(originals + "/" + n)});
  return v;
}

// Where the entropy-coded data of a JPEG's first scan begins (just past its SOS segment);
// 0 when the header cannot be walked.
inline size_t ScanStart(const Bytes& j) {
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    const int m = j[p + 1];
    const size_t len = static_cast<size_t>(j[p + 2]) * 256 + j[p + 3];
    p += 2 + len;
    if (m == 0xDA) return p;
  }
  return 0;
}

}  // namespace photoset
