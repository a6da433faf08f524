// snapwell-recover end to end: the real binary on the sample card and on generated images.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/process_util.h"
#include "common/test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const std::string kBinary = SNW_RECOVER_BINARY;
const std::string kSample = SNW_SAMPLE_DIR;

struct Outcome {
  int code = -1;
  std::string out, err;
};

// snapwell-recover with the arguments, both output streams piped.
testutil::Child SpawnRecover(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  testutil::SpawnOptions options;
  options.pipeStdout = options.pipeStderr = true;
  return testutil::Spawn(argv, options);
}

Outcome Collect(const testutil::Child& child) {
  const testutil::RunResult result = testutil::Finish(child);
  return Outcome{result.code, result.out, result.err};
}

Outcome Recover(const std::vector<std::string>& args) { return Collect(SpawnRecover(args)); }

std::vector<Bytes> FilesIn(const std::string& dir) {
  std::vector<Bytes> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (!testutil::IsRunRecord(e.path())) out.push_back(testutil::ReadFile(e.path().string()));
  return out;
}

// A JPEG small enough to write by hand: APP0, start of scan, a few bytes, the end.
Bytes SmallJpeg() {
  Bytes b = testutil::Hex("FF D8 FF E0 00 10 4A 46 49 46 00 01 01 00 00 01 00 01 00 00 FF DA 00 08 01 01 00 00 3F 00");
  for (int i = 0; i < 500; ++i) b.push_back(static_cast<uint8_t>(i % 200 + 1));
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

// A sparse image far too large to scan during a test, with one JPEG at its start.
std::string LongSource(const testutil::TempDir& dir) {
  const std::string path = dir / "long.img";
  testutil::WriteFile(path, SmallJpeg());
  fs::resize_file(path, int64_t{256} << 30);
  return path;
}

bool WaitFor(const std::function<bool()>& cond, int ms = 10000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

TEST(RecoverCli, SampleCardComesBackByteForByte) {
  testutil::TempDir dir;
  const Outcome r = Recover({kSample + "/sample_card.img", dir / "recovered"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The photo whose end was overwritten is the one reported short, and the last line counts
  // it apart from the whole ones.
  EXPECT_EQ(r.out, "Restored 10 files: 9 whole, 1 incomplete (see report.csv).\n");
  EXPECT_NE(r.err.find("is short: its data breaks before its end; kept its first "), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  std::vector<Bytes> files = FilesIn(dir / "recovered");
  std::ifstream list(kSample + "/originals/card.list");
  std::string name, fate, kind;
  size_t photos = 0;
  while (list >> name >> fate >> kind) {
    SCOPED_TRACE(name);
    const Bytes original = testutil::ReadFile(kSample + "/originals/" + name);
    if (kind == "whole") {
      // Deleted or not, formatted away or not: each photo is one file, exactly. That holds for
      // IMG_0005.JPG too, which follows a photo whose end was overwritten.
      EXPECT_EQ(std::count(files.begin(), files.end(), original), 1);
      ++photos;
    } else if (kind == "prefix") {
      // The photo whose end was overwritten comes back as its start, and ends before the next.
      EXPECT_EQ(std::count_if(files.begin(), files.end(),
                              [&](const Bytes& f) {
                                return f.size() >= original.size() && f.size() < original.size() + 4096 &&
                                       std::equal(original.begin(), original.end(), f.begin());
                              }),
                1);
      ++photos;
    }
  }
  EXPECT_EQ(files.size(), photos);
}

// A photo in two pieces with random data between: joined by default, left short (its first
// piece, up to the break) with --no-join; both named on standard error.
TEST(RecoverCli, BrokenPhotosAreJoinedUnlessNoJoin) {
  testutil::TempDir dir;
  const Bytes photo = testutil::ReadFile(kSample + "/originals/IMG_0001.JPG");
  const size_t head = photo.size() / 2 / 512 * 512;
  Bytes card(512, 0);
  card.insert(card.end(), photo.begin(), photo.begin() + static_cast<long>(head));
  for (int i = 0; i < 20480; ++i) card.push_back(static_cast<uint8_t>((i * 2654435761u) >> 13));
  card.insert(card.end(), photo.begin() + static_cast<long>(head), photo.end());
  card.resize((card.size() / 512 + 8) * 512, 0);
  testutil::WriteFile(dir / "card.img", card);
  for (const bool noJoin : {false, true}) {
    SCOPED_TRACE(noJoin);
    const std::string out = dir / (noJoin ? "short" : "joined");
    std::vector<std::string> args{dir / "card.img", out};
    if (noJoin) args.push_back("--no-join");
    const Outcome r = Recover(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("is short"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("put together from 2 pieces") != std::string::npos, !noJoin) << r.err;
    const std::vector<Bytes> files = FilesIn(out);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], noJoin ? Bytes(photo.begin(), photo.begin() + static_cast<long>(head)) : photo);
    // The report lists the joined photo's two runs of the card, the short one's one.
    const Bytes csv = testutil::ReadFile(out + "/report.csv");
    const std::string runs = noJoin ? ",512+" + std::to_string(head) + ","
                                    : ",512+" + std::to_string(head) + " " + std::to_string(512 + head + 20480) + "+" +
                                          std::to_string(photo.size() - head) + ",";
    EXPECT_NE(std::string(csv.begin(), csv.end()).find(runs), std::string::npos) << std::string(csv.begin(), csv.end());
  }
}

TEST(RecoverCli, ExitCodesAndMessages) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "plain-file", {1});
  const std::string card = kSample + "/sample_card.img";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* inOut;  // text stdout holds
    const char* inErr;  // text stderr holds
  } cases[] = {
      {{"--help"}, 0, "Exit codes:", ""},
      {{"--version"}, 0, "snapwell-recover 2.0.0.14", ""},
      {{"--list"}, 0, "DRIVE", ""},
      {{}, 2, "", "SOURCE and OUTDIR are needed"},
      {{"--frobnicate", card, dir / "o1"}, 2, "", "unknown option --frobnicate"},
      {{"--size", "3 MB", card, dir / "o2"}, 2, "", "unknown card size"},
      {{"--all", card, dir / "o3"}, 2, "", "--all goes with --list"},
      {{card, dir / "o4", "extra"}, 2, "", "too many arguments"},
      {{dir / "no-such.img", dir / "o5"}, 1, "", "Cannot read drive"},
      {{card, dir / "plain-file/sub"}, 3, "", "Unable to create folder"},
      {{"-q", card, dir / "o6"}, 0, "", ""},
      {{"--size=4.7GB", card, dir / "o7"}, 0, "Restored 10 files: 9 whole, 1 incomplete", ""},
      // The sample card's four TIFFs, then its six JPEGs.
      {{"--kinds", "tif", card, dir / "o8"}, 0, "restored 4 images", ""},
      {{"-kJPG,raw", card, dir / "o9"}, 0, "Restored 6 files: 5 whole, 1 incomplete", ""},
      {{"--kinds=jpg,bogus", card, dir / "o10"}, 2, "", "unknown kind 'bogus'"},
      {{card, dir / "o11", "--kinds"}, 2, "", "--kinds needs a list of kinds"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome r = Recover(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    if (c.args.size() == 3 && c.args[0] == "-q") EXPECT_EQ(r.out + r.err, "");
  }
}

TEST(RecoverCli, TwoRunsIntoOneFolderKeepBoth) {
  testutil::TempDir dir;
  const std::string card = kSample + "/sample_card.img";
  ASSERT_EQ(Recover({card, dir / "out"}).code, 0);
  ASSERT_EQ(Recover({card, dir / "out"}).code, 0);
  EXPECT_EQ(FilesIn(dir / "out").size(), 20u);
  EXPECT_TRUE(fs::exists(dir / "out/img11.jpg"));
  EXPECT_TRUE(fs::exists(dir / "out/img7.tif"));
}

// Without a terminal there is nobody to ask: an interrupt or SIGTERM cancels at once, and
// the result counts what was written.
TEST(RecoverCli, SignalWithoutTerminalCancels) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    testutil::TempDir dir;
    const testutil::Child child = SpawnRecover({LongSource(dir), dir / "out"});
    ASSERT_TRUE(WaitFor([&] {
      std::error_code ec;
      return fs::file_size(dir / "out/img.jpg", ec) == SmallJpeg().size();
    }));
    kill(child.pid, sig);
    const Outcome r = Collect(child);
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_EQ(r.out, "Recovery was cancelled at 0%. Program restored 1 photos and videos until then.\n");
    EXPECT_EQ(testutil::ReadFile(dir / "out/img.jpg"), SmallJpeg());
  }
}

// On a terminal Ctrl-C asks first: No goes on, Yes cancels.
TEST(RecoverCli, CtrlCOnTerminalAsksFirst) {
  testutil::TempDir dir;
  const std::string source = LongSource(dir);
  const std::string out = dir / "out";
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) GTEST_SKIP() << "no pseudo-terminal on this machine: " << std::strerror(errno);
  if (pid == 0) {
    // Carving only: the JPEG at the start is written before the first Ctrl-C, not after a
    // file-system walk that the Ctrl-C would cancel.
    execl(kBinary.c_str(), kBinary.c_str(), "--no-fs", source.c_str(), out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  auto readUntil = [&](const std::string& text, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen.find(text, from) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[1024];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        screen.append(buf, static_cast<size_t>(n));
      }
    }
    return screen.find(text, from);
  };
  const std::string question = "Do you really want to cancel? [y/N]";
  ASSERT_NE(readUntil("images", 0), std::string::npos) << screen;   // the progress line
  EXPECT_EQ(screen.find(" of 0 B "), std::string::npos) << screen;  // it knows the size from the start
  ASSERT_EQ(write(master, "\x03", 1), 1);
  size_t at = readUntil(question, 0);
  ASSERT_NE(at, std::string::npos) << screen;
  ASSERT_EQ(write(master, "n\n", 2), 2);
  // Still running: the progress line comes back.
  ASSERT_NE(readUntil("MiB/s", at + question.size()), std::string::npos) << screen;
  ASSERT_EQ(write(master, "\x03", 1), 1);
  at = readUntil(question, at + question.size());
  ASSERT_NE(at, std::string::npos) << screen;
  ASSERT_EQ(write(master, "y\n", 2), 2);
  readUntil("photos and videos until then.", at);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4) << screen;
  EXPECT_NE(screen.find("Recovery was cancelled at 0%. Program restored 1 photos and videos until then."),
            std::string::npos)
      << screen;
}

}  // namespace
