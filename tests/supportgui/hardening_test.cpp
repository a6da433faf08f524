// Form descriptions that a fuzzer broke: each must fail with the reader's own error.
#include <QWidget>

#include <memory>

#include <gtest/gtest.h>

#include "platform/Stream.h"
#include "support/gui/forms/Form.h"

namespace {

TEST(FormText, OverlongCharacterCodeIsAFormError) {
  for (const char* code : {"#99999999999999999999999", "#$FFFFFFFFFFFFFFFFFFFFFFFF"}) {
    SCOPED_TRACE(code);
    platform::MemoryStream out;
    EXPECT_THROW(ObjectTextToBinary(std::string("object F: TForm\n  Caption = ") + code + "\nend\n", out),
                 EFormReadError);
  }
}

TEST(FormText, LowestIntegerReadsWithoutOverflow) {
  platform::MemoryStream bin;
  ObjectTextToBinary("object F: TForm\n  Tag = -9223372036854775808\nend\n", bin);
  bin.Rewind();
  EXPECT_NE(ObjectBinaryToText(bin).find("-9223372036854775808"), std::string::npos);
}

// A control nested in a component that is no control (a stored stream) has no control to sit
// on; reading it, and freeing the form after, must not crash.
TEST(FormText, ControlInsideANonVisualComponent) {
  const char* text =
      "object m\n"
      "object TPanel  object TKelStoredStream object TPanel\n"
      "end\nend\nend\nend\n";
  for (int round = 0; round < 2; ++round) {
    auto root = std::make_unique<QWidget>();
    try {
      ReadComponentText(text, root.get());
    } catch (const EFormReadError&) {
    }
  }
}

}  // namespace
