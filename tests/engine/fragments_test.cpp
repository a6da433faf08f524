// Whole runs over fragment cards built from real encoded photos: photos whose data breaks
// (cut short and followed by random data, zeros, another photo or a TIFF; split in two or
// three pieces) at 512-byte and 4 KiB granularity. A broken photo must end at the sector
// boundary where its data breaks, every whole photo and TIFF must come back byte for byte,
// and nothing else is written.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "common/photo_set.h"
#include "engine/Journal.h"
#include "engine/JpegJoin.h"
#include "engine/run_util.h"
#include "platform/Messages.h"

namespace {

using photoset::Bytes;
using photoset::Photo;

const std::vector<Photo>& Photos() {
  static const std::vector<Photo> photos = [] {
    std::vector<Photo> v = photoset::SamplePhotos(std::string(SNW_SAMPLE_DIR) + "/originals");
    for (Photo& p : photoset::CjpegPhotos()) v.push_back(std::move(p));
    return v;
  }();
  return photos;
}

// A card put together piece by piece, each piece starting at a multiple of the grain.
struct Card {
  explicit Card(int64_t g) : grain(g) {}
  int64_t grain;
  Bytes b;
  photoset::Rng rng{7};
  void Align() { b.resize((b.size() + grain - 1) / grain * grain, 0); }
  int64_t Put(const Bytes& x, size_t from = 0, size_t to = SIZE_MAX) {
    Align();
    const int64_t at = static_cast<int64_t>(b.size());
    b.insert(b.end(), x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(std::min(to, x.size())));
    return at;
  }
  void Random(size_t n) {
    Align();
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(rng.Next() >> 29));
  }
  void Zeros(size_t n) {
    Align();
    b.resize(b.size() + n, 0);
  }
};

// The length of a photo's first piece: a whole number of grains that ends inside its scan
// data, at about the given share of the file.
size_t Head(const Bytes& photo, int64_t grain, double share) {
  const size_t scan = photoset::ScanStart(photo);
  size_t h = static_cast<size_t>(static_cast<double>(photo.size()) * share) / grain * grain;
  while (h <= scan + 64) h += grain;
  return std::min(h, (photo.size() - 1) / grain * grain);
}

struct Scenario {
  std::string name;
  Card card;
  // Files the run must write, exactly; the first is the broken photo up to its break.
  std::vector<Bytes> expected;
  // Foreign scan data decodes under the photo's tables for a while: its cut may lie this
  // many bytes past the break (and must hold the whole first piece).
  int64_t slack = 0;
};

Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

std::vector<Scenario> Scenarios() {
  const auto& ph = Photos();
  const Bytes tiff = photoset::ReadAll(std::string(SNW_SAMPLE_DIR) + "/originals/SCAN_L4.TIF");
  std::vector<Scenario> out;
  for (const int64_t grain : {int64_t{512}, int64_t{4096}}) {
    const std::string g = grain == 512 ? " (512 B)" : " (4 KiB)";
    for (size_t i = 0; i < ph.size(); ++i) {
      const Bytes& a = ph[i].bytes;
      const Bytes& c = ph[(i + 3) % ph.size()].bytes;
      const size_t h = Head(a, grain, 0.3 + 0.05 * static_cast<double>(i % 8));
      const std::string who = " " + ph[i].name;
      {
        Scenario s{"cut, random after" + g, Card{grain}, {Prefix(a, h), c}};
        s.card.Zeros(512);
        s.card.Put(a, 0, h);
        s.card.Random(40000);
        s.card.Put(c);
        out.push_back(std::move(s));
      }
      {
        Scenario s{"cut, zeros after" + g, Card{grain}, {Prefix(a, h), c}};
        s.card.Zeros(512);
        s.card.Put(a, 0, h);
        s.card.Zeros(40000);
        s.card.Put(c);
        out.push_back(std::move(s));
      }
      {
        Scenario s{"cut, photo after" + g, Card{grain}, {Prefix(a, h), c}};
        s.card.Zeros(512);
        s.card.Put(a, 0, h);
        s.card.Put(c);
        out.push_back(std::move(s));
      }
      {
        Scenario s{"cut, random, TIFF after" + g, Card{grain}, {Prefix(a, h), tiff}};
        s.card.Zeros(512);
        s.card.Put(a, 0, h);
        s.card.Random(3000);
        s.card.Put(tiff);
        out.push_back(std::move(s));
      }
      {
        // The photo's end was overwritten by another photo's scan data (from some way into
        // it), then a whole photo follows.
        const Bytes& f = ph[(i + 1) % ph.size()].bytes;
        Scenario s{"cut, foreign scan data after" + g, Card{grain}, {Prefix(a, h), c}, 8192};
        s.card.Zeros(512);
        s.card.Put(a, 0, h);
        s.card.Put(f, photoset::ScanStart(f) + 2048, f.size() - 2);
        s.card.Random(600);
        s.card.Put(c);
        out.push_back(std::move(s));
      }
    }
  }
  return out;
}

