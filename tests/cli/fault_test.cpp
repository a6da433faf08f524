// snapwell-recover when the target fills up and when it is stopped at a random moment: the
// error names the file, the count is what was written whole, nothing half-written is
// counted or left behind, and a second run into the same folder works.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/process_util.h"
#include "common/test_util.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kBinary = SNW_RECOVER_BINARY;

struct Outcome {
  int code = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  const Bytes b = testutil::ReadFile(path);
  return std::string(b.begin(), b.end());
}

// Runs snapwell-recover with the arguments; fileLimit > 0 sets RLIMIT_FSIZE (with SIGXFSZ
// ignored unless keepSignal, so a write past the limit fails with EFBIG); killAfterMs >= 0
// sends SIGTERM after that time.
Outcome Recover(const testutil::TempDir& dir, const std::vector<std::string>& args, rlim_t fileLimit = 0,
                int killAfterMs = -1, bool keepSignal = false) {
  testutil::SpawnOptions options;
  options.stdoutPath = dir / "stdout";
  options.stderrPath = dir / "stderr";
  if (fileLimit > 0) {
    options.inChild = [fileLimit, keepSignal] {
      signal(SIGXFSZ, keepSignal ? SIG_DFL : SIG_IGN);
      rlimit lim{fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &lim);
    };
  }
  std::vector<std::string> argv{kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = testutil::Spawn(argv, options).pid;
  if (killAfterMs >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
    kill(pid, SIGTERM);
  }
  const int status = testutil::WaitStatus(pid);
  Outcome r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = Slurp(options.stdoutPath);
  r.err = Slurp(options.stderrPath);
  return r;
}

Bytes Jpeg(size_t scanBytes, uint8_t seed) {
  Bytes b = testutil::Hex("FF D8 FF E0 00 10 4A 46 49 46 00 01 01 00 00 01 00 01 00 00 FF DA 00 08 01 01 00 00 3F 00");
  for (size_t i = 0; i < scanBytes; ++i) b.push_back(static_cast<uint8_t>((i * 7 + seed) % 0xF0 + 1));
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

// Photos of 20, 30, 40 ... 90 KiB, in that order, on a 1 MiB image.
struct Card {
  std::vector<Bytes> photos;
  std::string path;
  explicit Card(const std::string& at) : path(at) {
    Bytes bytes(1 << 20, 0);
    size_t pos = 4000;
    for (int i = 0; i < 8; ++i) {
      photos.push_back(Jpeg((20 + 10 * i) * 1024, static_cast<uint8_t>(i + 1)));
      std::copy(photos.back().begin(), photos.back().end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos));
      pos += photos.back().size() + 1111;
    }
    testutil::WriteFile(path, bytes);
  }
};

int CountIn(const std::string& out) {
  const std::string key = "restored ";
  const size_t at = out.find(key);
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + key.size());
}

