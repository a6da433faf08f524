// Every rule of the format registry at a start in the source, read from memory and through
// the search buffer's windows: both give the same answer, an extent found reaches past its
// start, and the walk ends (the fuzzer's timeout catches one that does not).
//
// Input: start offset (1 byte), window size (2 bytes), then the source bytes.
#include <cstdint>
#include <cstring>

#include "common/media_builders.h"
#include "common/raw_builders.h"
#include "engine/SearchBuffer.h"
#include "engine/formats/Registry.h"
#include "fuzz/fuzz_util.h"

namespace {

using fuzzutil::Bytes;
namespace fmt = engine::formats;

void MakeSeeds(std::vector<Bytes>& seeds) {
  // Builds an input in the order LLVMFuzzerTestOneInput takes it apart: offset, window, source.
  // The resize puts offset filler bytes of 0x11 ahead of the picture, so that its first byte lies
  // exactly at the start offset. With offset 3 the header takes 3 bytes, the filler 3 more, and
  // source position 3 is the picture's first byte.
  auto at = [](uint8_t offset, uint16_t window, const Bytes& src) {
    Bytes b = {offset};
    fuzzutil::Put16(b, true, window);
    b.resize(3 + offset, 0x11);
    fuzzutil::Append(b, src);
    return b;
  };
  seeds.push_back(at(0, 512, rawbuild::Dng(true, 1024, 2048, 3000)));
  seeds.push_back(at(3, 61, rawbuild::Dng(false, 2048, 1024, 3000)));
  seeds.push_back(at(1, 700, rawbuild::Cr2(1024, 2048, 2000)));
  seeds.push_back(at(0, 4096, rawbuild::ByMake(false, "NIKON CORPORATION", 1024, 2048, 2000)));
  seeds.push_back(at(2, 33, rawbuild::Orf(true, 0x4F52, 512, 600)));
  seeds.push_back(at(0, 100, rawbuild::Rw2(1024, 900)));
  seeds.push_back(at(5, 4096, fuzzutil::Jpeg(50, 1)));
  namespace mb = mediabuild;
  const Bytes ftyp = mb::Ftyp("heic", {"mif1", "heic"});
  // The offset given to Moov is where mdat's payload begins: past the ftyp box and the 8 bytes of
  // mdat's own size and type. It holds only while mdat directly follows ftyp and the picture
  // starts at offset 0.
  seeds.push_back(
      at(0, 97, mb::Cat({ftyp, mb::Box("mdat", mb::Filler(300, 1)), mb::Moov({ftyp.size() + 8}, 2, 2, 100)})));
  seeds.push_back(at(1, 4096, mb::Png(mb::Filler(200, 2), true)));
  seeds.push_back(at(0, 13, mb::Gif(mb::Filler(300, 3))));
  seeds.push_back(at(2, 512, mb::WebP("VP8L", mb::Filler(99, 4))));
  seeds.push_back(at(0, 300, mb::Raf(fuzzutil::Jpeg(40, 5), mb::Filler(16, 6), mb::Filler(400, 7))));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::SeedModeExit(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Input in(data, size);
  const int64_t start = in.U8();
  // Kept in 1 to 4096, so the division in the reader below is never by zero. A raw value of 61
  // gives 62-byte windows, and 4096 wraps round to windows of a single byte.
  const int64_t window = 1 + in.U16() % 4096;
  const Bytes src = in.Rest();
  if (src.size() > 65536) return 0;
  const int64_t n = static_cast<int64_t>(src.size());
  // The plain answer to compare with: nothing outside the source, and a short count at its end.
  // With 100 source bytes, a read of 20 at 90 gives 10.
  const fmt::ReadAtFn memory = [&](int64_t pos, uint8_t* out, int64_t len) -> int64_t {
    if (pos < 0 || pos >= n) return 0;
    const int64_t take = std::min(len, n - pos);
    std::memcpy(out, src.data() + pos, static_cast<size_t>(take));
    return take;
  };
  engine::WindowSearchBuffer buf;
  // True means no data at pos, and the window is then left as it was. Otherwise the window starts
  // at a multiple of its size: pos 130 with 62-byte windows loads 124 up to 186, or up to the
  // source's end.
  buf.SetReader([&](int64_t& ws, platform::MemoryStream& w, int64_t pos) {
    if (pos >= n) return true;
    w.Clear();
    ws = pos / window * window;
    w.Write(src.data() + ws, std::min(n, ws + window) - ws);
    return false;
  });
  const fmt::ReadAtFn windowed = [&](int64_t pos, uint8_t* out, int64_t len) { return buf.ReadAt(pos, out, len); };
  // One buffer serves all the rules, so each starts with whatever window the previous one left
  // loaded. An answer that depends on that leftover state shows up as a difference from memory.
  for (const fmt::FormatRule& rule : fmt::Rules()) {
    const fmt::ByteExtent a = rule.Extent(memory, start);
    const fmt::ByteExtent b = rule.Extent(windowed, start);
    FUZZ_CHECK(a.End == b.End, a.End, b.End);
    FUZZ_CHECK(a.Ext == b.Ext && a.Kind == b.Kind && a.OpenEnd == b.OpenEnd && a.Items == b.Items, a.End, b.End);
    if (a.Found()) {
      FUZZ_CHECK(a.End > start, a.End, start);
      FUZZ_CHECK(!a.Ext.empty() && fmt::GroupOfExt(a.Ext) != 0, a.End, start);
      for (const int64_t item : a.Items) FUZZ_CHECK(item % fmt::SectorSize == 0, item, start);
    }
    if (rule.Probe) {
      const fmt::ByteExtent p = rule.Probe(memory, start);
      FUZZ_CHECK(p.End == rule.Probe(windowed, start).End, p.End, start);
    }
  }
  // Compared by address: both reads must lead to the very same rule object, not merely to an equal
  // one.
  const fmt::FormatRule* strong = fmt::StrongStartAt(memory, start);
  FUZZ_CHECK(strong == fmt::StrongStartAt(windowed, start), start, 0);
  return 0;
}

// CI fuzz step: -runs=25000
