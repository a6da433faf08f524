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
std::string AsUser() {
  return "setpriv --reuid=" + std::string(kUser) + " --regid=$(id -g " + kUser + ") --init-groups -- ";
}

Inside RunBesideService(const testutil::TempDir& dir, bool asUser, bool rule, const std::string& command,
                        const std::vector<std::string>& args, bool prefixUser = true) {
  std::vector<std::string> argv = {kScript, "--user", kUser};
  if (rule) argv.insert(argv.end(), {"--rule", kUser});
  const std::string as = asUser && prefixUser ? AsUser() : "";
  argv.insert(argv.end(), {dir / "work", dir / "card.img", "--", "sh", "-c", as + command, "sh"});
  argv.insert(argv.end(), args.begin(), args.end());
  Inside r;
  r.run = testutil::Run(argv);
  r.skipped = r.run.code == 77;
  return r;
}

// The recovered images of two runs are the same (their reports name other sources and times).
void ExpectSameImages(const std::string& a, const std::string& b) {
  size_t images = 0;
  for (const auto& e : fs::directory_iterator(a)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".jpg" && ext != ".tif") continue;
    ++images;
    EXPECT_EQ(testutil::ReadFile(e.path()), testutil::ReadFile(b + "/" + e.path().filename().string())) << e.path();
  }
  EXPECT_GT(images, 0u);
}

// A copy of a program of the build in the test's folder, which the test user can reach even
// where the checkout lies under a folder only its owner may enter.
std::string Reachable(const testutil::TempDir& dir, const std::string& program) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  chmod(bin.c_str(), 0755);
  const fs::path copy = bin / fs::path(program).filename();
  if (!fs::exists(copy)) fs::copy_file(program, copy);
  chmod(copy.c_str(), 0755);
  return copy;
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
    return RunBesideService(dir, asUser, rule, "\"$1\" \"$SNW_LOOP\" \"$2\"",
                            {Reachable(dir, SNW_SERVICE_PROBE), dir / "card.img"});
  }
  // The wizard, as the program runs it, over the card's drive (wizard_real_service.cpp).
  Inside Wizard(bool asUser, bool rule, const std::string& folder) {
    fs::create_directories(dir / "home");
    chmod((dir / "home").c_str(), 0700);
    const std::string env = "env HOME=\"$2\" XDG_RUNTIME_DIR=\"$2\" QT_QPA_PLATFORM=offscreen ";
    return RunBesideService(dir, asUser, rule,
                            "chown " + std::string(kUser) + " \"$2\" \"$4\"; " + (asUser ? AsUser() : "") + env +
                                "\"$1\" recover \"$SNW_LOOP\" \"$3\"",
                            {Reachable(dir, SNW_WIZARD_DRIVER), dir / "home", folder, dir.Path()}, false);
  }
  Inside Recover(bool asUser, bool rule, const std::string& out) {
    fs::create_directories(out);
    fs::permissions(out, fs::perms::all);
    return RunBesideService(dir, asUser, rule, "\"$1\" \"$SNW_LOOP\" \"$2\"",
                            {Reachable(dir, SNW_RECOVER_BINARY), out});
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
            std::string::npos)
      << out;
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
  ASSERT_TRUE(std::regex_search(root.out, m, std::regex("Restored [0-9]+ files"))) << root.out;
  EXPECT_NE(user.run.out.find(m.str()), std::string::npos) << user.run.out << user.run.err;
  ExpectSameImages(dir / "by-root", dir / "by-user");
}

// The loop device is a disk of the system to the service (it did not set it up), so the
// wizard asks first; its driver says yes.
TEST_F(RealDiskService, AUserAllowedByARuleRecoversTheCardWithTheWizard) {
  const testutil::RunResult root = testutil::Run({SNW_RECOVER_BINARY, dir / "card.img", dir / "by-root"});
  ASSERT_EQ(root.code, 0) << root.err;
  const Inside w = Wizard(true, true, dir / "photos");
  SKIP_IF_NO_SERVICE(w);
  ASSERT_EQ(w.run.code, 0) << w.run.out << w.run.err;
  EXPECT_NE(w.run.out.find("size_asked=0"), std::string::npos) << w.run.out;
  EXPECT_NE(w.run.out.find("is a disk of this system"), std::string::npos) << w.run.out;
  EXPECT_EQ(w.run.out.find("administrator password"), std::string::npos) << w.run.out;
  EXPECT_NE(w.run.out.find("page=2"), std::string::npos) << w.run.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(root.out, m, std::regex("Restored ([0-9]+) files"))) << root.out;
  EXPECT_NE(w.run.out.find("end=0 count=" + m[1].str()), std::string::npos) << w.run.out << w.run.err;
  ExpectSameImages(dir / "by-root", dir / "photos");
}

// A card put in and taken out while the Drive page is shown, with udev's events sent to the
// service as udevd would send them.
TEST_F(RealDiskService, TheDrivePageFollowsACardPutInAndTakenOut) {
  fs::copy_file(dir / "card.img", dir / "second.img");
  fs::create_directories(dir / "home");
  chmod((dir / "home").c_str(), 0700);
  const std::string env = "env SNW_UDEV_EVENT=\"$3\" HOME=\"$2\" XDG_RUNTIME_DIR=\"$2\" QT_QPA_PLATFORM=offscreen ";
  const Inside w = RunBesideService(
      dir, false, false, env + "\"$1\" hotplug \"$SNW_LOOP\" \"$SNW_PLUG in $4\" '$SNW_PLUG out $SNW_ADDED'",
      {Reachable(dir, SNW_WIZARD_DRIVER), dir / "home", Reachable(dir, SNW_UDEV_EVENT), dir / "second.img"});
  SKIP_IF_NO_SERVICE(w);
  ASSERT_EQ(w.run.code, 0) << w.run.out << w.run.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(w.run.out, m, std::regex("added=(/dev/loop[0-9]+)"))) << w.run.out << w.run.err;
  EXPECT_NE(w.run.out.find("appeared\nservice_facts=1\n"), std::string::npos) << w.run.out;
  EXPECT_NE(w.run.out.find("disappeared"), std::string::npos) << w.run.out;
  // The card put in is picked in place of the one picked before.
  EXPECT_NE(w.run.out.find("selected=" + m[1].str()), std::string::npos) << w.run.out;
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
  // The wizard says the password is needed, lets the desktop ask, and, with no agent here to
  // ask it, says so and stays on the Drive page.
  const Inside w = Wizard(true, false, dir / "photos");
  SKIP_IF_NO_SERVICE(w);
  EXPECT_NE(w.run.out.find("message=Reading the card needs your administrator password."), std::string::npos)
      << w.run.out;
  EXPECT_NE(w.run.out.find("message=No password dialog could be shown for "), std::string::npos) << w.run.out;
  EXPECT_NE(w.run.out.find("page=1"), std::string::npos) << w.run.out;
  EXPECT_FALSE(fs::exists(dir / "photos"));
}

}  // namespace
