// The target folder is hostile ground: whoever can write into it may have left links, hard
// links, FIFOs or a forged journal there. snapwell-recover writes, cuts and removes nothing
// outside it, never blocks on what it finds there, and takes nothing in it on trust.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/image_builders.h"
#include "common/photo_builders.h"
#include "common/process_util.h"
#include "common/test_util.h"
#include "engine/Journal.h"
#include "engine/Sha256.h"

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kSample = SNW_SAMPLE_DIR;

std::string Slurp(const std::string& path) {
  const Bytes b = testutil::ReadFile(path);
  return std::string(b.begin(), b.end());
}

void Put(const std::string& path, const std::string& text) {
  testutil::WriteFile(path, Bytes(text.begin(), text.end()));
}

// snapwell-recover ARGS with standard input not a terminal. A run that hangs is ended after
// two minutes (the test then fails on its exit code), so a blocked open shows as a failure.
testutil::RunResult Recover(const std::vector<std::string>& args,
                            std::vector<std::pair<std::string, std::string>> env = {},
                            std::function<void()> inChild = {}) {
  std::vector<std::string> argv{SNW_RECOVER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  testutil::SpawnOptions options;
  options.env = std::move(env);
  options.inChild = [inChild] {
    alarm(120);
    if (inChild) inChild();
  };
  return testutil::Run(argv, options);
}

// Every regular file below folder, by its path below it (the run's records left out).
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && !testutil::IsRunRecord(e.path())) names.push_back(fs::relative(e.path(), folder));
  std::sort(names.begin(), names.end());
  return names;
}

// A card of a few plain JPEGs.
std::string PlainCard(const testutil::TempDir& dir) {
  std::vector<Bytes> photos;
  for (int i = 0; i < 4; ++i) photos.push_back(imagebuild::Jpeg(6000 + 2000 * i, static_cast<uint8_t>(i + 1)));
  const std::string path = dir / "card.img";
  testutil::WriteFile(path, photobuild::Card(photos).bytes);
  return path;
}

// A journal for card as the run writes it, with its checks made the same way: anyone can.
void ForgeJournal(const std::string& card, const std::string& out,
                  const std::function<void(engine::JournalState&)>& edit, const std::string& list = "",
                  int32_t lines = 0) {
  const Bytes bytes = testutil::ReadFile(card);
  engine::JournalState st;
  st.Source.Size = static_cast<int64_t>(bytes.size());
  st.Source.Medium = "||";
  st.Source.Head = engine::Sha256Hasher::Hex(bytes.data(), std::min<size_t>(bytes.size(), 1 << 20));
  st.Started = "2020-01-01T00:00:00+00:00";
  st.FilesBytes = static_cast<int64_t>(list.size());
  st.FilesLines = lines;
  edit(st);
  fs::create_directories(out);
  Put(out + "/" + engine::kJournalFilesName, list);
  Put(out + "/" + engine::kJournalName, engine::RunJournal::FormatState(st));
}

TEST(HostileTarget, AForgedJournalRemovesNothingOutsideTheFolder) {
  testutil::TempDir dir;
  const std::string card = PlainCard(dir);
  fs::create_directories(dir / "victim");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) Put(dir / (std::string("victim/") + name), "precious");
  struct stat victim {};
  struct Case {
    std::string pending;  // the name the journal says its run was writing
    std::string victim;   // whose device and inode it gives
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {dir / "victim/a.txt", "a.txt", {"--restart"}},
      {"../victim/b.txt", "b.txt", {}},
      {"lnk/c.txt", "c.txt", {"--resume"}},  // through a link to a folder outside
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pending);
    const std::string out = dir / ("out" + std::to_string(n++));
    ASSERT_EQ(::stat((dir / ("victim/" + c.victim)).c_str(), &victim), 0);
    ForgeJournal(card, out, [&](engine::JournalState& st) {
      st.PendingDev = victim.st_dev;
      st.PendingIno = victim.st_ino;
      st.PendingPaths = {c.pending};
    });
    fs::create_directory_symlink("../victim", out + "/lnk");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", card, out});
    const testutil::RunResult r = Recover(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Slurp(dir / ("victim/" + c.victim)), "precious");
  }
}

TEST(HostileTarget, DateFoldersAreNeverEnteredThroughALink) {
  testutil::TempDir dir;
  const std::vector<Bytes> photos = {photobuild::DatedJpeg(9000, 1, "2021:07:04 12:34:56", 64, 48),
                                     photobuild::DatedJpeg(7000, 2, "2021:08:01 10:00:00", 64, 48),
                                     imagebuild::Jpeg(8000, 3)};
  testutil::WriteFile(dir / "card.img", photobuild::Card(photos).bytes);
  const std::string out = dir / "out";
  fs::create_directories(out);
  fs::create_directories(dir / "elsewhere1");
  fs::create_directories(dir / "elsewhere2");
  fs::create_directory_symlink("../elsewhere1", out + "/2021");
  fs::create_directory_symlink("../elsewhere2", out + "/undated");
  const testutil::RunResult r = Recover({"-q", "--sort", "date", dir / "card.img", out});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere1"));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere2"));
  // Every photo is kept, in the folder itself where its date folder was taken.
  EXPECT_EQ(FilesBelow(out), (std::vector<std::string>{"img.jpg", "img1.jpg", "img2.jpg"}));
}

