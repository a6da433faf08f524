// Form descriptions: the text and binary forms convert without harm, a text converted to
// binary and back converts to the same binary, and a description applied to a live form
// creates what it can and raises only the reader's own error.
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "controls/Controls.h"
#include "controls/RichTextView.h"
#include "fuzz/gui_util.h"
#include "platform/Stream.h"
#include "skin/ImageMap.h"
#include "support/gui/forms/Form.h"

using namespace skin;  // NOLINT: the skin layer's own tests and tools

namespace {

using fuzzutil::Bytes;

void MakeSeeds(std::vector<Bytes>& seeds) {
  for (const char* f : {"resources/wizard.form", "resources/launcher.form"})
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
  // In seed mode the process exits here, before the classes are registered, so MakeSeeds has to
  // work without them.
  fuzzutil::SeedModeExit(MakeSeeds);
  RegisterSupportClasses();
  RegisterControlClasses();
  RegisterRichEditClasses();
  RegisterSkinClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The lower bound keeps data[0] readable and size - 1 from wrapping below zero.
  if (size < 1 || size > 131072) return 0;
  const uint8_t sel = data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Input refused with one of the two caught errors counts as a normal run; an exception of an
  // unrelated type escapes and stops the fuzzer.
  try {
    switch (sel) {
      case 0: {
        // A new root for each input, destroyed even when the reader throws, keeps one form from
        // affecting the next.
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
        // Binaries are compared because the regenerated text may differ from the input in layout
        // alone.
        FUZZ_CHECK(again.Bytes() == bin.Bytes(), again.Size(), bin.Size());
        break;
      }
      case 2: {
        platform::MemoryStream bin(Bytes(text.begin(), text.end()));
        auto root = std::make_unique<QWidget>();
        ReadComponentBinary(bin, root.get());
        break;
      }
      case 3: {
        platform::MemoryStream bin(Bytes(text.begin(), text.end()));
        // The resulting text is dropped; this case only exercises the conversion on arbitrary
        // bytes.
        ObjectBinaryToText(bin);
        break;
      }
    }
  } catch (const EFormReadError&) {
  } catch (const platform::StreamReadError&) {
  }
  return 0;
}

// CI fuzz step: -runs=300000