TEST(Fragments, BrokenPhotosEndAtTheirBreakAndWholeOnesComeBackWhole) {
  struct Row {
    int cards = 0, exact = 0;
  };
  std::vector<std::pair<std::string, Row>> table;
  for (Scenario& s : Scenarios()) {
    ASSERT_FALSE(s.expected[0].empty());
    s.card.Zeros(4096);
    const runutil::Outcome o = runutil::RunCard(s.card.b);
    bool exact = o.files.size() == s.expected.size();
    for (const Bytes& e : s.expected) exact = exact && std::count(o.files.begin(), o.files.end(), e) == 1;
    const Bytes& head = s.expected[0];
    const bool near = std::any_of(o.files.begin(), o.files.end(), [&](const Bytes& f) {
      return f.size() >= head.size() && static_cast<int64_t>(f.size() - head.size()) <= s.slack &&
             std::equal(head.begin(), head.end(), f.begin());
    });
    EXPECT_TRUE(near) << s.name;
    // A whole photo or TIFF never changes, whatever happens to the broken one.
    for (size_t k = 1; k < s.expected.size(); ++k)
      EXPECT_EQ(std::count(o.files.begin(), o.files.end(), s.expected[k]), 1) << s.name;
    EXPECT_EQ(o.result.Shortened, 1) << s.name;
    auto it = std::find_if(table.begin(), table.end(), [&](const auto& r) { return r.first == s.name; });
    if (it == table.end()) it = table.insert(table.end(), {s.name, Row{}});
    ++it->second.cards;
    it->second.exact += exact;
  }
  std::printf("%-40s %6s %6s\n", "scenario", "cards", "exact");
  for (const auto& [name, row] : table) {
    std::printf("%-40s %6d %6d\n", name.c_str(), row.cards, row.exact);
    if (name.find("foreign") == std::string::npos) {
      EXPECT_EQ(row.exact, row.cards) << name;
    }
  }
}

