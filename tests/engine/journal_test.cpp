// A run stopped anywhere, also in the middle of a long search, and taken up again from its
// journal finds exactly the files of a run that was never stopped: the position saved while
// the search goes on lets no start slip, even one that straddles two reads.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Journal.h"
#include "engine/run_util.h"
#include "platform/Drives.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kWindow = 256 * 1024;  // the reader's read size on this card

// A 4 MiB card: photos that begin one, two and three bytes before a read's end, and others
// far apart across long stretches of nothing.
Bytes Card() {
  Bytes card(16 * kWindow, 0);
  auto put = [&](int64_t at, const Bytes& photo) { std::copy(photo.begin(), photo.end(), card.begin() + at); };
  put(kWindow - 1, imagebuild::Jpeg(5000, 1));
  put(3 * kWindow - 2, imagebuild::Jpeg(7000, 2));
  put(5 * kWindow - 3, imagebuild::Tiff(true, 8 + 30, 6000, 6100));
  put(6 * kWindow + 777, imagebuild::Jpeg(3000, 3));
  put(9 * kWindow - 2, imagebuild::Tiff(false, 8 + 30, 9000, 9100));
  put(13 * kWindow - 1, imagebuild::Jpeg(20000, 4));
  return card;
}

// Stops the run once it has read up to stopAt.
class StoppingHost : public runutil::Host {
 public:
  engine::RecoveryRun* run = nullptr;
  int64_t stopAt = -1;
  void ReadProgress(int64_t readPos, int64_t) override {
    if (stopAt >= 0 && readPos >= stopAt && run && !run->Stopped()) run->Stop();
  }
};

std::map<std::string, Bytes> Files(const std::string& folder) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && !testutil::IsRunRecord(e.path()))
      out[e.path().filename().string()] = testutil::ReadFile(e.path());
  return out;
}

engine::RecoveryResult RunOnce(char letter, const std::string& folder, int64_t stopAt) {
  StoppingHost host;
  host.root = std::string(1, letter) + ":\\";
  host.folder = folder;
  host.stopAt = stopAt;
  engine::DriveReader rda;
  engine::WindowSearchBuffer buf;
  engine::RecoveryRun run(rda, buf, host);
  host.run = &run;
  run.Options().Journal = true;
  run.Options().Report = true;
  run.Options().Resume = engine::RunOptions::ResumeMode::rsResume;
  run.Options().JournalIntervalMs = 0;  // a save at every read of the search
  return run.RecoverImages();
}

TEST(RunJournal, StoppedAnywhereAndResumedGivesTheFilesOfOneRun) {
  testutil::TempDir dir;
  const Bytes card = Card();
  testutil::WriteFile(dir / "card.img", card);
  std::string error;
  const char letter = platform::RegisterImageDrive(dir / "card.img", &error);
  ASSERT_NE(letter, 0) << error;
  fs::create_directories(dir / "whole");
  ASSERT_EQ(RunOnce(letter, dir / "whole", -1).Count, 6);
  const std::map<std::string, Bytes> expected = Files(dir / "whole");
  ASSERT_EQ(expected.size(), 6u);

  // Stops at reads all over the card, each followed by a run that goes on from there, until
  // one reaches the end.
  for (int64_t step : {kWindow / 2 + 3, kWindow - 1, 3 * kWindow / 2 + 512}) {
    SCOPED_TRACE(step);
    const std::string folder = dir / ("step" + std::to_string(step));
    fs::create_directories(folder);
    engine::RecoveryResult r;
    int runs = 0;
    for (int64_t stopAt = step; runs < 100; stopAt += step) {
      r = RunOnce(letter, folder, stopAt < static_cast<int64_t>(card.size()) ? stopAt : -1);
      ++runs;
      if (r.End == engine::RecoveryEnd::reCompleted) break;
      ASSERT_EQ(r.End, engine::RecoveryEnd::reCancelled);
    }
    EXPECT_EQ(r.End, engine::RecoveryEnd::reCompleted);
    EXPECT_GT(runs, 5);
    EXPECT_EQ(r.Count, 6);
    EXPECT_EQ(Files(folder), expected);
    EXPECT_EQ(testutil::ReadFile(folder + "/report.csv"), testutil::ReadFile(dir / "whole/report.csv"));
  }
  platform::UnregisterImageDrive(letter);
}

