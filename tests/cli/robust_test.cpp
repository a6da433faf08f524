// snapwell-recover given odd command lines, folders and sources: it never aborts, says what
// went wrong with the right exit code, follows the usual option conventions, keeps the
// terminal safe from the names it prints, and counts no photo that was cut off.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_util.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kBinary = SNW_RECOVER_BINARY;
const std::string kShim = SNW_EVENT_SHIM;
const std::string kSample = SNW_SAMPLE_DIR;

struct Outcome {
  int code = -1;
  std::string out, err;
};

struct Launch {
  explicit Launch(std::vector<std::string> a) : args(std::move(a)) {}
  std::vector<std::string> args;
  std::string cwd;                         // empty: the test's own
  std::string stdoutPath;                  // empty: captured
  std::map<std::string, std::string> env;  // SNW_EVENT_* for the preloaded shim
  bool asOtherUser = false;                // root: run as uid/gid 65534 (nobody)
};

std::string Slurp(const std::string& path) {
  const Bytes b = testutil::ReadFile(path);
  return std::string(b.begin(), b.end());
}

Outcome Recover(const testutil::TempDir& dir, const Launch& l) {
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  // The other user runs a copy in the test's folder: the build may lie under a folder only
  // its owner may enter.
  const bool otherUser = l.asOtherUser && geteuid() == 0;
  const std::string binary = otherUser ? dir / "snapwell-recover" : kBinary;
  if (otherUser) {
    std::filesystem::copy_file(kBinary, binary, std::filesystem::copy_options::overwrite_existing);
    chmod(binary.c_str(), 0755);
    chmod(dir.Path().c_str(), 0755);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(l.stdoutPath.empty() ? out.c_str() : l.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (!l.cwd.empty() && chdir(l.cwd.c_str()) != 0) _exit(126);
    if (!l.env.empty()) {
      setenv("LD_PRELOAD", kShim.c_str(), 1);
      const char* asan = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
      for (const auto& [k, v] : l.env) setenv(k.c_str(), v.c_str(), 1);
    }
    if (otherUser && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (l.stdoutPath.empty()) r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

Outcome Recover(const testutil::TempDir& dir, const std::vector<std::string>& args) {
  return Recover(dir, Launch(args));
}

Bytes Jpeg(size_t scanBytes, uint8_t seed) {
  Bytes b = testutil::Hex("FF D8 FF E0 00 10 4A 46 49 46 00 01 01 00 00 01 00 01 00 00 FF DA 00 08 01 01 00 00 3F 00");
  for (size_t i = 0; i < scanBytes; ++i) b.push_back(static_cast<uint8_t>((i * 7 + seed) % 0xF0 + 1));
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

// 16 MiB: a small photo at 4,000 and one of 3 MiB at 4 MiB.
struct Card {
  Bytes small = Jpeg(3000, 1), large = Jpeg(3 << 20, 2);
  static constexpr int64_t kLargeAt = 4 << 20;
  std::string path;
  explicit Card(const std::string& at) : path(at) {
    Bytes bytes(16 << 20, 0);
    std::copy(small.begin(), small.end(), bytes.begin() + 4000);
    std::copy(large.begin(), large.end(), bytes.begin() + kLargeAt);
    testutil::WriteFile(path, bytes);
  }
};

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (!testutil::IsRunRecord(e.path())) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Output folders whose status cannot even be read: each is an error with its reason and the
// write-failure code, never an abort.
TEST(OddFolders, UnreadableOutputPathsAreErrorsWithTheirReason) {
  testutil::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string card = dir / "card.img";
  fs::copy_file(kSample + "/sample_card.img", card);
  ASSERT_EQ(chmod(card.c_str(), 0644), 0);
  ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
  fs::create_directory(dir / "closed");
  ASSERT_EQ(chmod((dir / "closed").c_str(), 0), 0);
  testutil::WriteFile(dir / "plain-file", {1});
  struct Case {
    const char* what;
    std::string outdir;
    bool asOtherUser;
    const char* reason;
  } cases[] = {
      {"a link to itself", dir / "loop/out", false, "Too many levels of symbolic links"},
      {"a name of 300 characters", dir / std::string(300, 'n'), false, "File name too long"},
      {"a folder that cannot be searched", dir / "closed/out", true, "Permission denied"},
      {"a file in the way", dir / "plain-file", false, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asOtherUser && geteuid() != 0 && access((dir / "closed").c_str(), X_OK) == 0)
      GTEST_SKIP() << "this user can search a folder of mode 0";
    Launch l({card, c.outdir});
    l.asOtherUser = c.asOtherUser;
    const Outcome r = Recover(dir, l);
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("snapwell-recover: error: Unable to create folder"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(OddCommandLines, OptionsFollowTheUsualConventions) {
  testutil::TempDir dir;
  const std::string card = kSample + "/sample_card.img";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* inErr;  // text stderr holds ("" for nothing at all)
  } cases[] = {
      {{"-s3MB", card, dir / "o"}, 2, "unknown card size '3MB'"},  // the value joined to the option
      {{"-qs8MB", card, dir / "o1"}, 0, ""},                       // options combined, quiet
      {{card, dir / "o2", "-q"}, 0, ""},                           // options after the operands
      {{"--si=8MB", "-q", card, dir / "o3"}, 0, ""},               // a long option abbreviated
      {{"-qx", card, dir / "o"}, 2, "unknown option -x"},
      {{"--quiet=yes", card, dir / "o"}, 2, "option --quiet takes no value"},
      {{card, dir / "o", "--size"}, 2, "option --size needs a size"},
      {{card, dir / "o", "-s"}, 2, "option -s needs a size"},
      {{card, dir / "o", "--sort"}, 2, "option --sort needs 'date'"},  // each option names its own value
      {{card, dir / "o", "--min-pixels"}, 2, "option --min-pixels needs WIDTHxHEIGHT"},
      {{"--", "-q", dir / "o4"}, 1, "Cannot read drive -q"},  // "--" ends the options
      {{"", dir / "o"}, 2, "SOURCE is empty"},
      {{card, ""}, 2, "OUTDIR is empty"},
      {{"-s", "8 MB", card, dir / "o5"}, 0, "--size is ignored"},  // the image has a size
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "] ";
    SCOPED_TRACE(joined);
    const Outcome r = Recover(dir, c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (*c.inErr == 0) EXPECT_EQ(r.err, "");
    else EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "o"));
  EXPECT_EQ(Names(dir / "o3").size(), 10u);
}

// A single letter names a drive even when the working folder holds something of that name;
// "./X" names the folder. A letter without a drive fails before OUTDIR is made.
TEST(OddCommandLines, ALetterIsADriveAndAnUnknownOneMakesNoFolder) {
  testutil::TempDir dir;
  // The last letter free right now; a loop device another test attaches meanwhile may take it.
  std::string free;
  {
    const Outcome list = Recover(dir, {"--list", "--all"});
    for (char l = 'Z'; l > 'C' && free.empty(); --l)
      if (list.out.find(std::string("\n") + l + ":") == std::string::npos) free = std::string(1, l);
    if (free.empty()) GTEST_SKIP() << "every letter is taken:\n" << list.out;
  }
  fs::create_directory(dir / free);
  Launch byLetter({free, dir / "out"}), byPath({"./" + free, dir / "out"});
  byLetter.cwd = byPath.cwd = dir.Path();
  const Outcome letter = Recover(dir, byLetter);
  if (letter.err.find("no such drive") == std::string::npos && letter.code == 0)
    GTEST_SKIP() << "drive " << free << " appeared meanwhile";
  EXPECT_EQ(letter.code, 1) << letter.err;
  EXPECT_NE(letter.err.find("Cannot read drive " + free + ":\nthere is no such drive"), std::string::npos)
      << letter.err;
  EXPECT_FALSE(fs::exists(dir / "out"));

  const Outcome path = Recover(dir, byPath);
  EXPECT_EQ(path.code, 1) << path.err;
  EXPECT_NE(path.err.find("Is a directory"), std::string::npos) << path.err;
}

// Names are printed with their control characters escaped: nothing a folder's name holds
// reaches the terminal as a control sequence or a line of its own.
TEST(OddCommandLines, ControlCharactersInNamesAreEscaped) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "plain-file", {1});
  const std::string odd =
      "\x1b]0;owned\x07\x1b[31mred\nline\xc2\x9b"
      "2J";
  const Outcome r = Recover(dir, {kSample + "/sample_card.img", dir / ("plain-file/" + odd)});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("plain-file/\\x1B]0;owned\\x07\\x1B[31mred\\x0Aline\\xC2\\x9B2J"), std::string::npos) << r.err;
  for (const char c : r.err) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos);

  const Outcome source = Recover(dir, {dir / odd, dir / "out"});
  EXPECT_EQ(source.code, 1);
  EXPECT_EQ(source.err.find('\x1b'), std::string::npos) << source.err;
}

// What cannot be printed makes the run fail, whatever else went well.
TEST(OddCommandLines, AFailedWriteToStandardOutputIsAFailure) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  testutil::TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--list"}, {kSample + "/sample_card.img", dir / "out"}}) {
    SCOPED_TRACE(args[0]);
    Launch l(args);
    l.stdoutPath = "/dev/full";
    const Outcome r = Recover(dir, l);
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("cannot write to standard output: No space left on device"), std::string::npos) << r.err;
  }
}