// Photos in pieces: two with gaps of random data, zeros, a whole other photo or foreign
// scan data, in order and reversed; three in order; two photos interleaved. Each must come
// back whole, byte for byte, and the other photo in a gap too.
TEST(Fragments, PiecesAreJoinedIntoWholePhotos) {
  const auto& ph = Photos();
  struct Row {
    std::string name;
    int cards = 0, exact = 0;
  };
  std::vector<Row> table;
  auto tally = [&](const std::string& name, bool exact) {
    auto it = std::find_if(table.begin(), table.end(), [&](const Row& r) { return r.name == name; });
    if (it == table.end()) it = table.insert(table.end(), Row{name});
    ++it->cards;
    it->exact += exact;
  };
  // A few photos of each kind: Exif with thumbnail, progressive, restart markers, optimised tables.
  const size_t picks[] = {0, 2, 4, 6};
  for (const int64_t grain : {int64_t{512}, int64_t{4096}}) {
    const std::string g = grain == 512 ? " (512 B)" : " (4 KiB)";
    for (size_t pi : picks) {
      const Bytes& a = ph[pi].bytes;
      const Bytes& o = ph[(pi + 1) % ph.size()].bytes;
      const size_t h = Head(a, grain, 0.4), h2 = Head(a, grain, 0.7);
      struct Case {
        std::string name;
        Card card;
        std::vector<Bytes> expected;
      };
      std::vector<Case> cases;
      auto add = [&](const std::string& name, std::vector<Bytes> expected, const std::function<void(Card&)>& build) {
        Case c{name + g, Card{grain}, std::move(expected)};
        c.card.Zeros(512);
        build(c.card);
        c.card.Zeros(8192);
        cases.push_back(std::move(c));
      };
      for (const size_t gap : {size_t{512}, size_t{65536}, size_t{8} << 20}) {
        const std::string gs = gap == 512 ? "512 B" : gap == 65536 ? "64 KiB" : "8 MiB";
        add("two pieces, random gap " + gs, {a}, [&](Card& c) {
          c.Put(a, 0, h);
          c.Random(gap);
          c.Put(a, h);
        });
      }
      add("two pieces, zero gap 1 MiB", {a}, [&](Card& c) {
        c.Put(a, 0, h);
        c.Zeros(1 << 20);
        c.Put(a, h);
      });
      add("two pieces, whole photo between", {a, o}, [&](Card& c) {
        c.Put(a, 0, h);
        c.Put(o);
        c.Put(a, h);
      });
      add("two pieces, foreign scan data between", {a}, [&](Card& c) {
        c.Put(a, 0, h);
        c.Put(o, photoset::ScanStart(o) + 1024, o.size() - 2);
        c.Put(a, h);
      });
      add("two pieces reversed, random gap", {a}, [&](Card& c) {
        c.Put(a, h);
        c.Random(3000);
        c.Put(a, 0, h);
      });
      add("three pieces in order", {a}, [&](Card& c) {
        c.Put(a, 0, h);
        c.Random(5000);
        c.Put(a, h, h2);
        c.Random(9000);
        c.Put(a, h2);
      });
      add("two photos interleaved", {a, o}, [&](Card& c) {
        const size_t oh = Head(o, grain, 0.5);
        c.Put(a, 0, h);
        c.Put(o, 0, oh);
        c.Put(a, h);
        c.Put(o, oh);
      });
      for (Case& c : cases) {
        const runutil::Outcome out = runutil::RunCard(c.card.b);
        bool exact = out.files.size() == c.expected.size();
        for (const Bytes& e : c.expected) exact = exact && std::count(out.files.begin(), out.files.end(), e) == 1;
        tally(c.name, exact);
        if (!exact) {
          std::printf("not whole: %s, %s: %zu files:", c.name.c_str(), ph[pi].name.c_str(), out.files.size());
          for (const Bytes& f : out.files) std::printf(" %zu", f.size());
          std::printf(" (the photos: %zu and %zu bytes)\n", a.size(), o.size());
        }
      }
    }
  }
  std::printf("%-48s %6s %6s\n", "scenario", "cards", "whole");
  for (const Row& r : table) {
    std::printf("%-48s %6d %6d\n", r.name.c_str(), r.cards, r.exact);
    EXPECT_EQ(r.exact, r.cards) << r.name;
  }
}

// A card of whole photos: nothing is cut, and the check changes no file.
TEST(Fragments, WholePhotosAreNeverCut) {
  Card card{512};
  for (const Photo& p : Photos()) {
    card.Put(p.bytes);
    card.Random(1500);
  }
  card.Zeros(4096);
  const runutil::Outcome o = runutil::RunCard(card.b);
  EXPECT_EQ(o.result.Shortened, 0);
  ASSERT_EQ(o.files.size(), Photos().size());
  for (const Photo& p : Photos()) EXPECT_EQ(std::count(o.files.begin(), o.files.end(), p.bytes), 1) << p.name;
}

