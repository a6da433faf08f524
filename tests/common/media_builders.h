// Builders of small media structures (ISO base media boxes, PNG chunks, GIF blocks, WebP,
// RAF headers, a JPEG's MPF index and motion photo XMP) for tests, fuzz seeds and
// benchmarks. They write the structure that the extent rules walk, not decodable pictures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/image_builders.h"

namespace mediabuild {

using imagebuild::Append;
using imagebuild::Bytes;
using imagebuild::Put16;
using imagebuild::Put32;

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Bytes of a pattern that holds no structure the rules look for.
inline Bytes Filler(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = uint8_t(seed >> 16);
  }
  return b;
}

// An ISO base media box: 32-bit size, type, payload.
inline Bytes Box(std::string_view type, const Bytes& payload) {
  Bytes b;
  Put32(b, false, uint32_t(8 + payload.size()));
  Append(b, Text(type));
  Append(b, payload);
  return b;
}
// The same box with size 1 and a 64-bit largesize.
inline Bytes LargeBox(std::string_view type, const Bytes& payload) {
  Bytes b;
  Put32(b, false, 1);
  Append(b, Text(type));
  const uint64_t n = 16 + payload.size();
  Put32(b, false, uint32_t(n >> 32));
  Put32(b, false, uint32_t(n));
  Append(b, payload);
  return b;
}
// A full box's payload: version and flags, then the rest.
inline Bytes Full(const Bytes& rest) {
  Bytes b = {0, 0, 0, 0};
  Append(b, rest);
  return b;
}
inline Bytes Ftyp(std::string_view major, const std::vector<std::string_view>& compat) {
  Bytes p = Text(major);
  Put32(p, false, 0);
  for (auto c : compat) Append(p, Text(c));
  return Box("ftyp", p);
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) Append(b, p);
  return b;
}

// A moov with one track whose sample table puts `samples` samples of `sampleSize` bytes,
// `perChunk` to a chunk, in chunks at the given absolute offsets (stco, or co64 when wide).
inline Bytes Moov(const std::vector<uint64_t>& chunkOffsets, uint32_t perChunk, uint32_t samples, uint32_t sampleSize,
                  bool wide = false) {
  Bytes stsz;
  Put32(stsz, false, 0);  // a table, not one size for all
  Put32(stsz, false, samples);
  for (uint32_t i = 0; i < samples; ++i) Put32(stsz, false, sampleSize);
  Bytes stsc;
  Put32(stsc, false, 1);
  Put32(stsc, false, 1);
  Put32(stsc, false, perChunk);
  Put32(stsc, false, 1);
  Bytes co;
  Put32(co, false, uint32_t(chunkOffsets.size()));
  for (uint64_t o : chunkOffsets) {
    if (wide) Put32(co, false, uint32_t(o >> 32));
    Put32(co, false, uint32_t(o));
  }
  const Bytes stbl = Box("stbl", Cat({Box("stsd", Full({0, 0, 0, 0})), Box("stsz", Full(stsz)), Box("stsc", Full(stsc)),
                                      Box(wide ? "co64" : "stco", Full(co))}));
  const Bytes trak = Box("trak", Box("mdia", Box("minf", stbl)));
  return Box("moov", Cat({Box("mvhd", Full(Bytes(96, 0))), trak}));
}

// A PNG chunk with its CRC.
inline uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}
inline Bytes Chunk(std::string_view type, const Bytes& data) {
  Bytes b;
  Put32(b, false, uint32_t(data.size()));
  Bytes td = Text(type);
  Append(td, data);
  Append(b, td);
  Put32(b, false, Crc32(td.data(), td.size()));
  return b;
}
// Signature and IHDR of a small picture; chunks follow.
inline Bytes PngHead() {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put32(ihdr, false, 16);
  Put32(ihdr, false, 8);
  Append(ihdr, {8, 2, 0, 0, 0});
  Append(b, Chunk("IHDR", ihdr));
  return b;
}
inline Bytes Png(const Bytes& idat, bool animated = false) {
  Bytes b = PngHead();
  if (animated) Append(b, Chunk("acTL", {0, 0, 0, 1, 0, 0, 0, 0}));
  Append(b, Chunk("IDAT", idat));
  Append(b, Chunk("IEND", {}));
  return b;
}

// GIF data sub-blocks of the given bytes, then the zero terminator.
inline Bytes SubBlocks(const Bytes& data) {
  Bytes b;
  for (size_t i = 0; i < data.size(); i += 255) {
    const size_t n = std::min<size_t>(255, data.size() - i);
    b.push_back(uint8_t(n));
    b.insert(b.end(), data.begin() + long(i), data.begin() + long(i + n));
  }
  b.push_back(0);
  return b;
}
// A GIF: header, screen descriptor with a global colour table of 2^(tableBits+1) entries,
// a graphic control extension, one image whose data is `lzw`, then the trailer.
inline Bytes Gif(const Bytes& lzw, bool v89 = true, int tableBits = 1) {
  Bytes b = Text(v89 ? "GIF89a" : "GIF87a");
  Append(b, {8, 0, 8, 0, uint8_t(0x80 | tableBits), 0, 0});
  Append(b, Bytes(size_t(3) << (tableBits + 1), 0x40));
  Append(b, {0x21, 0xF9, 4, 0, 10, 0, 0, 0});
  Append(b, {0x2C, 0, 0, 0, 0, 8, 0, 8, 0, 0, 2});
  Append(b, SubBlocks(lzw));
  b.push_back(0x3B);
  return b;
}

