/*
 * Runs the string and path helpers over inputs with known results, using a temporary folder and a
 * symbolic link for the path checks. Bad input shows in the result and not as an exception: 0 for
 * no drive letter, an empty string for a missing path. RealPathOr gives back the path it was asked
 * about instead.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/test_util.h"

namespace {

TEST(Text, DriveLetterInEverySpelling) {
  // In ASCII @ comes just before A and [ just after Z, so both catch a range check that is one
  // off.
  const std::pair<const char*, char> cases[] = {
      {"E", 'E'}, {"e", 'E'}, {"E:", 'E'},  {"z:\\", 'Z'}, {"C:/", 'C'}, {"", 0},   {"1", 0},
      {"EE", 0},  {"E:x", 0}, {"E:\\x", 0}, {"E;", 0},     {"@:", 0},    {"[:", 0}, {"\xC3\x89", 0},
  };
  for (const auto& [text, letter] : cases) EXPECT_EQ(platform::ParseDriveLetter(text), letter) << text;
}

TEST(Text, FormatFillsInOrderAndKeepsPercentSigns) {
  struct Case {
    const char* format;
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {"Cannot read drive %s\r\n%s", {"E:", "gone"}, "Cannot read drive E:\r\ngone"},
      {"100%% of %s", {"8 MB"}, "100% of 8 MB"},
      {"%s%%%s", {"a", "b"}, "a%b"},
      {"%s and %s", {"one"}, "one and "},  // a missing argument gives nothing
      {"%d %", {"x"}, "%d %"},             // other sequences stay
      {"%%s", {"x"}, "%s"},
  };
  // In "%%s" the first two characters are taken together as one percent sign, which leaves a plain
  // s and an unused argument.
  for (const Case& c : cases) EXPECT_EQ(platform::Format(c.format, c.args), c.want) << c.format;
}

TEST(Text, TrimPrefixesAndRealPaths) {
  EXPECT_EQ(platform::Trim(" \t\r\nSD Reader \n"), "SD Reader");
  EXPECT_EQ(platform::Trim("\x01\x1F"), "");
  EXPECT_TRUE(platform::StartsWith("mmcblk0p1", "mmcblk"));
  EXPECT_FALSE(platform::StartsWith("mm", "mmcblk"));
  EXPECT_TRUE(platform::EndsWith("card.img", ".img"));
  EXPECT_FALSE(platform::EndsWith("img", ".img"));

  testutil::TempDir dir;
  testutil::WriteFile(dir / "card.img", {1});
  std::filesystem::create_symlink(dir / "card.img", dir / "link");
  const std::string real = std::filesystem::canonical(dir / "card.img").string();
  EXPECT_EQ(platform::RealPath(dir.Path() + "/./link"), real);
  EXPECT_EQ(platform::RealPath(dir / "missing"), "");
  EXPECT_EQ(platform::RealPathOr(dir / "missing"), dir / "missing");
}

}  // namespace
