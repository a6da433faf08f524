// Structure-level builders of the TIFF family's layouts that no encoder here writes:
// multi-page and tiled TIFFs, SubIFDs, EXIF/GPS/Interoperability IFDs with a maker note,
// and the RAW layouts (DNG, CR2, NEF, ARW, PEF, SRW, ORF, RW2). Every piece is laid at an
// offset the test gives, so a test knows exactly where the file ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/image_builders.h"
#include "common/media_builders.h"

namespace rawbuild {

using imagebuild::Bytes;
using imagebuild::IfdField;

class Layout {
 public:
  // A header with the given 2-byte magic after the byte order mark (42 for TIFF) and the
  // first IFD's offset.
  explicit Layout(bool le, uint16_t magic = 42, uint32_t firstIfd = 8) : le_(le) {
    bytes_ = le ? Bytes{0x49, 0x49} : Bytes{0x4D, 0x4D};
    imagebuild::Put16(bytes_, le, magic);
    imagebuild::Put32(bytes_, le, firstIfd);
  }

  // Bytes at an offset (the file grows to hold them).
  Layout& At(uint32_t off, const Bytes& data) {
    if (bytes_.size() < off + data.size()) bytes_.resize(off + data.size(), 0);
    std::copy(data.begin(), data.end(), bytes_.begin() + off);
    return *this;
  }
  // Filler data: a strip, a tile, raw data.
  Layout& Data(uint32_t off, uint32_t n, uint8_t seed = 0x31) {
    Bytes d(n);
    for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(seed + i % 61);
    return At(off, d);
  }
  // An IFD of 12-byte entries (a SHORT of count 1 in the first two value bytes) and its
  // next-IFD offset.
  Layout& Ifd(uint32_t off, const std::vector<IfdField>& fields, uint32_t next = 0) {
    Bytes b = imagebuild::Ifd(le_, fields);
    b.resize(b.size() - 4);
    imagebuild::Put32(b, le_, next);
    return At(off, b);
  }
  // An array of SHORT (w 2) or LONG (w 4) values.
  Layout& Array(uint32_t off, const std::vector<uint32_t>& values, int w = 4) {
    Bytes b;
    for (uint32_t v : values) w == 2 ? imagebuild::Put16(b, le_, v) : imagebuild::Put32(b, le_, v);
    return At(off, b);
  }
  Layout& Text(uint32_t off, const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return At(off, b);
  }
  // Pads the file to n bytes.
  Layout& Size(size_t n) {
    bytes_.resize(n, 0);
    return *this;
  }

  const Bytes& bytes() const { return bytes_; }
  bool le() const { return le_; }

