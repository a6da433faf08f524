// Where a JPEG ends when its own metadata says that more follows its first EOI.
//
// - An APP2 "MPF" segment holds a TIFF-like index (tag B002, MP entries of 16 bytes: flags,
//   size, offset from the index's byte-order mark, two dependent-image entries). Every
//   image after the first that lies at or after the first EOI and begins with FF D8 moves
//   the end to its own end.
// - An APP1 XMP packet of a motion photo gives the appended items: a Container:Directory
//   of Container:Item elements (Item:Mime, Item:Length, Item:Padding), laid one after the
//   other after the primary image; or the older MicroVideoOffset, the length of a video
//   at the file's end, which begins right after the image or a short marker. The end moves only when each item begins
//   as its type says (FF D8 for an image, an ftyp box for a video).
// Only the marker segments before the start of scan are read, within JpegMaxHeader bytes.
#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/formats/Formats.h"
#include "engine/formats/MediaRead.h"
#include "engine/formats/MediaRules.h"

namespace engine::formats {
namespace {

using namespace media;

constexpr int64_t XmpMax = 65536;
constexpr int MicroVideoGap = 64;  // bytes a micro video may begin after the image
constexpr std::string_view XmpId("http://ns.adobe.com/xap/1.0/\0", 29);

bool StartsJpeg(const ReadAtFn& read, int64_t pos) {
  uint8_t b[3];
  return ReadExact(read, pos, b, 3) && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool StartsIsoBmff(const ReadAtFn& read, int64_t pos) {
  uint8_t b[8];
  return ReadExact(read, pos, b, 8) && std::string_view(reinterpret_cast<const char*>(b + 4), 4) == "ftyp" &&
         Be32(b) >= 16;
}

// The furthest end of the MPF index's further images, or -1.
int64_t MpfEnd(const ReadAtFn& read, int64_t tiff, int64_t segEnd, int64_t eoiEnd, std::vector<int64_t>* items) {
  uint8_t h[8];
  if (segEnd - tiff < 8 || !ReadExact(read, tiff, h, 8)) return -1;
  bool le;
  if (h[0] == 'I' && h[1] == 'I' && h[2] == 0x2A && h[3] == 0) le = true;
  else if (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 0x2A) le = false;
  else return -1;
  const auto u16 = [le](const uint8_t* p) { return le ? Le16(p) : Be16(p); };
  const auto u32 = [le](const uint8_t* p) { return le ? Le32(p) : Be32(p); };
  const int64_t ifd = tiff + u32(h + 4);
  uint8_t c[2];
  if (ifd + 2 > segEnd || !ReadExact(read, ifd, c, 2)) return -1;
  const int n = std::min<int>(u16(c), int((segEnd - ifd - 2) / 12));
  int64_t entries = -1, count = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t f[12];
    if (!ReadExact(read, ifd + 2 + 12 * i, f, 12)) return -1;
    if (u16(f) == 0xB002 && u16(f + 2) == TiffTypeUndefined) {
      count = u32(f + 4) / 16;
      entries = tiff + u32(f + 8);
      break;
    }
  }
  if (entries < 0) return -1;
  int64_t far = -1;
  for (int64_t i = 1; i < std::min<int64_t>(count, JpegTailMaxItems); ++i) {
    uint8_t m[16];
    if (!ReadExact(read, entries + 16 * i, m, 16)) break;
    const int64_t size = u32(m + 4), off = u32(m + 8);
    if (off == 0 || size == 0) continue;
    const int64_t at = tiff + off;
    if (at < eoiEnd || !StartsJpeg(read, at)) continue;
    if (items) items->push_back(at);
    far = std::max(far, at + size);
  }
  return far;
}

// The text of an XMP packet, searched for properties written as attributes (Name="v") or
// as elements (<Name>v</Name>).
class Xmp {
 public:
  Xmp(const uint8_t* p, int64_t n) : s_(reinterpret_cast<const char*>(p), size_t(n)) {}
  std::string_view Text() const { return s_; }

  // The value of the first property of that name in s, or empty.
  static std::string_view Value(std::string_view s, std::string_view name) {
    for (size_t at = s.find(name); at != std::string_view::npos; at = s.find(name, at + 1)) {
      size_t p = at + name.size();
      while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\r' || s[p] == '\n')) ++p;
      if (p >= s.size()) break;
      char close;
      if (s[p] == '=') {
        ++p;
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\r' || s[p] == '\n')) ++p;
        if (p >= s.size() || (s[p] != '"' && s[p] != '\'')) continue;
        close = s[p++];
      } else if (s[p] == '>') {
        ++p;
        close = '<';
      } else {
        continue;  // a longer name that begins the same
      }
      const size_t e = s.find(close, p);
      if (e == std::string_view::npos) break;
      return s.substr(p, e - p);
    }
    return {};
  }
  // A non-negative decimal number below 2^48, or -1.
  static int64_t Number(std::string_view v) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    if (v.empty() || v.size() > 15) return -1;
    int64_t n = 0;
    for (char ch : v) {
      if (ch < '0' || ch > '9') return -1;
      n = n * 10 + (ch - '0');
    }
    return n;
  }

