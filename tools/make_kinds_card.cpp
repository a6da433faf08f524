// Lays files of every kind into a test card: each at a sector start between random filler,
// some back to back, and a file marked "cut:" cut short, the next file laid over the rest
// of it (a video cut short and partly overwritten).
//
// Usage: make_kinds_card OUT SEED [cut:]FILE...
// Writes OUT and OUT.list: one line per file, "offset length ext path", where length is
// what a carve should give back: the file, the part of a cut file that is left, and for an
// RW2 (whose raw data has no byte count) everything up to the next file's start.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_kinds_card OUT SEED [cut:]FILE...\n");
    return 2;
  }
  constexpr size_t kSector = 512;
  const std::string out = argv[1];
  std::mt19937 r(static_cast<uint32_t>(std::stoul(argv[2])));
  std::vector<uint8_t> card;
  auto filler = [&](size_t sectors) {
    for (size_t i = 0; i < sectors * kSector; ++i) card.push_back(static_cast<uint8_t>(r()));
  };
  auto pad = [&] { card.resize((card.size() + kSector - 1) / kSector * kSector, 0); };
  struct Placed {
    size_t offset, length;
    std::string ext, path;
    bool openEnd;
  };
  std::vector<Placed> placed;
  filler(3);
  for (int i = 3; i < argc; ++i) {
    std::string path = argv[i];
    const bool cut = path.rfind("cut:", 0) == 0;
    if (cut) path = path.substr(4);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::perror(path.c_str());
      return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    const size_t at = card.size();
    // A cut file keeps its first half (whole sectors); the next file begins where it was cut.
    const size_t keep = cut ? bytes.size() / 2 / kSector * kSector : bytes.size();
    card.insert(card.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    placed.push_back({at, keep, ext, path, ext == "rw2"});
    pad();
    // An RW2 runs on to the next start, so the next file follows it at once; so do the
    // back-to-back pairs and the file after a cut one.
    if (!cut && ext != "rw2" && i % 5 != 0) filler(1 + r() % 12);
  }
  filler(4);
  // An open end reaches the next file's start.
  for (size_t k = 0; k < placed.size(); ++k)
    if (placed[k].openEnd)
      placed[k].length = (k + 1 < placed.size() ? placed[k + 1].offset : card.size()) - placed[k].offset;
  std::ofstream img(out, std::ios::binary);
  img.write(reinterpret_cast<const char*>(card.data()), static_cast<std::streamsize>(card.size()));
  std::ofstream list(out + ".list");
  for (const Placed& p : placed) list << p.offset << ' ' << p.length << ' ' << p.ext << ' ' << p.path << '\n';
  return img && list ? 0 : 1;
}
