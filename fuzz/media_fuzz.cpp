// The media extent rules (ISO base media, PNG, GIF, RIFF, RAF, AVI, MPEG-PS, M2TS, CRW, MRW) and a JPEG's true end, each
// run over the input from an offset, with the properties the run relies on: a found file
// ends past its start and within the source, and is named; a JPEG's true end is never
// before its EOI nor past the source; the reads stay in proportion to the source.
//
// Input: start offset (1 byte), the first EOI's end counted from the start (2 bytes), then
// the source bytes.
#include <cstdint>
#include <cstring>

#include "common/ciff_builders.h"
#include "common/media_builders.h"
#include "common/mrw_builders.h"
#include "engine/formats/CameraRules.h"
#include "engine/formats/MediaRules.h"
#include "fuzz/fuzz_util.h"

namespace {

using fuzzutil::Bytes;
namespace f = engine::formats;

void MakeSeeds(std::vector<Bytes>& seeds) {
  using namespace mediabuild;
  auto at = [](uint8_t offset, uint16_t eoi, const Bytes& src) {
    Bytes b = {offset};
    fuzzutil::Put16(b, true, eoi);
    Append(b, Filler(offset, 1));
    Append(b, src);
    Append(b, Filler(40, 2));
    return b;
  };
  const Bytes ftyp = Ftyp("isom", {"isom", "mp41"});
  const uint64_t data = ftyp.size() + Moov({0, 0}, 2, 4, 9).size() + 8;
  seeds.push_back(
      at(0, 0, Cat({ftyp, Moov({data, data + 18}, 2, 4, 9), {0, 0, 0, 0, 'm', 'd', 'a', 't'}, Bytes(40, 7)})));
  seeds.push_back(at(3, 0, Cat({Ftyp("mif1", {"heic"}), Box("meta", Full(Bytes(30, 0))), Box("mdat", Bytes(20, 1))})));
  seeds.push_back(at(0, 0,
                     Cat({Ftyp("crx ", {"crx "}), Box("moov", Box("uuid", Bytes(20, 3))),
                          LargeBox("mdat", Bytes(30, 5)), Box("moof", {}), Box("mfra", {})})));
  seeds.push_back(
      at(1, 0, Cat({Ftyp("qt  ", {"qt  "}), Box("wide", {}), Box("mdat", Bytes(10, 1)), Moov({36}, 1, 2, 5, true)})));
  {
    Bytes tfhd = {0, 2, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 5};
    Bytes trun = {0, 0, 0x03, 0x01, 0, 0, 0, 2, 0, 0, 0, 0};
    Append(trun, {0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 6});
    const Bytes moof =
        Box("moof", Box("traf", Cat({Box("tfhd", tfhd), Box("trun", trun), Box("trun", Full({0, 0, 0, 3}))})));
    Bytes fixed = moof;
    const uint32_t off = uint32_t(moof.size() + 8);
    fixed[8 + 8 + tfhd.size() + 8 + 8 + 8 + 3] = uint8_t(off);  // the first run's data offset
    seeds.push_back(at(0, 0, Cat({ftyp, Box("moov", {}), fixed, {0, 0, 0, 0, 'm', 'd', 'a', 't'}, Bytes(30, 2)})));
  }
  seeds.push_back(at(0, 0, Png(Filler(60, 3))));
  seeds.push_back(at(2, 0, Png(Filler(30, 4), true)));
  seeds.push_back(at(0, 0, Gif(Filler(300, 5), true, 2)));
  seeds.push_back(at(5, 0, Gif(Filler(20, 6), false, 0)));
  seeds.push_back(at(0, 0, WebP("VP8L", Filler(51, 7))));
  seeds.push_back(at(0, 0, Raf(imagebuild::Jpeg(30, 1), Filler(20, 8), Filler(60, 9))));
  {
    // An AVI of two frames and an OpenDML form after it.
    auto chunk = [](std::string_view type, const Bytes& data) {
      Bytes b = Text(type);
      fuzzutil::Put32(b, true, uint32_t(data.size()));
      Append(b, data);
      return b;
    };
    auto list = [&](std::string_view form, std::string_view type, const Bytes& data) {
      return chunk(form, Cat({Text(type), data}));
    };
    const Bytes hdrl = list("LIST", "hdrl", chunk("avih", Bytes(56, 0)));
    const Bytes movi = list("LIST", "movi", Cat({chunk("00dc", imagebuild::Jpeg(30, 2)), chunk("00dc", Bytes(10, 3))}));
    seeds.push_back(at(2, 0,
                       Cat({list("RIFF", "AVI ", Cat({hdrl, movi, chunk("idx1", Bytes(32, 0))})),
                            list("RIFF", "AVIX", list("LIST", "movi", chunk("01wb", Bytes(6, 4))))})));
  }
  {
    // An MPEG-2 program stream: two packs, a system header, two packets, the end code.
    const Bytes pack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    Bytes later = pack;
    later[5] = 1;  // a later clock
    const Bytes system = {0, 0, 1, 0xBB, 0, 3, 0x80, 0xC4, 0xE1};
    const Bytes video = {0, 0, 1, 0xE0, 0, 5, 0x81, 0x80, 0, 0, 0};
    seeds.push_back(at(1, 0, Cat({pack, system, video, later, video, {0, 0, 1, 0xB9}})));
  }
  {
    // A 192-byte transport stream: PAT, PMT announcing PID 0x100, then a video packet.
    auto packet = [](uint16_t pid, uint8_t cc, const Bytes& payload) {
      Bytes b = {0, 0, 0, 0, 0x47, uint8_t(0x40 | pid >> 8), uint8_t(pid), uint8_t(0x10 | cc)};
      Append(b, payload);
      b.resize(192, 0xFF);
      return b;
    };
    const Bytes pat = packet(0, 0, {0, 0x00, 0xB0, 13, 0, 1, 0xC1, 0, 0, 0, 1, 0xF0, 0x00, 0, 0, 0, 0});
    const Bytes pmt = packet(0x1000, 0, {0, 0x02, 0xB0, 18, 0, 1, 0xC1, 0, 0, 0xE1, 0, 0xF0, 0, 0x1B, 0xE1, 0, 0xF0, 0, 0, 0, 0, 0});
    seeds.push_back(at(0, 0, Cat({pat, pmt, packet(0x100, 0, Bytes(20, 1)), packet(0x100, 1, Bytes(20, 2)), pat})));
  }
  seeds.push_back(at(0, 0, ciffbuild::Crw(imagebuild::Jpeg(30, 3), 200, 1)));
  seeds.push_back(at(0, 0, mrwbuild::Mrw(8, 4, true, imagebuild::Tiff(false, 8, 20, 40), 1)));
  const Bytes jpg = imagebuild::Jpeg(40, 2);
  const Bytes second = imagebuild::Jpeg(20, 3);
  const uint32_t segment = uint32_t(4 + MpfPayload(0, {{0, 0}}).size());
  const uint32_t primary = uint32_t(jpg.size()) + segment;
  seeds.push_back(at(0, uint16_t(primary),
                     Cat({WithSegment(jpg, 0xE2, MpfPayload(primary, {{primary, uint32_t(second.size())}})), second})));
  const Bytes video = Cat({Ftyp("mp42", {}), Box("mdat", Bytes(12, 1))});
  const Bytes motion = WithSegment(jpg, 0xE1, XmpPayload(MotionXmp(video.size(), 2)));
  seeds.push_back(at(0, uint16_t(motion.size()), Cat({motion, {0, 0}, video})));
  const Bytes micro = WithSegment(
      jpg, 0xE1, XmpPayload("<x:xmpmeta GCamera:MicroVideoOffset=\"" + std::to_string(video.size()) + "\"/>"));
  seeds.push_back(at(0, uint16_t(micro.size()), Cat({micro, video})));
}

struct Source {
  const Bytes* data;
  int64_t calls = 0;
  f::ReadAtFn Reader() {
    return [this](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
      ++calls;
      const int64_t size = int64_t(data->size());
      if (pos < 0 || pos >= size || n <= 0) return 0;
      const int64_t k = std::min(n, size - pos);
      std::memcpy(out, data->data() + pos, size_t(k));
      return k;
    };
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::SeedModeExit(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Input in(data, size);
  const int64_t start = in.U8();
  const int64_t eoi = in.U16();
  const Bytes src = in.Rest();
  if (src.size() > 65536) return 0;
  const int64_t n = int64_t(src.size());
  // Each rule reads a bounded number of times for each byte of the source, plus a fixed
  // number for its header and for finding the end of the source.
  const int64_t readBound = 4 * n + 4096;

  using Rule = f::ByteExtent (*)(const f::ReadAtFn&, int64_t);
  for (Rule rule : {f::IsoBmffExtent, f::PngExtent, f::GifExtent, f::RiffExtent, f::RafExtent, f::AviExtent,
                    f::MpegPsExtent, f::M2tsExtent, f::CrwExtent, f::MrwExtent}) {
    Source s{&src};
    const f::ByteExtent e = rule(s.Reader(), start);
    if (e.Found()) {
      FUZZ_CHECK(e.End > start, e.End, start);
      FUZZ_CHECK(e.End <= n, e.End, n);
      FUZZ_CHECK(!e.Kind.empty() && !e.Ext.empty());
    }
    FUZZ_CHECK(s.calls <= readBound, s.calls, n);
  }
  {
    Source s{&src};
    const int64_t eoiEnd = start + eoi;
    const int64_t end = f::JpegTrueEnd(s.Reader(), start, eoiEnd);
    FUZZ_CHECK(end >= eoiEnd, end, eoiEnd);
    if (eoiEnd <= n) FUZZ_CHECK(end <= n, end, n);
    else FUZZ_CHECK(end == eoiEnd, end, eoiEnd);
    FUZZ_CHECK(s.calls <= readBound, s.calls, n);
  }
  return 0;
}

// CI fuzz step: -runs=2000000
