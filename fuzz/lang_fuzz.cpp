// The language text: any bytes load without harm, the key table stays sorted with no two
// equal lines, and every key of the table translates.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "platform/Stream.h"
#include "support/Language.h"

namespace {

using fuzzutil::Bytes;

void MakeSeeds(std::vector<Bytes>& seeds) {
  seeds.push_back(fuzzutil::Text(BuiltInEnglishTable()));
  seeds.push_back(
      fuzzutil::Text("LangID=7\nLangName=Deutsch\rCapNext=&Weiter >\r\n=empty key\r\nnoequals\r\n"
                     "capnext=lower\r\nTxt=a#13#10b#13#10\r\n\0after NUL"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::SeedModeExit(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  platform::MemoryStream s(Bytes(data, data + size));
  LanguageTable lang;
  lang.LoadFromStream(s);
  const WordList& w = lang.Words();
  for (int i = 0; i + 1 < w.Count(); ++i) FUZZ_CHECK(WordList::Compare(w[i], w[i + 1]) < 0, i);
  for (int i = 0; i < w.Count(); ++i) {
    const std::string& line = w[i];
    const size_t eq = line.find('=');
    if (eq != std::string::npos && eq > 0) lang.Translate(line.substr(0, eq));
  }
  lang.Translate("");
  lang.Translate("CapNext");
  WordList::SplitText(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}

// CI fuzz step: -runs=50000
