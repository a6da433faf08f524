// Photos with the metadata a camera writes: an Exif capture date and the pixel size, in a
// JPEG (APP1 Exif and SOF0) or a TIFF (IFD0 with an Exif IFD), and a card made of them.
#pragma once

#include <string>
#include <vector>

#include "common/image_builders.h"

namespace photobuild {

using imagebuild::Bytes;

// A TIFF structure whose IFD0 holds the pixel size (when not 0), a strip (when stripBytes
// is not 0) and, when date is not empty, an Exif IFD with DateTimeOriginal
// ("YYYY:MM:DD hh:mm:ss"); the strip follows the IFDs and the file is that long.
inline Bytes ExifTiff(bool le, const std::string& date, uint32_t width, uint32_t height, uint32_t stripBytes) {
  using imagebuild::Put16;
  using imagebuild::Put32;
  std::vector<imagebuild::IfdField> ifd0;
  if (width) ifd0.push_back({256, 4, 1, width});
  if (height) ifd0.push_back({257, 4, 1, height});
  const uint32_t ifd0Size =
      2 + 12 * static_cast<uint32_t>(ifd0.size() + (stripBytes ? 2 : 0) + (date.empty() ? 0 : 1)) + 4;
  const uint32_t exifAt = 8 + ifd0Size;
  const uint32_t exifSize = date.empty() ? 0 : 2 + 12 + 4;
  const uint32_t dateAt = exifAt + exifSize;
  const uint32_t stripAt = dateAt + (date.empty() ? 0 : 20);
  if (stripBytes) {
    ifd0.push_back({273, 4, 1, stripAt});
    ifd0.push_back({279, 4, 1, stripBytes});
  }
  if (!date.empty()) ifd0.push_back({34665, 4, 1, exifAt});
  Bytes b = imagebuild::TiffHeader(le);
  imagebuild::Append(b, imagebuild::Ifd(le, ifd0));
  if (!date.empty()) {
    imagebuild::Append(b, imagebuild::Ifd(le, {{36867, 2, 20, dateAt}}));
    for (size_t i = 0; i < 19; ++i) b.push_back(static_cast<uint8_t>(i < date.size() ? date[i] : ' '));
    b.push_back(0);
  }
  for (uint32_t i = 0; i < stripBytes; ++i) b.push_back(static_cast<uint8_t>(0x20 + i % 0x40));
  return b;
}

// A JPEG with an Exif APP1 (when date is not empty), a SOF0 of width x height, a scan and
// its end.
inline Bytes DatedJpeg(size_t scanBytes, uint8_t seed, const std::string& date, uint16_t width, uint16_t height) {
  Bytes b = {0xFF, 0xD8};
  if (!date.empty()) {
    Bytes app1 = {0x45, 0x78, 0x69, 0x66, 0x00, 0x00};
    imagebuild::Append(app1, ExifTiff(seed % 2 == 0, date, 0, 0, 0));
    imagebuild::Append(b, imagebuild::Segment(0xE1, app1));
  } else {
    imagebuild::Append(b, imagebuild::Segment(0xE0, {0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00,
                                                     0x01, 0x00, 0x00}));
  }
  imagebuild::Append(b, imagebuild::Segment(0xC0, {0x08, static_cast<uint8_t>(height >> 8),
                                                   static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
                                                   static_cast<uint8_t>(width), 0x01, 0x01, 0x11, 0x00}));
  imagebuild::Append(b, imagebuild::Segment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}));
  for (size_t i = 0; i < scanBytes; ++i) b.push_back(static_cast<uint8_t>((i * 7 + seed) % 0xF0 + 1));
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// A card image: each photo at a sector start after the previous one, zeros between.
struct Card {
  Bytes bytes;
  std::vector<Bytes> photos;
  std::vector<int64_t> offsets;
  explicit Card(const std::vector<Bytes>& list, size_t gap = 4096) {
    size_t pos = gap;
    for (const Bytes& p : list) {
      pos = (pos + 511) / 512 * 512;
      if (bytes.size() < pos + p.size()) bytes.resize(pos + p.size());
      std::copy(p.begin(), p.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos));
      photos.push_back(p);
      offsets.push_back(static_cast<int64_t>(pos));
      pos += p.size() + gap;
    }
    bytes.resize((pos + 65535) / 65536 * 65536);
  }
};

}  // namespace photobuild
