// Draws and encodes the photos of the sample card: baseline JPEGs with an EXIF-style APP1
// segment that carries an embedded JPEG thumbnail, a progressive JPEG, a JPEG with restart
// markers, a JPEG cut short (its end "overwritten"), and uncompressed RGB TIFFs in both
// byte orders with one and with several strips. Everything is deterministic, so the card
// built from these files is the same on every machine.
//
// Usage: make_photos OUTDIR
// Writes the photos and OUTDIR/card.list, one line per file in the order it goes on the
// card: NAME keep|delete whole|prefix|other.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>  // after <cstdio>: it needs FILE and size_t

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // w * h * 3
};

// A tiny deterministic generator (xorshift), so that pictures need no library randomness.
struct Rng {
  uint32_t s;
  explicit Rng(uint32_t seed) : s(seed ? seed : 1) {}
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

// A sky-to-ground gradient with a few discs and some grain: enough detail to look like a
// photo and to give the encoder real work.
Picture Draw(int w, int h, uint32_t seed) {
  Picture p;
  p.w = w;
  p.h = h;
  p.rgb.resize(static_cast<size_t>(w) * h * 3);
  Rng rng(seed);
  struct Disc {
    int x, y, r;
    uint8_t c[3];
  };
  std::vector<Disc> discs;
  for (int i = 0; i < 6; ++i) {
    Disc d{static_cast<int>(rng.Next() % w),
           static_cast<int>(rng.Next() % h),
           static_cast<int>(h / 10 + rng.Next() % (h / 4 + 1)),
           {static_cast<uint8_t>(rng.Next()), static_cast<uint8_t>(rng.Next()), static_cast<uint8_t>(rng.Next())}};
    discs.push_back(d);
  }
  const int horizon = h * 3 / 5;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
      int r, g, b;
      if (y < horizon) {
        r = 90 + 100 * y / horizon;
        g = 140 + 80 * y / horizon;
        b = 230 - 30 * y / horizon;
      } else {
        r = 60 + (x * 40) / w;
        g = 120 - 50 * (y - horizon) / (h - horizon + 1);
        b = 40;
      }
      for (const Disc& d : discs) {
        int dx = x - d.x, dy = y - d.y;
        if (dx * dx + dy * dy <= d.r * d.r) {
          r = (r + d.c[0]) / 2;
          g = (g + d.c[1]) / 2;
          b = (b + d.c[2]) / 2;
        }
      }
      int grain = static_cast<int>(rng.Next() % 17) - 8;
      px[0] = static_cast<uint8_t>(std::clamp(r + grain, 0, 255));
      px[1] = static_cast<uint8_t>(std::clamp(g + grain, 0, 255));
      px[2] = static_cast<uint8_t>(std::clamp(b + grain, 0, 255));
    }
  }
  return p;
}

Picture Shrink(const Picture& src, int factor) {
  Picture p;
  p.w = src.w / factor;
  p.h = src.h / factor;
  p.rgb.resize(static_cast<size_t>(p.w) * p.h * 3);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      for (int c = 0; c < 3; ++c)
        p.rgb[(static_cast<size_t>(y) * p.w + x) * 3 + c] =
            src.rgb[(static_cast<size_t>(y * factor) * src.w + x * factor) * 3 + c];
  return p;
}

struct JpegOptions {
  int quality = 88;
  bool progressive = false;
  bool jfif = true;
  int restartRows = 0;
  const Bytes* app1 = nullptr;  // payload of an APP1 segment written first
};

Bytes EncodeJpeg(const Picture& pic, const JpegOptions& opt) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = static_cast<JDIMENSION>(pic.w);
  cinfo.image_height = static_cast<JDIMENSION>(pic.h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, opt.quality, TRUE);
  cinfo.write_JFIF_header = opt.jfif ? TRUE : FALSE;
  cinfo.restart_in_rows = opt.restartRows;
  if (opt.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (opt.app1) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, opt.app1->data(), static_cast<unsigned>(opt.app1->size()));
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&pic.rgb[static_cast<size_t>(cinfo.next_scanline) * pic.w * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(mem, mem + memSize);
  std::free(mem);
  return out;
}

