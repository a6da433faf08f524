// The image copy over failing sources: what it copies, what its map says, how an
// interrupted copy goes on, and what it refuses. The map is also read back by a parser
// written here from the mapfile format's description (not the engine's own), and by
// ddrescuelog when it is installed.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "common/fault_source.h"
#include "common/test_util.h"
#include "engine/Imaging.h"
#include "engine/RescueMap.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A source of size bytes whose content differs from sector to sector.
Bytes Pattern(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 131 + i / 512 * 17) % 251 + 1);
  return b;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a file is, without reading one that is large or no regular file.
std::string Fingerprint(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "none";
  if (!S_ISREG(st.st_mode) || st.st_size > (1 << 20))
    return std::to_string(st.st_mode) + ":" + std::to_string(st.st_size);
  return Slurp(path);
}

// The mapfile format as its description gives it: comments from '#' at a line's start or
// after white space, a status line (pos, status char, decimal pass), then blocks of pos,
// size and status, contiguous, in C integer syntax.
struct ReadBack {
  bool ok = false;
  char status = 0;
  std::vector<std::tuple<long long, long long, char>> blocks;
};

ReadBack ParseByDescription(const std::string& text) {
  ReadBack out;
  std::istringstream in(text);
  std::string line;
  bool haveStatus = false;
  long long next = 0;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos && (hash == 0 || std::isspace(static_cast<unsigned char>(line[hash - 1]))))
      line.erase(hash);
    std::istringstream f(line);
    std::string a, b, c;
    if (!(f >> a)) continue;
    if (!haveStatus) {
      if (!(f >> b) || b.size() != 1 || std::string("?*/-FG+").find(b[0]) == std::string::npos) return out;
      if ((f >> c) && c.find_first_not_of("0123456789") != std::string::npos) return out;
      out.status = b[0];
      haveStatus = true;
      continue;
    }
    if (!(f >> b >> c) || c.size() != 1 || std::string("?*/-+").find(c[0]) == std::string::npos) return out;
    const long long pos = std::stoll(a, nullptr, 0), size = std::stoll(b, nullptr, 0);
    if (pos != next || size <= 0) return out;
    next = pos + size;
    out.blocks.emplace_back(pos, size, c[0]);
  }
  out.ok = haveStatus;
  return out;
}

class ImagingTest : public ::testing::Test {
 protected:
  void TearDown() override { testutil::ClearAllSourceFaults(); }

  // A source of sectors bytes with the given sectors unreadable.
  std::string MakeSource(int64_t sectors, const std::set<int64_t>& bad) {
    data_ = Pattern(static_cast<size_t>(sectors * 512));
    const std::string path = dir_ / "card.raw";
    testutil::WriteFile(path, data_);
    testutil::SourceFaults f;
    f.badSectors = bad;
    testutil::SetSourceFaults(path, f);
    bad_ = bad;
    return path;
  }

  // The source with the bad sectors zeroed: what the image must hold.
  Bytes Expected() const {
    Bytes b = data_;
    for (int64_t s : bad_) std::fill(b.begin() + s * 512, b.begin() + (s + 1) * 512, 0);
    return b;
  }

  testutil::TempDir dir_;
  Bytes data_;
  std::set<int64_t> bad_;
};

