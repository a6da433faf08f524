// The strict JPEG check on its own: any bytes after an offset, read in windows of a size
// the input picks. Properties: the answer lies between the start and the end of the
// source, a complete image ends with FF D9, reading in other windows or under a limit
// at or past the image's end changes nothing, and a limit short of it gives no complete
// image; a check stopped at a position and taken up again over the same bytes agrees.
//
// Input: offset (1 byte), window size (2 bytes), then the source bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/photo_set.h"
#include "engine/formats/JpegCheck.h"
#include "fuzz/fuzz_util.h"

namespace {

using engine::formats::JpegCheck;
using engine::formats::JpegVerdict;
using fuzzutil::Bytes;

engine::formats::ReadAtFn Over(const Bytes& b, int64_t window) {
  return [&b, window](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
    const int64_t size = static_cast<int64_t>(b.size());
    if (pos < 0 || pos >= size) return 0;
    // Fewer bytes only at the end of the source, as the accessor promises: a small window
    // is served by several copies.
    n = std::min(n, size - pos);
    for (int64_t done = 0; done < n;) {
      const int64_t take = std::min(window, n - done);
      std::memcpy(out + done, b.data() + pos + done, static_cast<size_t>(take));
      done += take;
    }
    return n;
  };
}

void MakeSeeds(std::vector<Bytes>& seeds) {
  auto at = [](uint8_t offset, uint16_t window, const Bytes& src) {
    Bytes b = {offset};
    fuzzutil::Put16(b, true, window);
    b.resize(b.size() + offset, 0x11);
    fuzzutil::Append(b, src);
    return b;
  };
  seeds.push_back(at(0, 4096, fuzzutil::Jpeg(50, 1)));
  // Small real photos: baseline, progressive, restart markers, greyscale.
  const char* options[] = {"-quality 50", "-progressive", "-restart 1", "-grayscale -optimize",
                           "-progressive -restart 1B"};
  uint64_t seed = 3;
  for (const char* o : options) {
    const Bytes p = photoset::Cjpeg(o, 40, 32, seed++);
    if (!p.empty()) seeds.push_back(at(static_cast<uint8_t>(seed), 512, p));
  }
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
  const int64_t n = static_cast<int64_t>(src.size());

  const JpegCheck a = engine::formats::CheckJpeg(Over(src, 65536), offset);
  FUZZ_CHECK(a.At >= std::min(offset, n) && a.At <= std::max(offset, n), a.At, n);
  FUZZ_CHECK(a.Sync >= std::min(offset, n) && a.Sync <= std::max(offset, n), a.Sync, n);
  if (a.Verdict == JpegVerdict::Damaged) {
    FUZZ_CHECK(a.At < a.End && a.End <= n && src[a.End - 2] == 0xFF && src[a.End - 1] == 0xD9, a.At, a.End);
  }
  if (a.Verdict == JpegVerdict::Complete) {
    FUZZ_CHECK(a.At - offset >= 4 && src[a.At - 2] == 0xFF && src[a.At - 1] == 0xD9, a.At);
  }
  const JpegCheck b = engine::formats::CheckJpeg(Over(src, window), offset);
  FUZZ_CHECK(a.Verdict == b.Verdict && a.At == b.At && a.Sync == b.Sync, a.At, b.At);
  // Stopped anywhere and taken up again over the same bytes, the check says the same, but
  // for the whole sectors of zeros that a taken-up check refuses.
  engine::formats::JpegResume resume(Over(src, window), offset);
  const int64_t fence = offset + (window * 37) % (n + 1);
  if (resume.RunTo(fence)) {
    const JpegCheck c = resume.Continue(Over(src, window));
    bool zeroSector = false;
    for (int64_t s = (offset + 511) / 512 * 512; s + 512 <= n && !zeroSector; s += 512)
      zeroSector = std::all_of(src.begin() + s, src.begin() + s + 512, [](uint8_t v) { return v == 0; });
    if (a.Ok()) FUZZ_CHECK(c.Ok() || zeroSector, c.At, a.At);
    if (c.Ok()) FUZZ_CHECK(a.Ok() && c.At == a.At, c.At, a.At);
  } else {
    // Only CheckJpeg tells a file damaged in itself from a break.
    const JpegVerdict plain = a.Verdict == JpegVerdict::Damaged ? JpegVerdict::Corrupt : a.Verdict;
    FUZZ_CHECK(resume.Result().Verdict == plain && resume.Result().At == a.At, resume.Result().At, a.At);
  }
  if (a.Verdict == JpegVerdict::Complete) {
    const JpegCheck exact = engine::formats::CheckJpeg(Over(src, window), offset, a.At - offset);
    FUZZ_CHECK(exact.Verdict == JpegVerdict::Complete && exact.At == a.At, exact.At, a.At);
    const JpegCheck shorter = engine::formats::CheckJpeg(Over(src, window), offset, a.At - offset - 1);
    FUZZ_CHECK(shorter.Verdict != JpegVerdict::Complete, shorter.At);
  }
  return 0;
}

// CI fuzz step: -runs=120000