// Writes integers in one byte order.
struct Writer {
  bool little;
  Bytes b;
  void U16(uint32_t v) {
    if (little) {
      b.push_back(v & 0xFF);
      b.push_back((v >> 8) & 0xFF);
    } else {
      b.push_back((v >> 8) & 0xFF);
      b.push_back(v & 0xFF);
    }
  }
  void U32(uint32_t v) {
    if (little) {
      U16(v & 0xFFFF);
      U16(v >> 16);
    } else {
      U16(v >> 16);
      U16(v & 0xFFFF);
    }
  }
  void PutU32At(size_t at, uint32_t v) {
    Writer t{little, {}};
    t.U32(v);
    for (int i = 0; i < 4; ++i) b[at + i] = t.b[i];
  }
  // A 12-byte IFD entry; SHORT values of count 1 sit in the first two value bytes.
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    U16(tag);
    U16(type);
    U32(count);
    if (type == 3 && count == 1) {
      U16(value);
      U16(0);
    } else {
      U32(value);
    }
  }
};

// "Exif\0\0", a TIFF header, IFD0 (orientation), IFD1 pointing at the thumbnail, then the
// thumbnail itself (a whole JPEG, with its own FF D8 and FF D9).
Bytes ExifApp1(const Bytes& thumb, bool little) {
  Writer w{little, {}};
  w.b = {'E', 'x', 'i', 'f', 0, 0};
  const size_t tiff = w.b.size();
  w.b.push_back(little ? 'I' : 'M');
  w.b.push_back(little ? 'I' : 'M');
  w.U16(42);
  w.U32(8);
  // IFD0 at 8: one entry, next IFD at 8 + 2 + 12 + 4 = 26.
  w.U16(1);
  w.Entry(274, 3, 1, 1);
  w.U32(26);
  // IFD1 at 26: three entries, thumbnail right after (26 + 2 + 36 + 4 = 68).
  w.U16(3);
  w.Entry(259, 3, 1, 6);
  w.Entry(513, 4, 1, 68);
  w.Entry(514, 4, 1, static_cast<uint32_t>(thumb.size()));
  w.U32(0);
  if (w.b.size() - tiff != 68) std::abort();
  w.b.insert(w.b.end(), thumb.begin(), thumb.end());
  return w.b;
}

// An uncompressed RGB TIFF whose strip data comes last, so that the file ends exactly at the
// end of its last strip.
Bytes EncodeTiff(const Picture& pic, bool little, int rowsPerStrip) {
  const int strips = (pic.h + rowsPerStrip - 1) / rowsPerStrip;
  const uint32_t rowBytes = static_cast<uint32_t>(pic.w) * 3;
  Writer w{little, {}};
  w.b.push_back(little ? 'I' : 'M');
  w.b.push_back(little ? 'I' : 'M');
  w.U16(42);
  w.U32(8);
  const uint16_t n = 10;
  const uint32_t ifdEnd = 8 + 2 + 12 * n + 4;
  const uint32_t bpsAt = ifdEnd;              // three SHORTs
  const uint32_t offAt = bpsAt + 6;           // strip offset table (when several)
  const uint32_t cntAt = offAt + 4 * strips;  // strip byte count table
  uint32_t dataAt = strips > 1 ? cntAt + 4 * strips : offAt;
  dataAt = (dataAt + 1) & ~1u;
  w.U16(n);
  w.Entry(256, 3, 1, static_cast<uint32_t>(pic.w));
  w.Entry(257, 3, 1, static_cast<uint32_t>(pic.h));
  w.Entry(258, 3, 3, bpsAt);
  w.Entry(259, 3, 1, 1);
  w.Entry(262, 3, 1, 2);
  if (strips == 1) w.Entry(273, 4, 1, dataAt);
  else w.Entry(273, 4, static_cast<uint32_t>(strips), offAt);
  w.Entry(277, 3, 1, 3);
  w.Entry(278, 3, 1, static_cast<uint32_t>(rowsPerStrip));
  if (strips == 1) w.Entry(279, 4, 1, rowBytes * static_cast<uint32_t>(pic.h));
  else w.Entry(279, 4, static_cast<uint32_t>(strips), cntAt);
  w.Entry(284, 3, 1, 1);
  w.U32(0);
  w.U16(8);
  w.U16(8);
  w.U16(8);
  if (strips > 1) {
    for (int s = 0; s < strips; ++s) w.U32(dataAt + rowBytes * static_cast<uint32_t>(s * rowsPerStrip));
    for (int s = 0; s < strips; ++s) {
      int rows = std::min(rowsPerStrip, pic.h - s * rowsPerStrip);
      w.U32(rowBytes * static_cast<uint32_t>(rows));
    }
  }
  while (w.b.size() < dataAt) w.b.push_back(0);
  w.b.insert(w.b.end(), pic.rgb.begin(), pic.rgb.end());
  return w.b;
}