// A WebP: RIFF, size, WEBP, one chunk (padded to even length).
inline Bytes WebP(std::string_view chunk, const Bytes& data) {
  Bytes body = Text("WEBP");
  Append(body, Text(chunk));
  Put32(body, true, uint32_t(data.size()));
  Append(body, data);
  if (data.size() % 2) body.push_back(0);
  Bytes b = Text("RIFF");
  Put32(b, true, uint32_t(body.size()));
  Append(b, body);
  return b;
}

// An RAF: the header, a directory of (offset, length) pairs for the JPEG preview, the raw
// header and the raw data, then those parts in that order.
inline Bytes Raf(const Bytes& preview, const Bytes& rawHeader, const Bytes& raw) {
  Bytes b = Text("FUJIFILMCCD-RAW ");
  Append(b, Text("0201"));
  Append(b, Text("FF129502"));
  Bytes name = Text("X-T0");
  name.resize(32, 0);
  Append(b, name);
  Append(b, Text("0100"));
  b.resize(0x54, 0);
  const uint32_t head = 0x94;
  const uint32_t jpeg = head, hdr = jpeg + uint32_t(preview.size()), data = hdr + uint32_t(rawHeader.size());
  for (uint32_t v : {jpeg, uint32_t(preview.size()), hdr, uint32_t(rawHeader.size()), data, uint32_t(raw.size())})
    Put32(b, false, v);
  b.resize(head, 0);
  Append(b, preview);
  Append(b, rawHeader);
  Append(b, raw);
  return b;
}

// A JPEG (starting FF D8) with a segment inserted right after its SOI.
inline Bytes WithSegment(const Bytes& jpeg, uint8_t marker, const Bytes& payload) {
  Bytes b(jpeg.begin(), jpeg.begin() + 2);
  b.push_back(0xFF);
  b.push_back(marker);
  Put16(b, false, uint32_t(payload.size() + 2));
  Append(b, payload);
  b.insert(b.end(), jpeg.begin() + 2, jpeg.end());
  return b;
}

// The APP2 MPF payload of a primary image and further images, for a segment placed right
// after the SOI: offsets count from the index's byte-order mark at file offset 10.
// images holds (offset in the file, size) of each further image.
inline Bytes MpfPayload(uint32_t primarySize, const std::vector<std::pair<uint32_t, uint32_t>>& images,
                        bool le = false) {
  constexpr uint32_t Mark = 10;  // FF D8, FF E2, length, "MPF\0"
  Bytes t = Text(le ? "II" : "MM");
  Put16(t, le, 0x2A);
  Put32(t, le, 8);
  Put16(t, le, 3);  // version, count, entries
  const uint32_t n = uint32_t(images.size() + 1);
  const uint32_t entries = 8 + 2 + 3 * 12 + 4;
  Put16(t, le, 0xB000), Put16(t, le, 7), Put32(t, le, 4), Append(t, Text("0100"));
  Put16(t, le, 0xB001), Put16(t, le, 4), Put32(t, le, 1), Put32(t, le, n);
  Put16(t, le, 0xB002), Put16(t, le, 7), Put32(t, le, 16 * n), Put32(t, le, entries);
  Put32(t, le, 0);
  Put32(t, le, 0x20030000), Put32(t, le, primarySize), Put32(t, le, 0), Put32(t, le, 0);
  for (auto [off, size] : images) {
    Put32(t, le, 0x00020000), Put32(t, le, size), Put32(t, le, off - Mark), Put32(t, le, 0);
  }
  Bytes p = Text(std::string_view("MPF\0", 4));
  Append(p, t);
  return p;
}

// The APP1 XMP payload holding the given packet text.
inline Bytes XmpPayload(std::string_view packet) {
  Bytes p = Text(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29));
  Append(p, Text(packet));
  return p;
}
// A motion photo's XMP: a container directory of the primary image and a video of
// videoLength bytes appended after it (primaryPadding bytes after the primary's EOI).
inline std::string MotionXmp(uint64_t videoLength, uint64_t primaryPadding = 0) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description xmlns:Camera=\"http://ns.google.com/photos/1.0/camera/\" "
         "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
         "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" Camera:MotionPhoto=\"1\">"
         "<Container:Directory><rdf:Seq>"
         "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\" "
         "Item:Length=\"0\" Item:Padding=\"" +
         std::to_string(primaryPadding) +
         "\"/></rdf:li>"
         "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"video/mp4\" Item:Semantic=\"MotionPhoto\" "
         "Item:Length=\"" +
         std::to_string(videoLength) +
         "\"/></rdf:li>"
         "</rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";
}

}  // namespace mediabuild
