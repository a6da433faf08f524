// Makes a raw test image for benchmarks: pseudo-random filler with photos laid into it at
// sector-aligned offsets, one every SPACING MiB, cycling through the photos given.
//
// Usage: make_test_image [--shift BYTES] OUT SIZE_MIB SPACING_MIB PHOTO...
// Writes OUT and OUT.list (offset, size and name of every photo placed). Photos start at
// sector boundaries, or BYTES after them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  int64_t shift = 0;
  if (argc > 2 && std::string(argv[1]) == "--shift") {
    shift = std::atoll(argv[2]) % 512;
    argv += 2;
    argc -= 2;
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: make_test_image [--shift BYTES] OUT SIZE_MIB SPACING_MIB PHOTO...\n");
    return 2;
  }
  const std::string out = argv[1];
  const int64_t size = std::atoll(argv[2]) << 20;
  const int64_t spacing = std::atoll(argv[3]) << 20;
  std::vector<std::vector<char>> photos;
  std::vector<std::string> names;
  for (int i = 4; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    photos.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    names.emplace_back(argv[i]);
    if (photos.back().empty() || static_cast<int64_t>(photos.back().size()) >= spacing) {
      std::fprintf(stderr, "make_test_image: %s is empty or larger than the spacing\n", argv[i]);
      return 1;
    }
  }
  std::FILE* f = std::fopen(out.c_str(), "wb");
  std::FILE* list = std::fopen((out + ".list").c_str(), "w");
  if (!f || !list || size <= 0 || spacing <= 0) return 1;

  uint64_t s = 0x9E3779B97F4A7C15ull;  // xorshift64*
  auto next = [&s] {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  };
  const int64_t chunk = 1 << 20;
  std::vector<char> buf(static_cast<size_t>(chunk));
  size_t k = 0;
  int64_t nextPhoto = 4096 + shift;  // first photo a little way in, like the first file on a card
  for (int64_t at = 0; at < size; at += chunk) {
    for (size_t i = 0; i < buf.size(); i += 8) {
      const uint64_t v = next();
      for (int b = 0; b < 8; ++b) buf[i + b] = static_cast<char>(v >> (8 * b));
    }
    // Photos lie within the chunk (the spacing is whole MiB, the photos smaller).
    while (nextPhoto < at + chunk && nextPhoto < size) {
      const std::vector<char>& p = photos[k % photos.size()];
      const int64_t off = nextPhoto - at;
      const int64_t n = std::min<int64_t>(static_cast<int64_t>(p.size()), std::min(chunk - off, size - nextPhoto));
      if (n < static_cast<int64_t>(p.size())) break;  // would cross the chunk: next chunk
      std::copy(p.begin(), p.end(), buf.begin() + off);
      std::fprintf(list, "%lld %zu %s\n", static_cast<long long>(nextPhoto), p.size(),
                   names[k % photos.size()].c_str());
      ++k;
      nextPhoto += spacing;
    }
    if (nextPhoto < at + chunk) nextPhoto = at + chunk + 512 + shift;  // a photo that did not fit moves on
    const int64_t n = std::min(chunk, size - at);
    if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) return 1;
  }
  const bool ok = std::fclose(f) == 0 && std::fclose(list) == 0;
  std::fprintf(stdout, "%zu photos placed\n", k);
  return ok ? 0 : 1;
}