// The journal's own checks: a state or list line changed in any byte is refused.
TEST(RunJournal, AnyChangedByteIsDamage) {
  engine::JournalState st;
  st.Source = {123456, "LABEL|vfat|SD reader", std::string(64, 'a')};
  st.Position = 4096;
  st.FilesBytes = 100;
  st.FilesLines = 1;
  st.NextNumber["img.jpg"] = 3;
  st.PendingDev = 1;
  st.PendingIno = 2;
  st.PendingPaths = {"img3.jpg"};
  const std::string text = engine::RunJournal::FormatState(st);
  engine::JournalState back;
  std::string why;
  ASSERT_TRUE(engine::RunJournal::ParseState(text, back, &why)) << why;
  EXPECT_EQ(engine::RunJournal::FormatState(back), text);
  for (size_t i = 0; i < text.size(); ++i) {
    std::string bad = text;
    bad[i] = static_cast<char>(bad[i] ^ 0x04);
    EXPECT_FALSE(engine::RunJournal::ParseState(bad, back, &why)) << i;
  }
  EXPECT_FALSE(engine::RunJournal::ParseState(text.substr(0, text.size() - 5), back, &why));

  engine::ReportFile f;
  f.Name = "2024/05-01/img.jpg";
  f.Kind = "jpg";
  f.Offset = 512;
  f.Size = 1000;
  f.Sha256 = std::string(64, 'b');
  f.CaptureTime = "2024-05-01T10:15:30";
  const std::string line = engine::RunJournal::FormatFile(f);
  engine::ReportFile g;
  ASSERT_TRUE(engine::RunJournal::ParseFile(line.substr(0, line.size() - 1), g));
  EXPECT_EQ(engine::RunJournal::FormatFile(g), line);
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    std::string bad = line.substr(0, line.size() - 1);
    bad[i] = static_cast<char>(bad[i] ^ 0x04);
    EXPECT_FALSE(engine::RunJournal::ParseFile(bad, g)) << i;
  }
}

// A journal is forged as easily as it is written (its checks are plain digests): a state
// whose fields fit no run of its source, and list lines that do not, are refused.
TEST(RunJournal, FieldsThatFitNoRunOfTheSourceAreRefused) {
  engine::JournalState good;
  good.Source = {4194304, "|||", std::string(64, 'a')};
  good.Position = 4096;
  good.FilesBytes = 1000;
  good.FilesLines = 2;
  good.PendingDev = 1;
  good.PendingIno = 2;
  good.PendingPaths = {"img3.jpg", "2024/05-01/img3.jpg"};
  engine::JournalState back;
  std::string why;
  ASSERT_TRUE(engine::RunJournal::ParseState(engine::RunJournal::FormatState(good), back, &why)) << why;
  const std::vector<std::function<void(engine::JournalState&)>> forged = {
      [](auto& s) { s.Position = s.Source.Size + 1; },
      [](auto& s) { s.CutTo = s.Source.Size + 512; },
      [](auto& s) { s.PendingPaths = {"/home/someone/a.txt"}; },
      [](auto& s) { s.PendingPaths = {"../victim/b.txt"}; },
      [](auto& s) { s.PendingPaths = {"2021/../../b.txt"}; },
      [](auto& s) { s.PendingPaths = {"a//b"}; },
      [](auto& s) { s.NextNumber["/etc/img.jpg"] = 1; },
      [](auto& s) { s.NextNumber["img.jpg"] = int64_t{1} << 40; },
      [](auto& s) { s.FilesBytes = int64_t{3} << 30; },  // a planted 3 GiB list
      [](auto& s) { s.FilesLines = 1000; },               // more lines than its bytes hold
      [](auto& s) { s.Runs = 0; },
  };
  for (size_t i = 0; i < forged.size(); ++i) {
    engine::JournalState st = good;
    forged[i](st);
    EXPECT_FALSE(engine::RunJournal::ParseState(engine::RunJournal::FormatState(st), back, &why)) << i;
  }

  engine::ReportFile f;
  f.Name = "img.jpg";
  f.Kind = "jpg";
  f.Offset = 512;
  f.Size = 1000;
  f.Sha256 = std::string(64, 'b');
  ASSERT_TRUE(engine::RunJournal::FileFits(f, good.Source.Size));
  const std::vector<std::function<void(engine::ReportFile&)>> lines = {
      [](auto& r) { r.Offset = 4194304; },
      [](auto& r) { r.Size = 4194305; },
      [](auto& r) { r.Name = "../outside.jpg"; },
      [](auto& r) { r.Name = "/tmp/x.jpg"; },
      [](auto& r) { r.Name.clear(); },  // a kept file without a name
      [](auto& r) { r.Sha256 = "deadbeef,=HYPERLINK(\"http://attacker.example/\")"; },
      [](auto& r) { r.Kind = "jpg,=cmd"; },
      [](auto& r) { r.Skipped = "size),=cmd|' /C calc'!A0,("; },
      [](auto& r) { r.CaptureTime = "=2+5+cmd|' /C calc'!A0"; },
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    engine::ReportFile r = f;
    lines[i](r);
    EXPECT_FALSE(engine::RunJournal::FileFits(r, good.Source.Size)) << i;
  }
}

