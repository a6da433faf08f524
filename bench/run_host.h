// The recovery host of the benchmarks' whole runs: names files as the unique-name rule
// does, shows nothing but errors (on standard error).
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/SearchBuffer.h"
#include "engine/DriveReader.h"
#include "engine/Recovery.h"
#include "platform/Drives.h"

namespace benchhost {

class Host : public engine::RecoveryHost {
 public:
  std::string root, folder;
  std::string SelectedDrive() override { return root; }
  int SizeIndex() override { return 0; }
  std::string DestFolderText() override { return folder; }
  void SetTargetRoot(const std::string&) override {}
  void SetSectionLabel(const std::string&) override {}
  void SetProgressPosition(int) override {}
  void SetFinishLabel(const std::string&) override {}
  void ShowErrorBox(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  std::string Translate(const std::string& key) override { return key; }
  std::string UniqueFileName(const std::string& wanted) override {
    const std::filesystem::path p(wanted);
    std::string name = wanted;
    for (int i = 1; std::filesystem::exists(name); ++i)
      name = (p.parent_path() / (p.stem().string() + std::to_string(i) + p.extension().string())).string();
    return name;
  }
};

// One whole recovery run over the image into outdir (made if missing), with setUp applied to
// the run first; seconds is its wall time. False when the image cannot be registered.
inline bool TimedRun(const char* image, const char* outdir, const std::function<void(engine::RecoveryRun&)>& setUp,
                     engine::RecoveryResult& result, double& seconds) {
  std::string error;
  const char letter = platform::RegisterImageDrive(image, &error);
  if (letter == 0) {
    std::fprintf(stderr, "%s: %s\n", image, error.c_str());
    return false;
  }
  std::filesystem::create_directories(outdir);
  Host host;
  host.root = std::string(1, letter) + ":\\";
  host.folder = outdir;
  engine::DriveReader rda;
  engine::WindowSearchBuffer buf;
  engine::RecoveryRun run(rda, buf, host);
  setUp(run);
  const auto t0 = std::chrono::steady_clock::now();
  result = run.RecoverImages();
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  platform::UnregisterImageDrive(letter);
  return true;
}

}  // namespace benchhost
