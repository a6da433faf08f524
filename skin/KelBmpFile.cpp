// Windows BMP files, read and written without the toolkit's image plug-ins so that the
// stored bitmaps keep their depth and palette.
#include <algorithm>
#include <cstring>

#include "skin/KelGraphics.h"

namespace bmpfile {
namespace {

constexpr int kMaxSide = 32768;
// 2^26 pixels, at most 256 MiB once decoded to 4 bytes each; checked before an image is allocated
// from header values.
constexpr int64_t kMaxPixels = int64_t(1) << 26;

uint32_t U16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

[[noreturn]] void Fail(const char* why) { throw EGraphicError(std::string("bitmap: ") + why); }

// One colour channel described by a bit mask, scaled to 8 bits.
struct Channel {
  int shift = 0;
  int bits = 0;
  // Only the lowest run of set bits counts. 0x07E0 gives shift 5 and bits 6; a zero mask leaves
  // bits at 0, and the channel then reads as 0. The early return also keeps the first loop from
  // running forever.
  explicit Channel(uint32_t mask) {
    if (!mask) return;
    while (!(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++bits;
    }
  }
  int Get(uint32_t v) const {
    if (!bits) return 0;
    // The 64-bit one matters for a mask of 32 bits, where a 32-bit shift by 32 would be undefined.
    const uint32_t x = (v >> shift) & ((uint64_t(1) << bits) - 1);
    if (bits >= 8) return static_cast<int>(x >> (bits - 8));
    // Scales with rounding so that the largest value reaches 255: with 5 bits, 31 gives 255 and 16
    // gives (4080 + 15) / 31 = 132.
    return static_cast<int>((x * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
  }
};

// Bytes of one row, padded to a multiple of four: 10 pixels of 24 bits are 240 bits, so 271 / 32 =
// 8 words, or 32 bytes.
int64_t Stride(int width, int bpp) { return ((int64_t(width) * bpp + 31) / 32) * 4; }

}  // namespace

void Read(const uint8_t* data, size_t size, QImage& image, TPixelFormat& format) {
  if (size < 26 || data[0] != 'B' || data[1] != 'M') Fail("not a BMP file");
  const uint32_t offBits = U32(data + 10);
  const uint32_t hdrSize = U32(data + 14);
  int64_t width = 0, height = 0;
  uint32_t bpp = 0, compression = 0, clrUsed = 0;
  bool core = false;
  if (hdrSize == 12) {
    core = true;
    width = U16(data + 18);
    height = static_cast<int16_t>(U16(data + 20));
    bpp = U16(data + 24);
  } else if (hdrSize >= 40 && hdrSize <= 124) {
    if (size < 14 + size_t(hdrSize)) Fail("short header");
    width = static_cast<int32_t>(U32(data + 18));
    height = static_cast<int32_t>(U32(data + 22));
    bpp = U16(data + 28);
    compression = U32(data + 30);
    clrUsed = U32(data + 46);
  } else {
    Fail("unknown header");
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
    Fail("bad size");

  uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
  size_t paletteAt = 14 + hdrSize;
  if (compression == 3 || compression == 6) {
    if (bpp != 16 && bpp != 32) Fail("bit fields need 16 or 32 bits");
    // The masks sit right after a 40-byte header, and at the same place inside a longer one;
    // a header of 41 to 51 bytes does not hold them all, so the size is checked for every header.
    if (size < 14 + 40 + 12) Fail("short masks");
    for (int i = 0; i < 3; ++i) masks[i] = U32(data + 54 + 4 * i);
    if (hdrSize == 40) paletteAt += 12;
  } else if (compression != 0) {
    Fail("compressed bitmaps are not supported");
  } else if (bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) Fail("bad depth");

  const int64_t stride = Stride(static_cast<int>(width), static_cast<int>(bpp));
  if (offBits > size || int64_t(size) - offBits < stride * height) Fail("short pixel data");
  const uint8_t* pixels = data + offBits;
  const int w = static_cast<int>(width), h = static_cast<int>(height);

  if (bpp <= 8) {
    const int maxColors = 1 << bpp;
    int colors = clrUsed ? static_cast<int>(std::min<uint32_t>(clrUsed, maxColors)) : maxColors;
    const int entry = core ? 3 : 4;
    if (paletteAt > offBits) Fail("palette overlaps pixels");
    colors = static_cast<int>(std::min<int64_t>(colors, (int64_t(offBits) - paletteAt) / entry));
    if (colors < 1) Fail("no palette");
    QList<QRgb> table;
    for (int i = 0; i < colors; ++i) {
      const uint8_t* e = data + paletteAt + size_t(i) * entry;
      table.push_back(qRgb(e[2], e[1], e[0]));
    }
    image = QImage(w, h, QImage::Format_Indexed8);
    image.setColorTable(table);
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = pixels + stride * (topDown ? y : h - 1 - y);
      uint8_t* dst = image.scanLine(y);
      for (int x = 0; x < w; ++x) {
        int idx;
        if (bpp == 8)
          idx = row[x];
        else if (bpp == 4)
          idx = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
        else
          idx = (row[x / 8] >> (7 - (x & 7))) & 1;
        dst[x] = static_cast<uint8_t>(idx < colors ? idx : 0);
      }
    }
    format = bpp == 8 ? pf8bit : bpp == 4 ? pf4bit : pf1bit;
    return;
  }

  image = QImage(w, h, QImage::Format_RGB32);
  const Channel r(masks[0]), g(masks[1]), b(masks[2]);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = pixels + stride * (topDown ? y : h - 1 - y);
    QRgb* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      if (bpp == 24) {
        const uint8_t* p = row + 3 * x;
        dst[x] = qRgb(p[2], p[1], p[0]);
      } else {
        const uint32_t v = bpp == 16 ? U16(row + 2 * x) : U32(row + 4 * x);
        dst[x] = qRgb(r.Get(v), g.Get(v), b.Get(v));
      }
    }
  }
  format = bpp == 24 ? pf24bit : bpp == 32 ? pf32bit : (masks[1] == 0x07E0 ? pf16bit : pf15bit);
}

std::vector<uint8_t> Write(const QImage& source, TPixelFormat format) {
  int bpp;
  switch (format) {
    case pf1bit: bpp = 1; break;
    case pf4bit: bpp = 4; break;
    case pf8bit: bpp = 8; break;
    case pf15bit:
    case pf16bit: bpp = 16; break;
    case pf32bit: bpp = 32; break;
    default: bpp = 24; break;
  }
  QImage image;
  if (bpp <= 8)
    image = source.format() == QImage::Format_Indexed8
                ? source
                : source.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
  else
    image = source.convertToFormat(QImage::Format_RGB32);
  const int w = image.width(), h = image.height();
  const int64_t stride = Stride(w, bpp);
  QList<QRgb> table = bpp <= 8 ? image.colorTable() : QList<QRgb>{};
  const int maxColors = bpp <= 8 ? (1 << bpp) : 0;
  if (table.size() > maxColors) table.resize(maxColors);
  const uint32_t paletteBytes = static_cast<uint32_t>(table.size()) * 4;
  const uint32_t offBits = 14 + 40 + paletteBytes;
  const uint32_t imageBytes = static_cast<uint32_t>(stride * h);

  std::vector<uint8_t> out;
  out.reserve(offBits + imageBytes);
  out.push_back('B');
  out.push_back('M');
  Put32(out, offBits + imageBytes);
  Put32(out, 0);
  Put32(out, offBits);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(w));
  Put32(out, static_cast<uint32_t>(h));
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(bpp));
  Put32(out, 0);
  Put32(out, imageBytes);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(table.size()));
  Put32(out, 0);
  for (QRgb c : table) {
    out.push_back(static_cast<uint8_t>(qBlue(c)));
    out.push_back(static_cast<uint8_t>(qGreen(c)));
    out.push_back(static_cast<uint8_t>(qRed(c)));
    out.push_back(0);
  }
  std::vector<uint8_t> row(static_cast<size_t>(stride));
  for (int y = h - 1; y >= 0; --y) {
    std::fill(row.begin(), row.end(), 0);
    const uint8_t* src = image.constScanLine(y);
    const QRgb* rgb = reinterpret_cast<const QRgb*>(src);
    for (int x = 0; x < w; ++x) {
      switch (bpp) {
        case 1: row[x / 8] |= static_cast<uint8_t>((std::min(int(src[x]), maxColors - 1) & 1) << (7 - (x & 7))); break;
        case 4: row[x / 2] |= static_cast<uint8_t>((std::min(int(src[x]), maxColors - 1) & 0xF) << ((x & 1) ? 0 : 4)); break;
        case 8: row[x] = src[x]; break;
        case 16: {
          const uint32_t v = ((qRed(rgb[x]) >> 3) << 10) | ((qGreen(rgb[x]) >> 3) << 5) | (qBlue(rgb[x]) >> 3);
          row[2 * x] = v & 0xFF;
          row[2 * x + 1] = (v >> 8) & 0xFF;
          break;
        }
        case 24:
          row[3 * x] = static_cast<uint8_t>(qBlue(rgb[x]));
          row[3 * x + 1] = static_cast<uint8_t>(qGreen(rgb[x]));
          row[3 * x + 2] = static_cast<uint8_t>(qRed(rgb[x]));
          break;
        default:
          row[4 * x] = static_cast<uint8_t>(qBlue(rgb[x]));
          row[4 * x + 1] = static_cast<uint8_t>(qGreen(rgb[x]));
          row[4 * x + 2] = static_cast<uint8_t>(qRed(rgb[x]));
          row[4 * x + 3] = 0;
          break;
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace bmpfile