TEST_F(ImagingTest, CopiesAroundBadSectorsAndMapsThem) {
  // Bad sectors at the very start, in runs, alone, across a step edge and at the very end.
  const std::set<int64_t> bad = {0, 700, 701, 702, 2047, 2048, 3000, 5119};
  const std::string src = MakeSource(5120, bad);
  engine::ImageCopy copy(src, dir_ / "card.img");
  int passesSeen = 0, lastPass = 0;
  copy.OnProgress = [&](const engine::ImagingProgress& p) {
    if (p.Pass != lastPass) ++passesSeen, lastPass = p.Pass;
  };
  const engine::ImagingResult r = copy.Run();
  ASSERT_EQ(r.End, engine::ImagingEnd::ieCompleted) << r.Error;
  EXPECT_FALSE(r.Resumed);
  EXPECT_EQ(r.UnreadableSectors, static_cast<int64_t>(bad.size()));
  EXPECT_EQ(r.UnreadableBytes, static_cast<int64_t>(bad.size()) * 512);
  EXPECT_EQ(passesSeen, 3);
  EXPECT_EQ(testutil::ReadFile(dir_ / "card.img"), Expected());

  const ReadBack m = ParseByDescription(Slurp(dir_ / "card.img.map"));
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.status, '+');
  std::set<int64_t> mappedBad;
  long long end = 0;
  for (const auto& [pos, size, st] : m.blocks) {
    EXPECT_TRUE(st == '+' || st == '-') << pos;
    if (st == '-')
      for (long long s = pos / 512; s < (pos + size) / 512; ++s) mappedBad.insert(s);
    end = pos + size;
  }
  EXPECT_EQ(end, 5120 * 512);
  EXPECT_EQ(mappedBad, bad);
}

TEST_F(ImagingTest, InterruptedCopiesResumeToTheSameImageAndMap) {
  const std::set<int64_t> bad = {3, 4, 900, 1500, 1501, 2100, 4095};
  const std::string src = MakeSource(4096, bad);
  engine::ImageCopy whole(src, dir_ / "whole.img");
  ASSERT_EQ(whole.Run().End, engine::ImagingEnd::ieCompleted);
  const std::string wholeMap = engine::RescueMap(whole.Map()).Format({});

  // Each schedule stops the copy after so many reads of each attempt, until an attempt
  // completes: 0 is a schedule that starts with single reads and grows, so that the copy
  // is taken up again in every pass.
  for (int every : {0, 37, 151}) {
    SCOPED_TRACE(every);
    const std::string image = dir_ / ("part" + std::to_string(every) + ".img");
    int attempts = 0;
    engine::ImagingResult r;
    std::set<int> passesResumedIn;
    do {
      engine::ImageCopy copy(src, image);
      const int stopAfter = every ? every : 1 + 3 * attempts * attempts;
      int reads = 0;
      copy.OnProgress = [&](const engine::ImagingProgress& p) {
        if (++reads == stopAfter) {
          passesResumedIn.insert(p.Pass);
          copy.Stop();
        }
      };
      r = copy.Run();
      ASSERT_NE(r.End, engine::ImagingEnd::ieSourceError) << r.Error;
      ASSERT_NE(r.End, engine::ImagingEnd::ieRefused) << r.Error;
      EXPECT_EQ(r.Resumed, attempts > 0);
      ASSERT_LT(++attempts, 1000);
    } while (r.End == engine::ImagingEnd::ieCancelled);
    EXPECT_GT(attempts, 1);
    EXPECT_EQ(testutil::ReadFile(image), Expected());
    engine::RescueMap back;
    std::string error;
    ASSERT_TRUE(engine::LoadRescueMap(image + ".map", back, &error)) << error;
    EXPECT_EQ(back.Format({}), wholeMap);
    if (every == 0) {
      EXPECT_EQ(passesResumedIn.size(), 3u);
    }
  }
}

