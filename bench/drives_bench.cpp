// The drive table as the picker fills it: the roots, the list twice, the type of every
// drive, one drive and its space, over a fake machine of 40 block devices whose nodes are
// FAT images (so that every probe finds a volume). "EveryLookupLists" is a machine without a
// device-event counter, where every lookup must take a new listing; "OneListingPerEvent"
// has one, bumped before each fill as a hot-plug would.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Drives.h"

namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text << "\n";
}

struct FakeTree {
  std::string root;
  FakeTree() {
    char tmpl[] = "/tmp/snw-drives-bench-XXXXXX";
    root = mkdtemp(tmpl);
    const std::string image = root + "/fat.img";
    const std::string mkfs = "mkfs.vfat -C -n BENCH " + image + " 1024 >/dev/null 2>&1";
    const bool fat = std::system(mkfs.c_str()) == 0;
    for (int i = 0; i < 40; ++i) {
      const std::string name = "sd" + std::string(1, static_cast<char>('a' + i % 20)) + std::to_string(i / 20);
      const std::string dir = root + "/sys/devices/pci0000:00/usb1/1-" + std::to_string(i) + "/host" +
                              std::to_string(i) + "/target/0:0:0:0/block/" + name;
      Write(dir + "/size", "2048");
      Write(dir + "/removable", "1");
      Write(dir + "/queue/logical_block_size", "512");
      Write(dir + "/dev", "8:" + std::to_string(i));
      Write(dir + "/device/model", "Reader " + std::to_string(i));
      fs::create_directories(root + "/sys/class/block");
      fs::create_directory_symlink(dir, root + "/sys/class/block/" + name);
      fs::create_directories(root + "/dev");
      if (fat) fs::copy_file(image, root + "/dev/" + name);
    }
    Write(root + "/mounts", "");
    Write(root + "/events", "1");
  }
  ~FakeTree() { fs::remove_all(root); }
  platform::DriveNamespaceRoots Roots(bool withEvents) const {
    platform::DriveNamespaceRoots r;
    r.sysClassBlock = root + "/sys/class/block";
    r.mounts = root + "/mounts";
    r.dev = root + "/dev";
    r.events = withEvents ? root + "/events" : std::string();
    return r;
  }
};

void FillPicker() {
  const std::vector<std::string> roots = platform::LogicalDriveRoots();
  benchmark::DoNotOptimize(platform::ListDrives());
  benchmark::DoNotOptimize(platform::ListDrives());
  for (const std::string& r : roots) benchmark::DoNotOptimize(platform::GetDriveType(r));
  benchmark::DoNotOptimize(platform::FindDrive('E'));
  benchmark::DoNotOptimize(platform::QueryDriveSpace('E'));
}

void Fill(benchmark::State& state, bool withEvents) {
  FakeTree tree;
  platform::SetDriveNamespaceRoots(tree.Roots(withEvents));
  const int64_t start = platform::DriveListings();
  int event = 1;
  for (auto _ : state) {
    if (withEvents) Write(tree.root + "/events", std::to_string(++event));
    FillPicker();
  }
  state.counters["listings/fill"] =
      static_cast<double>(platform::DriveListings() - start) / static_cast<double>(state.iterations());
  platform::SetDriveNamespaceRoots(platform::DriveNamespaceRoots{});
}

void EveryLookupLists(benchmark::State& state) { Fill(state, false); }
void OneListingPerEvent(benchmark::State& state) { Fill(state, true); }

BENCHMARK(EveryLookupLists)->Unit(benchmark::kMillisecond);
BENCHMARK(OneListingPerEvent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
