// The rich-text reader: any bytes read or are refused without harm, and the addresses found
// in what was read are ordered, non-empty ranges inside the text.
#include <QTextDocument>

#include <cstdint>
#include <string>

#include "controls/RichTextView.h"
#include "fuzz/gui_util.h"

namespace {

void MakeSeeds(std::vector<fuzzutil::Bytes>& seeds) {
  seeds.push_back(fuzzutil::SourceFile("resources/welcome.rtf"));
  seeds.push_back(fuzzutil::SourceFile("resources/about.rtf"));
  seeds.push_back(
      fuzzutil::Text("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
                     "\\f0\\fs20 Visit {\\b www.example.org}, \\cf1 mail to mailto:a@b.example.\\par"
                     "\\'e9t\\'e9 \\u8364? {\\*\\unknown ignored} \\i italic\\i0 \\ul under\\ulnone}"));
  seeds.push_back(fuzzutil::Text("{\\rtf1 {{{{{{{{{{ deep }}}}}}}}}} \\fs-5 \\u-3999? \\'zz }"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::SeedModeExit(MakeSeeds);
  fuzzutil::StartApplication();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  QTextDocument doc;
  if (!ReadRichText(std::string(reinterpret_cast<const char*>(data), size), &doc)) return 0;
  const QString text = doc.toPlainText();
  int last = 0;
  for (const TextRange& r : FindAddresses(text)) {
    FUZZ_CHECK(r.Start >= last && r.Start < r.End && r.End <= text.size(), r.Start, r.End);
    last = r.End;
  }
  return 0;
}

// CI fuzz step: -runs=80000