TEST_F(ImagingTest, RefusesWhatIsNotItsOwnCopy) {
  const std::string src = MakeSource(256, {10});
  struct Case {
    const char* what;
    std::function<void(const std::string& image)> prepare;
  };
  const std::vector<Case> cases = {
      {"an image without a map", [](const std::string& image) { testutil::WriteFile(image, Bytes(100, 7)); }},
      {"another tool's map of another size",
       [](const std::string& image) {
         std::ofstream(image + ".map") << "0 ? 1\n0 0x400 +\n";
         testutil::WriteFile(image, Bytes(1024, 0));
       }},
      {"another tool's map of the same size over an image of other bytes",
       [](const std::string& image) {
         std::ofstream(image + ".map") << "0 + 1\n0 0x20000 +\n";
         testutil::WriteFile(image, Bytes(0x20000, 9));
       }},
      {"a map over the size cap (sparse)",
       [](const std::string& image) {
         testutil::WriteFile(image, {});
         testutil::WriteFile(image + ".map", {});
         ASSERT_EQ(::truncate((image + ".map").c_str(), off_t{3} << 30), 0);
       }},
      {"a map with a line over the cap",
       [](const std::string& image) {
         std::ofstream(image + ".map") << "# " << std::string(10000, 'x') << "\n0 ? 1\n0 0x20000 ?\n";
       }},
      {"a map whose position lies past its areas",
       [](const std::string& image) { std::ofstream(image + ".map") << "0x30000 ? 1\n0 0x20000 ?\n"; }},
      {"a FIFO as the map", [](const std::string& image) { ASSERT_EQ(::mkfifo((image + ".map").c_str(), 0644), 0); }},
      {"a FIFO as the image", [](const std::string& image) { ASSERT_EQ(::mkfifo(image.c_str(), 0644), 0); }},
      {"a link as the image",
       [](const std::string& image) { ASSERT_EQ(::symlink("elsewhere.img", image.c_str()), 0); }},
      {"a damaged map",
       [](const std::string& image) { std::ofstream(image + ".map") << "0 ? 1\n0 0x100 +\n0x200 0x100 ?\n"; }},
      {"a map with finished areas but no image",
       [](const std::string& image) { std::ofstream(image + ".map") << "0 ? 1\n0 0x20000 +\n"; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = dir_ / ("img" + std::to_string(n++));
    c.prepare(image);
    const std::string was = Fingerprint(image) + "|" + Fingerprint(image + ".map");
    engine::ImageCopy copy(src, image);
    const engine::ImagingResult r = copy.Run();
    EXPECT_EQ(r.End, engine::ImagingEnd::ieRefused);
    EXPECT_FALSE(r.Error.empty());
    EXPECT_FALSE(r.OnSource);
    EXPECT_TRUE(Fingerprint(image) + "|" + Fingerprint(image + ".map") == was);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere.img"));

  // The source itself as the image or as the map, also by another name, beside a map that
  // would be taken up: nothing is written.
  const std::string finished = "0 + 1\n0 0x20000 +\n";
  std::ofstream(src + ".map") << finished;
  ASSERT_EQ(::link(src.c_str(), (dir_ / "hard.img").c_str()), 0);
  std::ofstream(dir_ / "hard.img.map") << finished;
  const std::vector<std::pair<std::string, std::string>> selves = {
      {src, ""}, {dir_ / "hard.img", ""}, {dir_ / "x.img", src}};
  for (const auto& [image, map] : selves) {
    SCOPED_TRACE(image + " " + map);
    engine::ImageCopy self(src, image, map);
    const engine::ImagingResult r = self.Run();
    EXPECT_EQ(r.End, engine::ImagingEnd::ieRefused);
    EXPECT_TRUE(r.OnSource);
    EXPECT_EQ(testutil::ReadFile(src), data_);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.img"));
  EXPECT_EQ(Slurp(src + ".map"), finished);
}

// An image and map left by the copy of another source (of the same size or not) are not taken
// up: the copy says so and begins anew, and nothing of the other source stays in the image,
// not even where this one cannot be read.
TEST_F(ImagingTest, TheMapOfAnotherSourceIsNotTakenUpButCopiedAnewWithANote) {
  const std::string a = MakeSource(4096, {});
  const std::string image = dir_ / "card.img";
  engine::ImageCopy first(a, image);
  ASSERT_EQ(first.Run().End, engine::ImagingEnd::ieCompleted);
  const Bytes imageA = testutil::ReadFile(image);
  const std::string mapA = Slurp(image + ".map");
  ASSERT_NE(mapA.find("# Source head: "), std::string::npos);

  Bytes b = data_;
  for (uint8_t& c : b) c ^= 0x5a;
  const std::set<int64_t> badB = {5, 3000};
  for (int64_t s : badB) std::fill(b.begin() + s * 512, b.begin() + (s + 1) * 512, 0);
  const std::string srcB = dir_ / "b.raw";
  testutil::WriteFile(srcB, b);
  testutil::SourceFaults f;
  f.badSectors = badB;
  testutil::SetSourceFaults(srcB, f);

  struct Case {
    const char* what;
    std::string map;
  };
  const std::vector<Case> cases = {
      {"the finished map of another card of the same size", mapA},
      {"a map made here of a card of another size", "# Source size: 1024\n0 + 1\n0 0x400 +\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::WriteFile(image, imageA);
    std::ofstream(image + ".map", std::ios::trunc) << c.map;
    engine::ImageCopy copy(srcB, image);
    std::string note;
    bool readBeforeNote = false;
    copy.OnNote = [&](const std::string& n) { note = n; };
    copy.OnProgress = [&](const engine::ImagingProgress&) { readBeforeNote = readBeforeNote || note.empty(); };
    const engine::ImagingResult r = copy.Run();
    ASSERT_EQ(r.End, engine::ImagingEnd::ieCompleted) << r.Error;
    EXPECT_TRUE(r.Restarted);
    EXPECT_FALSE(r.Resumed);
    EXPECT_NE(r.Note.find("another source"), std::string::npos) << r.Note;
    EXPECT_EQ(note, r.Note);
    EXPECT_FALSE(readBeforeNote);
    EXPECT_EQ(r.UnreadableSectors, 2);
    EXPECT_TRUE(testutil::ReadFile(image) == b);
    // Taken up again from the same card, the new map is its own.
    engine::ImageCopy again(srcB, image);
    const engine::ImagingResult r2 = again.Run();
    EXPECT_TRUE(r2.Resumed);
    EXPECT_FALSE(r2.Restarted);
  }
}

// A sector of the first MiB that turns unreadable after the copy read it is no sign of
// another card: the copy goes on from its map.
TEST_F(ImagingTest, TheSameSourceGoesOnThoughAFirstSectorTurnedUnreadable) {
  const std::string src = MakeSource(8192, {});
  const std::string image = dir_ / "flaky.img";
  engine::ImageCopy first(src, image);
  first.OnProgress = [&](const engine::ImagingProgress& p) {
    if (p.Finished >= (2 << 20)) first.Stop();
  };
  ASSERT_EQ(first.Run().End, engine::ImagingEnd::ieCancelled);
  testutil::SourceFaults f;
  f.badSectors = {7};
  testutil::SetSourceFaults(src, f);
  engine::ImageCopy again(src, image);
  const engine::ImagingResult r = again.Run();
  ASSERT_EQ(r.End, engine::ImagingEnd::ieCompleted) << r.Error;
  EXPECT_TRUE(r.Resumed);
  EXPECT_FALSE(r.Restarted) << r.Note;
  EXPECT_EQ(testutil::ReadFile(image), data_);
}

// The map's cost to a copy: areas visited grow with the areas, not with their square, for a
// map of alternating areas and for a card whose every other sector is bad.
TEST_F(ImagingTest, MapWorkGrowsWithTheAreasNotTheirSquare) {
  struct Shape {
    const char* what;
    bool alternatingMap;
  };
  for (const Shape& shape : {Shape{"alternating areas in the map", true}, Shape{"every other sector bad", false}}) {
    SCOPED_TRACE(shape.what);
    std::vector<int64_t> work;
    for (int64_t sectors : {2048, 8192}) {
      std::set<int64_t> bad;
      if (!shape.alternatingMap)
        for (int64_t s = 1; s < sectors; s += 2) bad.insert(s);
      const std::string src = MakeSource(sectors, bad);
      const std::string image = dir_ / ("w" + std::to_string(sectors) + std::to_string(shape.alternatingMap) + ".img");
      if (shape.alternatingMap) {
        testutil::WriteFile(image, {});
        std::ofstream map(image + ".map");
        map << "0 ? 1\n";
        for (int64_t s = 0; s < sectors; ++s)
          map << s * 512 << " 512 "
              << "?+"[s % 2] << "\n";
      }
      engine::ImageCopy copy(src, image);
      const engine::ImagingResult r = copy.Run();
      ASSERT_EQ(r.End, engine::ImagingEnd::ieCompleted) << r.Error;
      work.push_back(copy.MapWork());
      EXPECT_LE(copy.MapWork(), 16 * sectors);
    }
    // Four times the areas: about four times the work (a square would be sixteen).
    EXPECT_LE(work[1], 5 * work[0]) << work[0] << " " << work[1];
  }
}

TEST_F(ImagingTest, SourceThatVanishesLeavesAMapToGoOnFrom) {
  const std::string src = MakeSource(8192, {});
  testutil::SourceFaults f;
  f.vanishAfterReads = 2;
  testutil::SetSourceFaults(src, f);
  engine::ImageCopy copy(src, dir_ / "v.img");
  const engine::ImagingResult r = copy.Run();
  EXPECT_EQ(r.End, engine::ImagingEnd::ieSourceError);
  EXPECT_EQ(r.FinishedBytes, 2 << 20);
  // The reader comes back: the copy goes on and ends whole.
  testutil::SetSourceFaults(src, testutil::SourceFaults{});
  engine::ImageCopy again(src, dir_ / "v.img");
  const engine::ImagingResult r2 = again.Run();
  ASSERT_EQ(r2.End, engine::ImagingEnd::ieCompleted) << r2.Error;
  EXPECT_TRUE(r2.Resumed);
  EXPECT_EQ(testutil::ReadFile(dir_ / "v.img"), data_);
}

TEST(RescueMapTest, ParsesTheFormatsNumberSyntaxAndRejectsBrokenMaps) {
  engine::RescueMap m;
  std::string error;
  ASSERT_TRUE(m.Parse("# header\n0x200 / 2 # comment\n0 512 +\n0x200 0x200 -\n02000 0x600 ?\n", &error)) << error;
  EXPECT_EQ(m.CurrentStatus, '/');
  EXPECT_EQ(m.CurrentPos, 0x200);
  EXPECT_EQ(m.CurrentPass, 2);
  ASSERT_EQ(m.Areas().size(), 3u);
  EXPECT_EQ(m.Areas()[2], (engine::RescueArea{1024, 0x600, '?'}));
  // The text written reads back the same.
  engine::RescueMap again;
  ASSERT_TRUE(again.Parse(m.Format({"x"}), &error)) << error;
  EXPECT_EQ(again, m);
  for (const char* bad : {"", "0 X 1\n", "0 ? 1\n0 10\n", "0 ? 1\n0 0 +\n", "0 ? 1\n0 10 +\n20 10 +\n",
                          "0 ? 1\n0 10 +\n5 10 +\n", "0 ? 1\n0 10 x\n", "0 ? 0x1\n", "20 ? 1\n0 10 +\n",
                          "# Source size: ten\n0 ? 1\n", "# Source head: 12ab\n0 ? 1\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(m.Parse(bad, &error));
  }
  // The source lines read back as written; a control character in the medium stays on its line.
  m.Source = {true, 0x600 + 1024, "CARD|vfat|Reader\n0 + 1", std::string(64, 'a')};
  ASSERT_TRUE(again.Parse(m.Format({}), &error)) << error;
  EXPECT_EQ(again.Source.Medium, "CARD|vfat|Reader?0 + 1");
  EXPECT_EQ(again.Source.Head, m.Source.Head);
  EXPECT_EQ(again.Areas(), m.Areas());
}

// A map is read within its caps: a line too long or too many areas is refused, not held.
TEST(RescueMapTest, ReadsWithinItsCaps) {
  engine::RescueMap m;
  std::string error;
  EXPECT_FALSE(m.Parse("0 ? 1\n# " + std::string(engine::kMaxMapLineBytes, 'x') + "\n", &error));
  EXPECT_NE(error.find("longer than"), std::string::npos) << error;
  std::string many = "0 ? 1\n";
  many.reserve(static_cast<size_t>(engine::kMaxMapAreas) * 16);
  char line[64];
  for (int64_t i = 0; i <= engine::kMaxMapAreas; ++i) {
    std::snprintf(line, sizeof line, "%lld 1 %c\n", static_cast<long long>(i), "?+"[i % 2]);
    many += line;
  }
  EXPECT_FALSE(m.Parse(many, &error));
  EXPECT_NE(error.find("more than"), std::string::npos) << error;
}

// Random marks agree with a map of one status per byte: the areas stay contiguous and
// merged, and the byte counts and the search follow them.
TEST(RescueMapTest, MarksAgreeWithAMapOfEveryByte) {
  std::mt19937 rng(26);
  const std::string statuses = "?*/-+";
  for (int round = 0; round < 20; ++round) {
    const int64_t size = 1 + static_cast<int64_t>(rng() % 3000);
    engine::RescueMap m;
    m.Reset(size);
    std::string model(static_cast<size_t>(size), '?');
    for (int step = 0; step < 300; ++step) {
      const int64_t pos = static_cast<int64_t>(rng() % (size + 40)) - 20;
      const int64_t len = static_cast<int64_t>(rng() % (step % 10 == 0 ? size : 40));
      const char st = statuses[rng() % statuses.size()];
      m.Mark(pos, len, st);
      for (int64_t i = std::max<int64_t>(pos, 0); i < std::min(pos + len, size); ++i)
        model[static_cast<size_t>(i)] = st;
    }
    std::vector<engine::RescueArea> want;
    for (int64_t i = 0; i < size; ++i) {
      if (!want.empty() && want.back().Status == model[static_cast<size_t>(i)]) ++want.back().Size;
      else want.push_back({i, 1, model[static_cast<size_t>(i)]});
    }
    ASSERT_EQ(m.Areas(), want) << round;
    for (char st : statuses) EXPECT_EQ(m.Bytes(st), static_cast<int64_t>(std::count(model.begin(), model.end(), st)));
    const int64_t from = static_cast<int64_t>(rng() % size);
    const size_t at = model.find('-', static_cast<size_t>(from));
    const std::optional<engine::RescueArea> found = m.FindFrom('-', from);
    ASSERT_EQ(found.has_value(), at != std::string::npos);
    if (found) {
      EXPECT_LE(found->Pos, static_cast<int64_t>(at));
      EXPECT_GT(found->Pos + found->Size, static_cast<int64_t>(at));
    }
    EXPECT_EQ(m.StatusAt(from), model[static_cast<size_t>(from)]);
  }
}

TEST(RescueMapTest, MarkKeepsAreasContiguousAndMerged) {
  engine::RescueMap m;
  m.Reset(100);
  m.Mark(10, 10, '+');
  m.Mark(20, 5, '+');
  m.Mark(0, 10, '+');
  m.Mark(90, 50, '-');
  m.Mark(50, 1, '*');
  const std::vector<engine::RescueArea> want = {
      {0, 25, '+'}, {25, 25, '?'}, {50, 1, '*'}, {51, 39, '?'}, {90, 10, '-'}};
  EXPECT_EQ(m.Areas(), want);
  m.Mark(0, 100, '+');
  EXPECT_EQ(m.Areas(), (std::vector<engine::RescueArea>{{0, 100, '+'}}));
}

// ddrescuelog, when installed, reads a map made here: its summary of bad and finished
// bytes agrees with the copy's.
TEST_F(ImagingTest, DdrescuelogReadsTheMap) {
  if (std::system("command -v ddrescuelog >/dev/null 2>&1") != 0) GTEST_SKIP() << "ddrescuelog is not installed";
  const std::set<int64_t> bad = {5, 6, 100, 1023};
  const std::string src = MakeSource(1024, bad);
  engine::ImageCopy copy(src, dir_ / "d.img");
  ASSERT_EQ(copy.Run().End, engine::ImagingEnd::ieCompleted);
  // The bad sectors as ddrescuelog lists them (one sector number a line).
  const std::string list = dir_ / "bad.txt";
  const std::string cmd = "ddrescuelog -b512 -l- '" + (dir_ / "d.img.map") + "' > '" + list + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::set<int64_t> listed;
  std::istringstream in(Slurp(list));
  for (int64_t s; in >> s;) listed.insert(s);
  EXPECT_EQ(listed, bad);
  // -D: exit 0 when the map has no non-finished areas left but bad ones; it answers 1 here.
  const std::string done = "ddrescuelog -D '" + (dir_ / "d.img.map") + "' >/dev/null 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(done.c_str())), 1);
}

}  // namespace
