// snapwell-recover --image-to over a card with unreadable sectors: the copy is killed at
// random points and taken up again until it ends; the image, its map and the photos
// recovered from it are those of a copy that was never interrupted.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/image_builders.h"
#include "common/process_util.h"
#include "common/test_util.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kBinary = SNW_RECOVER_BINARY;

std::string Slurp(const std::string& path) {
  const Bytes b = testutil::ReadFile(path);
  return std::string(b.begin(), b.end());
}

struct Outcome {
  int code = -1;  // 128 + signal for a killed run
  std::string out, err;
};

// A 3 MiB card with eight photos and unreadable sectors between them.
struct FailingCard {
  std::string path;
  Bytes bytes;
  std::vector<Bytes> photos;
  std::set<int64_t> bad;
  std::string badList;
  explicit FailingCard(const std::string& at) : path(at), bytes(3 << 20, 0) {
    size_t pos = 4096;
    for (int i = 0; i < 8; ++i) {
      photos.push_back(imagebuild::Jpeg((30 + 20 * i) * 1024, static_cast<uint8_t>(i + 1)));
      std::copy(photos.back().begin(), photos.back().end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos));
      pos += photos.back().size();
      // Unreadable sectors after each photo, where the card holds only zeros.
      const int64_t sector = static_cast<int64_t>(pos) / 512 + 2;
      for (int k = 0; k <= i % 3; ++k) bad.insert(sector + k);
      pos = static_cast<size_t>(sector + 8) * 512 + 100;
    }
    bad.insert(static_cast<int64_t>(bytes.size()) / 512 - 1);
    for (int64_t s : bad) badList += (badList.empty() ? "" : ",") + std::to_string(s);
    testutil::WriteFile(path, bytes);
  }
};

