// The translated tables against the English ones, and the choice of a table from the locale.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "support/Language.h"

namespace {

std::string SourceFile(const std::string& rel) {
  const char* dir = std::getenv("SNW_SOURCE_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/" + rel, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// key -> value of a table text, as the file writes them (line breaks still escaped).
std::map<std::string, std::string> Entries(const std::string& text, std::vector<std::string>* problems) {
  std::map<std::string, std::string> entries;
  size_t start = 0;
  int line = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    std::string s = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    ++line;
    if (!s.empty() && s.back() == '\r') s.pop_back();
    const size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0) {
      problems->push_back("line " + std::to_string(line) + " is no key=value: " + s);
      continue;
    }
    if (!entries.emplace(s.substr(0, eq), s.substr(eq + 1)).second)
      problems->push_back("key " + s.substr(0, eq) + " twice");
  }
  return entries;
}

int Count(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

// The line ends of a text: "CRLF", "LF" or "mixed".
std::string LineEnds(const std::string& text) {
  const int lf = Count(text, "\n"), crlf = Count(text, "\r\n");
  return crlf == lf ? "CRLF" : crlf == 0 ? "LF" : "mixed";
}

// A script without Latin letters may give a button the key its English first letter has
// ("戻る(&B)" for "Back"): an ideograph cannot be typed as an access key.
bool LatinAccessKeyAdded(const std::string& english, const std::string& translated) {
  const size_t at = translated.find("(&");
  return Count(english, "&") == 0 && Count(translated, "&") == 1 && at != std::string::npos &&
         at + 3 < translated.size() && translated[at + 3] == ')' && !english.empty() &&
         std::toupper(static_cast<unsigned char>(english[0])) == translated[at + 2];
}

// Every key of the English table with the same placeholders, line breaks and access keys,
// no key English does not have, the same line ends, and text after the last line break.
void CompareTables(const std::string& english, const std::string& translated, const std::string& name) {
  SCOPED_TRACE(name);
  ASSERT_FALSE(translated.empty());
  std::vector<std::string> problems;
  const auto en = Entries(english, &problems);
  const auto tr = Entries(translated, &problems);
  EXPECT_EQ(LineEnds(translated), LineEnds(english));
  EXPECT_EQ(translated.back(), '\n');
  for (const auto& [key, value] : en) {
    const auto it = tr.find(key);
    if (it == tr.end()) {
      problems.push_back("missing " + key);
      continue;
    }
    const std::string& t = it->second;
    if (t.empty()) problems.push_back("empty " + key);
    for (const char* mark : {"%s", "%%", "#13#10", "&"})
      if (Count(t, mark) != Count(value, mark) && !(mark == std::string("&") && LatinAccessKeyAdded(value, t)))
        problems.push_back(key + ": " + std::to_string(Count(t, mark)) + " of " + mark + " where English has " +
                           std::to_string(Count(value, mark)));
    // Addresses and file patterns are not words.
    if (key.rfind("nt", 0) == 0 && t != value) problems.push_back(key + " differs from English");
  }
  for (const auto& entry : tr)
    if (!en.count(entry.first)) problems.push_back("no English key " + entry.first);
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

TEST(LanguageTables, EveryKeyOfEnglishWithItsPlaceholders) {
  const std::string english = SourceFile("resources/lang_en.txt");
  const std::string controls = SourceFile("controls/lang_controls_en.txt");
  ASSERT_FALSE(english.empty());
  ASSERT_FALSE(controls.empty());
  std::set<std::string> ids, names;
  for (const BuiltInLanguage& l : BuiltInLanguages()) {
    const std::string code = l.Code;
    // Embedded as written.
    EXPECT_EQ(BuiltInTable(code), SourceFile("resources/lang_" + code + ".txt")) << code;
    if (code == "en") continue;
    CompareTables(english, BuiltInTable(code), "resources/lang_" + code + ".txt");
    CompareTables(controls, SourceFile("controls/lang_controls_" + code + ".txt"),
                  "controls/lang_controls_" + code + ".txt");
    LanguageTable table;
    const std::string text = BuiltInTable(code);
    platform::MemoryStream s(std::vector<uint8_t>(text.begin(), text.end()));
    table.LoadFromStream(s);
    // The controls find their own table by the LangID; the name is the one the program lists.
    EXPECT_TRUE(ids.insert(table.Translate("LangID")).second) << code;
    EXPECT_EQ(table.Translate("LangName"), l.Name) << code;
    EXPECT_TRUE(names.insert(l.Name).second) << code;
  }
  EXPECT_EQ(BuiltInTable("xx"), "");
}

TEST(LanguageChoice, LocaleNamesAndCodes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"de_DE.UTF-8", "de"},
      {"de_AT", "de"},
      {"de", "de"},
      {"fr_CA.utf8", "fr"},
      {"es_MX", "es"},
      {"it_IT@euro", "it"},
      {"pt_BR.UTF-8", "pt_BR"},
      {"pt_PT", "pt_BR"},
      {"pt-br", "pt_BR"},
      {"nl_BE", "nl"},
      {"pl_PL", "pl"},
      {"ru_UA.KOI8-U", "ru"},
      {"ja_JP.eucJP", "ja"},
      {"zh_CN.GB18030", "zh_CN"},
      {"zh_SG", "zh_CN"},
      {"zh", "zh_CN"},
      {"zh-Hans-HK", "zh_CN"},
      {"zh_TW.UTF-8", ""},
      {"zh_HK", ""},
      {"zh-Hant", ""},
      {"en_GB.UTF-8", "en"},
      {"C", ""},
      {"POSIX", ""},
      {"C.UTF-8", ""},
      {"sv_SE", ""},
      {"", ""},
      {"DE_de", "de"},
      {"dea", ""},
  };
  for (const auto& [locale, code] : cases) EXPECT_EQ(BuiltInLanguageOf(locale), code) << locale;
}

TEST(LanguageChoice, FromTheEnvironment) {
  struct Case {
    const char *lcAll, *lcMessages, *lang, *list;
    std::string code;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, nullptr, "en"},
      {nullptr, nullptr, "de_DE.UTF-8", nullptr, "de"},
      {nullptr, "ja_JP.UTF-8", "de_DE.UTF-8", nullptr, "ja"},
      {"fr_FR.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8", nullptr, "fr"},
      {"", "", "pl_PL", nullptr, "pl"},  // empty is unset
      {nullptr, nullptr, "sv_SE.UTF-8", nullptr, "en"},
      {nullptr, nullptr, "C", nullptr, "en"},
      // The list of preferences: its first built-in entry, never over a C locale.
      {nullptr, nullptr, "de_DE.UTF-8", "sv:nl:fr", "nl"},
      {nullptr, nullptr, "de_DE.UTF-8", "sv", "de"},
      {nullptr, nullptr, "C", "nl", "en"},
      {nullptr, nullptr, "C.UTF-8", "nl", "en"},
      {nullptr, nullptr, "en_US.UTF-8", "zh_TW:zh_CN", "zh_CN"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LanguageOfEnvironment(c.lcAll, c.lcMessages, c.lang, c.list), c.code)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-")
        << " " << (c.list ? c.list : "-");
}

struct LoadedLanguage : ::testing::Test {
  void TearDown() override { Language.Clear(); }
};

TEST_F(LoadedLanguage, TranslationOverEnglish) {
  // A key added to English before its translation keeps its English text, line breaks too.
  LoadTranslation(
      "CapNext=Weiter\r\nCapBack=Zur\xC3\xBC"
      "ck");
  EXPECT_EQ(Language.Translate("CapNext"), "Weiter");
  EXPECT_EQ(Language.Translate("CapBack"),
            "Zur\xC3\xBC"
            "ck");
  EXPECT_EQ(Language.Translate("CapCancel"), "Cancel");
  EXPECT_EQ(Language.Translate("MsgErrorNoDefaultMail"),
            "Unable to send mail to %s\r\nDefault mail program not found!");

  ASSERT_TRUE(LoadBuiltInLanguage("ja"));
  EXPECT_EQ(Language.Translate("CapNext"), "次へ(&N)");
  EXPECT_EQ(Language.Translate("CapBack"), "戻る(&B)");
  EXPECT_EQ(Language.Translate("LangID"), "$0011");
  EXPECT_FALSE(LoadBuiltInLanguage("xx"));
  EXPECT_EQ(Language.Translate("CapNext"), "次へ(&N)");  // untouched
  ASSERT_TRUE(LoadBuiltInLanguage("en"));
  EXPECT_EQ(Language.Translate("CapNext"), "Next");
}

}  // namespace