// The record after a checkpoint: what its last commit covers is taken, the files after it
// are not, the pending file after it is; a record cut inside a line or changed is damage,
// and a run that goes on cuts what followed the last commit.
TEST(RunJournal, TheRecordCountsUpToItsLastCommit) {
  testutil::TempDir dir;
  const std::string list = dir / engine::kJournalFilesName;
  engine::RunJournal journal(dir.Path());
  engine::JournalState st;
  st.Source = {4194304, "|||", std::string(64, 'a')};
  st.NextNumber["img.jpg"] = 0;
  ASSERT_TRUE(journal.ResetFiles());
  ASSERT_TRUE(journal.SaveState(st, false));
  auto file = [](const std::string& name, int64_t offset) {
    engine::ReportFile f;
    f.Name = name;
    f.Kind = "jpg";
    f.Offset = offset;
    f.Size = 1000;
    f.Sha256 = std::string(64, 'b');
    return f;
  };
  auto note = [&](const std::string& name, uint64_t ino) {
    st.PendingDev = 7;
    st.PendingIno = ino;
    st.PendingPaths = {name};
    return journal.AppendPending(st);
  };
  ASSERT_TRUE(note("img.jpg", 11));
  ASSERT_TRUE(journal.AppendFile(file("img.jpg", 512)));
  st.Position = 2048;
  ASSERT_TRUE(journal.AppendCommit(st, {{"img.jpg", 1}}));
  const int64_t committed = journal.ListBytes();
  ASSERT_TRUE(note("img1.jpg", 12));
  ASSERT_TRUE(journal.AppendFile(file("img1.jpg", 4096)));

  engine::JournalState back;
  std::vector<engine::ReportFile> files;
  std::string why;
  ASSERT_EQ(journal.Load(back, files, &why), engine::JournalLoad::jlLoaded) << why;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Name, "img.jpg");
  EXPECT_EQ(back.Position, 2048);
  EXPECT_EQ(back.NextNumber["img.jpg"], 1);
  EXPECT_EQ(back.FilesBytes, committed);
  EXPECT_EQ(back.FilesLines, 3);
  EXPECT_EQ(back.PendingPaths, std::vector<std::string>{"img1.jpg"});
  EXPECT_EQ(back.PendingIno, 12u);

  const Bytes whole = testutil::ReadFile(list);
  struct Spoil {
    const char* what;
    std::function<void(Bytes&)> change;
    const char* why;
  };
  const std::vector<Spoil> spoils = {
      {"cut inside its last line", [](Bytes& b) { b.resize(b.size() - 5); }, "its list of files is missing or cut short"},
      {"a byte of a commit changed", [&](Bytes& b) { b[static_cast<size_t>(committed) - 20] ^= 1; },
       "its list of files is damaged"},
  };
  for (const Spoil& s : spoils) {
    SCOPED_TRACE(s.what);
    Bytes b = whole;
    s.change(b);
    testutil::WriteFile(list, b);
    EXPECT_EQ(journal.Load(back, files, &why), engine::JournalLoad::jlDamaged);
    EXPECT_EQ(why, s.why);
  }
  testutil::WriteFile(list, whole);

  // A commit whose counters fit no run of the source is a forgery.
  {
    engine::RunJournal forged(dir.Path());
    ASSERT_TRUE(forged.ContinueFiles(committed, 3));
    ASSERT_TRUE(forged.AppendCommit(st, {{"../img.jpg", 1}}));
    EXPECT_EQ(journal.Load(back, files, &why), engine::JournalLoad::jlDamaged);
    EXPECT_EQ(why, "its fields do not fit the source");
  }

  // Going on: what followed the last commit is cut before the next line.
  engine::RunJournal next(dir.Path());
  ASSERT_TRUE(next.ContinueFiles(committed, 3));
  ASSERT_TRUE(next.AppendFile(file("img1.jpg", 8192)));
  st.Position = 16384;
  ASSERT_TRUE(next.AppendCommit(st, {}));
  ASSERT_EQ(next.Load(back, files, &why), engine::JournalLoad::jlLoaded) << why;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].Offset, 8192);
  EXPECT_EQ(back.Position, 16384);
  EXPECT_TRUE(back.PendingPaths.empty());
}

}  // namespace
