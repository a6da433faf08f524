// The source is only ever read: a whole snapwell-recover run under a preloaded library that
// logs (and refuses) every open of the source, followed by a check that the source's bytes,
// modification and change times are what they were.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process_util.h"
#include "common/test_util.h"
#include "platform/drives_test_util.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kBinary = SNW_RECOVER_BINARY;
const std::string kShim = SNW_READONLY_SHIM;
const std::string kSample = SNW_SAMPLE_DIR;

// Runs argv with the shim preloaded, watching `watch`; returns the exit code.
int RunWatched(const std::vector<std::string>& argv, const std::string& watch, const std::string& log) {
  testutil::SpawnOptions options;
  options.searchPath = true;
  // A sanitized build wants its runtime first; the shim comes before it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env = {{"LD_PRELOAD", kShim},
                 {"SNW_READONLY_WATCH", watch},
                 {"SNW_READONLY_LOG", log},
                 {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
  const testutil::Child child = testutil::Spawn(argv, options);
  return child.pid < 0 ? -1 : testutil::ExitCode(testutil::WaitStatus(child.pid));
}

std::vector<std::string> LogLines(const std::string& log, const std::string& kind) {
  std::vector<std::string> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(kind + " ", 0) == 0) out.push_back(line);
  return out;
}

struct Snapshot {
  int64_t size = 0;
  timespec mtime{}, ctime{};
  Bytes bytes;
};

Snapshot Take(const std::string& path) {
  Snapshot s;
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  s.bytes = testutil::ReadFile(path);
  return s;
}

void ExpectUnchanged(const Snapshot& before, const Snapshot& after) {
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
  EXPECT_EQ(after.ctime.tv_sec, before.ctime.tv_sec);
  EXPECT_EQ(after.ctime.tv_nsec, before.ctime.tv_nsec);
  EXPECT_TRUE(after.bytes == before.bytes) << "the source's bytes changed";
}

// The shim must see what it is there to see: a write-open of the watched file is logged and
// refused, through open and through openat.
TEST(ReadOnlyShim, CatchesAndRefusesWriteOpens) {
  testutil::TempDir dir;
  const std::string file = dir / "watched.img";
  testutil::WriteFile(file, {1, 2, 3});
  const Snapshot before = Take(file);
  struct Case {
    const char* what;
    std::vector<std::string> argv;
  } cases[] = {
      {"shell append", {"sh", "-c", "echo x >> \"$0\"", file}},
      {"cp over it", {"cp", "/dev/null", file}},
      {"truncate", {"truncate", "-s", "0", file}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = dir / (std::string("log-") + c.what);
    EXPECT_NE(RunWatched(c.argv, file, log), 0);
    EXPECT_FALSE(LogLines(log, "WRITE").empty());
  }
  ExpectUnchanged(before, Take(file));
}

class ReadOnlyRun : public ::testing::Test {
 protected:
  void RecoverAndCheck(const std::string& source) {
    const std::string log = dir / "opens.log";
    fs::remove(log);
    const Snapshot before = Take(source);
    EXPECT_EQ(RunWatched({kBinary, "-q", source, dir / "out"}, source, log), 0);
    // The run opened the source (so the shim watched it), and only ever for reading.
    EXPECT_FALSE(LogLines(log, "READ").empty());
    for (const std::string& line : LogLines(log, "WRITE")) ADD_FAILURE() << line;
    ExpectUnchanged(before, Take(source));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir / "out"))
      files += e.is_regular_file() && !testutil::IsRunRecord(e.path());
    EXPECT_EQ(files, 10u);
  }

  testutil::TempDir dir;
};

TEST_F(ReadOnlyRun, ImageFile) {
  const std::string card = dir / "card.img";
  fs::copy_file(kSample + "/sample_card.img", card);
  RecoverAndCheck(card);
}

// A loop device attached read-write: the device itself would take a write, so only the
// program's own care keeps the card as it was.
TEST_F(ReadOnlyRun, WritableBlockDevice) {
  const std::string card = dir / "card.img";
  fs::copy_file(kSample + "/sample_card.img", card);
  if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  std::string out;
  if (drivetest::Run({"losetup", "-f", "--show", card}, &out) != 0) GTEST_SKIP() << "losetup refused";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  struct stat st {};
  if (out.empty() || ::stat(out.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    if (!out.empty()) drivetest::Run({"losetup", "-d", out});
    GTEST_SKIP() << "no device node for the loop device";
  }
  const Snapshot image = Take(card);
  RecoverAndCheck(out);
  drivetest::Run({"losetup", "-d", out});
  ExpectUnchanged(image, Take(card));
}

}  // namespace
