// Resuming a run from its journal: a run killed (or cancelled) at random points and started
// again until it ends leaves exactly the files, names and report of a run that was never
// interrupted, none twice; a journal that is damaged or from another source is not used.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/photo_builders.h"
#include "common/process_util.h"
#include "common/test_util.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string Slurp(const std::string& path) {
  const Bytes b = testutil::ReadFile(path);
  return std::string(b.begin(), b.end());
}

// A card of JPEGs and TIFFs of many sizes.
photobuild::Card MakeCard(uint8_t seed) {
  std::vector<Bytes> photos;
  for (int i = 0; i < 24; ++i) {
    const uint8_t s = static_cast<uint8_t>(seed + i);
    if (i % 5 == 3) photos.push_back(photobuild::ExifTiff(i % 2 == 0, "", 100, 80, 20000 + 3000 * i));
    else if (i % 3 == 1)  // dated, two of them in the same second
      photos.push_back(photobuild::DatedJpeg(
          8000 + 5000 * (i % 4), s, "2024:0" + std::to_string(1 + i % 2) + ":15 12:00:0" + std::to_string(i % 5), 640,
          480));
    else photos.push_back(imagebuild::Jpeg(10000 + 9000 * (i % 7), s));
  }
  // The photos half a MiB apart, so that the card's 256 KiB reads give a kill many points
  // to fall on between two files; its size an odd number of 4 KiB blocks.
  photobuild::Card card(photos, 512 * 1024);
  card.bytes.resize(card.bytes.size() / 8192 * 8192 + 4096);
  return card;
}

struct Outcome {
  int code = -1;  // 128 + signal for a run a signal ended
  std::string out, err;
};

// snapwell-recover SOURCE OUTDIR (and the extra arguments); at the card's read killAt (>0)
// it gets the signal.
Outcome Launch(const testutil::TempDir& dir, const std::string& card, const std::string& out,
               const std::vector<std::string>& extra = {}, int killAt = 0, int signal = SIGKILL) {
  testutil::SpawnOptions options;
  options.stdoutPath = dir / "stdout";
  options.stderrPath = dir / "stderr";
  options.env = {{"LD_PRELOAD", SNW_BADSECTOR_SHIM},
                 {"SNW_FAULT_FILE", card},
                 {"SNW_FAULT_SECTORS", ""},
                 {"SNW_FAULT_KILL_AFTER", std::to_string(killAt)},
                 {"SNW_FAULT_SIGNAL", std::to_string(signal)}};
  std::vector<std::string> argv{SNW_RECOVER_BINARY};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(card);
  argv.push_back(out);
  const int status = testutil::WaitStatus(testutil::Spawn(argv, options).pid);
  Outcome r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = Slurp(options.stdoutPath);
  r.err = Slurp(options.stderrPath);
  return r;
}

// The recovered files by name (the run's own records left out).
std::map<std::string, Bytes> Files(const std::string& folder) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && !testutil::IsRunRecord(e.path()))
      out[fs::relative(e.path(), folder).string()] = testutil::ReadFile(e.path());
  return out;
}

class CliResumeKilled : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CliResumeKilled, RunsKilledAtRandomPointsAndResumedGiveTheFilesOfOneRun) {
  testutil::TempDir dir;
  const photobuild::Card card = MakeCard(1);
  const std::string source = dir / "card.raw";
  testutil::WriteFile(source, card.bytes);

  const Outcome whole = Launch(dir, source, dir / "whole", GetParam());
  ASSERT_EQ(whole.code, 0) << whole.err;
  const std::map<std::string, Bytes> expected = Files(dir / "whole");
  ASSERT_EQ(expected.size(), card.photos.size());

  // SIGKILL at random reads of the card (a fixed seed), now and then SIGTERM (a cancel);
  // each attempt goes on from the journal the last one left, until one ends the run.
  std::mt19937 random(7);
  int killed = 0, cancelled = 0;
  Outcome r;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int killAt = attempt >= 190 ? 0 : 1 + static_cast<int>(random() % 8);
    const int signal = attempt % 6 == 5 ? SIGTERM : SIGKILL;
    r = Launch(dir, source, dir / "part", GetParam(), killAt, signal);
    if (r.code == 128 + SIGKILL) {
      ++killed;
      continue;
    }
    if (r.code == 4) {
      ++cancelled;
      continue;
    }
    break;
  }
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GE(killed, 8);
  EXPECT_GE(cancelled, 1);
  EXPECT_NE(r.out.find("Went on from an earlier run, which had restored"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Program successfully restored 24 images!"), std::string::npos) << r.out;
  // The same names with the same bytes: nothing twice, nothing left over from a cut copy.
  const std::map<std::string, Bytes> got = Files(dir / "part");
  EXPECT_EQ(got.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    const auto it = got.find(name);
    ASSERT_NE(it, got.end()) << name;
    EXPECT_EQ(it->second, bytes) << name;
  }
  // The report lists every file once, as the uninterrupted run's does.
  EXPECT_EQ(Slurp(dir / "part/report.csv"), Slurp(dir / "whole/report.csv"));
  EXPECT_EQ(Slurp(dir / "part/report.xml").find("<snw:runs>1</snw:runs>"), std::string::npos);
}

// A kill just before or just after a finished file's move to its sorted name: the run that
// goes on takes the file away under either name and writes it again, once.
TEST(CliResume, AKillAroundTheMoveOfAFileLeavesItOnce) {
  testutil::TempDir dir;
  const photobuild::Card card = MakeCard(1);
  const std::string source = dir / "card.raw";
  testutil::WriteFile(source, card.bytes);
  const std::vector<std::string> sorted = {"--sort", "date", "--name", "date"};
  ASSERT_EQ(Launch(dir, source, dir / "whole", sorted).code, 0);
  const std::map<std::string, Bytes> expected = Files(dir / "whole");
  for (const char* done : {"0", "1"})
    for (int move : {1, 5, 12, 24}) {
      SCOPED_TRACE(std::string(done) + " " + std::to_string(move));
      const std::string out = dir / ("m" + std::string(done) + "-" + std::to_string(move));
      setenv("SNW_FAULT_KILL_MOVE", std::to_string(move).c_str(), 1);
      setenv("SNW_FAULT_MOVE_DONE", done, 1);
      const Outcome killed = Launch(dir, source, out, sorted);
      unsetenv("SNW_FAULT_KILL_MOVE");
      unsetenv("SNW_FAULT_MOVE_DONE");
      ASSERT_EQ(killed.code, 128 + SIGKILL);
      const Outcome r = Launch(dir, source, out, sorted);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.out.find("Went on from an earlier run"), std::string::npos) << r.out;
      EXPECT_EQ(Files(out), expected);
    }
}

