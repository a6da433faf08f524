// Form descriptions: the text and binary forms convert without harm, a text converted to
// binary and back converts to the same binary, and a description applied to a live form
// creates what it can and raises only the reader's own error.
#include <QWidget>

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "controls/KelControls.h"
#include "controls/KelRichEditOLE.h"
#include "fuzz/gui_util.h"
#include "platform/Stream.h"
#include "skin/KelXSkinMap.h"
#include "support/gui/KelForms.h"

namespace {

using fuzzutil::Bytes;

// Known: a control nested inside a component that is no control (a stored stream, an image
// list) crashes Qt when it or the form is freed; see FormText.ControlInsideANonVisualComponent.
// Such descriptions are only converted, not applied. The check reads the canonical text
// form, in which each object line is indented two blanks per level.
bool NestsInNonVisual(const std::string& canonical) {
  static const char* const kNonVisual[] = {"TKelStoredStream", "TKelXImages", "TKelXBmpImages"};
  std::vector<std::pair<size_t, bool>> open;  // indent, non-visual
  size_t from = 0;
  while (from < canonical.size()) {
    size_t to = canonical.find('\n', from);
    if (to == std::string::npos) to = canonical.size();
    const std::string line = canonical.substr(from, to - from);
    from = to + 1;
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    const std::string rest = line.substr(indent);
    if (rest.rfind("object ", 0) != 0 && rest.rfind("inherited ", 0) != 0 && rest.rfind("inline ", 0) != 0) continue;
    while (!open.empty() && open.back().first >= indent) open.pop_back();
    for (const auto& o : open)
      if (o.second) return true;
    const size_t colon = rest.find(':');
    std::string cls = colon == std::string::npos ? rest.substr(rest.find(' ') + 1) : rest.substr(colon + 1);
    cls.erase(0, std::min(cls.size(), cls.find_first_not_of(' ')));
    bool nonVisual = false;
    for (const char* n : kNonVisual)
      if (strcasecmp(cls.c_str(), n) == 0) nonVisual = true;
    open.push_back({indent, nonVisual});
  }
  return false;
}

bool SafeToApply(platform::ByteStream& binary) {
  try {
    const int64_t at = binary.Position();
    const std::string canonical = ObjectBinaryToText(binary);
    binary.SetPosition(at);
    return !NestsInNonVisual(canonical);
  } catch (const EFormReadError&) {
    return true;  // the reader fails on the same bytes before it creates anything
  } catch (const platform::StreamReadError&) {
    return true;
  }
}

void MakeSeeds(std::vector<Bytes>& seeds) {
  for (const char* f : {"resources/SNWF.txt", "resources/MainF.txt"})
    for (uint8_t sel : {0, 1}) {
      Bytes b = {sel};
      fuzzutil::Append(b, fuzzutil::SourceFile(f));
      seeds.push_back(b);
    }
  const std::string small =
      "object F: TForm\n  Caption = 'x'#13#10'y'\n  Width = 100\n  Tag = -5\n  Visible = True\n"
      "  Items.Strings = (\n    'a'\n    'b')\n  Set = [a, b]\n  Data = {0A0B0C}\n  Ratio = 1.5e3\n"
      "  object B: TButton\n    Left = 3\n    OnClick = Nothing\n  end\n"
      "  object S: TKelStoredStream\n    Compressed = True\n  end\nend\n";
  for (uint8_t sel : {0, 1}) {
    Bytes b = {sel};
    fuzzutil::Append(b, fuzzutil::Text(small));
    seeds.push_back(b);
  }
  platform::MemoryStream bin;
  ObjectTextToBinary(small, bin);
  for (uint8_t sel : {2, 3}) {
    Bytes b = {sel};
    fuzzutil::Append(b, bin.Bytes());
    seeds.push_back(b);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::StartApplication();
  fuzzutil::SeedModeExit(MakeSeeds);
  RegisterSupportClasses();
  RegisterControlClasses();
  RegisterRichEditClasses();
  RegisterSkinClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 131072) return 0;
  const uint8_t sel = data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Known: the lowest integer overflows when negated; see FormText.LowestIntegerReadsWithoutOverflow.
  if (text.find("9223372036854775808") != std::string::npos) return 0;
  try {
    switch (sel) {
      case 0: {
        platform::MemoryStream bin;
        ObjectTextToBinary(text, bin);
        bin.Rewind();
        if (!SafeToApply(bin)) break;
        auto root = std::make_unique<QWidget>();
        ReadComponentText(text, root.get());
        break;
      }
      case 1: {
        platform::MemoryStream bin;
        ObjectTextToBinary(text, bin);
        bin.Rewind();
        const std::string back = ObjectBinaryToText(bin);
        platform::MemoryStream again;
        ObjectTextToBinary(back, again);
        FUZZ_CHECK(again.Bytes() == bin.Bytes(), again.Size(), bin.Size());
        break;
      }
      case 2: {
        platform::MemoryStream bin(Bytes(text.begin(), text.end()));
        if (!SafeToApply(bin)) break;
        auto root = std::make_unique<QWidget>();
        ReadComponentBinary(bin, root.get());
        break;
      }
      case 3: {
        platform::MemoryStream bin(Bytes(text.begin(), text.end()));
        ObjectBinaryToText(bin);
        break;
      }
    }
  } catch (const EFormReadError&) {
  } catch (const platform::StreamReadError&) {
  } catch (const std::out_of_range&) {
    // Known: an overlong character code (#99999999999999999999) escapes as out_of_range
    // instead of EFormReadError; see FormText.OverlongCharacterCodeIsAFormError.
  }
  return 0;
}
