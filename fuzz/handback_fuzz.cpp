// The walk's hand-back stream as the parent reads it: any bytes decode without harm, every
// field stays within its bound, the listing written again reads back the same, and the
// parent's check leaves no known run outside the media.
#include <cstdint>
#include <string>

#include "filesystem/HandBack.h"
#include "filesystem/Walk.h"
#include "fuzz/fuzz_util.h"

namespace {

// Serialises a listing through the child's own writer into a string. With withEnd false the stream
// carries no end record, only what Flush pushes out, which the decoder must report as Died.
std::string Encode(const filesystem::Listing& l, bool withEnd) {
  std::string out;
  filesystem::HandBackWriter w([&out](std::string_view b) {
    out.append(b);
    return true;
  });
  w.SetImage(l.mediaSize, l.imageType);
  for (const filesystem::Volume& v : l.volumes) w.AddVolume(v);
  for (const filesystem::Entry& e : l.entries) w.AddEntry(e);
  if (withEnd)
    w.End(l.end, l.namesSeen, l.bytesRead);
  else
    w.Flush();
  return out;
}

void MakeSeeds(std::vector<fuzzutil::Bytes>& seeds) {
  filesystem::Listing l;
  l.mediaSize = 16 << 20;
  l.imageType = "raw";
  l.volumes.push_back({1 << 20, 512, "fat16", "DOS FAT16 (0x06)"});
  for (int i = 0; i < 3; ++i) {
    filesystem::Entry e;
    e.folder = "DCIM/100TEST";
    e.name = "IMG_000" + std::to_string(i) + ".JPG";
    e.size = 3000 + i;
    e.modified = 1700000000 + i;
    e.deleted = i == 2;
    e.runsKnown = true;
    // The two lengths add up to the entry's size, for i = 1 2048 + 953 = 3001, and both runs lie
    // inside the 16 MiB media, so these seeds meet the rules CheckRuns applies.
    e.runs = {{(1u << 20) + 4096u * i, 2048}, {(2u << 20) + 4096u * i, 952u + i}};
    l.entries.push_back(e);
  }
  l.end = filesystem::WalkEnd::Complete;
  const std::string whole = Encode(l, true);
  seeds.push_back(fuzzutil::Bytes(whole.begin(), whole.end()));
  const std::string cut = Encode(l, false);
  // Without an end record and seven bytes short, this seed starts the fuzzer on a stream that
  // breaks off early.
  seeds.push_back(fuzzutil::Bytes(cut.begin(), cut.end() - 7));
}

// Volumes are compared by count alone; the end state is left to the caller. The size test comes
// first so that b.entries[i] stays in range.
bool SameEntries(const filesystem::Listing& a, const filesystem::Listing& b) {
  if (a.entries.size() != b.entries.size() || a.volumes.size() != b.volumes.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const filesystem::Entry &x = a.entries[i], &y = b.entries[i];
    if (x.folder != y.folder || x.name != y.name || x.size != y.size || x.runs != y.runs ||
        x.runsKnown != y.runsKnown || x.deleted != y.deleted || x.modified != y.modified || x.volume != y.volume)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::SeedModeExit(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  filesystem::Listing l = filesystem::DecodeHandBack(std::string_view(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(l.volumes.size() <= filesystem::kMaxVolumes);
  for (const filesystem::Entry& e : l.entries) {
    FUZZ_CHECK(e.volume < l.volumes.size(), e.volume);
    FUZZ_CHECK(e.name.size() <= filesystem::kMaxNameBytes && e.folder.size() <= filesystem::kMaxFolderBytes);
    FUZZ_CHECK(e.runs.size() <= filesystem::kMaxRuns);
  }
  // Relies on the order of WalkEnd: values below Died can be written as an end record, while Died
  // and those after it are encoded without one and so read back as Died.
  const bool childEnd = l.end < filesystem::WalkEnd::Died;
  const filesystem::Listing again = filesystem::DecodeHandBack(Encode(l, childEnd));
  FUZZ_CHECK(SameEntries(l, again), l.entries.size(), again.entries.size());
  FUZZ_CHECK(again.end == (childEnd ? l.end : filesystem::WalkEnd::Died), static_cast<int>(again.end));
  // Must follow the round-trip comparison, because it changes l in place and may mark runs as not
  // known.
  filesystem::CheckRuns(l);
  for (const filesystem::Entry& e : l.entries) {
    if (!e.runsKnown) continue;
    uint64_t total = 0;
    for (const filesystem::Run& r : e.runs) {
      // Testing the offset first keeps the subtraction from wrapping; offset + length could
      // overflow and look small.
      FUZZ_CHECK(r.offset <= l.mediaSize && r.length <= l.mediaSize - r.offset, r.offset, r.length);
      total += r.length;
    }
    // Known but empty runs therefore require a size of 0.
    FUZZ_CHECK(total == e.size, total, e.size);
  }
  return 0;
}

// CI fuzz step: -runs=700000