// A run's journal lists a cut or joined photo as it is on disk at the end, so that a run that
// goes on from that journal finds its files there as listed and adds none.
TEST(Fragments, JournalListsCutAndJoinedPhotosAsTheyEnd) {
  const auto& ph = Photos();
  const Bytes& a = ph[0].bytes;
  const Bytes& b = ph[1].bytes;
  Card card{512};
  card.Zeros(512);
  card.Put(a, 0, Head(a, 512, 0.5));  // cut, random after
  card.Random(40000);
  const size_t h = Head(b, 512, 0.4);
  card.Put(b, 0, h);  // two pieces with a gap of random data
  card.Random(70000);
  card.Put(b, h);
  card.Zeros(4096);

  testutil::TempDir dir;
  testutil::WriteFile(dir / "card.img", card.b);
  std::string error;
  const char letter = platform::RegisterImageDrive(dir / "card.img", &error);
  ASSERT_NE(letter, 0) << error;
  const std::string folder = dir / "out";
  std::filesystem::create_directories(folder);
  auto runOnce = [&] {
    runutil::Host host;
    host.root = std::string(1, letter) + ":\\";
    host.folder = folder;
    engine::DriveReader rda;
    engine::WindowSearchBuffer buf;
    engine::RecoveryRun run(rda, buf, host);
    run.Options().Journal = true;
    run.Options().Resume = engine::RunOptions::ResumeMode::rsResume;
    return run.RecoverImages();
  };
  const engine::RecoveryResult first = runOnce();
  ASSERT_EQ(first.Count, 2);
  EXPECT_EQ(first.Shortened, 1);
  EXPECT_EQ(first.Joined, 1);

  const engine::RunJournal journal(folder + "/");
  engine::JournalState st;
  std::vector<engine::ReportFile> listed;
  ASSERT_EQ(journal.Load(st, listed, nullptr), engine::JournalLoad::jlLoaded);
  ASSERT_EQ(listed.size(), 2u);
  for (const engine::ReportFile& f : listed)
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(folder + "/" + f.Name)), f.Size) << f.Name;

  // As if the run had been stopped at its end: the next one goes on from the journal.
  const auto before = std::distance(std::filesystem::directory_iterator(folder), {});
  st.Finished = false;
  ASSERT_TRUE(journal.SaveState(st, false));
  const engine::RecoveryResult again = runOnce();
  EXPECT_EQ(again.Resumed, 2);
  EXPECT_EQ(again.Count, 2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), before);
  platform::UnregisterImageDrive(letter);
}

// Stopping while the join tries its candidates (on other threads where there are
// processors) ends the run at once as stopped; the broken photo stays as the pass cut it.
TEST(Fragments, StoppingDuringTheJoinsKeepsTheCutPhotos) {
  const Bytes& p = Photos()[0].bytes;
  Card card{512};
  card.Random(8 << 20);  // nothing to join, before or after it: every candidate is tried
  const size_t h = Head(p, 512, 0.5);
  card.Put(p, 0, h);
  card.Random(8 << 20);
  const std::vector<Bytes> cut = {Prefix(p, h)};
  testutil::TempDir dir;
  testutil::WriteFile(dir / "card.img", card.b);
  std::string error;
  const char letter = platform::RegisterImageDrive(dir / "card.img", &error);
  ASSERT_NE(letter, 0) << error;
  struct StopHost : runutil::Host {
    bool joining = false;
    int pumped = 0;
    void SetSectionLabel(const std::string& text) override {
      if (text.find(engine::TxtJoiningPieces) != std::string::npos) joining = true;
    }
  } host;
  host.root = std::string(1, letter) + ":\\";
  host.folder = dir / "out";
  std::filesystem::create_directories(host.folder);
  engine::DriveReader rda;
  engine::WindowSearchBuffer buf;
  engine::RecoveryRun run(rda, buf, host);
  // The window's messages come as the join begins, then while its candidates are being
  // tried: the user stops at the second.
  const platform::MessagePump old = platform::SetMessagePump([&] {
    if (host.joining && ++host.pumped == 2) run.Stop();
  });
  const engine::RecoveryResult r = run.RecoverImages();
  platform::SetMessagePump(old);
  platform::UnregisterImageDrive(letter);
  EXPECT_EQ(r.End, engine::RecoveryEnd::reCancelled);
  EXPECT_GE(host.pumped, 2);
  EXPECT_EQ(r.Joined, 0);
  std::vector<Bytes> files;
  for (const auto& e : std::filesystem::directory_iterator(host.folder))
    if (e.path().extension() == ".jpg") files.push_back(testutil::ReadFile(e.path().string()));
  EXPECT_EQ(files.size(), cut.size());
  for (const Bytes& c : cut) EXPECT_EQ(std::count(files.begin(), files.end(), c), 1);
}

