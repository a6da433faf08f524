// snapwell-recover --image-to over a card with unreadable sectors: the copy is killed at
// random points and taken up again until it ends; the image, its map and the photos
// recovered from it are those of a copy that was never interrupted.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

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

// snapwell-recover with no fault shim; its peak memory in *maxRssKiB when asked.
Outcome RunPlain(const testutil::TempDir& dir, const std::vector<std::string>& args, long* maxRssKiB = nullptr) {
  testutil::SpawnOptions options;
  options.stdoutPath = dir / "stdout";
  options.stderrPath = dir / "stderr";
  std::vector<std::string> argv{kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  rusage usage{};
  const int status = testutil::WaitStatus(testutil::Spawn(argv, options).pid, &usage);
  if (maxRssKiB) *maxRssKiB = usage.ru_maxrss;
  Outcome r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = Slurp(options.stdoutPath);
  r.err = Slurp(options.stderrPath);
  return r;
}

std::string FinishedMap(int64_t size) { return "0 + 1\n0 " + std::to_string(size) + " +\n"; }

// A read-only loop device over a file from an offset; detached at the end.
class Loop {
 public:
  Loop(const std::string& file, int64_t offset) {
    if (geteuid() != 0) {
      why_ = "loop devices need root";
      return;
    }
    const std::string cmd = "losetup -r -f --show -o " + std::to_string(offset) + " '" + file + "' 2>/dev/null";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[256] = {};
      if (std::fgets(buf, sizeof buf, p)) path_ = buf;
      ::pclose(p);
    }
    while (!path_.empty() && (path_.back() == '\n' || path_.back() == ' ')) path_.pop_back();
    struct stat st {};
    if (path_.empty() || ::stat(path_.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
      why_ = "losetup cannot attach " + file;
      path_.clear();
    }
  }
  ~Loop() {
    if (!path_.empty()) std::system(("losetup -d " + path_).c_str());
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  const std::string& Path() const { return path_; }
  const std::string& Why() const { return why_; }

 private:
  std::string path_, why_;
};

// The image or its map is the source, another name of it, or the file behind the loop device
// that is the source: exit 5 and nothing written, even with a finished map there to take up.
TEST(CliImageTest, RefusesAnImageOrMapThatIsTheSourceOrTheFileBehindIt) {
  testutil::TempDir dir;
  Bytes card(3 << 20);
  for (size_t i = 0; i < card.size(); ++i) card[i] = static_cast<uint8_t>(i * 7 + i / 512);
  const std::string raw = dir / "card.raw";
  testutil::WriteFile(raw, card);
  testutil::WriteFile(raw + ".map", {});
  std::ofstream(raw + ".map") << FinishedMap(3 << 20);
  testutil::WriteFile(dir / "b.map", card);
  {
    const Outcome r = RunPlain(dir, {"--image-to", raw, raw});
    EXPECT_EQ(r.code, 5) << r.err;
  }
  {
    const Outcome r = RunPlain(dir, {"--image-to", dir / "b", dir / "b.map"});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_FALSE(fs::exists(dir / "b"));
  }
  EXPECT_TRUE(testutil::ReadFile(raw) == card);
  EXPECT_TRUE(testutil::ReadFile(dir / "b.map") == card);
  EXPECT_EQ(Slurp(raw + ".map"), FinishedMap(3 << 20));

  // The same through a loop device over the file, from 1 MiB on, so that the device is no
  // other name of the file: its backing file as the image, and as the map.
  Bytes disk(4 << 20);
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>(i * 13 + i / 512);
  testutil::WriteFile(dir / "disk.img", disk);
  testutil::WriteFile(dir / "l.map", disk);
  const Loop loopImage(dir / "disk.img", 1 << 20);
  if (loopImage.Path().empty()) GTEST_SKIP() << loopImage.Why();
  const Loop loopMap(dir / "l.map", 1 << 20);
  ASSERT_FALSE(loopMap.Path().empty()) << loopMap.Why();
  std::ofstream(dir / "disk.img.map") << FinishedMap(3 << 20);
  {
    const Outcome r = RunPlain(dir, {"--image-to", dir / "disk.img", loopImage.Path()});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_NE(r.err.find("behind the source"), std::string::npos) << r.err;
  }
  {
    const Outcome r = RunPlain(dir, {"--image-to", dir / "l", loopMap.Path()});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_FALSE(fs::exists(dir / "l"));
  }
  EXPECT_TRUE(testutil::ReadFile(dir / "disk.img") == disk);
  EXPECT_TRUE(testutil::ReadFile(dir / "l.map") == disk);
}

// The finished image and map of one card, then the same command for another card of the same
// size: the second card is copied (not "resumed"), the note says why, and the photos recovered
// are the second card's.
TEST(CliImageTest, AnotherCardOverTheImageOfTheFirstIsCopiedAnewAndSaysSo) {
  testutil::TempDir dir;
  const FailingCard cardA(dir / "a.raw");
  const std::string image = dir / "card.img";
  const Outcome first = Launch(dir, cardA, {"--image-to", image, cardA.path, dir / "outA"});
  ASSERT_EQ(first.code, 0) << first.err;
  Bytes b = cardA.bytes;
  for (uint8_t& c : b) c ^= 0x5a;  // no photo in it
  testutil::WriteFile(dir / "b.raw", b);
  const Outcome second = Launch(dir, cardA, {"--image-to", image, dir / "b.raw", dir / "outB"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.err.find("another source"), std::string::npos) << second.err;
  EXPECT_EQ(second.out.find("resumed"), std::string::npos) << second.out;
  EXPECT_TRUE(testutil::ReadFile(image) == b);
  size_t photos = 0;
  for (const auto& e : fs::directory_iterator(dir / "outB")) photos += e.path().extension() == ".jpg";
  EXPECT_EQ(photos, 0u);
}

// A map far over what a map may be (sparse, 3 GiB) is refused with a message, in little
// memory, and left as it is.
TEST(CliImageTest, AMapOverTheCapsIsRefusedInLittleMemory) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "card.raw", Bytes(1 << 20, 3));
  testutil::WriteFile(dir / "card.img", {});
  testutil::WriteFile(dir / "card.img.map", {});
  ASSERT_EQ(::truncate((dir / "card.img.map").c_str(), off_t{3} << 30), 0);
  long rss = 0;
  const Outcome r = RunPlain(dir, {"-q", "--image-to", dir / "card.img", dir / "card.raw"}, &rss);
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("card.img.map"), std::string::npos) << r.err;
  if (!kSanitized) {
    EXPECT_LT(rss, 64 * 1024) << "peak memory " << rss << " KiB";
  }
  EXPECT_EQ(fs::file_size(dir / "card.img"), 0u);
  EXPECT_EQ(fs::file_size(dir / "card.img.map"), uint64_t{3} << 30);
}

}  // namespace
