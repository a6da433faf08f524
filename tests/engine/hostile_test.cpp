// Whole runs over hostile cards at two sizes: the work (reads and bytes examined, counted,
// not timed) grows with the card, the output stays bounded, and the images placed after
// the hostile part come back whole.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "common/hostile_cards.h"
#include "common/image_builders.h"
#include "common/test_util.h"
#include "engine/KelClasses.h"
#include "engine/KelDisk.h"
#include "engine/Recovery.h"
#include "platform/Drives.h"

namespace {

using imagebuild::Bytes;

// A host that names files as the unique-name rule does and shows nothing.
class Host : public engine::TRecoveryHost {
 public:
  std::string root, folder;
  std::vector<std::string> errors;
  std::string SelectedDrive() override { return root; }
  int SizeIndex() override { return 0; }
  std::string DestFolderText() override { return folder; }
  void SetTargetRoot(const std::string&) override {}
  void SetSectionLabel(const std::string&) override {}
  void SetProgressPosition(int) override {}
  void SetFinishLabel(const std::string&) override {}
  void ShowErrorBox(const std::string& text) override { errors.push_back(text); }
  std::string Translate(const std::string& key) override { return key; }
  std::string UniqueFileName(const std::string& wanted) override {
    const std::filesystem::path p(wanted);
    std::string name = wanted;
    for (int i = 1; std::filesystem::exists(name); ++i)
      name = (p.parent_path() / (p.stem().string() + std::to_string(i) + p.extension().string())).string();
    return name;
  }
};

struct Outcome {
  engine::TKelSearchCounters counters;
  int64_t outputBytes = 0;
  std::vector<Bytes> files;
  engine::TRecoveryResult result;
};

// One run over the card, with both size caps at `cap`.
Outcome RunCard(const Bytes& card, int64_t cap) {
  testutil::TempDir dir;
  const std::string path = dir / "card.img";
  testutil::WriteFile(path, card);
  std::string error;
  const char letter = platform::RegisterImageDrive(path, &error);
  EXPECT_NE(letter, 0) << error;
  Host host;
  host.root = std::string(1, letter) + ":\\";
  host.folder = dir / "out";
  std::filesystem::create_directories(host.folder);
  engine::TKelDiskAccess rda;
  engine::TKelWindowSearchBuffer buf;
  engine::TRecoveryRun run(rda, buf, host);
  run.SetSizeCaps(cap, cap);
  Outcome o;
  o.result = run.RecoverImages();
  o.counters = buf.Counters;
  for (const auto& e : std::filesystem::directory_iterator(host.folder)) {
    o.files.push_back(testutil::ReadFile(e.path().string()));
    o.outputBytes += static_cast<int64_t>(o.files.back().size());
  }
  EXPECT_TRUE(host.errors.empty());
  platform::UnregisterImageDrive(letter);
  return o;
}

class HostileCard : public ::testing::TestWithParam<hostile::Kind> {};

TEST_P(HostileCard, WorkGrowsWithTheCardAndTheSamplesComeBackWhole) {
  const std::string name = GetParam().name;
  constexpr size_t kSmall = 512 << 10, kLarge = 4 * kSmall;
  const Bytes small = hostile::CardWithSamples(name, kSmall);
  const Bytes large = hostile::CardWithSamples(name, kLarge);
  // Caps below the hostile part, so that a carve cut at its cap is seen to give the rest
  // of the card back.
  const Outcome s = RunCard(small, kSmall / 2);
  const Outcome l = RunCard(large, kSmall / 2);
  for (const Outcome* o : {&s, &l}) {
    EXPECT_EQ(o->result.End, engine::TRecoveryEnd::reCompleted);
    for (const Bytes& sample : hostile::Samples()) {
      bool found = false;
      for (const Bytes& f : o->files) found = found || f == sample;
      EXPECT_TRUE(found) << "a sample of " << sample.size() << " bytes is missing";
    }
  }
  RecordProperty("reads", std::to_string(s.counters.ReaderCalls) + " / " + std::to_string(l.counters.ReaderCalls));
  RecordProperty("examined", std::to_string(s.counters.BytesExamined) + " / " + std::to_string(l.counters.BytesExamined));
  // Linear work: four times the card, about four times the work, plus a constant.
  EXPECT_LE(l.counters.ReaderCalls, 4 * s.counters.ReaderCalls + 16);
  EXPECT_LE(l.counters.BytesExamined, 4 * s.counters.BytesExamined + (1 << 20));
  // A few passes over the card at most, whatever it holds.
  EXPECT_LE(l.counters.BytesExamined, 8 * static_cast<int64_t>(large.size()));
  // Bounded output: at most one cut carve beside the samples.
  EXPECT_LE(l.outputBytes, static_cast<int64_t>(kSmall / 2 + 64 * 1024));
}

INSTANTIATE_TEST_SUITE_P(Cards, HostileCard, ::testing::ValuesIn(hostile::Kinds()),
                         [](const ::testing::TestParamInfo<hostile::Kind>& info) { return std::string(info.param.name); });

}  // namespace
