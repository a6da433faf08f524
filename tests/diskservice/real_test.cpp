// The client and the command-line tool against the real disk service and polkit, started in
// private namespaces by real_service.sh (as root only; skipped where they cannot run): as
// root, as a user a polkit rule allows, and as a user without that rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/process_util.h"
#include "common/test_util.h"

namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(SNW_SOURCE_DIR_TESTS) + "/diskservice/real_service.sh";
constexpr const char* kUser = "snwtest";

struct Inside {
  testutil::RunResult run;
  bool skipped = false;
};

// Runs command (a shell line; $SNW_LOOP is the card's loop device, $1... are args) beside
// the real service. As the test user when asUser, with the polkit rule for him when rule.
Inside RunBesideService(const testutil::TempDir& dir, bool asUser, bool rule, const std::string& command,
                        const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kScript, "--user", kUser};
  if (rule) argv.insert(argv.end(), {"--rule", kUser});
  const std::string as = asUser ? "setpriv --reuid=" + std::string(kUser) + " --regid=$(id -g " + kUser +
                                      ") --init-groups -- "
                                : "";
  argv.insert(argv.end(), {dir / "work", dir / "card.img", "--", "sh", "-c", as + command, "sh"});
  argv.insert(argv.end(), args.begin(), args.end());
  Inside r;
  r.run = testutil::Run(argv);
  r.skipped = r.run.code == 77;
  return r;
}

class RealDiskService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the real disk service runs in namespaces only root can make";
    chmod(dir.Path().c_str(), 0755);
    fs::copy_file(std::string(SNW_SAMPLE_DIR) + "/sample_card.img", dir / "card.img");
    chmod((dir / "card.img").c_str(), 0644);
  }
  Inside Probe(bool asUser, bool rule) {
    return RunBesideService(dir, asUser, rule, "\"$1\" \"$SNW_LOOP\" \"$2\"", {SNW_SERVICE_PROBE, dir / "card.img"});
  }
  Inside Recover(bool asUser, bool rule, const std::string& out) {
    fs::create_directories(out);
    fs::permissions(out, fs::perms::all);
    return RunBesideService(dir, asUser, rule, "\"$1\" \"$SNW_LOOP\" \"$2\"", {SNW_RECOVER_BINARY, out});
  }
  testutil::TempDir dir;
};

#define SKIP_IF_NO_SERVICE(inside) \
  if ((inside).skipped) GTEST_SKIP() << (inside).run.err

TEST_F(RealDiskService, RootGetsAReadOnlyDescriptorOfTheListedCard) {
  const Inside p = Probe(false, false);
  SKIP_IF_NO_SERVICE(p);
  ASSERT_EQ(p.run.code, 0) << p.run.err;
  const std::string& out = p.run.out;
  EXPECT_NE(out.find("available=1"), std::string::npos) << out;
  EXPECT_NE(out.find("listed size=" + std::to_string(fs::file_size(dir / "card.img")) + " label=SAMPLECARD"),
            std::string::npos) << out;
  EXPECT_NE(out.find("access=Granted"), std::string::npos) << out;
  EXPECT_NE(out.find("first_sector=same"), std::string::npos) << out;
  EXPECT_NE(out.find("write=Bad file descriptor"), std::string::npos) << out;
}

TEST_F(RealDiskService, AUserAllowedByARuleReadsAndRecoversTheCardThroughTheService) {
  const Inside p = Probe(true, true);
  SKIP_IF_NO_SERVICE(p);
  ASSERT_EQ(p.run.code, 0) << p.run.err;
  EXPECT_NE(p.run.out.find("direct=Permission denied"), std::string::npos) << p.run.out;
  EXPECT_NE(p.run.out.find("access=Granted"), std::string::npos) << p.run.out;
  EXPECT_NE(p.run.out.find("first_sector=same"), std::string::npos) << p.run.out;
  EXPECT_NE(p.run.out.find("write=Bad file descriptor"), std::string::npos) << p.run.out;

  // The same images as root gets from the image file itself.
  const testutil::RunResult root = testutil::Run({SNW_RECOVER_BINARY, dir / "card.img", dir / "by-root"});
  ASSERT_EQ(root.code, 0) << root.err;
  const Inside user = Recover(true, true, dir / "by-user");
  SKIP_IF_NO_SERVICE(user);
  EXPECT_EQ(user.run.code, 0) << user.run.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(root.out, m, std::regex("restored [0-9]+ images"))) << root.out;
  EXPECT_NE(user.run.out.find(m.str()), std::string::npos) << user.run.out << user.run.err;
  // The images; the run's reports and journals name their own source, command line and times.
  for (const auto& e : fs::directory_iterator(dir / "by-root"))
    if (!testutil::IsRunRecord(e.path()))
      EXPECT_EQ(testutil::ReadFile(e.path()), testutil::ReadFile(dir / "by-user" / e.path().filename()))
          << e.path();
}

TEST_F(RealDiskService, WithoutTheRuleTheServiceWantsThePasswordAndTheToolSaysSo) {
  const Inside p = Probe(true, false);
  SKIP_IF_NO_SERVICE(p);
  EXPECT_NE(p.run.out.find("direct=Permission denied"), std::string::npos) << p.run.out;
  EXPECT_NE(p.run.out.find("access=NeedsPassword"), std::string::npos) << p.run.out;
  const Inside cli = Recover(true, false, dir / "out");
  SKIP_IF_NO_SERVICE(cli);
  EXPECT_EQ(cli.run.code, 1) << cli.run.err;
  EXPECT_NE(cli.run.err.find("needs the administrator's password, and there is no terminal"), std::string::npos)
      << cli.run.err;
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

}  // namespace
