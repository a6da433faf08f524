// The AVI rule: a RIFF form of type "AVI " whose first chunk is the LIST hdrl with the main
// header avih, then the OpenDML extension forms (RIFF AVIX) that follow it back to back.
// Each form ends where its size says; its chunks, and those of its movi lists (and their
// rec lists), are walked to that end: a chunk whose type is not four printable letters, or
// whose size runs past its list, ends the file before it, and a form cut by the end of the
// source is kept to it; both are incomplete, and so is a walk that meets its bound. The
// payloads of the chunks that begin at a sector start (a Motion-JPEG frame, a JUNK pad)
// are the file's items, so that a frame there is passed over with the file.
#include <algorithm>
#include <string_view>

#include "engine/formats/CameraRules.h"
#include "engine/formats/MediaRead.h"
#include "engine/formats/Registry.h"

namespace engine::formats {
namespace {

using namespace media;

bool Printable4(const uint8_t* p) {
  return std::all_of(p, p + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

std::string_view Text4(const uint8_t* p) { return {reinterpret_cast<const char*>(p), 4}; }

// The head of an AVI at start: its form size, or -1.
int64_t AviHead(const ReadAtFn& read, int64_t start) {
  uint8_t h[28];
  if (start < 0 || !ReadExact(read, start, h, sizeof h)) return -1;
  if (Text4(h) != "RIFF" || Text4(h + 8) != "AVI " || Text4(h + 12) != "LIST" || Text4(h + 20) != "hdrl" ||
      Text4(h + 24) != "avih")
    return -1;
  const int64_t size = Le32(h + 4), hdrl = Le32(h + 16);
  if (size < 4 + 8 + hdrl || hdrl < 4) return -1;
  return size;
}

class AviWalk {
 public:
  AviWalk(const ReadAtFn& read, ByteExtent& e) : read_(read), c_(read), e_(e) {}

  // Walks the chunks in [from, to), depth 0 for a form's; false once the file ends (the
  // source, a broken header, the bound).
  bool Chunks(int64_t from, int64_t to, int depth) {
    int64_t pos = from;
    while (pos + 8 <= to) {
      if (budget_-- <= 0) return Stop(pos);
      uint8_t h[12];
      if (!c_.Get(pos, h, 8)) return Cut(pos);
      const int64_t size = Le32(h + 4);
      const int64_t next = pos + 8 + size + (size & 1);
      if (!Printable4(h) || next > to + (size & 1)) return Stop(pos);
      const bool list = Text4(h) == "LIST" && size >= 4;
      if (list && depth < 2) {
        if (!c_.Get(pos + 8, h + 8, 4)) return Cut(pos);
        const std::string_view type = Text4(h + 8);
        if ((type == "movi" || (depth == 1 && type == "rec ")) && !Chunks(pos + 12, pos + 8 + size, depth + 1))
          return false;
      } else if (!list && (pos + 8) % SectorSize == 0 && size > 0) {
        e_.Items.push_back(pos + 8);
      }
      pos = next;
    }
    return true;
  }

 private:
  // The bytes at pos are no chunk, or the walk's bound is met there: the file ends before.
  bool Stop(int64_t pos) {
    e_.End = std::min(e_.End, pos);
    e_.Incomplete = true;
    return false;
  }
  // The source ends inside the header at pos: the file is kept to the source's end.
  bool Cut(int64_t pos) {
    e_.End = std::min(e_.End, SourceEnd(read_, pos));
    e_.Incomplete = true;
    return false;
  }

  const ReadAtFn& read_;
  ByteCursor c_;
  ByteExtent& e_;
  int64_t budget_ = AviMaxChunks;
};

}  // namespace

ByteExtent AviExtent(const ReadAtFn& read, int64_t start) {
  using namespace media;
  ByteExtent e;
  const int64_t size = AviHead(read, start);
  if (size < 0) return e;
  e.Kind = "AVI";
  e.Ext = "avi";
  AviWalk walk(read, e);
  int64_t form = start, formSize = size, formEnd = start + 8 + size;
  for (int k = 0;; ++k) {
    e.End = Bounded(read, form, formEnd);
    e.Incomplete = e.End < formEnd;
    if (!walk.Chunks(form + 12, formEnd, 0) || e.Incomplete) return e;
    // An OpenDML extension form right after this one (at its even end) is the file's own.
    const int64_t next = formEnd + (formSize & 1);
    uint8_t h[12];
    if (!ReadExact(read, next, h, sizeof h) || Text4(h) != "RIFF" || Text4(h + 8) != "AVIX") return e;
    if (k == AviMaxForms) {
      e.Incomplete = true;  // the walk's bound: the forms after it are not taken
      return e;
    }
    formSize = Le32(h + 4);
    if (formSize < 4) return e;
    form = next;
    formEnd = next + 8 + formSize;
  }
}

ByteExtent RiffFormExtent(const ReadAtFn& read, int64_t start) {
  uint8_t h[12];
  if (start >= 0 && media::ReadExact(read, start, h, sizeof h) && Text4(h + 8) == "AVI ") return AviExtent(read, start);
  return RiffExtent(read, start);
}

ByteExtent RiffFormProbe(const ReadAtFn& read, int64_t start) {
  const int64_t size = AviHead(read, start);
  if (size < 0) return RiffExtent(read, start);
  ByteExtent e;
  e.Kind = "AVI";
  e.Ext = "avi";
  e.End = start + 8 + size;
  return e;
}

}  // namespace engine::formats