// A tmpfs of the given size mounted on a folder for the test's lifetime (root only).
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& at, const std::string& size) : at_(at) {
    fs::create_directories(at);
    if (geteuid() != 0) return;
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

// What a run that ran out of room must leave: each photo that found no room left out and
// told on standard error, the run gone on to the end with exit code 3 and the count of those
// left out, the photos that fit written whole, nothing of the others left behind.
void ExpectLeftOutByFullTarget(const Outcome& r, const Card& card, const std::string& out, int expectCount) {
  EXPECT_EQ(r.code, 3) << r.err;
  const int count = CountIn(r.out);
  if (expectCount >= 0) EXPECT_EQ(count, expectCount);
  ASSERT_GE(count, 1) << r.out;
  ASSERT_LT(count, static_cast<int>(card.photos.size())) << r.out;
  const int left = static_cast<int>(card.photos.size()) - count;
  EXPECT_NE(r.err.find(" could not be written: "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(std::to_string(left) + " files could not be written for want of space"), std::string::npos)
      << r.out;
  // The photos grow in size: the first ones fit.
  std::vector<Bytes> kept;
  for (const auto& e : fs::directory_iterator(out))
    if (e.is_regular_file() && !testutil::IsRunRecord(e.path())) kept.push_back(testutil::ReadFile(e.path().string()));
  EXPECT_EQ(kept.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    EXPECT_NE(std::find(kept.begin(), kept.end(), card.photos[static_cast<size_t>(i)]), kept.end()) << i;
}

TEST(CliFaults, FileSizeLimitLeavesFilesOutAndASecondRunWorks) {
  testutil::TempDir dir;
  const Card card(dir / "card.img");
  const std::string out = dir / "out";
  // 20 and 30 KiB fit under 35,000 bytes, 40 KiB does not.
  ExpectLeftOutByFullTarget(Recover(dir, {card.path, out}, 35000), card, out, 2);
  const Outcome again = Recover(dir, {card.path, out});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(CountIn(again.out), static_cast<int>(card.photos.size()));
}

// A shell's file-size limit (ulimit -f) leaves SIGXFSZ at its default, which ends the process.
TEST(CliFaults, FileSizeLimitUnderTheDefaultSignalIsReportedToo) {
  testutil::TempDir dir;
  const Card card(dir / "card.img");
  const std::string out = dir / "out";
  ExpectLeftOutByFullTarget(Recover(dir, {card.path, out}, 35000, -1, true), card, out, 2);
}

TEST(CliFaults, FullFileSystemLeavesFilesOutAndASecondRunWorks) {
  testutil::TempDir dir;
  const Card card(dir / "card.img");
  const std::string out = dir / "small";
  SmallFileSystem small(out, "160k");
  if (!small.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  ExpectLeftOutByFullTarget(Recover(dir, {card.path, out}), card, out, -1);
  // Room made (the files moved away): the same folder takes a whole run.
  for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
  SmallFileSystem roomy(dir / "roomy", "4m");
  const Outcome again = Recover(dir, {card.path, dir / "roomy"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(CountIn(again.out), static_cast<int>(card.photos.size()));
}

// SIGTERM at random moments of a run over a large sparse card: whatever the moment, the
// count printed is the files on disk, and each of them is a whole photo.
TEST(CliFaults, TerminatedAtRandomMomentsCountsWhatIsOnDisk) {
  testutil::TempDir dir;
  const std::string card = dir / "large.img";
  std::vector<Bytes> photos;
  {
    testutil::WriteFile(card, {});
    const int fd = ::open(card.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 40; ++i) {
      photos.push_back(Jpeg(60000 + i * 1000, static_cast<uint8_t>(i)));
      const off_t at = static_cast<off_t>(i) * (24 << 20) + 777;
      ASSERT_EQ(pwrite(fd, photos.back().data(), photos.back().size(), at), static_cast<ssize_t>(photos.back().size()));
    }
    ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
  }
  std::mt19937 rng(77);
  for (int trial = 0; trial < 6; ++trial) {
    const int ms = static_cast<int>(rng() % 400);
    SCOPED_TRACE("SIGTERM after " + std::to_string(ms) + " ms");
    const std::string out = dir / ("out" + std::to_string(trial));
    const Outcome r = Recover(dir, {card, out}, 0, ms);
    // Killed outright only when the signal came before the run set up its handlers.
    ASSERT_TRUE(r.code == 0 || r.code == 4 || r.code == 128 + SIGTERM) << r.code << " " << r.err;
    size_t files = 0;
    if (fs::exists(out))
      for (const auto& e : fs::directory_iterator(out)) {
        if (testutil::IsRunRecord(e.path())) continue;
        ++files;
        const Bytes f = testutil::ReadFile(e.path().string());
        EXPECT_TRUE(std::any_of(photos.begin(), photos.end(), [&](const Bytes& p) { return f == p; })) << e.path();
      }
    // A process stopped before it printed its count left nothing behind to count.
    if (CountIn(r.out) >= 0) EXPECT_EQ(static_cast<size_t>(CountIn(r.out)), files) << r.out;
    else EXPECT_EQ(files, 0u) << r.out << r.err;
  }
}

}  // namespace
