// The recovery host of the benchmarks' whole runs: names files as the unique-name rule
// does, shows nothing but errors (on standard error).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/Recovery.h"

namespace benchhost {

class Host : public engine::TRecoveryHost {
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

}  // namespace benchhost