// A link the user names as the folder is the user's choice: it is followed, with a trailing
// slash or without.
TEST(HostileTarget, ALinkNamedAsTheFolderIsFollowed) {
  testutil::TempDir dir;
  const std::string card = PlainCard(dir);
  for (const std::string slash : {"", "/"}) {
    SCOPED_TRACE(slash);
    const std::string real = dir / ("real" + std::to_string(slash.size())),
                      link = dir / ("link" + std::to_string(slash.size()));
    fs::create_directories(real);
    fs::create_directory_symlink(real, link);
    const testutil::RunResult r = Recover({"-q", card, link + slash});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FilesBelow(real).size(), 4u);
  }
}

// The cut of a broken photo goes through the file the run wrote: a link put in its place
// while it is written (here at a read in the middle of its copy) is not cut through.
TEST(HostileTarget, TheCutOfABrokenPhotoNeverFollowsALinkSwappedIn) {
  testutil::TempDir dir;
  const Bytes photo = testutil::ReadFile(kSample + "/originals/IMG_0002.JPG");
  // Its first half, then bytes that are no JPEG data and hold no marker: the copy runs on
  // through them (so the read that swaps the link falls inside it) and the check cuts.
  Bytes card(512, 0);
  card.insert(card.end(), photo.begin(), photo.begin() + static_cast<long>(photo.size() / 2));
  uint32_t x = 12345;
  while (card.size() < (6u << 20)) {
    x = x * 1103515245u + 12345u;
    card.push_back(static_cast<uint8_t>((x >> 16) % 0xFF));
  }
  testutil::WriteFile(dir / "card.img", card);
  const Bytes victim(card.begin() + 512, card.end());
  testutil::WriteFile(dir / "holiday.jpg", victim);
  const std::string out = dir / "out";
  const testutil::RunResult r = Recover({"-q", dir / "card.img", out}, {{"LD_PRELOAD", SNW_EVENT_SHIM},
                                                                        {"SNW_EVENT_WATCH", dir / "card.img"},
                                                                        {"SNW_EVENT_AT", std::to_string(3 << 20)},
                                                                        {"SNW_EVENT_DO", "symlink"},
                                                                        {"SNW_EVENT_FILE", out + "/img.jpg"},
                                                                        {"SNW_EVENT_TARGET", dir / "holiday.jpg"}});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(fs::is_symlink(out + "/img.jpg")) << "the link was not put in place: " << r.err;
  EXPECT_EQ(testutil::ReadFile(dir / "holiday.jpg"), victim);
}

// Hard links to files elsewhere, and FIFOs, under the names of the run's records and their
// temporary files: none is written through, none blocks the run.
TEST(HostileTarget, PlantedLinksAndFifosUnderTheRecordsNamesAreReplaced) {
  testutil::TempDir dir;
  const std::string card = PlainCard(dir);
  const std::vector<std::string> names = {"report.xml.tmp",      "report.csv.tmp", ".snapwell-run.tmp",
                                          ".snapwell-run.files", ".snapwell-run",  "report.xml"};
  fs::create_directories(dir / "v");
  for (const bool fifo : {false, true}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name + (fifo ? " (FIFO)" : " (hard link)"));
      const std::string out = dir / ((fifo ? "fifo-" : "link-") + name);
      fs::create_directories(out);
      const std::string kept = dir / ("v/" + name + ".txt");
      Put(kept, "keep " + name);
      if (fifo) ASSERT_EQ(::mkfifo((out + "/" + name).c_str(), 0644), 0);
      else fs::create_hard_link(kept, out + "/" + name);
      const testutil::RunResult r = Recover({"-q", card, out});
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(Slurp(kept), "keep " + name);
      std::vector<std::string> files = FilesBelow(out);
      std::erase(files, name);  // a planted name the run has no use for stays
      EXPECT_EQ(files.size(), 4u);
    }
  }
}