Bytes ExifPhoto(int w, int h, uint32_t seed, bool littleExif, int restartRows = 0) {
  Picture pic = Draw(w, h, seed);
  Bytes thumb = EncodeJpeg(Shrink(pic, 4), JpegOptions{70, false, false, 0, nullptr});
  Bytes app1 = ExifApp1(thumb, littleExif);
  return EncodeJpeg(pic, JpegOptions{88, false, false, restartRows, &app1});
}

bool Save(const std::string& path, const Bytes& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_photos OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  struct Item {
    std::string name;
    Bytes bytes;
    const char* fate;
    const char* kind;
  };
  std::vector<Item> items;
  items.push_back({"IMG_0001.JPG", ExifPhoto(640, 480, 11, true), "keep", "whole"});
  items.push_back({"IMG_0002.JPG", ExifPhoto(800, 600, 22, false), "delete", "whole"});
  items.push_back(
      {"IMG_0003.JPG", EncodeJpeg(Draw(720, 540, 33), JpegOptions{85, true, true, 0, nullptr}), "keep", "whole"});
  items.push_back({"SCAN_L1.TIF", EncodeTiff(Draw(160, 120, 44), true, 120), "delete", "whole"});
  items.push_back({"SCAN_L4.TIF", EncodeTiff(Draw(200, 150, 55), true, 40), "keep", "whole"});
  const std::string notes = "Holiday notes: the photos of this card are generated; nothing here is a real photo.\r\n";
  items.push_back({"NOTES.TXT", Bytes(notes.begin(), notes.end()), "keep", "other"});
  items.push_back({"SCAN_B1.TIF", EncodeTiff(Draw(180, 120, 66), false, 120), "keep", "whole"});
  items.push_back({"SCAN_B5.TIF", EncodeTiff(Draw(240, 100, 77), false, 20), "delete", "whole"});
  // A photo whose end was overwritten: its first 60 %, no end marker. The next photo on the
  // card must still come back whole.
  Bytes cut = ExifPhoto(640, 480, 88, true);
  cut.resize(cut.size() * 6 / 10);
  items.push_back({"IMG_0004.JPG", cut, "delete", "prefix"});
  items.push_back({"IMG_0005.JPG", ExifPhoto(640, 480, 99, true), "keep", "whole"});
  items.push_back({"IMG_0006.JPG", ExifPhoto(320, 240, 111, false, 2), "delete", "whole"});

  std::string list;
  for (const Item& it : items) {
    if (!Save(dir + "/" + it.name, it.bytes)) {
      std::fprintf(stderr, "make_photos: cannot write %s/%s\n", dir.c_str(), it.name.c_str());
      return 1;
    }
    list += it.name + " " + it.fate + " " + it.kind + "\n";
  }
  if (!Save(dir + "/card.list", Bytes(list.begin(), list.end()))) return 1;
  return 0;
}
