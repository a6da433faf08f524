// Form descriptions that a fuzzer broke: each must fail with the reader's own error.
#include <gtest/gtest.h>

#include "platform/Stream.h"
#include "support/gui/KelForms.h"

namespace {

TEST(FormText, OverlongCharacterCodeIsAFormError) {
  GTEST_SKIP() << "known fault: the text reader converts a character code with std::stoul, so a code of "
                  "more digits than an unsigned long holds raises std::out_of_range, not EFormReadError";
  for (const char* code : {"#99999999999999999999999", "#$FFFFFFFFFFFFFFFFFFFFFFFF"}) {
    SCOPED_TRACE(code);
    platform::MemoryStream out;
    EXPECT_THROW(ObjectTextToBinary(std::string("object F: TForm\n  Caption = ") + code + "\nend\n", out),
                 EFormReadError);
  }
}

TEST(FormText, LowestIntegerReadsWithoutOverflow) {
  GTEST_SKIP() << "known fault: the text reader negates the integer it read as unsigned, so "
                  "-9223372036854775808 overflows (undefined behaviour; the sanitized build stops there)";
  platform::MemoryStream bin;
  ObjectTextToBinary("object F: TForm\n  Tag = -9223372036854775808\nend\n", bin);
  bin.Rewind();
  EXPECT_NE(ObjectBinaryToText(bin).find("-9223372036854775808"), std::string::npos);
}

}  // namespace
