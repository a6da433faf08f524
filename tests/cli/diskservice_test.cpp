// snapwell-recover on a card this user may not open, with the disk service double on a
// private bus: it recovers the card through the service's descriptor, and each refusal ends
// with the source-unreadable code and a message that names the fix.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/process_util.h"
#include "diskservice/service_double.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* what;
  const char* answer;  // null: no service on the bus
  int code;
  std::vector<std::string> said;  // in standard error (or, for a run, standard output)
  size_t opens;                   // OpenDevice calls the service saw
};

TEST(CliDiskService, ACardTheUserMayNotOpenIsReadThroughTheServiceOrRefusedWithTheFix) {
  servicetest::PrivateBus bus;
  if (!bus.Ready()) GTEST_SKIP() << bus.Why();
  const bool root = geteuid() == 0;
  testutil::TempDir dir;
  chmod(dir.Path().c_str(), 0755);
  const std::string card = dir / "card.img";
  fs::copy_file(std::string(SNW_SAMPLE_DIR) + "/sample_card.img", card);
  // As root the program runs as nobody; otherwise the card's mode is taken away.
  const std::vector<std::string> prefix =
      root ? std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}
           : std::vector<std::string>{};
  const Case cases[] = {
      {"granted without a prompt", "grant", 0, {"Restored 10 files"}, 1},
      {"a password and no terminal",
       "can-obtain",
       1,
       {"needs the administrator's password", "run snapwell-recover on a terminal"},
       1},
      {"refused by the policy",
       "not-authorized",
       1,
       {"Permission denied", "policy does not allow", "disk group", "polkit rule"},
       1},
      {"no disk service", nullptr, 1, {"Permission denied", "No disk service (udisks2)", "disk group"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chmod(card.c_str(), 0644);
    std::unique_ptr<servicetest::ServiceDouble> service;
    if (c.answer) {
      service = std::make_unique<servicetest::ServiceDouble>(
          std::vector<std::string>{"--answer", c.answer, "--block", card + "=" + card});
      ASSERT_TRUE(service->Ready()) << service->Why();
    }
    chmod(card.c_str(), root ? 0600 : 0);
    const std::string out = dir / (std::string("out-") + (c.answer ? c.answer : "none"));
    fs::create_directories(out);
    fs::permissions(out, fs::perms::all);
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {SNW_RECOVER_BINARY, card, out});
    testutil::SpawnOptions o;
    o.searchPath = true;
    const testutil::RunResult r = testutil::Run(argv, o);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::string said = c.code == 0 ? r.out : r.err;
    for (char& ch : said) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (std::string want : c.said) {
      for (char& ch : want) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(said.find(want), std::string::npos) << "'" << want << "' not in: " << r.out << r.err;
    }
    if (service) {
      const std::vector<std::string> opens = service->Lines("open ");
      EXPECT_EQ(opens.size(), c.opens) << service->Log();
      for (const std::string& line : opens)
        EXPECT_NE(line.find(" mode=r no_user_interaction=1 "), std::string::npos) << line;
    }
    if (c.code != 0) EXPECT_TRUE(fs::is_empty(out));
  }
  chmod(card.c_str(), 0644);
}

// On a terminal the tool says why the password is wanted and then lets the desktop's agent
// ask (the call allows a prompt); each answer to that second call ends as the wizard's would.
TEST(CliDiskService, OnATerminalThePasswordIsAskedAndEachAnswerTold) {
  servicetest::PrivateBus bus;
  if (!bus.Ready()) GTEST_SKIP() << bus.Why();
  const bool root = geteuid() == 0;
  testutil::TempDir dir;
  chmod(dir.Path().c_str(), 0755);
  const std::string card = dir / "card.img";
  fs::copy_file(std::string(SNW_SAMPLE_DIR) + "/sample_card.img", card);
  const std::string as = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- " : "";
  const Case cases[] = {
      {"password given", "can-obtain", 0, {"needs your administrator password", "Restored 10 files"}, 2},
      {"password dialog closed", "can-obtain-dismiss", 1, {"was not opened: the password dialog was closed"}, 2},
      {"no agent to ask", "can-obtain-always", 1, {"No password dialog could be shown for"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chmod(card.c_str(), 0644);
    servicetest::ServiceDouble service({"--answer", c.answer, "--block", card + "=" + card});
    ASSERT_TRUE(service.Ready()) << service.Why();
    chmod(card.c_str(), root ? 0600 : 0);
    const std::string out = dir / (std::string("out-") + c.answer);
    fs::create_directories(out);
    fs::permissions(out, fs::perms::all);
    // script(1) gives the tool a terminal of its own; its output is the terminal's.
    testutil::SpawnOptions o;
    o.searchPath = true;
    const testutil::RunResult r = testutil::Run(
        {"script", "-qec", as + "'" + SNW_RECOVER_BINARY + "' '" + card + "' '" + out + "'", "/dev/null"}, o);
    EXPECT_EQ(r.code, c.code) << r.out;
    for (const std::string& want : c.said)
      EXPECT_NE(r.out.find(want), std::string::npos) << "'" << want << "' not in: " << r.out;
    const std::vector<std::string> opens = service.Lines("open ");
    ASSERT_EQ(opens.size(), c.opens) << service.Log();
    EXPECT_NE(opens[0].find(" mode=r no_user_interaction=1 allow_interactive=0"), std::string::npos) << opens[0];
    EXPECT_NE(opens[1].find(" mode=r no_user_interaction=0 allow_interactive=1"), std::string::npos) << opens[1];
    if (c.code != 0) EXPECT_TRUE(fs::is_empty(out));
  }
  chmod(card.c_str(), 0644);
}

}  // namespace