// Runs snapwell-recover over the failing card; killAfterReads > 0 kills it (SIGKILL) at that
// read of the card.
Outcome Launch(const testutil::TempDir& dir, const FailingCard& card, const std::vector<std::string>& args,
               int killAfterReads = 0) {
  testutil::SpawnOptions options;
  options.stdoutPath = dir / "stdout";
  options.stderrPath = dir / "stderr";
  // A sanitized build wants its runtime first; the shim comes before it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env = {{"LD_PRELOAD", SNW_BADSECTOR_SHIM},
                 {"SNW_FAULT_FILE", card.path},
                 {"SNW_FAULT_SECTORS", card.badList},
                 {"SNW_FAULT_KILL_AFTER", std::to_string(killAfterReads)},
                 {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
  std::vector<std::string> argv{kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = testutil::Spawn(argv, options).pid;
  const int status = testutil::WaitStatus(pid);
  Outcome r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = Slurp(options.stdoutPath);
  r.err = Slurp(options.stderrPath);
  return r;
}

// The map's area lines, without its comments (which hold the times).
std::string MapAreas(const std::string& path) {
  std::istringstream in(Slurp(path));
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out += line + "\n";
  return out;
}

TEST(CliImageTest, KilledCopiesResumeToTheImageOfAnUninterruptedOneAndRecoverFromIt) {
  testutil::TempDir dir;
  const FailingCard card(dir / "card.raw");
  Bytes expected = card.bytes;
  for (int64_t s : card.bad) std::fill(expected.begin() + s * 512, expected.begin() + (s + 1) * 512, 0);

  const Outcome whole = Launch(dir, card, {"--image-to", dir / "whole.img", card.path, dir / "whole"});
  ASSERT_EQ(whole.code, 0) << whole.err;
  EXPECT_EQ(testutil::ReadFile(dir / "whole.img"), expected);
  EXPECT_NE(whole.out.find(std::to_string(card.bad.size()) + " unreadable sectors"), std::string::npos) << whole.out;
  EXPECT_NE(whole.out.find("restored 8 images"), std::string::npos) << whole.out;
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(testutil::ReadFile(dir / ("whole/img" + (i ? std::to_string(i) : "") + ".jpg")), card.photos[i]);

  // SIGKILL at random reads (a fixed seed), the first ones early in the first pass: the copy
  // is taken up again from its map until an attempt ends it. Then the run over the image.
  std::mt19937 random(19);
  const std::string image = dir / "part.img";
  int killed = 0;
  Outcome r;
  for (int attempt = 0; attempt < 60; ++attempt) {
    const int killAt = attempt < 2 ? 2 + attempt : attempt >= 50 ? 0 : 1 + static_cast<int>(random() % 1500);
    r = Launch(dir, card, {"--image-to", image, card.path}, killAt);
    if (r.code != 128 + SIGKILL) break;
    ++killed;
  }
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GE(killed, 2);
  EXPECT_NE(r.out.find("resumed from its map"), std::string::npos) << r.out;
  EXPECT_EQ(testutil::ReadFile(image), expected);
  EXPECT_EQ(MapAreas(image + ".map"), MapAreas(dir / "whole.img.map"));
  r = Launch(dir, card, {image, dir / "part"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(testutil::ReadFile(dir / ("part/img" + (i ? std::to_string(i) : "") + ".jpg")), card.photos[i]);
  EXPECT_FALSE(fs::exists(dir / "part/img8.jpg"));
  // The card itself was never written.
  EXPECT_EQ(testutil::ReadFile(card.path), card.bytes);
}

// On a terminal the progress line names each pass and the bytes unreadable so far.
TEST(CliImageTest, ATerminalShowsEveryPassWithTheBytesUnreadableSoFar) {
  testutil::TempDir dir;
  const FailingCard card(dir / "card.raw");
  const std::string image = dir / "t.img";
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
  if (pid == 0) {
    setenv("LD_PRELOAD", SNW_BADSECTOR_SHIM, 1);
    setenv("SNW_FAULT_FILE", card.path.c_str(), 1);
    setenv("SNW_FAULT_SECTORS", card.badList.c_str(), 1);
    execl(kBinary.c_str(), kBinary.c_str(), "--image-to", image.c_str(), card.path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<size_t>(n));
  }
  const int status = testutil::WaitStatus(pid);
  close(master);
  EXPECT_EQ(testutil::ExitCode(status), 0) << screen;
  for (const char* pass :
       {"pass 1 of 3 (copying)", "pass 2 of 3 (retrying in smaller steps)", "pass 3 of 3 (retrying sector by sector)"})
    EXPECT_NE(screen.find(pass), std::string::npos) << pass << "\n" << screen;
  // By the last pass some bytes have failed.
  const size_t last = screen.rfind("pass 3 of 3");
  ASSERT_NE(last, std::string::npos);
  const size_t unreadable = screen.find(" unreadable so far", last);
  ASSERT_NE(unreadable, std::string::npos) << screen;
  const size_t from = screen.rfind("  ", unreadable) + 2;
  EXPECT_NE(screen.substr(from, unreadable - from), "0 B") << screen;
  EXPECT_NE(screen.find(std::to_string(card.bad.size()) + " unreadable sectors"), std::string::npos) << screen;
}

TEST(CliImageTest, StopsWithoutWritingWhereTheImageMayNotGo) {
  testutil::TempDir dir;
  const FailingCard card(dir / "card.raw");
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  testutil::WriteFile(dir / "other.img", Bytes(1000, 1));
  const std::vector<Case> cases = {
      {{"--image-to", card.path, card.path}, 5},          // the source itself
      {{"--image-to", dir / "other.img", card.path}, 3},  // a file that is not this copy
      {{"--image-to"}, 2},
      {{"--image-to", dir / "x.img"}, 2},
      {{"--image-to", dir / "x.img", card.path, dir / "o", dir / "p"}, 2},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Outcome r = Launch(dir, card, c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
  }
  EXPECT_EQ(testutil::ReadFile(card.path), card.bytes);
  EXPECT_EQ(testutil::ReadFile(dir / "other.img"), Bytes(1000, 1));
  EXPECT_FALSE(fs::exists(dir / "x.img"));
}

}  // namespace