TEST(HostileTarget, AJournalOfFieldsThatFitNoRunIsNotUsed) {
  testutil::TempDir dir;
  const std::string card = PlainCard(dir);
  // A position past the end of the source would skip the whole card; a file line made up
  // with its own check puts formulas and extra columns into the report.
  const std::string fields =
      "0\t1\tdeadbeef,=HYPERLINK(\"http://attacker.example/\")\tjpg\tsize),=cmd|' /C calc'!A0,(\t\t0\t0\t"
      "=2+5+cmd|' /C calc'!A0";
  const std::string line = fields + "\t" + engine::Sha256Hasher::Hex(fields.data(), fields.size()).substr(0, 16) + "\n";
  ForgeJournal(
      card, dir / "out", [](engine::JournalState& st) { st.Position = st.Source.Size + 1; }, line, 1);
  const testutil::RunResult r = Recover({"--resume", card, dir / "out"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(FilesBelow(dir / "out").size(), 4u);
  const std::string csv = Slurp(dir / "out/report.csv");
  EXPECT_EQ(csv.find("HYPERLINK"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("calc"), std::string::npos) << csv;
}

// A finished run is not made again by --resume; a planted list of files far larger than any
// run writes is never read into memory.
TEST(HostileTarget, ResumingAFinishedRunOrAHugeListMakesNothingTwice) {
  testutil::TempDir dir;
  const std::string card = PlainCard(dir);
  const std::string out = dir / "out";
  ASSERT_EQ(Recover({"-q", card, out}).code, 0);
  const std::string report = Slurp(out + "/report.csv");
  const testutil::RunResult again = Recover({"--resume", card, out});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("Nothing to resume"), std::string::npos) << again.out;
  EXPECT_EQ(FilesBelow(out).size(), 4u);
  EXPECT_EQ(Slurp(out + "/report.csv"), report);

  const std::string planted = dir / "planted";
  fs::create_directories(planted);
  {
    const int fd = ::open((planted + "/" + engine::kJournalFilesName).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, int64_t{3} << 30), 0);
    ::close(fd);
  }
  ForgeJournal(card, planted, [](engine::JournalState& st) {
    st.FilesBytes = int64_t{3} << 30;
    st.FilesLines = 1000;
  });
  ::truncate((planted + "/" + engine::kJournalFilesName).c_str(), int64_t{3} << 30);
  for (const char* mode : {"--restart", "--resume"}) {
    SCOPED_TRACE(mode);
    const testutil::RunResult r = Recover({"-q", mode, card, planted}, {}, [] {
      // AddressSanitizer reserves far more address space than this for its shadow: under it
      // the run goes without the bound (the plain build holds it).
      if (kAddressSanitizer) return;
      const rlimit limit{int64_t{1} << 30, int64_t{1} << 30};
      setrlimit(RLIMIT_AS, &limit);
    });
    EXPECT_EQ(r.code, 0) << r.err;
  }
  EXPECT_EQ(FilesBelow(planted).size(), 4u);
}

// A run killed just after it made a file, then resumed, gives the files of one run that was
// never stopped: no empty file under a photo's name, no name shifted.
TEST(HostileTarget, AKillJustAfterAFileIsMadeLeavesNoEmptyFile) {
  testutil::TempDir dir;
  const std::string card = PlainCard(dir);
  ASSERT_EQ(Recover({"-q", card, dir / "whole"}).code, 0);
  const std::string out = dir / "out";
  const testutil::RunResult killed =
      Recover({"-q", card, out}, {{"LD_PRELOAD", SNW_EVENT_SHIM}, {"SNW_EVENT_KILL_CREATING", "img2.jpg"}});
  ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << killed.status << killed.err;
  const testutil::RunResult resumed = Recover({"-q", "--resume", card, out});
  EXPECT_EQ(resumed.code, 0) << resumed.err;
  const std::vector<std::string> names = FilesBelow(dir / "whole");
  ASSERT_EQ(FilesBelow(out), names);
  for (const std::string& name : names)
    EXPECT_EQ(testutil::ReadFile(out + "/" + name), testutil::ReadFile(dir / ("whole/" + name))) << name;
}

// A date the calendar does not have is no capture time: the photo is undated.
TEST(HostileTarget, ImpossibleDatesAreUndated) {
  testutil::TempDir dir;
  const std::vector<Bytes> photos = {photobuild::DatedJpeg(9000, 1, "2021:02:31 12:00:00", 64, 48),
                                     photobuild::DatedJpeg(7000, 2, "2021:07:04 12:34:60", 64, 48),
                                     photobuild::DatedJpeg(8000, 3, "2020:02:29 23:59:59", 64, 48),
                                     photobuild::DatedJpeg(8500, 4, "2100:02:29 10:00:00", 64, 48)};
  testutil::WriteFile(dir / "card.img", photobuild::Card(photos).bytes);
  const testutil::RunResult r = Recover({"-q", "--sort", "date", "--name", "date", dir / "card.img", dir / "out"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(FilesBelow(dir / "out"), (std::vector<std::string>{"2020/02-29/2020-02-29_235959.jpg", "undated/img.jpg",
                                                               "undated/img1.jpg", "undated/img3.jpg"}));
}

}  // namespace