// A cancel that comes in the middle of a photo's copy: the photos before it stay and count,
// the cut one leaves no file, or with --keep-partial a ".partial" file of what was copied.
TEST(CutOffPhotos, ACancelledCopyIsRemovedOrKeptAsPartial) {
  testutil::TempDir dir;
  const Card card(dir / "card.img");
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "removed");
    const std::string out = dir / (keep ? "kept" : "removed");
    Launch l({card.path, out});
    if (keep) l.args.insert(l.args.begin(), "--keep-partial");
    l.env = {{"SNW_EVENT_WATCH", card.path},
             {"SNW_EVENT_AT", std::to_string(Card::kLargeAt + (1 << 20))},
             {"SNW_EVENT_DO", "term"}};
    const Outcome r = Recover(dir, l);
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.out.find(" 1 photos and videos"), std::string::npos) << r.out;
    EXPECT_EQ(testutil::ReadFile(out + "/img.jpg"), card.small);
    if (!keep) {
      EXPECT_EQ(Names(out), std::vector<std::string>{"img.jpg"});
      continue;
    }
    EXPECT_EQ(Names(out), (std::vector<std::string>{"img.jpg", "img1.jpg.partial"}));
    const Bytes part = testutil::ReadFile(out + "/img1.jpg.partial");
    EXPECT_GE(part.size(), 1u << 20);
    EXPECT_LT(part.size(), card.large.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), card.large.begin()));
    EXPECT_NE(r.err.find(out + "/img1.jpg did not finish; kept as " + out + "/img1.jpg.partial"), std::string::npos)
        << r.err;
  }
}

