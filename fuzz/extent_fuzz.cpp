// WalkJpegHeader and the TIFF family's extent read through the buffer, from an offset into
// the source, against the byte-at-a-time model, with the properties the run relies on: the
// walk ends at its start or past it, its copy begins with the walked bytes, the extent is
// never before its start.
//
// Input: offset (1 byte), window size (2 bytes), then the source bytes.
#include <cstdint>

#include "engine/SearchBuffer.h"
#include "engine/reference_search.h"
#include "fuzz/fuzz_util.h"

namespace {

using fuzzutil::Bytes;

struct Reader {
  const Bytes* data;
  int64_t window;
  bool operator()(int64_t& start, platform::MemoryStream& w, int64_t pos) const {
    const int64_t size = static_cast<int64_t>(data->size());
    if (pos >= size) return true;
    w.Clear();
    start = pos / window * window;
    w.Write(data->data() + start, std::min(size, start + window) - start);
    return false;
  }
};

void MakeSeeds(std::vector<Bytes>& seeds) {
  using namespace fuzzutil;
  auto at = [](uint8_t offset, uint16_t window, const Bytes& src) {
    Bytes b = {offset};
    Put16(b, true, window);
    Bytes pad(offset, 0x11);
    Append(b, pad);
    Append(b, src);
    return b;
  };
  seeds.push_back(at(0, 4096, Jpeg(50, 1)));
  seeds.push_back(at(3, 17, Jpeg(20, 2, false)));
  seeds.push_back(at(0, 4096, Tiff(true, 100, 50, 150)));
  seeds.push_back(at(5, 64, Tiff(false, 80, 30, 200, 5, true)));
  seeds.push_back(at(1, 33, Tiff(true, 60, 20, 300, 3, false, true)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::SeedModeExit(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Input in(data, size);
  const int64_t offset = in.U8();
  const int64_t window = 1 + in.U16() % 4096;
  const Bytes src = in.Rest();
  if (src.size() > 65536) return 0;

  // The JPEG walk starts after an FF D8 at the offset.
  {
    engine::WindowSearchBuffer b;
    b.SetReader(Reader{&src, window});
    reference::SearchModel m;
    m.SetReader(Reader{&src, window});
    platform::MemoryStream bd, md;
    const int64_t from = offset + 2;
    const int64_t e = b.WalkJpegHeader(&bd, from);
    const int64_t me = m.WalkJpegHeader(&md, from);
    FUZZ_CHECK(e == me, e, me);
    FUZZ_CHECK(bd.Bytes() == md.Bytes(), bd.Size(), md.Size());
    FUZZ_CHECK(e >= from, e, from);
    // A walk that the end of the source cuts short still ends at the declared length. A
    // segment whose length field is below 2 is copied with its four header bytes although
    // the walk moves on by only 2 + L, so the copy may hold more than the walked bytes.
    if (e > from && e <= static_cast<int64_t>(src.size())) {
      FUZZ_CHECK(bd.Size() >= e - from, bd.Size(), e - from);
      FUZZ_CHECK(std::equal(bd.Bytes().begin(), bd.Bytes().begin() + 2, src.begin() + from), from, e);
    }
  }
  {
    engine::WindowSearchBuffer b;
    b.SetReader(Reader{&src, window});
    reference::SearchModel m;
    m.SetReader(Reader{&src, window});
    const int64_t e = reference::TiffFamilyEnd(b, offset);
    const int64_t me = reference::TiffFamilyEnd(m, offset);
    FUZZ_CHECK(e == me, e, me);
    FUZZ_CHECK(e >= offset, e, offset);
  }
  return 0;
}

// CI fuzz step: -runs=60000
