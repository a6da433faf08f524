// Writes the older RAW kinds at the structure level for the kinds card, as no encoder here
// writes them: Canon CRW (tests/common/ciff_builders.h), each with a JPEG preview at a
// sector start, and Minolta MRW (tests/common/mrw_builders.h) with a TIFF in its TTW block.
//
// Usage: make_old_raw DIR [COUNT]   writes COUNT (default 5) files of each kind into DIR
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/ciff_builders.h"
#include "common/image_builders.h"
#include "common/mrw_builders.h"

namespace {

bool Write(const std::string& path, const std::vector<uint8_t>& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_old_raw DIR [COUNT]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 5;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    const std::string n = std::to_string(i);
    ok = Write(dir + "/crw" + n + ".crw",
               ciffbuild::Crw(imagebuild::Jpeg(2000 + 300 * size_t(i), uint8_t(i)), 50000 + 23000 * size_t(i),
                              uint32_t(i)));
    ok = ok && Write(dir + "/mrw" + n + ".mrw",
                     mrwbuild::Mrw(uint16_t(200 + 16 * i), uint16_t(150 + 8 * i), i % 2 == 0,
                                   imagebuild::Tiff(false, 8, 300, 400), uint32_t(i)));
  }
  return ok ? 0 : 1;
}