// Runs f with this thread (and the threads it starts) on one processor or on all.
template <typename F>
auto OnProcessors(bool one, F f) {
  cpu_set_t all, set;
  EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  set = all;
  if (one) {
    CPU_ZERO(&set);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &set);
        break;
      }
  }
  EXPECT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
  auto r = f();
  sched_setaffinity(0, sizeof all, &all);
  return r;
}

// The join's budget counts the bytes its trials decode, in the candidates' order: the same
// join, the same cost and the same end at the budget on one processor and on all. A budget
// that runs out before the candidate that joins leaves the photo short and says so.
TEST(Fragments, TheJoinBudgetIsCountedTheSameOnAnyNumberOfProcessors) {
  const Bytes& a = Photos()[0].bytes;
  Card card{512};
  card.Zeros(512);
  const size_t h = Head(a, 512, 0.4);
  const int64_t start = card.Put(a, 0, h);
  card.Random(300000);  // the second piece lies about 600 candidates on
  card.Put(a, h);
  card.Zeros(8192);
  const engine::formats::ReadAtFn read = [&card](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
    if (pos < 0 || pos >= static_cast<int64_t>(card.b.size())) return 0;
    n = std::min<int64_t>(n, static_cast<int64_t>(card.b.size()) - pos);
    std::copy(card.b.begin() + pos, card.b.begin() + pos + n, out);
    return n;
  };
  struct Answer {
    bool joined;
    engine::JoinPieces pieces;
    engine::JoinCost cost;
  };
  auto join = [&](int64_t budget) {
    engine::JoinLimits limits;
    if (budget > 0) limits.Budget = budget;
    Answer x{};
    const engine::UsedRanges used;
    x.joined = engine::JoinJpeg(read, static_cast<int64_t>(card.b.size()), start, start + static_cast<int64_t>(h),
                                used, {}, limits, x.pieces, {}, &x.cost);
    return x;
  };
  const Answer whole = OnProcessors(true, [&] { return join(0); });
  ASSERT_TRUE(whole.joined);
  EXPECT_FALSE(whole.cost.Exhausted);
  const engine::JoinPieces expected = {{start, start + static_cast<int64_t>(h)},
                                       {start + static_cast<int64_t>(h) + 300032, start + static_cast<int64_t>(a.size()) + 300032}};
  EXPECT_EQ(whole.pieces, expected);
  // A budget of the cost a join took is enough for it; a tenth of it is not.
  for (const int64_t budget : {int64_t{0}, whole.cost.Spent, whole.cost.Spent / 10}) {
    SCOPED_TRACE(budget);
    const Answer one = OnProcessors(true, [&] { return join(budget); });
    const Answer all = OnProcessors(false, [&] { return join(budget); });
    EXPECT_EQ(one.joined, budget != whole.cost.Spent / 10);
    EXPECT_EQ(all.joined, one.joined);
    EXPECT_EQ(all.pieces, one.pieces);
    EXPECT_EQ(all.cost.Spent, one.cost.Spent);
    EXPECT_EQ(all.cost.Exhausted, !one.joined);
    EXPECT_EQ(one.cost.Exhausted, !one.joined);
    if (!one.joined) {
      EXPECT_GE(one.cost.Spent, budget);
    }
  }
}