// The source shrinks in the middle of the large photo, as an image file cut short or a loop
// device resized: the reads past its new end are a lost source, not a successful end.
TEST(CutOffPhotos, ASourceThatShrinksIsALostSource) {
  testutil::TempDir dir;
  const Card card(dir / "card.img");
  const std::string cutTo = std::to_string(Card::kLargeAt + (1 << 20));
  const std::string at = std::to_string(Card::kLargeAt + (2 << 20));  // read after the cut
  struct Case {
    const char* what;
    bool loop;
  } cases[] = {{"image file", false}, {"loop device", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Card fresh(dir / (std::string(c.what) + ".img"));
    std::string source = fresh.path;
    if (c.loop) {
      if (geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
      FILE* p = popen(("losetup -r -f --show '" + fresh.path + "' 2>/dev/null").c_str(), "r");
      char buf[64] = {};
      const bool got = p && fgets(buf, sizeof buf, p) != nullptr;
      if (p) pclose(p);
      if (!got) GTEST_SKIP() << "no loop device";
      source = std::string(buf, strcspn(buf, "\n"));
    }
    const std::string out = dir / (std::string(c.what) + "-out");
    Launch l({source, out});
    l.env = {{"SNW_EVENT_WATCH", source},
             {"SNW_EVENT_AT", at},
             {"SNW_EVENT_DO", c.loop ? "loop" : "truncate"},
             {"SNW_EVENT_FILE", fresh.path},
             {"SNW_EVENT_SIZE", cutTo}};
    const Outcome r = Recover(dir, l);
    if (c.loop) std::system(("losetup -d '" + source + "'").c_str());
    EXPECT_EQ(fs::file_size(fresh.path), std::stoull(cutTo));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("before the 16.0 MB it had when the recovery began: it may have been taken out"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find(" 1 photos and videos"), std::string::npos) << r.out;
    EXPECT_EQ(Names(out), std::vector<std::string>{"img.jpg"});
    EXPECT_EQ(testutil::ReadFile(out + "/img.jpg"), card.small);
  }
}

}  // namespace
