// Writes camera RAW files of the TIFF family at the structure level, for test cards: the
// layouts no encoder here writes (DNG with SubIFDs, CR2 with its raw data last, NEF, ARW,
// PEF and SRW by their Make, ORF and RW2 with their own magics, RAF's header directory,
// CR3's boxes),
// each with a JPEG preview at a sector start inside it; and multi-page and tiled TIFFs.
//
// Usage: make_raw DIR [COUNT]   writes COUNT (default 5) files of each kind into DIR
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/raw_builders.h"

namespace {

bool Write(const std::string& path, const rawbuild::Bytes& b) {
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
    std::fprintf(stderr, "usage: make_raw DIR [COUNT]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 5;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    const uint32_t raw = 60000 + 37000 * static_cast<uint32_t>(i);  // raw data bytes
    const std::string n = std::to_string(i);
    ok = ok && Write(dir + "/dng" + n + ".dng", rawbuild::Dng(i % 2 == 0, 1024, 8192, raw));
    ok = ok && Write(dir + "/cr2" + n + ".cr2", rawbuild::Cr2(1024, 8192, raw));
    ok = ok && Write(dir + "/nef" + n + ".nef", rawbuild::ByMake(false, "NIKON CORPORATION", 1024, 8192, raw));
    ok = ok && Write(dir + "/arw" + n + ".arw", rawbuild::ByMake(true, "SONY", 1536, 8192, raw));
    ok = ok && Write(dir + "/pef" + n + ".pef", rawbuild::ByMake(true, "PENTAX Corporation", 1024, 8192, raw));
    ok = ok && Write(dir + "/srw" + n + ".srw", rawbuild::ByMake(true, "SAMSUNG", 2048, 8192, raw));
    ok = ok && Write(dir + "/orf" + n + ".orf", rawbuild::Orf(i % 2 == 0, i % 3 == 2 ? 0x5352 : 0x4F52, 1024, raw));
    ok = ok && Write(dir + "/rw2" + n + ".rw2", rawbuild::Rw2(4096, raw, i % 2 ? 1024 : 0));
    ok = ok && Write(dir + "/raf" + n + ".raf", rawbuild::Raf(1024, 8192, raw));
    ok = ok && Write(dir + "/cr3" + n + ".cr3", rawbuild::Cr3(raw));
    ok = ok && Write(dir + "/tif" + n + ".tif",
                     i % 2 ? rawbuild::MultiPage(i % 4 == 1) : rawbuild::Tiled(i % 4 == 0, 2 + i % 3 / 2 * 2));
  }
  return ok ? 0 : 1;
}
