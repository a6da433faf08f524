// Windows BMP files, read and written without the toolkit's image plug-ins so that the
// stored bitmaps keep their depth and palette.
#include <algorithm>
#include <cstring>

#include "skin/Picture.h"

namespace skin {

namespace bmpfile {
namespace {

constexpr int kMaxSide = 32768;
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
    const uint32_t x = (v >> shift) & ((uint64_t(1) << bits) - 1);
    if (bits >= 8) return static_cast<int>(x >> (bits - 8));
    return static_cast<int>((x * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
  }
};

int64_t Stride(int width, int bpp) { return ((int64_t(width) * bpp + 31) / 32) * 4; }

}  // namespace

namespace {

// What the file and info headers say about the pixels.
struct Header {
  int64_t width = 0, height = 0;
  uint32_t bpp = 0, compression = 0, clrUsed = 0;
  bool core = false;     // the 12-byte header of the oldest files: 3-byte palette entries
  bool topDown = false;  // rows stored from the top (a negative height)
  uint32_t offBits = 0;  // where the pixels start
  size_t paletteAt = 0;
  uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};  // red, green, blue
  int64_t stride = 0;
};

Header ReadHeader(const uint8_t* data, size_t size) {
  if (size < 26 || data[0] != 'B' || data[1] != 'M') Fail("not a BMP file");
  Header header;
  header.offBits = U32(data + 10);
  const uint32_t hdrSize = U32(data + 14);
  if (hdrSize == 12) {
    header.core = true;
    header.width = U16(data + 18);
    header.height = static_cast<int16_t>(U16(data + 20));
    header.bpp = U16(data + 24);
  } else if (hdrSize >= 40 && hdrSize <= 124) {
    if (size < 14 + size_t(hdrSize)) Fail("short header");
    header.width = static_cast<int32_t>(U32(data + 18));
    header.height = static_cast<int32_t>(U32(data + 22));
    header.bpp = U16(data + 28);
    header.compression = U32(data + 30);
    header.clrUsed = U32(data + 46);
  } else {
    Fail("unknown header");
  }
  header.topDown = header.height < 0;
  if (header.topDown) header.height = -header.height;
  if (header.width <= 0 || header.height <= 0 || header.width > kMaxSide || header.height > kMaxSide ||
      header.width * header.height > kMaxPixels)
    Fail("bad size");

  header.paletteAt = 14 + hdrSize;
  if (header.compression == 3 || header.compression == 6) {
    if (header.bpp != 16 && header.bpp != 32) Fail("bit fields need 16 or 32 bits");
    // The masks sit right after a 40-byte header, and at the same place inside a longer one;
    // a header of 41 to 51 bytes does not hold them all, so the size is checked for every header.
    if (size < 14 + 40 + 12) Fail("short masks");
    for (int i = 0; i < 3; ++i) header.masks[i] = U32(data + 54 + 4 * i);
    if (hdrSize == 40) header.paletteAt += 12;
  } else if (header.compression != 0) {
    Fail("compressed bitmaps are not supported");
  } else if (header.bpp == 16) {
    header.masks[0] = 0x7C00;
    header.masks[1] = 0x03E0;
    header.masks[2] = 0x001F;
  }
  const uint32_t bpp = header.bpp;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) Fail("bad depth");
  header.stride = Stride(static_cast<int>(header.width), static_cast<int>(bpp));
  if (header.offBits > size || int64_t(size) - header.offBits < header.stride * header.height) Fail("short pixel data");
  return header;
}

// 1, 4 and 8 bits a pixel: indexes into the palette (an index past it is colour 0).
void ReadIndexed(const Header& header, const uint8_t* data, QImage& image) {
  const int maxColors = 1 << header.bpp;
  int colors = header.clrUsed ? static_cast<int>(std::min<uint32_t>(header.clrUsed, maxColors)) : maxColors;
  const int entry = header.core ? 3 : 4;
  if (header.paletteAt > header.offBits) Fail("palette overlaps pixels");
  colors = static_cast<int>(std::min<int64_t>(colors, (int64_t(header.offBits) - header.paletteAt) / entry));
  if (colors < 1) Fail("no palette");
  QList<QRgb> table;
  for (int i = 0; i < colors; ++i) {
    const uint8_t* color = data + header.paletteAt + size_t(i) * entry;
    table.push_back(qRgb(color[2], color[1], color[0]));
  }
  const int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
  const uint8_t* pixels = data + header.offBits;
  image = QImage(width, height, QImage::Format_Indexed8);
  image.setColorTable(table);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + header.stride * (header.topDown ? y : height - 1 - y);
    uint8_t* dst = image.scanLine(y);
    for (int x = 0; x < width; ++x) {
      int index;
      if (header.bpp == 8) index = row[x];
      else if (header.bpp == 4) index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
      else index = (row[x / 8] >> (7 - (x & 7))) & 1;
      dst[x] = static_cast<uint8_t>(index < colors ? index : 0);
    }
  }
}