 private:
  bool le_;
  Bytes bytes_;
};

// Common tags.
enum : uint16_t {
  kMake = 271,
  kStripOffsets = 273,
  kStripByteCounts = 279,
  kRw2RawOffset = 280,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kSubIfds = 330,
  kJpegIf = 513,
  kJpegIfLength = 514,
  kExifIfd = 34665,
  kGpsIfd = 34853,
  kInteropIfd = 40965,
  kMakerNote = 37500,
  kDngVersion = 50706,
};

// A whole little JPEG at a position of a RAW file (its preview), as the JPEG builder gives it.
inline Bytes Preview(size_t scan, uint8_t seed) { return imagebuild::Jpeg(scan, seed); }

// A multi-page TIFF: three IFDs in a chain, the second with three strips in SHORT and LONG
// tables, the strips of the last page before those of the second.
inline Bytes MultiPage(bool le) {
  Layout l(le);
  l.Ifd(8, {{kStripOffsets, 4, 1, 100}, {kStripByteCounts, 4, 1, 100}}, 300);
  l.Data(100, 100);
  l.Ifd(300, {{kStripOffsets, 4, 3, 340}, {kStripByteCounts, 3, 3, 352}}, 700);
  l.Array(340, {1000, 1300, 1450});
  l.Array(352, {300, 150, 50}, 2);
  l.Ifd(700, {{kStripOffsets, 4, 1, 760}, {kStripByteCounts, 4, 1, 40}});
  return l.Data(1000, 500).Data(760, 40).bytes();
}

// A tiled TIFF: four tiles in SHORT (w 2) or LONG (w 4) tables, the last one padded and
// reaching furthest.
inline Bytes Tiled(bool le, int w) {
  Layout l(le);
  l.Ifd(8, {{322, 3, 1, 16},
            {323, 3, 1, 16},
            {kTileOffsets, 4, 4, 200},
            {kTileByteCounts, static_cast<uint16_t>(w == 2 ? 3 : 4), 4, 220}});
  l.Array(200, {400, 656, 912, 1168});
  l.Array(220, {256, 256, 256, 300}, w);
  return l.Data(400, 1068).bytes();
}

// A RAF: its 16-byte magic, version, camera number and name, then the directory of three
// (offset, length) pairs, big-endian, at 84: the JPEG preview, the CFA header, the CFA data
// (last, and so the file's end).
inline Bytes Raf(uint32_t previewAt, uint32_t cfaAt, uint32_t cfaBytes) {
  Bytes b;
  const std::string head = "FUJIFILMCCD-RAW 0201FF383501";
  b.assign(head.begin(), head.end());
  const std::string name = "X-T00";
  b.insert(b.end(), name.begin(), name.end());
  b.resize(60, 0);
  b.insert(b.end(), {'0', '1', '0', '0'});
  b.resize(84, 0);
  const Bytes preview = Preview(2500, 8);
  const uint32_t headerAt = 512, headerBytes = 256;
  for (uint32_t v : {previewAt, static_cast<uint32_t>(preview.size()), headerAt, headerBytes, cfaAt, cfaBytes})
    imagebuild::Put32(b, false, v);
  Bytes out = b;
  auto at = [&](uint32_t off, const Bytes& d) {
    if (out.size() < off + d.size()) out.resize(off + d.size(), 0);
    std::copy(d.begin(), d.end(), out.begin() + off);
  };
  at(previewAt, preview);
  Bytes header(headerBytes);
  for (uint32_t i = 0; i < headerBytes; ++i) header[i] = static_cast<uint8_t>(i * 3);
  at(headerAt, header);
  Bytes cfa(cfaBytes);
  for (uint32_t i = 0; i < cfaBytes; ++i) cfa[i] = static_cast<uint8_t>(0x30 + i % 53);
  at(cfaAt, cfa);
  return out;
}

// A DNG: IFD0 a small thumbnail strip, DNGVersion, Make; a SubIFD with the raw strips and
// one with a JPEG preview (513/514) at previewAt; EXIF IFD with a maker note. Its size is
// given by the last raw strip.
inline Bytes Dng(bool le, uint32_t previewAt, uint32_t rawAt, uint32_t rawBytes) {
  Layout l(le);
  const Bytes preview = Preview(3000, 7);
  l.Ifd(8, {{kMake, 2, 6, 200},
            {kStripOffsets, 4, 1, 300},
            {kStripByteCounts, 4, 1, 96},
            {kSubIfds, 4, 2, 220},
            {kExifIfd, 4, 1, 400},
            {kDngVersion, 1, 4, 0x00000401}});
  l.Text(200, "Canon");
  l.Array(220, {500, 600});
  l.Data(300, 96);
  l.Ifd(400, {{kMakerNote, 7, 40, 460}});
  l.Data(460, 40, 0x41);
  l.Ifd(500, {{kStripOffsets, 4, 2, 540}, {kStripByteCounts, 4, 2, 548}});
  l.Array(540, {rawAt, rawAt + rawBytes / 2});
  l.Array(548, {rawBytes / 2, rawBytes - rawBytes / 2});
  l.Ifd(600, {{kJpegIf, 4, 1, previewAt}, {kJpegIfLength, 4, 1, static_cast<uint32_t>(preview.size())}});
  l.At(previewAt, preview);
  l.Data(rawAt, rawBytes, 0x52);
  return l.bytes();
}

// A CR2: "CR" at 8, IFD0 (JPEG preview strip at previewAt), IFD1 thumbnail (513/514),
// IFD2 a small strip, IFD3 the raw data last.
inline Bytes Cr2(uint32_t previewAt, uint32_t rawAt, uint32_t rawBytes) {
  Layout l(true, 42, 16);
  l.At(8, {'C', 'R', 2, 0, 0, 0, 0, 0});
  const Bytes preview = Preview(2000, 3);
  const Bytes thumb = Preview(200, 4);
  l.Ifd(16,
        {{kMake, 2, 6, 120},
         {kStripOffsets, 4, 1, previewAt},
         {kStripByteCounts, 4, 1, static_cast<uint32_t>(preview.size())}},
        60);
  l.Text(120, "Canon");
  l.Ifd(60, {{kJpegIf, 4, 1, 200}, {kJpegIfLength, 4, 1, static_cast<uint32_t>(thumb.size())}}, 90);
  l.At(200, thumb);
  l.Ifd(90, {{kStripOffsets, 4, 1, 140}, {kStripByteCounts, 4, 1, 20}}, 160);
  l.Data(140, 20);
  l.Ifd(160, {{kStripOffsets, 4, 1, rawAt}, {kStripByteCounts, 4, 1, rawBytes}});
  l.At(previewAt, preview);
  l.Data(rawAt, rawBytes, 0x60);
  return l.bytes();
}

// A TIFF-based RAW named by its Make (NEF, ARW, PEF, SRW): IFD0 with the Make and a SubIFD
// holding the raw strip, a JPEG preview through 513/514 in a second SubIFD.
inline Bytes ByMake(bool le, const std::string& make, uint32_t previewAt, uint32_t rawAt, uint32_t rawBytes) {
  Layout l(le);
  const Bytes preview = Preview(1500, 9);
  l.Ifd(8, {{kMake, 2, static_cast<uint32_t>(make.size() + 1), 100},
            {kSubIfds, 13, 2, 160},
            {kStripOffsets, 4, 1, 240},
            {kStripByteCounts, 4, 1, 16}});
  l.Text(100, make);
  l.Array(160, {180, 210});
  l.Ifd(180, {{kJpegIf, 4, 1, previewAt}, {kJpegIfLength, 4, 1, static_cast<uint32_t>(preview.size())}});
  l.Ifd(210, {{kStripOffsets, 4, 1, rawAt}, {kStripByteCounts, 4, 1, rawBytes}});
  l.Data(240, 16);
  l.At(previewAt, preview);
  l.Data(rawAt, rawBytes, 0x70);
  return l.bytes();
}

// An ORF: one of its own magics (0x4F52 "RO", 0x5352 "RS") in place of 42, raw strip last.
inline Bytes Orf(bool le, uint16_t magic, uint32_t rawAt, uint32_t rawBytes) {
  Layout l(le, magic);
  l.Ifd(8, {{kMake, 2, 8, 100}, {kStripOffsets, 4, 1, rawAt}, {kStripByteCounts, 4, 1, rawBytes}});
  l.Text(100, "OLYMPUS");
  l.Data(rawAt, rawBytes, 0x44);
  return l.bytes();
}

// An RW2: "IIU\0", raw data at rawAt with no byte count (its bytes run on to rawAt + n);
// with previewAt, its JpgFromRaw (tag 46, an out-of-line value) there.
inline Bytes Rw2(uint32_t rawAt, uint32_t rawBytes, uint32_t previewAt = 0) {
  Layout l(true, 0x55);
  const Bytes preview = Preview(1200, 5);
  if (previewAt)
    l.Ifd(
        8,
        {{kMake, 2, 10, 100}, {46, 7, static_cast<uint32_t>(preview.size()), previewAt}, {kRw2RawOffset, 4, 1, rawAt}});
  else l.Ifd(8, {{kMake, 2, 10, 100}, {kRw2RawOffset, 4, 1, rawAt}});
  if (previewAt) l.At(previewAt, preview);
  l.Text(100, "Panasonic");
  l.Data(rawAt, rawBytes, 0x23);
  return l.bytes();
}

// A CR3 at the structure level: ftyp "crx ", a moov with Canon's uuid boxes, a uuid box of
// previews holding a JPEG, then an mdat whose first sample, the full-size JPEG, begins at a
// sector start, followed by the raw data.
inline Bytes Cr3(uint32_t rawBytes) {
  namespace mb = mediabuild;
  const Bytes ftyp = mb::Ftyp("crx ", {"crx ", "isom"});
  const Bytes moov =
      mb::Box("moov", mb::Cat({mb::Box("uuid", Bytes(60, 0x0C)), mb::Box("mvhd", mb::Full(Bytes(96, 0)))}));
  Bytes prvw(16, 0xEA);  // the uuid's extended type
  imagebuild::Append(prvw, Preview(600, 2));
  const Bytes previews = mb::Box("uuid", prvw);
  const size_t before = ftyp.size() + moov.size() + previews.size();
  const Bytes pad = mb::Box("free", Bytes(512 - (before + 8 + 8) % 512, 0));
  Bytes data = Preview(3000, 6);
  imagebuild::Append(data, mb::Filler(rawBytes, 9));
  return mb::Cat({ftyp, moov, previews, pad, mb::Box("mdat", data)});
}

}  // namespace rawbuild
