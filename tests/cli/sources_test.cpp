// snapwell-recover over sources that are no ordinary card: files that are neither a block
// device nor an image, a device the user may not open, and a machine crowded with loop
// devices. Each must end at once with the real reason, or run.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_util.h"
#include "platform/drives_test_util.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kBinary = SNW_RECOVER_BINARY;

struct Outcome {
  int code = -1;
  std::string out, err;
  bool hung = false;
};

// Runs the program (behind `prefix`, such as setpriv) with the arguments; a run that has not
// ended after 30 s is killed and marked hung.
Outcome Recover(const testutil::TempDir& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& prefix = {}) {
  const std::string out = dir / "stdout", err = dir / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    for (const std::string& p : prefix) argv.push_back(const_cast<char*>(p.c_str()));
    argv.push_back(const_cast<char*>(kBinary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  Outcome r;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      r.hung = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const Bytes o = testutil::ReadFile(out), e = testutil::ReadFile(err);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  return r;
}

Bytes Jpeg() {
  Bytes b = testutil::Hex("FF D8 FF E0 00 10 4A 46 49 46 00 01 01 00 00 01 00 01 00 00 FF DA 00 08 01 01 00 00 3F 00");
  for (int i = 0; i < 3000; ++i) b.push_back(static_cast<uint8_t>(i % 200 + 1));
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

// A 1 MiB card with one JPEG at an odd offset.
std::string MakeCard(const std::string& path) {
  Bytes card(1 << 20, 0);
  const Bytes jpeg = Jpeg();
  std::copy(jpeg.begin(), jpeg.end(), card.begin() + 4097);
  testutil::WriteFile(path, card);
  return path;
}

// The --list line that names the device, or "".
std::string ListLineOf(const std::string& listing, const std::string& device) {
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line))
    if (line.size() >= device.size() && line.compare(line.size() - device.size(), device.size(), device) == 0)
      return line;
  return {};
}

TEST(CliSources, NeitherBlockDeviceNorFileIsRefusedAtOnce) {
  testutil::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, const char*> cases[] = {{fifo, "FIFO"}, {"/dev/zero", "character device"}};
  for (const auto& [source, why] : cases) {
    SCOPED_TRACE(source);
    const Outcome r = Recover(dir, {source, dir / "out"});
    ASSERT_FALSE(r.hung) << "the open waited";
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(source + ": " + "a " + why), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// A device the user may not open is reported as such, with or without --size, and --list
// shows it without a size.
TEST(CliSources, DeviceTheUserCannotOpenSaysPermissionDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device and to drop to another user";
  testutil::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  drivetest::ReadOnlyLoop loop(MakeCard(dir / "card.img"));
  if (loop.Path().empty()) GTEST_SKIP() << "no read-only loop device: " << loop.Why();
  const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  if (Recover(dir, {"--version"}, nobody).code != 0) GTEST_SKIP() << "the program cannot run as nobody here";
  const std::string out = dir / "out";
  fs::create_directories(out);
  fs::permissions(out, fs::perms::all);

  const Outcome list = Recover(dir, {"--list"}, nobody);
  ASSERT_EQ(list.code, 0) << list.err;
  const std::string line = ListLineOf(list.out, loop.Path());
  ASSERT_FALSE(line.empty()) << list.out;
  EXPECT_NE(line.find("no access"), std::string::npos) << line;
  std::vector<std::vector<std::string>> cases = {{loop.Path(), out}, {"--size", "8 MB", loop.Path(), out}};
  // Beyond Z: on a machine crowded with other loop devices it has no letter to name it by.
  const std::string letter = line.substr(0, line.find(':'));
  if (letter.size() == 1 && line[0] != '-') {
    cases.push_back({letter, out});
    cases.push_back({letter + ":", "--size", "8MB", out});
  }
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Outcome r = Recover(dir, args, nobody);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("--size"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(out));
  }
  // As root the same device runs: it was the permission, nothing else.
  const Outcome root = Recover(dir, {loop.Path(), out});
  EXPECT_EQ(root.code, 0) << root.err;
  EXPECT_NE(root.out.find("restored 1 images"), std::string::npos) << root.out;
}

// More loop devices than letters: a source named by its path still runs, and --list shows
// every device, the ones beyond Z: without a letter.
TEST(CliSources, CrowdedMachineStillRunsAndListsEveryDevice) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to attach loop devices";
  testutil::TempDir dir;
  std::vector<std::unique_ptr<drivetest::ReadOnlyLoop>> loops;
  for (int i = 0; i < 26; ++i) {
    const std::string img = dir / ("extra" + std::to_string(i) + ".img");
    testutil::WriteFile(img, Bytes(64 * 1024, 0));
    loops.push_back(std::make_unique<drivetest::ReadOnlyLoop>(img));
    if (loops.back()->Path().empty()) GTEST_SKIP() << "only " << i << " loop devices: " << loops.back()->Why();
  }
  const std::string card = MakeCard(dir / "card.img");
  const Outcome r = Recover(dir, {card, dir / "out"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("restored 1 images"), std::string::npos) << r.out;
  EXPECT_EQ(testutil::ReadFile(dir / "out/img.jpg"), Jpeg());

  const Outcome list = Recover(dir, {"--list", "--all"});
  ASSERT_EQ(list.code, 0) << list.err;
  for (const auto& loop : loops) {
    const std::string line = ListLineOf(list.out, loop->Path());
    EXPECT_FALSE(line.empty()) << loop->Path() << " is not listed:\n" << list.out;
  }
}

}  // namespace
