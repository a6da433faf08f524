/*
 * Checks the language table, the registrations that run when it changes, and the message box
 * buttons and console dialog that use its texts. Texts go through a memory stream into a table,
 * which keeps sorted "key=value" lines and answers lookups without regard to case. Loads into the
 * process-wide Language run the registered procedures and methods, and the button captions are
 * refreshed the same way. That table and the list of registrations are shared by all tests here,
 * so tests that change Language use a fixture that empties it, and each test removes its own
 * registrations.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include "support/MessageBox.h"
#include "support/Language.h"

namespace {

// Copies the characters by iterator, so a NUL inside the text reaches the stream instead of ending
// it.
platform::MemoryStream Text(const std::string& s) {
  return platform::MemoryStream(std::vector<uint8_t>(s.begin(), s.end()));
}

void Load(LanguageTable& lang, const std::string& s) {
  auto m = Text(s);
  lang.LoadFromStream(m);
}

// Reads relative to SNW_SOURCE_DIR, or to the current directory if that is not set. Binary mode
// keeps CR LF as it is. A file that cannot be opened gives an empty string, so the comparison
// fails instead of passing by accident.
std::string SourceFile(const std::string& rel) {
  const char* dir = std::getenv("SNW_SOURCE_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/" + rel, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Leaves the process-wide table empty for the next test.
struct GlobalTable : ::testing::Test {
  // AutoNotify is set back as well, because a test that leaves it false would silence the loads of
  // the next one.
  void TearDown() override {
    Language.AutoNotify = true;
    Language.Clear();
  }
};

}  // namespace

TEST(BuiltInTable, CrLfLinesEmbeddedAsInTheSource) {
  const std::string text = BuiltInEnglishTable();
  EXPECT_EQ(text, SourceFile("resources/lang_en.txt"));
  std::vector<std::string> lines;
  size_t start = 0;
  // Finds the line ends by hand so that a lone CR or a lone LF is caught: either one must begin a
  // full CR LF pair.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      ASSERT_EQ(text.compare(i, 2, "\r\n"), 0) << "line " << lines.size() + 1 << " does not end with CR LF";
      lines.push_back(text.substr(start, i - start));
      // Steps over the LF as well. In "A\r\nB" the CR is at 1, i becomes 2 and the next line
      // starts at 3.
      start = ++i + 1;
    }
  }
  EXPECT_EQ(start, text.size());  // the last line ends too
  ASSERT_GE(lines.size(), 52u);
  // The first 52 lines stand in their fixed order; later additions come after them.
  EXPECT_EQ(lines[0], "CapStart=Start");
  EXPECT_EQ(lines[35], "MsgErrorNoDefaultBrowser=Unable to connect to %s#13#10Default web browser not found!");
  EXPECT_EQ(lines[42], "CapOK=OK");
  EXPECT_EQ(lines[50], "LangID=$0009");
  EXPECT_EQ(lines[51], "LangName=English");
}

// The table turns #13#10 in a value into a real CR LF. An unknown key gives an empty string, not
// an error.
TEST(BuiltInTable, Lookups) {
  LanguageTable lang;
  Load(lang, BuiltInEnglishTable());
  EXPECT_GE(lang.Words().Count(), 52);
  EXPECT_EQ(lang.Translate("capnext"), "Next");
  EXPECT_EQ(lang.Translate("CAPNEXT"), "Next");
  EXPECT_EQ(lang.Translate("MsgErrorNoDefaultBrowser"), "Unable to connect to %s\r\nDefault web browser not found!");
  EXPECT_EQ(lang.Translate("MsgErrorNoDefaultMail"), "Unable to send mail to %s\r\nDefault mail program not found!");
  EXPECT_EQ(lang.Translate("LangID"), "$0009");
  EXPECT_EQ(lang.Translate("CapMissing"), "");
  EXPECT_EQ(lang.Translate("Cap"), "");  // a prefix of keys is no key
  for (const char* key : {"ntCapUpKelvaneWeb", "ntURLKelvaneWeb", "ntURLKelvaneDonate"})
    EXPECT_NE(lang.Translate(key).find("example.org"), std::string::npos) << key;
  EXPECT_EQ(lang.Translate("ntURLKelvaneDonate").substr(lang.Translate("ntURLKelvaneDonate").size() - 10),
            "donate.htm");
}

TEST(LanguageFormat, LinesKeysAndValues) {
  using namespace std::string_literals;
  // The text is a std::string so that one case can hold a NUL; its literal carries the s suffix,
  // without which it would stop at the NUL and the case would test nothing.
  struct Case {
    std::string text;
    const char* key;
    const char* value;
  } cases[] = {
      {"Key=a=b\r\n", "Key", "a=b"},          // further "=" belong to the value
      {"Key=b\r\nKey=a\r\n", "Key", "a"},     // the first in sorted order
      {"A=1\rB=2\nC=3\r\n", "B", "2"},        // lone CR and LF end lines
      {"A=1\r\nB=2", "B", "2"},               // last line without an end
      {"A=1\r\nB=2\0\r\nC=3\r\n"s, "C", ""},  // NUL ends the text
      {"Key\r\nKey=x\r\n", "Key", "x"},       // a line without "=" never matches
      {" Key = v \r\n", " key ", " v "},      // blanks are kept on both sides
      {" Key = v \r\n", "Key", ""},
      {"K=x#13#10y#13#10\r\n", "K", "x\r\ny\r\n"},        // the one escape, everywhere
      {"K=x#13#1y #13 #10\r\n", "K", "x#13#1y #13 #10"},  // nothing else is an escape
      {"\r\n\r\nK=v\r\n", "K", "v"},
  };
  for (const auto& c : cases) {
    // A fresh table for each case, so no line of an earlier case can answer the lookup.
    LanguageTable lang;
    Load(lang, c.text);
    EXPECT_EQ(lang.Translate(c.key), c.value) << c.text;
  }
}

// Whole lines are compared, not keys: "capa=X" repeats "CapA=x" and is dropped, but "CapA=y" stays
// beside it. A lookup then finds the first in sorted order, "CapA=x".
TEST(LanguageFormat, DuplicatesWithoutRegardToCaseAreDropped) {
  LanguageTable lang;
  Load(lang, "CapA=x\r\ncapa=X\r\nCapA=x\r\nCapA=y\r\nb=1\r\nA=2\r\n");
  ASSERT_EQ(lang.Words().Count(), 4);  // CapA=x, CapA=y, b=1, A=2
  // The order also ignores case, so "b=1" stands before both CapA lines.
  EXPECT_EQ(lang.Words()[0], "A=2");
  EXPECT_EQ(lang.Words()[1], "b=1");
  EXPECT_EQ(lang.Translate("capa"), "x");
}

TEST(LanguageFormat, LoadReplacesAddKeepsAndReadsFromThePosition) {
  LanguageTable lang;
  Load(lang, "A=1\r\n");
  Load(lang, "B=2\r\n");
  EXPECT_EQ(lang.Translate("A"), "");
  EXPECT_EQ(lang.Translate("B"), "2");
  auto more = Text("skipC=3\r\n");
  // Skips the four letters of "skip", so the line read is "C=3" and the key "skipC" does not
  // exist.
  more.SetPosition(4);
  lang.AddFromStream(more);
  EXPECT_EQ(lang.Translate("B"), "2");
  EXPECT_EQ(lang.Translate("C"), "3");
  EXPECT_EQ(lang.Translate("skipC"), "");
}

TEST(LanguageAssign, CopiesEverythingAndRefusesOtherClasses) {
  LanguageTable src, dst;
  Load(src, "A=1\r\n");
  src.Header().Strings[2] = "hdr";
  src.Header().Values[1] = 7;
  src.AutoNotify = false;
  auto& item = src.BinList().Add();
  // Names hold at most 255 characters, so the copy of this one is cut from 300 to 255.
  item.Name = std::string(300, 'n');
  item.Flag = 3;
  item.Data.WriteBuffer("xyz", 3);  // position at the end: the copy still takes all bytes
  Load(dst, "B=2\r\n");
  // Two entries that must be gone afterwards: the assignment replaces the list, leaving the one
  // item of the source.
  dst.BinList().Add();
  dst.BinList().Add();

  dst.Assign(src);
  EXPECT_EQ(dst.Translate("A"), "1");
  EXPECT_EQ(dst.Translate("B"), "");
  EXPECT_EQ(dst.Header().Strings[2], "hdr");
  EXPECT_EQ(dst.Header().Values[1], 7);
  EXPECT_FALSE(dst.AutoNotify);
  ASSERT_EQ(dst.BinList().Count(), 1);
  EXPECT_EQ(dst.BinList()[0].Name.size(), 255u);
  EXPECT_EQ(dst.BinList()[0].Flag, 3);
  EXPECT_EQ(dst.BinList()[0].Data.Bytes(), (std::vector<uint8_t>{'x', 'y', 'z'}));

  LanguageHeader header;
  EXPECT_THROW(dst.Assign(header), EAssignError);
  // Assigns once more to read the message, which names both classes, the source first.
  try {
    dst.Assign(header);
  } catch (const EAssignError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TKelXLanguageHeader to a TKelXLanguage");
  }
}

namespace {
// Global because a plain function pointer cannot carry a counter of its own. Each test sets it to
// 0 before counting.
int procRuns = 0;
void CountingProc() { ++procRuns; }
void ThrowingProc() { throw std::runtime_error("broken window"); }
}  // namespace

// procRuns is followed through the test: 1 from registering, 2 after the load, 3 after the
// addition, and unchanged by anything done to another table.
TEST_F(GlobalTable, RegistrationRunsAtOnceAndAfterEveryLoadOfLanguageOnly) {
  procRuns = 0;
  LanguageInitObject* reg = RegisterLanguageProc(CountingProc);
  EXPECT_EQ(procRuns, 1);

  Load(Language, "A=1\r\n");
  EXPECT_EQ(procRuns, 2);
  auto more = Text("B=2\r\n");
  Language.AddFromStream(more);
  EXPECT_EQ(procRuns, 3);

  LanguageTable other;
  Load(other, "A=1\r\n");
  other.Assign(Language);
  EXPECT_EQ(procRuns, 3);  // only the process-wide table notifies

  // With AutoNotify off a load changes the table but runs nothing.
  Language.AutoNotify = false;
  Load(Language, "A=1\r\n");
  EXPECT_EQ(procRuns, 3);
  Language.Assign(other);  // assignment notifies whatever AutoNotify says
  EXPECT_EQ(procRuns, 4);

  // The handle returned by the registration is what removes it; afterwards the load below leaves
  // the count at 4.
  UnregisterLanguageInit(reg);
  Language.AutoNotify = true;
  Load(Language, "A=1\r\n");
  EXPECT_EQ(procRuns, 4);
  UnregisterLanguageInit(reg);  // a second time is ignored
}

TEST_F(GlobalTable, AFailingRegistrationDoesNotStopTheOthers) {
  std::vector<std::string> order;
  procRuns = 0;
  auto* a = RegisterLanguageMethod([&] { order.push_back("a"); });
  LanguageInitObject* bad = nullptr;
  EXPECT_THROW(bad = RegisterLanguageProc(ThrowingProc), std::runtime_error);  // its first run raises to the caller
  // The registration threw before it could return a handle, yet it stays in the list, so the
  // handle is taken from the end.
  bad = LanguageInits().back();
  auto* c = RegisterLanguageProc(CountingProc);
  // Clears what the first runs at registration left behind, so that only the notification is
  // counted.
  order.clear();
  procRuns = 0;
  // The failing procedure stands between the other two. Both run once and the exception does not
  // reach this caller.
  NotifyLanguageChanged();
  EXPECT_EQ(order, std::vector<std::string>{"a"});
  EXPECT_EQ(procRuns, 1);
  // The list outlives the test, and the first method refers to the local vector order, so it must
  // be taken out before that goes.
  for (auto* r : {a, bad, c}) UnregisterLanguageInit(r);
}

// Running out of memory is no failing window: it reaches the caller.
TEST_F(GlobalTable, ExhaustionInARegistrationIsNotSwallowed) {
  int runs = 0;
  // The first run is the one at registration and passes; the second, from the notification,
  // throws.
  auto* reg = RegisterLanguageMethod([&] {
    if (++runs > 1) throw std::bad_alloc();
  });
  EXPECT_THROW(NotifyLanguageChanged(), std::bad_alloc);
  UnregisterLanguageInit(reg);
}

TEST_F(GlobalTable, AMethodMayUnregisterItselfWhileItRuns) {
  struct Window {
    LanguageInitObject* reg = nullptr;
    std::string caption;
    int runs = 0;
    void TranslateTexts() {
      caption = Language.Translate("CapNext");
      // Waits for the second run. The first happens inside the registration, when reg is still
      // null and there is nothing to unregister.
      if (++runs == 2) {
        UnregisterLanguageInit(reg);
        reg = nullptr;
      }
    }
  } w;
  w.reg = RegisterLanguageMethod(&w, &Window::TranslateTexts);
  EXPECT_EQ(w.caption, "");  // registered before any load: empty texts first
  int after = 0;
  // Runs at once, so after is already 1 before the load. A value of 1 after the load therefore
  // means that this method was passed over.
  auto* later = RegisterLanguageMethod([&] { ++after; });
  Load(Language, "CapNext=Weiter\r\n");
  EXPECT_EQ(w.caption, "Weiter");
  EXPECT_EQ(w.reg, nullptr);
  // The list shifted under the loop: the next registration's index ran past the end.
  EXPECT_EQ(after, 1);
  // The window is no longer registered and keeps its old caption, while the later method is
  // reached again and brings after to 2.
  Load(Language, "CapNext=Next\r\n");
  EXPECT_EQ(w.caption, "Weiter");
  EXPECT_EQ(after, 2);
  UnregisterLanguageInit(later);
}

TEST_F(GlobalTable, ButtonCaptionsFollowEveryLoad) {
  // Registered at start-up, against the still empty table.
  EXPECT_FALSE(LanguageInits().empty());
  EXPECT_EQ(BtnOK[0].Caption, "");
  Load(Language, BuiltInEnglishTable());
  // The results are written as numbers, so a changed constant would show. Sets reuse them with
  // other captions: Replace returns 6 like Yes, Append 7 like No, and Resume 1 like OK.
  struct Expect {
    const MsgButtons* set;
    std::vector<std::pair<std::string, int32_t>> buttons;
  } expected[] = {
      {&BtnOK, {{"OK", 1}}},
      {&BtnContinue, {{"Continue", 1}}},
      {&BtnOKCancel, {{"OK", 1}, {"Cancel", 2}}},
      {&BtnYesNo, {{"Yes", 6}, {"No", 7}}},
      {&BtnYesNoCancel, {{"Yes", 6}, {"No", 7}, {"Cancel", 2}}},
      {&BtnRetryCancel, {{"Retry", 4}, {"Cancel", 2}}},
      {&BtnReplaceAppendCancel, {{"Replace", 6}, {"Append", 7}, {"Cancel", 2}}},
      {&BtnOverwriteResumeCancel, {{"Overwrite", 4}, {"Resume", 1}, {"Cancel", 2}}},
      {&BtnOverwriteCancel, {{"Overwrite", 4}, {"Cancel", 2}}},
      {&BtnRenameOverwriteCancel, {{"Rename", 1}, {"Overwrite", 4}, {"Cancel", 2}}},
  };
  // The sets are read through pointers after the load, so this sees the captions as updated in
  // place.
  for (const auto& e : expected) {
    ASSERT_EQ(e.set->size(), e.buttons.size());
    for (size_t i = 0; i < e.buttons.size(); ++i) {
      EXPECT_EQ((*e.set)[i].Caption, e.buttons[i].first);
      EXPECT_EQ((*e.set)[i].ModalResult, e.buttons[i].second);
    }
  }
  // A load replaces the table, so CapOK is gone now. Only the caption follows; the button keeps
  // its modal result.
  Load(Language, "CapYes=Ja\r\nCapNo=Nein\r\n");
  EXPECT_EQ(BtnYesNo[0].Caption, "Ja");
  EXPECT_EQ(BtnYesNo[1].Caption, "Nein");
  EXPECT_EQ(BtnOK[0].Caption, "");  // a missing key gives a blank button
  EXPECT_EQ(BtnOK[0].ModalResult, ModalOK);
}

// The console dialog asks nothing: it writes the text to standard error and returns the result of
// the default button.
TEST(ConsoleDialog, AnswersTheDefaultButtonOnStandardError) {
  EXPECT_EQ(MessageBoxProc, &ShowConsoleDialog);
  const MsgButtons yesNo = {{"Yes", ModalYes}, {"No", ModalNo}};
  SetApplicationTitle("Snap Title");
  // An index outside the list, such as 5 or -1 for two buttons, falls back to the first one, here
  // Yes. Without buttons the answer is ModalCancel.
  struct Case {
    int defaultIndex;
    MsgButtons buttons;
    int32_t result;
  } cases[] = {
      {1, yesNo, ModalNo}, {0, yesNo, ModalYes}, {5, yesNo, ModalYes}, {-1, yesNo, ModalYes}, {0, {}, ModalCancel}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // The message has CR LF between its lines, but the output is expected with LF alone.
    EXPECT_EQ(MessageBoxProc("Line one\r\nline two", "", IconQuestion, c.defaultIndex, c.buttons), c.result);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Snap Title"), std::string::npos) << err;  // empty caption: the title
    EXPECT_NE(err.find("Line one\nline two"), std::string::npos) << err;
  }
  ::testing::internal::CaptureStderr();
  MessageBoxProc("Text", "Error", IconExclamation, 0, yesNo);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error"), std::string::npos);
  // The title is process-wide, so it is emptied again for the tests that follow.
  SetApplicationTitle("");
}

// Catching by std::exception shows that general handlers get this error too; its text is empty,
// not null.
TEST(Errors, DataErrorIsAStandardException) {
  try {
    throw DataError();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "");
  }
}
