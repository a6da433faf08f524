// A whole run over a card held in a file, for the engine's tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/image_builders.h"
#include "common/test_util.h"
#include "engine/SearchBuffer.h"
#include "engine/DriveReader.h"
#include "engine/Recovery.h"
#include "engine/formats/Formats.h"
#include "platform/Drives.h"

namespace runutil {

using imagebuild::Bytes;

// A host that names files as the unique-name rule does and shows nothing.
class Host : public engine::RecoveryHost {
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
  // Builds each candidate from the wanted name, not from the last one tried, so numbers do not
  // pile up: with x.jpg and x1.jpg present, x.jpg becomes x2.jpg. Nothing is created here, so a
  // second call gives the same name until a file of that name exists.
  std::string UniqueFileName(const std::string& wanted) override {
    const std::filesystem::path p(wanted);
    std::string name = wanted;
    for (int i = 1; std::filesystem::exists(name); ++i)
      name = (p.parent_path() / (p.stem().string() + std::to_string(i) + p.extension().string())).string();
    return name;
  }
};

// Holds copies only, so it stays usable after RunCard has destroyed its buffer and run. files[i]
// and names[i] belong together; report comes from the run itself and need not share their order.
struct Outcome {
  engine::SearchCounters counters;
  int64_t outputBytes = 0;
  std::vector<Bytes> files;
  std::vector<std::string> names;  // file names, in the order of files
  engine::RecoveryResult result;
  std::vector<engine::ReportFile> report;  // the run's list of its files
};

// One run over the card with the given size caps.
inline Outcome RunCard(const Bytes& card, int64_t jpegCap = engine::formats::JpegMaxSize,
                       int64_t tiffCap = engine::formats::TiffMaxSize, uint32_t kinds = 0xFF) {
  testutil::TempDir dir;
  const std::string path = dir / "card.img";
  testutil::WriteFile(path, card);
  std::string error;
  const char letter = platform::RegisterImageDrive(path, &error);
  EXPECT_NE(letter, 0) << error;
  Host host;
  host.root = std::string(1, letter) + ":\\";
  // A folder of its own keeps card.img, which lies in dir, out of the files gathered below.
  host.folder = dir / "out";
  std::filesystem::create_directories(host.folder);
  engine::DriveReader rda;
  engine::WindowSearchBuffer buf;
  engine::RecoveryRun run(rda, buf, host);
  // Caps and kinds are set before RecoverImages, which does the whole run in one call.
  run.SetSizeCaps(jpegCap, tiffCap);
  run.SetKinds(kinds);
  Outcome o;
  o.result = run.RecoverImages();
  o.report = run.Files();
  o.counters = buf.Counters;
  // Directory order is unspecified, so tests must not take files[0] for the first file recovered.
  // Subfolders are not entered.
  for (const auto& e : std::filesystem::directory_iterator(host.folder)) {
    o.files.push_back(testutil::ReadFile(e.path().string()));
    o.names.push_back(e.path().filename().string());
    o.outputBytes += static_cast<int64_t>(o.files.back().size());
  }
  EXPECT_TRUE(host.errors.empty());
  platform::UnregisterImageDrive(letter);
  return o;
}

}  // namespace runutil