// A run whose join reaches its budget keeps the photo short and tells which one it was.
TEST(Fragments, AJoinThatReachesItsBudgetIsTold) {
  const Bytes& p = Photos()[0].bytes;
  Card card{512};
  card.Zeros(512);
  const size_t h = Head(p, 512, 0.5);
  card.Put(p, 0, h);
  card.Random(1 << 20);
  card.Zeros(4096);
  testutil::TempDir dir;
  testutil::WriteFile(dir / "card.img", card.b);
  std::string error;
  const char letter = platform::RegisterImageDrive(dir / "card.img", &error);
  ASSERT_NE(letter, 0) << error;
  struct LimitHost : runutil::Host {
    std::vector<std::string> atLimit;
    void JoinLimitReached(const std::string& path) override { atLimit.push_back(path); }
  } host;
  host.root = std::string(1, letter) + ":\\";
  host.folder = dir / "out";
  std::filesystem::create_directories(host.folder);
  engine::DriveReader rda;
  engine::WindowSearchBuffer buf;
  engine::RecoveryRun run(rda, buf, host);
  run.SetJoinBudget(100000);
  const engine::RecoveryResult r = run.RecoverImages();
  platform::UnregisterImageDrive(letter);
  EXPECT_EQ(r.Shortened, 1);
  EXPECT_EQ(r.Joined, 0);
  EXPECT_EQ(r.JoinsAtLimit, 1);
  ASSERT_EQ(host.atLimit.size(), 1u);
  EXPECT_EQ(testutil::ReadFile(host.atLimit[0]), Prefix(p, h));
}

// The same card gives the same files under the same names, and the same report, on one
// processor and on all: the photos cut here hold TIFFs in the bytes cut off, found when
// those bytes are searched again, while whole TIFFs and photos follow on the card; the
// checks that find the breaks finish in another order relative to the scan on each.
TEST(Fragments, NamesAndReportDoNotDependOnTheProcessors) {
  const auto& ph = Photos();
  const std::string orig = std::string(SNW_SAMPLE_DIR) + "/originals/";
  const Bytes tiffs[] = {photoset::ReadAll(orig + "SCAN_L4.TIF"), photoset::ReadAll(orig + "SCAN_B1.TIF"),
                         photoset::ReadAll(orig + "SCAN_L1.TIF")};
  Card card{512};
  card.Zeros(512);
  for (size_t i = 0; i < 6; ++i) {
    const Bytes& a = ph[i % ph.size()].bytes;
    card.Put(a, 0, Head(a, 512, 0.4));  // cut, a TIFF in the bytes cut off
    card.Random(3000);
    card.Put(tiffs[i % 3]);
    for (size_t k = 0; k < 3; ++k) {  // whole files after it, named by the scan meanwhile
      card.Random(1000);
      card.Put(tiffs[(i + k + 1) % 3]);
      card.Put(ph[(i + k + 2) % ph.size()].bytes);
    }
  }
  card.Zeros(4096);

  testutil::TempDir dir;
  testutil::WriteFile(dir / "card.img", card.b);
  std::string error;
  const char letter = platform::RegisterImageDrive(dir / "card.img", &error);
  ASSERT_NE(letter, 0) << error;
  int runs = 0;
  auto runOn = [&](bool one) {
    runutil::Host host;
    host.root = std::string(1, letter) + ":\\";
    host.folder = dir / ("out" + std::to_string(runs++));
    std::filesystem::create_directories(host.folder);
    engine::DriveReader rda;
    engine::WindowSearchBuffer buf;
    engine::RecoveryRun run(rda, buf, host);
    run.Options().Report = true;
    const engine::RecoveryResult r = OnProcessors(one, [&] { return run.RecoverImages(); });
    EXPECT_EQ(r.Shortened, 6);
    std::map<std::string, Bytes> byName;
    for (const auto& e : std::filesystem::directory_iterator(host.folder))
      if (e.path().filename() != "report.xml") byName[e.path().filename()] = testutil::ReadFile(e.path().string());
    return byName;
  };
  const auto one = runOn(true);
  ASSERT_TRUE(one.count("report.csv"));
  for (int round = 0; round < 2; ++round) {
    const auto many = runOn(false);
    ASSERT_EQ(many.size(), one.size());
    for (const auto& [name, bytes] : one) {
      ASSERT_TRUE(many.count(name)) << name;
      EXPECT_TRUE(many.at(name) == bytes) << name;
    }
  }
  platform::UnregisterImageDrive(letter);
}

}  // namespace
