// Whole runs over hostile cards at two sizes: the work (reads and bytes examined, counted,
// not timed) grows with the card, the output stays bounded, and the images placed after
// the hostile part come back whole.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "common/hostile_cards.h"
#include "common/image_builders.h"
#include "common/test_util.h"
#include "engine/SearchBuffer.h"
#include "engine/DriveReader.h"
#include "engine/Recovery.h"
#include "engine/formats/Registry.h"
#include "engine/run_util.h"

namespace {

using imagebuild::Bytes;

using runutil::Outcome;
using runutil::RunCard;

class HostileCard : public ::testing::TestWithParam<hostile::Kind> {};

TEST_P(HostileCard, WorkGrowsWithTheCardAndTheSamplesComeBackWhole) {
  const std::string name = GetParam().name;
  constexpr size_t kSmall = 512 << 10, kLarge = 4 * kSmall;
  const Bytes small = hostile::CardWithSamples(name, kSmall);
  const Bytes large = hostile::CardWithSamples(name, kLarge);
  // Caps below the hostile part, so that a carve cut at its cap is seen to give the rest
  // of the card back.
  const Outcome s = RunCard(small, kSmall / 2, kSmall / 2);
  const Outcome l = RunCard(large, kSmall / 2, kSmall / 2);
  for (const Outcome* o : {&s, &l}) {
    EXPECT_EQ(o->result.End, engine::RecoveryEnd::reCompleted);
    for (const Bytes& sample : hostile::Samples()) {
      bool found = false;
      for (const Bytes& f : o->files) found = found || f == sample;
      EXPECT_TRUE(found) << "a sample of " << sample.size() << " bytes is missing";
    }
  }
  RecordProperty("reads", std::to_string(s.counters.ReaderCalls) + " / " + std::to_string(l.counters.ReaderCalls));
  RecordProperty("examined",
                 std::to_string(s.counters.BytesExamined) + " / " + std::to_string(l.counters.BytesExamined));
  // Linear work: four times the card, about four times the work, plus a constant.
  EXPECT_LE(l.counters.ReaderCalls, 4 * s.counters.ReaderCalls + 16);
  EXPECT_LE(l.counters.BytesExamined, 4 * s.counters.BytesExamined + (1 << 20));
  // A few passes over the card at most, whatever it holds.
  EXPECT_LE(l.counters.BytesExamined, 8 * static_cast<int64_t>(large.size()));
  // Bounded output: cut carves do not overlap, so they hold the card at most once, and
  // the hostile part gives a few files, not one per repeat.
  EXPECT_LE(l.outputBytes, static_cast<int64_t>(large.size()));
  EXPECT_LE(l.files.size(), hostile::Samples().size() + 8);
  // With only JPEG written, the other kinds' claims are passed over within the same bounds.
  const Outcome js = RunCard(small, kSmall / 2, kSmall / 2, engine::formats::kgJpeg);
  const Outcome jl = RunCard(large, kSmall / 2, kSmall / 2, engine::formats::kgJpeg);
  EXPECT_LE(jl.counters.ReaderCalls, 4 * js.counters.ReaderCalls + 16);
  EXPECT_LE(jl.counters.BytesExamined, 4 * js.counters.BytesExamined + (1 << 20));
  EXPECT_LE(jl.counters.BytesExamined, 8 * static_cast<int64_t>(large.size()));
}

INSTANTIATE_TEST_SUITE_P(Cards, HostileCard, ::testing::ValuesIn(hostile::Kinds()),
                         [](const ::testing::TestParamInfo<hostile::Kind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
