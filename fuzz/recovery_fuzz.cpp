// A whole recovery run over the input as a disk image, into a temporary folder: the run
// must end normally, count exactly the files it left, and every file must hold bytes that
// lie in the image as they are, from an image signature on.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/SearchBuffer.h"
#include "engine/DriveReader.h"
#include "engine/Recovery.h"
#include "engine/formats/Registry.h"
#include "fuzz/fuzz_util.h"
#include "platform/Drives.h"
#include "support/Paths.h"
#include "support/Language.h"

namespace {

using fuzzutil::Bytes;

std::string gDir, gImage, gOut;

class Host : public engine::RecoveryHost {
 public:
  std::string root;
  int errors = 0;
  std::string SelectedDrive() override { return root; }
  int SizeIndex() override { return 0; }
  std::string DestFolderText() override { return gOut; }
  void SetTargetRoot(const std::string&) override {}
  void SetSectionLabel(const std::string&) override {}
  void SetProgressPosition(int position) override { FUZZ_CHECK(position >= 0 && position <= 100, position); }
  void SetFinishLabel(const std::string&) override {}
  void ShowErrorBox(const std::string&) override { ++errors; }
  std::string Translate(const std::string& key) override { return Language.Translate(key); }
  std::string UniqueFileName(const std::string& wanted) override { return GetUniqueFileName(wanted); }
};

Bytes ReadAll(const std::string& path) {
  Bytes b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  return b;
}

// Every file's bytes lie in the source as they are.
bool FromSource(const Bytes& src, const Bytes& b) { return fuzzutil::Contains(src, b); }

void WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

void MakeSeeds(std::vector<Bytes>& seeds) {
  using namespace fuzzutil;
  Bytes a = Zeros(65);
  Append(a, Jpeg(400, 1));
  Append(a, Zeros(100));
  Append(a, Tiff(true, 100, 50, 150));
  Append(a, Tiff(false, 64, 300, 364, 2, true));
  seeds.push_back(a);
  Bytes b = Jpeg(300, 2, false);
  Append(b, Jpeg(200, 3));
  Append(b, Tiff(true, 100, 9000, 500));
  seeds.push_back(b);
  seeds.push_back({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x04, 0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::SeedModeExit(MakeSeeds);
  const char* tmp = std::getenv("TMPDIR");
  // The folder's name reaches the fuzzer through string comparisons, so it is the same in
  // every run (the first free number) for a fixed seed to give the same executions.
  const std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/snw-fuzz-recovery-";
  for (int n = 0; gDir.empty(); ++n) {
    const std::string dir = base + std::to_string(n);
    if (::mkdir(dir.c_str(), 0700) == 0) gDir = dir;
    else if (errno != EEXIST || n > 1000) std::abort();
  }
  gImage = gDir + "/card.img";
  // An empty machine: the drive namespace then holds the image alone and is quick to list.
  platform::DriveNamespaceRoots roots;
  roots.sysClassBlock = gDir + "/sys";
  roots.mounts = gDir + "/mounts";
  roots.dev = gDir + "/dev";
  // No device-event counter: the machine's own moves as devices come and go, and whether
  // a listing is kept or taken anew would then differ between two runs of one seed.
  roots.events.clear();
  ::mkdir(roots.sysClassBlock.c_str(), 0755);
  ::mkdir(roots.dev.c_str(), 0755);
  WriteAll(roots.mounts, nullptr, 0);
  platform::SetDriveNamespaceRoots(roots);
  gOut = gDir + "/out";
  platform::MemoryStream table;
  const std::string text = BuiltInEnglishTable();
  table.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  table.Rewind();
  Language.LoadFromStream(table);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  WriteAll(gImage, data, size);
  ::mkdir(gOut.c_str(), 0755);
  std::string error;
  const char letter = platform::RegisterImageDrive(gImage, &error);
  FUZZ_CHECK(letter != 0);

  Host host;
  host.root = std::string(1, letter) + ":\\";
  engine::DriveReader rda;
  engine::WindowSearchBuffer searchBuf;
  engine::RecoveryRun run(rda, searchBuf, host);
  const engine::RecoveryResult r = run.RecoverImages();
  platform::UnregisterImageDrive(letter);

  FUZZ_CHECK(host.errors == 0, host.errors);
  FUZZ_CHECK(r.End == engine::RecoveryEnd::reCompleted, static_cast<int>(r.End));
  FUZZ_CHECK(!rda.Opened());

  const Bytes src(data, data + size);
  int files = 0;
  DIR* d = opendir(gOut.c_str());
  FUZZ_CHECK(d != nullptr);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    ++files;
    const std::string path = gOut + "/" + name;
    const Bytes b = ReadAll(path);
    // Every file is of a kind the rules know, by its name; a JPEG and a TIFF begin as theirs do.
    const size_t dot = name.rfind('.');
    FUZZ_CHECK(dot != std::string::npos);
    const std::string ext = name.substr(dot + 1);
    FUZZ_CHECK(engine::formats::GroupOfExt(ext) != 0, static_cast<long long>(b.size()));
    const bool jpeg = b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8;
    const bool tiff = b.size() >= 4 && ((b[0] == 0x49 && b[1] == 0x49 && b[2] == 0x2A && b[3] == 0) ||
                                        (b[0] == 0x4D && b[1] == 0x4D && b[2] == 0 && b[3] == 0x2A));
    if (ext == "jpg") FUZZ_CHECK(jpeg, static_cast<long long>(b.size()));
    if (ext == "tif") FUZZ_CHECK(tiff, static_cast<long long>(b.size()));
    FUZZ_CHECK(FromSource(src, b), static_cast<long long>(b.size()));
    ::unlink(path.c_str());
  }
  closedir(d);
  FUZZ_CHECK(files == r.Count, files, r.Count);
  return 0;
}

// CI fuzz step: -runs=10000
