/*
 * Checks how addresses, folders and programs are handed to the desktop, using shell scripts as
 * fake programs that write down the arguments they were started with. The fixture points PATH and
 * the XDG variables into a temporary folder, loads the English texts and routes message boxes into
 * a list, so a test sees both what was started and what the user was told. A test makes the call
 * first and then takes the fake's record, which also deletes it. The tests outside the fixture
 * cover splitting open commands, reading one settings group and the outcomes of a launch.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/test_util.h"
#include "platform/Launch.h"
#include "support/MessageBox.h"
#include "support/DesktopOpen.h"
#include "support/Language.h"

namespace fs = std::filesystem;

namespace {

struct ShownMessage {
  std::string text, caption;
  int icon = 0, defaultIndex = -1;
  MsgButtons buttons;
};
// Shared by the recorder, a free function without state of its own, and the tests. SetUp empties
// it; a test that counts messages in several passes must clear it itself.
std::vector<ShownMessage> shown;

// Answers at once as if the first button had been pressed, so the code under test goes on without
// waiting for a user. Without buttons the answer is ModalCancel.
int32_t RecordMessage(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                      const MsgButtons& buttons) {
  shown.push_back({text, caption, icon, defaultIndex, buttons});
  return buttons.empty() ? ModalCancel : buttons[0].ModalResult;
}

// A desktop of its own: fake programs that record the argument vector they get (the count,
// the working folder, then each argument, NUL-separated), an empty XDG tree, and a PATH that
// holds nothing but the fakes.
class FakeDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = tmp_ / "bin";
    fs::create_directories(bin_);
    fs::create_directories(tmp_ / "cfg");
    fs::create_directories(tmp_ / "data/applications");
    // A variable that is not set is kept as an empty string. For the four XDG variables the base
    // directory rules treat both alike.
    for (const char* var : {"PATH", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
      const char* v = std::getenv(var);
      saved_[var] = v ? v : "";
    }
    // From here on only the fakes are found by name, so the scripts have to call /bin/sh and
    // /bin/mv by their full paths.
    setenv("PATH", bin_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp_ / "cfg").c_str(), 1);
    // A folder that is never created. Leaving the variable empty would bring in the system-wide
    // default folders, and with them the handlers of the machine running the tests.
    setenv("XDG_CONFIG_DIRS", (tmp_ / "none").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (tmp_ / "none").c_str(), 1);
    MakeFake(bin_ + "/xdg-open", "opener");
    // The tests compare whole message texts, which come from this table.
    const std::string table = BuiltInEnglishTable();
    platform::MemoryStream m(std::vector<uint8_t>(table.begin(), table.end()));
    Language.LoadFromStream(m);
    shown.clear();
    MessageBoxProc = RecordMessage;
  }
  // The browser, the mail program, the message procedure and the language table are globals, so a
  // value left here would reach the next test.
  void TearDown() override {
    for (auto& [var, value] : saved_) setenv(var.c_str(), value.c_str(), 1);
    MessageBoxProc = ShowConsoleDialog;
    DefaultBrowser.clear();
    DefaultMailProgram.clear();
    Language.Clear();
  }

  // A program that records its call under the given name and ends with exitStatus.
  void MakeFake(const std::string& path, const std::string& name, int exitStatus = 0) {
    // The record goes to a .part file that is then renamed, so a .log file is complete as soon as
    // it exists and Recorded may poll for it. Called with "a" and "b c" in /x, the script writes
    // the fields 2, /x, a and b c, each ended by a NUL.
    std::ofstream(path)
        << "#!/bin/sh\n"
        << "{ printf '%s\\0' \"$#\" \"$(pwd -P)\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '"
        << tmp_.Path() << "/" << name << ".part' && /bin/mv '" << tmp_.Path() << "/" << name << ".part' '"
        << tmp_.Path() << "/" << name << ".log'\n"
        << "exit " << exitStatus << "\n";
    // The stream above was a temporary, so the script is already written and closed when it gets
    // its execute permission.
    fs::permissions(path, fs::perms::owner_all);
  }

  struct Call {
    bool happened = false;
    std::string folder;
    std::vector<std::string> args;
  };
  // The recorded call of that fake, and forget it. A program that was started but not awaited
  // gets a few seconds to write its record.
  Call Recorded(const std::string& name, bool awaited = true) {
    Call c;
    const std::string log = tmp_ / (name + ".log");
    // 1000 rounds of 5 ms make about five seconds at most. An awaited program has ended before the
    // call under test returned, so one look is enough.
    for (int i = 0; !awaited && i < 1000 && !fs::exists(log); ++i) usleep(5000);
    if (!fs::exists(log)) return c;
    const auto bytes = testutil::ReadFile(log);
    // Without this a later call that starts nothing would find the old record and seem to have
    // happened.
    fs::remove(log);
    std::vector<std::string> fields;
    std::string cur;
    // NUL ends a field and does not merely separate two, so an empty argument survives as an empty
    // field and nothing is left over in cur.
    for (uint8_t b : bytes) {
      if (b == 0) {
        fields.push_back(cur);
        cur.clear();
      } else {
        cur += static_cast<char>(b);
      }
    }
    c.happened = true;
    // The count and the folder come before the arguments: with two arguments there are four
    // fields, and 4 - 2 must equal the recorded 2.
    EXPECT_EQ(static_cast<size_t>(std::stoi(fields.at(0))), fields.size() - 2) << "argument count";
    c.folder = fields.at(1);
    c.args.assign(fields.begin() + 2, fields.end());
    return c;
  }

  // Appends to mimeapps.list, so one test can register several schemes. The first entry,
  // missing.desktop, has no file, which makes the lookup go on to the second.
  void RegisterHandler(const std::string& scheme, const std::string& desktopId, const std::string& exec) {
    std::ofstream(tmp_ / "cfg/mimeapps.list", std::ios::app)
        << "[Default Applications]\nx-scheme-handler/" << scheme << "=missing.desktop;" << desktopId << ";\n";
    std::ofstream(tmp_ / ("data/applications/" + desktopId)) << "[Desktop Entry]\nType=Application\nName=Fake\n"
                                                             << "Exec=" << exec << "\n";
  }

  testutil::TempDir tmp_;
  std::string bin_;
  std::map<std::string, std::string> saved_;
};

}  // namespace

TEST_F(FakeDesktop, AnAddressReachesTheOpenerAsOneArgumentAndRunsNothing) {
  // The file that the touch commands in the addresses would create if a shell ever interpreted
  // them.
  const std::string trap = tmp_ / "pwned";
  const std::pair<std::string, std::string> cases[] = {
      {"https://www.example.org/a b/c d.htm", "https://www.example.org/a b/c d.htm"},
      {"https://www.example.org/?q=\"quoted\"&r='single'", "https://www.example.org/?q=\"quoted\"&r='single'"},
      {"https://www.example.org/;touch " + trap, "https://www.example.org/;touch " + trap},
      {"https://www.example.org/$(touch " + trap + ")", "https://www.example.org/$(touch " + trap + ")"},
      {"https://www.example.org/`touch " + trap + "`|x&y>z", "https://www.example.org/`touch " + trap + "`|x&y>z"},
      {"-x --help", "./-x --help"},  // never an option of the opener
      {"--version", "./--version"},
  };
  for (const auto& [address, arrives] : cases) {
    EXPECT_TRUE(OpenWebAddress(address)) << address;
    const Call c = Recorded("opener");
    ASSERT_TRUE(c.happened) << address;
    EXPECT_EQ(c.args, std::vector<std::string>{arrives});
  }
  EXPECT_FALSE(fs::exists(trap));
  EXPECT_TRUE(shown.empty());
}

TEST_F(FakeDesktop, MailAddressesGetTheirPrefixOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"someone", "mailto:someone"},
      {"mailto:someone@example.com?subject=a b", "mailto:someone@example.com?subject=a b"},
      {"x mailto:y", "x mailto:y"},                 // anywhere in the address counts
      {"MAILTO:someone", "mailto:MAILTO:someone"},  // the match is case-sensitive
      {"-o", "mailto:-o"},
  };
  // The prefix alone keeps "-o" from being read as an option, so no "./" is put before it as with
  // web addresses.
  for (const auto& [address, arrives] : cases) {
    EXPECT_TRUE(SendMailTo(address));
    EXPECT_EQ(Recorded("opener").args, std::vector<std::string>{arrives});
  }
}

TEST_F(FakeDesktop, NothingToOpenWithTellsTheUser) {
  // An opener that ends with an error and one that is not there at all must lead to the same
  // messages. No handler is registered here, so the fallback finds nothing either.
  for (bool openerPresent : {true, false}) {
    if (openerPresent) MakeFake(bin_ + "/xdg-open", "opener", 4);  // the opener found nothing for the address
    else fs::remove(bin_ + "/xdg-open");
    shown.clear();
    EXPECT_FALSE(OpenWebAddress("https://www.example.org/"));
    EXPECT_FALSE(SendMailTo("someone@example.com"));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Unable to connect to https://www.example.org/\r\nDefault web browser not found!");
    EXPECT_EQ(shown[1].text, "Unable to send mail to mailto:someone@example.com\r\nDefault mail program not found!");
    for (const auto& m : shown) {
      EXPECT_EQ(m.caption, "Error");
      EXPECT_EQ(m.icon, IconExclamation);
      EXPECT_EQ(m.defaultIndex, 0);
      ASSERT_EQ(m.buttons.size(), 1u);
      EXPECT_EQ(m.buttons[0].Caption, "OK");
      EXPECT_EQ(m.buttons[0].ModalResult, ModalOK);
    }
    EXPECT_FALSE(OpenWebAddress("https://www.example.org/", "", false));
    EXPECT_EQ(shown.size(), 2u);  // show error off: silent
  }
}

TEST_F(FakeDesktop, FallsBackToTheRegisteredHandler) {
  // A failing opener is what makes the code turn to the registered handlers.
  MakeFake(bin_ + "/xdg-open", "opener", 3);
  fs::create_directories(tmp_ / "my apps");
  MakeFake(tmp_ / "my apps/browser", "browser");
  MakeFake(bin_ + "/mailer", "mailer");
  // The handler is registered for http but also serves the https address below. Its path contains
  // a blank and is therefore quoted in the Exec line.
  RegisterHandler("http", "fake-browser.desktop", "\"" + (tmp_ / "my apps/browser") + "\" -nohome \"%u\"");
  RegisterHandler("mailto", "fake-mailer.desktop", "mailer --compose=yes %U");

  const std::string address = "https://www.example.org/a b;$(x)";
  EXPECT_TRUE(OpenWebAddress(address));
  EXPECT_TRUE(Recorded("opener").happened);
  // The placeholder is taken out and the address follows as the last argument, in one piece
  // despite its blank and shell characters. The handler is not awaited, hence the polling.
  EXPECT_EQ(Recorded("browser", false).args, (std::vector<std::string>{"-nohome", address}));
  EXPECT_TRUE(SendMailTo("-someone"));
  EXPECT_EQ(Recorded("mailer", false).args, (std::vector<std::string>{"--compose=yes", "mailto:-someone"}));
  EXPECT_TRUE(shown.empty());

  std::string program, params;
  ASSERT_TRUE(GetProtocolOpenCommand("http", program, params));
  EXPECT_EQ(program, tmp_ / "my apps/browser");
  EXPECT_EQ(params, "-nohome");
  // On failure both outputs are emptied; they still held the browser's values from the call above.
  EXPECT_FALSE(GetProtocolOpenCommand("ftp", program, params));
  EXPECT_EQ(program, "");
  EXPECT_EQ(params, "");
}

TEST_F(FakeDesktop, OtherRegistrationSources) {
  std::string program, params;
  // This time there is no mimeapps.list, only the cache that lists the desktop files for a type.
  std::ofstream(tmp_ / "data/applications/mimeinfo.cache")
      << "[MIME Cache]\nx-scheme-handler/http=hidden.desktop;vendor-cached.desktop;\n";
  std::ofstream(tmp_ / "data/applications/hidden.desktop") << "[Desktop Entry]\nExec=hidden %u\nHidden=true\n";
  fs::create_directories(tmp_ / "data/applications/vendor");
  std::ofstream(tmp_ / "data/applications/vendor/cached.desktop")
      << "# comment\n[Other]\nExec=wrong\n[Desktop Entry]\nName=Cached\nExec = cached\\sbrowser --flag\n";
  ASSERT_TRUE(GetProtocolOpenCommand("http", program, params));
  // Hidden entries are skipped, other groups ignored, vendor-app.desktop found as vendor/app.desktop;
  // the \s escape is a blank before the command is split.
  EXPECT_EQ(program, "cached");
  EXPECT_EQ(params, "browser --flag");
}

TEST(OpenCommand, SplitIntoProgramAndParameters) {
  struct Case {
    const char* command;
    bool ok;
    const char* program;
    const char* params;
  } cases[] = {
      {"/usr/bin/browser", true, "/usr/bin/browser", ""},
      {"\"/opt/My Browser/browser\" -nohome \"%u\"", true, "/opt/My Browser/browser", "-nohome"},
      {"browser --new-window %U", true, "browser", "--new-window"},
      {"env LANG=C mailer %u --x", true, "env", "LANG=C mailer --x"},
      {"app 100%% \"two words\"", true, "app", "100% \"two words\""},
      {"app \"say \\\"hi\\\"\"", true, "app", "\"say \\\"hi\\\"\""},
      {"   ", false, "", ""},
      {"%u", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    // Filled beforehand to show that a failed parse clears both outputs.
    std::string program = "stale", params = "stale";
    EXPECT_EQ(ParseOpenCommand(c.command, program, params), c.ok) << c.command;
    EXPECT_EQ(program, c.program) << c.command;
    EXPECT_EQ(params, c.params) << c.command;
  }
  // ParseOpenCommand leaves quotes and escapes in the parameters, as the cases above show; they
  // are resolved only here.
  EXPECT_EQ(SplitParameters("app \"say \\\"hi\\\"\""), (std::vector<std::string>{"app", "say \"hi\""}));
  // Joining must quote and escape so that splitting gives back the same list, including the empty
  // argument, which would vanish without quotes.
  const std::vector<std::string> args{"a b", "", "q\"uote", "back\\slash", "plain"};
  EXPECT_EQ(SplitParameters(JoinParameters(args)), args);
}

TEST(SettingsSource, ReadsOneGroupReadOnly) {
  // Group A appears on both sides of B, so z=3 must not be seen through the key for B. The blanks
  // around the first value are dropped.
  const auto key =
      SettingsKey::FromText("[A]\nx=1\n[B]\nx = two words \nx=second\ny=a\\tb\\\\c\\n\n[A]\nz=3\n", "B");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(ReadRegistryString(*key, "x", "def"), "two words");  // the first one counts
  EXPECT_EQ(ReadRegistryString(*key, "y", "def"), "a\tb\\c\n");
  EXPECT_EQ(ReadRegistryString(*key, "z", "def"), "def");
  EXPECT_EQ(ReadRegistryString(*key, "", "def"), "def");
  EXPECT_FALSE(SettingsKey::FromText("[A]\nx=1\n", "C").has_value());
  EXPECT_FALSE(SettingsKey::Open("/nonexistent/file.list", "A").has_value());
}

TEST_F(FakeDesktop, ShellExecuteFileHandsOverPathsAndStartsPrograms) {
  const std::string folder = tmp_ / "My Photos";
  fs::create_directories(folder);
  for (ShellOperation op : {soOpen, soExplore}) {
    EXPECT_TRUE(ShellExecuteFile(op, QuoteIfSpaces(folder)));
    EXPECT_EQ(Recorded("opener").args, std::vector<std::string>{folder});  // the quotes are gone
  }
  // Printing is refused, and the opener is not started for it.
  EXPECT_FALSE(ShellExecuteFile(soPrint, folder));
  EXPECT_FALSE(Recorded("opener").happened);
  EXPECT_FALSE(ShellExecuteFile(soOpen, "  "));

  MakeFake(bin_ + "/tool", "tool");
  // The parameters are split by quotes without a shell, so $(x) and ;y arrive as plain text. The
  // last argument becomes the working folder.
  EXPECT_TRUE(ShellExecuteFile(soOpen, "tool", "a \"b c\" $(x) ;y", folder));
  Call c = Recorded("tool", false);
  EXPECT_EQ(c.args, (std::vector<std::string>{"a", "b c", "$(x)", ";y"}));
  // The script reports its folder with pwd -P, which resolves links, so the expected path has to
  // be resolved too.
  EXPECT_EQ(c.folder, fs::canonical(folder).string());

  // A browser set here is used in place of the opener, and an address that begins with a dash
  // still gets its "./".
  DefaultBrowser = "tool";
  EXPECT_TRUE(OpenWebAddress("-x"));
  c = Recorded("tool", false);
  EXPECT_EQ(c.args, std::vector<std::string>{"./-x"});
  EXPECT_FALSE(Recorded("opener").happened);
  DefaultBrowser = "no-such-browser";
  EXPECT_FALSE(OpenWebAddress("https://www.example.org/"));
  EXPECT_EQ(shown.size(), 1u);
}

TEST(Launch, Outcomes) {
  using platform::LaunchOutcome;
  EXPECT_EQ(platform::LaunchProgram("/nonexistent/program", {}), LaunchOutcome::NotStarted);
  EXPECT_EQ(platform::LaunchProgram("/bin/sh", {"-c", "exit 0"}, "", 5000), LaunchOutcome::Succeeded);
  EXPECT_EQ(platform::LaunchProgram("/bin/sh", {"-c", "exit 3"}, "", 5000), LaunchOutcome::Failed);
  // The shell exists, but a working folder that cannot be entered counts as not started.
  EXPECT_EQ(platform::LaunchProgram("/bin/sh", {"-c", "exit 0"}, "/nonexistent/folder", 5000),
            LaunchOutcome::NotStarted);
  // Without a time to wait, the program is reported as running while the sleep still goes on.
  EXPECT_EQ(platform::LaunchProgram("/bin/sleep", {"1"}), LaunchOutcome::Running);
}
