// Writes Canon CRW files at the structure level (tests/common/ciff_builders.h) for the
// kinds card: no encoder here writes them. Each holds a JPEG preview at a sector start.
//
// Usage: make_crw DIR [COUNT]   writes COUNT (default 5) files crw0.crw ... into DIR
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/ciff_builders.h"
#include "common/image_builders.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_crw DIR [COUNT]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 5;
  for (int i = 0; i < count; ++i) {
    const ciffbuild::Bytes b = ciffbuild::Crw(imagebuild::Jpeg(2000 + 300 * size_t(i), uint8_t(i)),
                                              50000 + 23000 * size_t(i), uint32_t(i));
    const std::string path = dir + "/crw" + std::to_string(i) + ".crw";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