// Plain names, and files moved into date folders under date names after they are written
// (a kill may fall between the copy and the move).
INSTANTIATE_TEST_SUITE_P(Names, CliResumeKilled,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--sort", "date", "--name", "date"}));

TEST(CliResume, DamagedOrForeignJournalsAreNotUsedAndRestartStartsAgain) {
  testutil::TempDir dir;
  const photobuild::Card card = MakeCard(1), other = MakeCard(50);
  ASSERT_EQ(card.bytes.size(), other.bytes.size());
  const std::string source = dir / "card.raw", foreign = dir / "other.raw";
  testutil::WriteFile(source, card.bytes);
  testutil::WriteFile(foreign, other.bytes);
  // A run killed halfway leaves its journal and the images before the cut.
  auto killedRun = [&](const std::string& out) {
    const Outcome r = Launch(dir, source, out, {}, 25);
    ASSERT_EQ(r.code, 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(out + "/.snapwell-run"));
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& out)> spoil;
    std::string source;
    std::vector<std::string> args;
    std::string note;  // expected on stdout; empty: none
    bool removesCut;   // the copy the kill cut short is taken away (the journal was trusted)
  };
  const std::vector<Case> cases = {
      {"damaged state",
       [](const std::string& out) {
         std::string s = Slurp(out + "/.snapwell-run");
         s[s.find("position\t") + 9] ^= 1;
         testutil::WriteFile(out + "/.snapwell-run", Bytes(s.begin(), s.end()));
       },
       source,
       {"--resume"},
       "was not used: it is damaged.",
       false},
      {"list cut short",
       [](const std::string& out) { fs::resize_file(out + "/.snapwell-run.files", 10); },
       source,
       {"--resume"},
       "was not used: its list of files is missing or cut short.",
       false},
      {"another source",
       [](const std::string&) {},
       foreign,
       {"--resume"},
       "was not used: it belongs to another source.",
       false},
      {"a listed file gone",
       [](const std::string& out) { fs::remove(out + "/img.jpg"); },
       source,
       {"--resume"},
       "was not used: the files it lists are no longer all there.",
       false},
      {"restart", [](const std::string&) {}, source, {"--restart"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / c.name;
    killedRun(out);
    c.spoil(out);
    const std::map<std::string, Bytes> left = Files(out);
    size_t whole = 0;
    for (const auto& [name, bytes] : left) whole += std::count(card.photos.begin(), card.photos.end(), bytes) > 0;
    const size_t before = c.removesCut ? whole : left.size();
    ASSERT_GT(whole, 0u);
    ASSERT_LT(whole, 24u);
    const Outcome r = Launch(dir, c.source, out, c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("Went on from an earlier run"), std::string::npos) << r.out;
    if (!c.note.empty())
      EXPECT_NE(r.out.find("The journal of an earlier run in this folder " + c.note), std::string::npos) << r.out;
    // Started from the beginning: every image again, beside those of the killed run.
    EXPECT_EQ(Files(out).size(), before + 24) << r.out;
  }
  const Outcome both = Launch(dir, source, dir / "x", {"--resume", "--restart"});
  EXPECT_EQ(both.code, 2);
}

// On a terminal the run asks; Yes goes on, No starts again.
TEST(CliResume, ATerminalIsAsked) {
  testutil::TempDir dir;
  const photobuild::Card card = MakeCard(1);
  const std::string source = dir / "card.raw";
  testutil::WriteFile(source, card.bytes);
  for (const char* answer : {"y\n", "n\n"}) {
    SCOPED_TRACE(answer);
    const std::string out = dir / (answer[0] == 'y' ? "yes" : "no");
    ASSERT_EQ(Launch(dir, source, out, {}, 25).code, 128 + SIGKILL);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
    if (pid == 0) {
      execl(SNW_RECOVER_BINARY, SNW_RECOVER_BINARY, source.c_str(), out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string screen;
    bool answered = false;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      screen.append(buf, static_cast<size_t>(n));
      if (!answered && screen.find("[Y/n]") != std::string::npos) {
        answered = true;
        ASSERT_EQ(write(master, answer, 2), 2);
      }
    }
    const int status = testutil::WaitStatus(pid);
    close(master);
    EXPECT_EQ(testutil::ExitCode(status), 0) << screen;
    EXPECT_TRUE(answered) << screen;
    EXPECT_NE(screen.find("An earlier run from this drive into this folder stopped at "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Went on from an earlier run") != std::string::npos, answer[0] == 'y') << screen;
    // Going on adds what was missing; starting again adds all 24 beside the earlier ones.
    if (answer[0] == 'y') EXPECT_EQ(Files(out).size(), 24u);
    else EXPECT_GT(Files(out).size(), 24u);
  }
}

}  // namespace
