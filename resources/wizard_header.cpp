// Writes the picture of the wizard's header band: a 473 x 60 bitmap of one solid colour
// (red 86, green 128, blue 214), run-length encoded with a one-entry palette so that the
// form carries a few hundred bytes instead of a full bitmap.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 473;
constexpr int kHeight = 60;

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(x & 0xFF);
  v.push_back((x >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wizard_header OUT.bmp\n");
    return 2;
  }
  std::vector<uint8_t> pixels;
  for (int y = 0; y < kHeight; ++y) {
    for (int left = kWidth; left > 0; left -= 255) {
      pixels.push_back(static_cast<uint8_t>(left > 255 ? 255 : left));
      pixels.push_back(0);  // palette entry 0
    }
    pixels.push_back(0);  // end of line
    pixels.push_back(y + 1 == kHeight ? 1 : 0);
  }
  const uint32_t paletteBytes = 4;
  const uint32_t offset = 14 + 40 + paletteBytes;
  std::vector<uint8_t> bmp = {'B', 'M'};
  Put32(bmp, offset + static_cast<uint32_t>(pixels.size()));
  Put32(bmp, 0);
  Put32(bmp, offset);
  Put32(bmp, 40);
  Put32(bmp, kWidth);
  Put32(bmp, kHeight);
  Put16(bmp, 1);  // planes
  Put16(bmp, 8);  // bits per pixel
  Put32(bmp, 1);  // BI_RLE8
  Put32(bmp, static_cast<uint32_t>(pixels.size()));
  Put32(bmp, 2835);
  Put32(bmp, 2835);
  Put32(bmp, 1);                               // colours used
  Put32(bmp, 1);                               // important colours
  const uint8_t entry[4] = {214, 128, 86, 0};  // blue, green, red
  bmp.insert(bmp.end(), entry, entry + 4);
  bmp.insert(bmp.end(), pixels.begin(), pixels.end());
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