// 16, 24 and 32 bits a pixel: colours by the channel masks (24 bits: blue, green, red).
void ReadTrueColor(const Header& header, const uint8_t* data, QImage& image) {
  const int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
  const uint8_t* pixels = data + header.offBits;
  image = QImage(width, height, QImage::Format_RGB32);
  const Channel red(header.masks[0]), green(header.masks[1]), blue(header.masks[2]);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + header.stride * (header.topDown ? y : height - 1 - y);
    QRgb* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      if (header.bpp == 24) {
        const uint8_t* pixel = row + 3 * x;
        dst[x] = qRgb(pixel[2], pixel[1], pixel[0]);
      } else {
        const uint32_t value = header.bpp == 16 ? U16(row + 2 * x) : U32(row + 4 * x);
        dst[x] = qRgb(red.Get(value), green.Get(value), blue.Get(value));
      }
    }
  }
}

int BitsOf(PixelLayout format) {
  switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf32bit: return 32;
    default: return 24;
  }
}

// The file header and a 40-byte info header, uncompressed, bottom-up, then the palette.
void WriteHeaders(std::vector<uint8_t>& out, const QImage& image, int bpp, const QList<QRgb>& table, uint32_t offBits,
                  uint32_t imageBytes) {
  out.push_back('B');
  out.push_back('M');
  Put32(out, offBits + imageBytes);
  Put32(out, 0);
  Put32(out, offBits);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(image.width()));
  Put32(out, static_cast<uint32_t>(image.height()));
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(bpp));
  Put32(out, 0);
  Put32(out, imageBytes);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(table.size()));
  Put32(out, 0);
  for (QRgb color : table) {
    out.push_back(static_cast<uint8_t>(qBlue(color)));
    out.push_back(static_cast<uint8_t>(qGreen(color)));
    out.push_back(static_cast<uint8_t>(qRed(color)));
    out.push_back(0);
  }
}

// One row of the image in the file's layout; row is zeroed and as long as the stride.
void PackRow(const QImage& image, int y, int bpp, int maxColors, std::vector<uint8_t>& row) {
  std::fill(row.begin(), row.end(), 0);
  const uint8_t* src = image.constScanLine(y);
  const QRgb* rgb = reinterpret_cast<const QRgb*>(src);
  for (int x = 0; x < image.width(); ++x) {
    switch (bpp) {
      case 1: row[x / 8] |= static_cast<uint8_t>((std::min(int(src[x]), maxColors - 1) & 1) << (7 - (x & 7))); break;
      case 4:
        row[x / 2] |= static_cast<uint8_t>((std::min(int(src[x]), maxColors - 1) & 0xF) << ((x & 1) ? 0 : 4));
        break;
      case 8: row[x] = src[x]; break;
      case 16: {
        const uint32_t value = ((qRed(rgb[x]) >> 3) << 10) | ((qGreen(rgb[x]) >> 3) << 5) | (qBlue(rgb[x]) >> 3);
        row[2 * x] = value & 0xFF;
        row[2 * x + 1] = (value >> 8) & 0xFF;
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
}

}  // namespace

void Read(const uint8_t* data, size_t size, QImage& image, PixelLayout& format) {
  const Header header = ReadHeader(data, size);
  const uint32_t bpp = header.bpp;
  if (bpp <= 8) {
    ReadIndexed(header, data, image);
    format = bpp == 8 ? pf8bit : bpp == 4 ? pf4bit : pf1bit;
    return;
  }
  ReadTrueColor(header, data, image);
  format = bpp == 24 ? pf24bit : bpp == 32 ? pf32bit : (header.masks[1] == 0x07E0 ? pf16bit : pf15bit);
}

std::vector<uint8_t> Write(const QImage& source, PixelLayout format) {
  const int bpp = BitsOf(format);
  QImage image;
  if (bpp <= 8)
    image = source.format() == QImage::Format_Indexed8
                ? source
                : source.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
  else image = source.convertToFormat(QImage::Format_RGB32);
  const int64_t stride = Stride(image.width(), bpp);
  QList<QRgb> table = bpp <= 8 ? image.colorTable() : QList<QRgb>{};
  const int maxColors = bpp <= 8 ? (1 << bpp) : 0;
  if (table.size() > maxColors) table.resize(maxColors);
  const uint32_t paletteBytes = static_cast<uint32_t>(table.size()) * 4;
  const uint32_t offBits = 14 + 40 + paletteBytes;
  const uint32_t imageBytes = static_cast<uint32_t>(stride * image.height());

  std::vector<uint8_t> out;
  out.reserve(offBits + imageBytes);
  WriteHeaders(out, image, bpp, table, offBits, imageBytes);
  std::vector<uint8_t> row(static_cast<size_t>(stride));
  for (int y = image.height() - 1; y >= 0; --y) {
    PackRow(image, y, bpp, maxColors, row);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace bmpfile

}  // namespace skin
