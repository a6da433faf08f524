// Rectangle texts: any text reads without harm, and a rectangle written and read again is
// the same rectangle.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "support/Strings.h"

namespace {

void MakeSeeds(std::vector<fuzzutil::Bytes>& seeds) {
  for (const char* t : {"0,0,100,50", "-5, 7 ,2147483647,-2147483648", "1,2,3", "1,,3,4", "a,b,c,d",
                        "99999999999,0,0,0", " 10 , 20 , 30 , 40 ", "1,2,3,4,5", "+3,-0,0x10,1e3"})
    seeds.push_back(fuzzutil::Text(t));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::SeedModeExit(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const Rect r = StrToRect(std::string(reinterpret_cast<const char*>(data), size));
  const std::string text = RectToStr(r);
  FUZZ_CHECK(StrToRect(text) == r, r.Left, r.Top);
  return 0;
}

// CI fuzz step: -runs=3000000