 private:
  std::string_view s_;
};

// The next Container:Item element (with or without the older G prefix) at or after from.
size_t NextItem(std::string_view s, size_t from) {
  constexpr std::string_view Name = "Container:Item";
  for (size_t at = s.find(Name, from); at != std::string_view::npos; at = s.find(Name, at + 1)) {
    const size_t after = at + Name.size();
    if (after >= s.size()) break;
    const char c = s[after];
    if (c != ' ' && c != '/' && c != '>' && c != '\t' && c != '\r' && c != '\n') continue;
    if (at >= 1 && s[at - 1] == '<') return at;
    if (at >= 2 && s[at - 1] == 'G' && s[at - 2] == '<') return at;
  }
  return std::string_view::npos;
}

// The end that the motion photo's XMP gives, or -1. Container items follow the primary
// image from eoiEnd; a micro video lies at after (past any further MPF images).
int64_t XmpEnd(const ReadAtFn& read, const Xmp& x, int64_t eoiEnd, int64_t after, std::vector<int64_t>* items) {
  const std::string_view s = x.Text();
  size_t at = NextItem(s, 0);
  if (at != std::string_view::npos) {
    int64_t pos = eoiEnd;
    bool primary = true;
    for (int k = 0; at != std::string_view::npos && k < JpegTailMaxItems; ++k) {
      const size_t next = NextItem(s, at + 1);
      const size_t stop = std::min(next, s.find("Container:Directory>", at));
      const std::string_view item = s.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at);
      const int64_t len = Xmp::Number(Xmp::Value(item, "Item:Length"));
      const std::string_view padText = Xmp::Value(item, "Item:Padding");
      const int64_t pad = padText.empty() ? 0 : Xmp::Number(padText);
      if (pad < 0) return -1;
      if (primary) {
        pos += pad;  // the primary image is the JPEG itself, whatever length it states
        primary = false;
      } else {
        if (len <= 0) return -1;
        const std::string_view mime = Xmp::Value(item, "Item:Mime");
        if (mime.substr(0, 6) == "video/") {
          if (!StartsIsoBmff(read, pos)) return -1;
        } else if (mime == "image/jpeg") {
          if (!StartsJpeg(read, pos)) return -1;
        }
        if (items) items->push_back(pos);
        pos += len + pad;
      }
      at = next;
    }
    return pos > eoiEnd ? pos : -1;
  }
  // The offset counts back from the file's end to the video's first byte. Some writers put
  // a short marker between the image and the video: the video may begin a little later.
  const int64_t offset = Xmp::Number(Xmp::Value(s, "MicroVideoOffset"));
  if (offset <= 0) return -1;
  uint8_t w[MicroVideoGap + 8];
  const int64_t got = read(after, w, sizeof w);
  for (int64_t i = 0; i + 8 <= got; ++i)
    if (std::string_view(reinterpret_cast<const char*>(w + i + 4), 4) == "ftyp" && Be32(w + i) >= 16) {
      if (items) items->push_back(after + i);
      return after + i + offset;
    }
  return -1;
}

}  // namespace

int64_t JpegTrueEnd(const ReadAtFn& read, int64_t start, int64_t eoiEnd) {
  return JpegTrueEnd(read, start, eoiEnd, nullptr);
}

int64_t JpegTrueEnd(const ReadAtFn& read, int64_t start, int64_t eoiEnd, std::vector<int64_t>* items) {
  if (items) items->clear();
  if (start < 0 || eoiEnd <= start) return eoiEnd;
  int64_t mpf = -1;
  std::unique_ptr<uint8_t[]> xmp;
  int64_t xmpLen = 0;
  int64_t pos = start + 2;
  for (int k = 0; k < JpegTailMaxSegments && pos - start < JpegMaxHeader; ++k) {
    uint8_t h[4];
    if (!ReadExact(read, pos, h, 4) || h[0] != 0xFF) break;
    if (h[1] == JpegFill) {
      ++pos;
      continue;
    }
    if (h[1] == JpegStartOfScan || h[1] == 0xD9 || h[1] == 0) break;
    const int64_t len = Be16(h + 2);
    if (len < 2) break;
    const int64_t body = pos + 4, end = pos + 2 + len;
    if (h[1] == 0xE2 && len >= 2 + 4 + 8) {
      uint8_t id[4];
      if (ReadExact(read, body, id, 4) &&
          std::string_view(reinterpret_cast<const char*>(id), 4) == std::string_view("MPF\0", 4))
        mpf = std::max(mpf, MpfEnd(read, body + 4, end, eoiEnd, items));
    } else if (h[1] == 0xE1 && !xmp && len > 2 + int64_t(XmpId.size())) {
      uint8_t id[29];
      if (ReadExact(read, body, id, 29) && std::string_view(reinterpret_cast<const char*>(id), 29) == XmpId) {
        xmpLen = len - 2 - 29;
        xmp.reset(new uint8_t[size_t(XmpMax)]);
        if (!ReadExact(read, body + 29, xmp.get(), xmpLen)) xmpLen = read(body + 29, xmp.get(), xmpLen);
      }
    }
    pos = end;
  }
  int64_t far = eoiEnd;
  if (mpf > far) far = mpf;
  if (xmp && xmpLen > 0) {
    const int64_t x = XmpEnd(read, Xmp(xmp.get(), xmpLen), eoiEnd, far, items);
    if (x > far) far = x;
  }
  if (far == eoiEnd) {
    if (items) items->clear();
    return eoiEnd;
  }
  if (items) std::sort(items->begin(), items->end());
  return std::max(eoiEnd, Bounded(read, eoiEnd, far));
}

}  // namespace engine::formats
