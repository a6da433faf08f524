// The engine's search buffer against the byte-at-a-time model, over generated sources.
#include <gtest/gtest.h>

#include <type_traits>

#include "common/hostile_cards.h"
#include "common/image_builders.h"
#include "engine/formats/Formats.h"
#include "engine/formats/Registry.h"
#include "engine/searchbuffer_harness.h"

namespace {

using engine::BytePattern;
using engine::PatternList;
using kelharness::Append;
using kelharness::Bytes;
using kelharness::Config;
using kelharness::ExpectSame;
using kelharness::Trace;

const PatternList kImagePatterns = {{0xFF, 0xD8}, {0x49, 0x49, 0x2A, 0x00}, {0x4D, 0x4D, 0x00, 0x2A}};
const BytePattern kJpegEnd = {0xFF, 0xD9};
const BytePattern kJpegStart = {0xFF, 0xD8, 0xFF};
// The run's patterns: FF D8 FF counts only before a marker that may begin a JPEG.
const PatternList kRunPatterns = {{0xFF, 0xD8, 0xFF}, {0x49, 0x49, 0x2A, 0x00}, {0x4D, 0x4D, 0x00, 0x2A}};
const engine::PatternFollow kRunFollow = [] {
  engine::PatternFollow f;
  f.Index = 0;
  f.Resume = 2;
  for (int m = 0; m < 256; ++m) f.Allowed[m] = engine::formats::JpegFirstMarker(m) || m == 0xFF;
  return f;
}();

// The run's patterns with every rule of the registry, and their follow rule.
const engine::formats::StartLookup kAllStarts = engine::formats::StartTable(engine::formats::AllKinds);
const PatternList kAllPatterns(kAllStarts.Patterns.begin(), kAllStarts.Patterns.end());
const engine::PatternFollow kAllFollow = [] {
  engine::PatternFollow f;
  f.Index = kAllStarts.FollowIndex;
  f.Resume = 2;
  for (int m = 0; m < 256 && f.Index >= 0; ++m) f.Allowed[m] = kAllStarts.Follow[static_cast<size_t>(m)];
  return f;
}();

// Pieces of every start signature, cut short and run together.
Bytes SignatureBytes(size_t n, std::mt19937& r) {
  Bytes b;
  while (b.size() < n) {
    const BytePattern& p = kAllPatterns[r() % kAllPatterns.size()];
    const size_t take = 1 + r() % p.size();
    b.insert(b.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(take));
    if (r() % 4 == 0) b.push_back(static_cast<uint8_t>(r()));
  }
  b.resize(n);
  return b;
}

std::shared_ptr<const Bytes> Share(Bytes b) { return std::make_shared<const Bytes>(std::move(b)); }

Bytes RandomBytes(size_t n, std::mt19937& r) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(r());
  return b;
}

// Mostly bytes that open or continue a match: FF, D8, D9, 49, 4D, 2A, 00.
Bytes DenseBytes(size_t n, std::mt19937& r) {
  static const uint8_t alphabet[] = {0xFF, 0xFF, 0xFF, 0xD8, 0xD9, 0x49, 0x49, 0x4D, 0x4D, 0x2A, 0x00, 0x00, 0x13};
  Bytes b(n);
  for (auto& x : b) x = alphabet[r() % sizeof alphabet];
  return b;
}

void Put(Bytes& b, std::initializer_list<uint8_t> v) { b.insert(b.end(), v); }
using imagebuild::Put16;
using imagebuild::Put32;

// A JPEG of random segments and entropy data with the tricky byte pairs in it.
Bytes MakeJpeg(std::mt19937& r) {
  Bytes b = {0xFF, 0xD8};
  const int segs = 1 + static_cast<int>(r() % 4);
  for (int s = 0; s < segs; ++s) {
    const uint8_t marker = s == 0 ? uint8_t(0xE0 + r() % 16) : uint8_t(0xC0 + r() % 0x3F);
    const uint32_t len = 2 + r() % (s == 0 && r() % 4 == 0 ? 3000 : 70);
    Put(b, {0xFF, marker, uint8_t(len >> 8), uint8_t(len)});
    for (uint32_t i = 2; i < len; ++i) b.push_back(uint8_t(r() % 3 == 0 ? 0xFF : r()));
  }
  Put(b, {0xFF, 0xDA, 0x00, 0x0C});
  for (int i = 0; i < 10; ++i) b.push_back(uint8_t(r()));
  const size_t data = r() % 5000;
  for (size_t i = 0; i < data; ++i) {
    switch (r() % 40) {
      case 0: Put(b, {0xFF, 0x00}); break;
      case 1: Put(b, {0xFF, uint8_t(0xD0 + r() % 8)}); break;
      case 2: Put(b, {0xFF, 0xFF}); break;
      default: b.push_back(uint8_t(r() % 0xFF)); break;
    }
  }
  if (r() % 3 == 0) Put(b, {0xFF, 0xFF, 0xD9});
  else Put(b, {0xFF, 0xD9});
  return b;
}

// A TIFF with strips, tables and out-of-line values; IFD before or after the strips,
// fields in various forms, sometimes damaged.
Bytes MakeTiff(std::mt19937& r) {
  const bool le = r() % 2;
  const bool ifdAfter = r() % 2;
  static const uint32_t stripChoices[] = {1, 1, 2, 3, 40, 1500};
  const uint32_t strips = stripChoices[r() % 6];
  const int offType = r() % 3 == 0 ? 3 : 4, cntType = r() % 3 == 0 ? 3 : 4;
  const int cntForm = r() % 6;  // 0: missing, 1: single, else table
  std::vector<uint32_t> sizes(strips);
  for (auto& s : sizes) s = 1 + r() % (strips > 100 ? 20 : 400);
  uint32_t body = 0;
  for (auto s : sizes) body += s;
  const uint32_t nEntries = 6;
  const uint32_t ifdSize = 2 + 12 * nEntries + 4;
  const uint32_t stripsAt = ifdAfter ? 8 : 8 + ifdSize;
  const uint32_t ifdAt = ifdAfter ? 8 + body : 8;
  const uint32_t extraAt = (ifdAfter ? ifdAt : 8 + ifdSize + body) + ifdSize;
  const uint32_t offTabAt = extraAt + 28;
  const uint32_t cntTabAt = offTabAt + strips * (offType == 3 ? 2 : 4) + (r() % 2 ? 0 : 5000);

  Bytes b;
  if (le) Put(b, {0x49, 0x49, 0x2A, 0x00});
  else Put(b, {0x4D, 0x4D, 0x00, 0x2A});
  Put32(b, le, ifdAt);
  auto entry = [&](Bytes& out, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Put16(out, le, tag);
    Put16(out, le, type);
    Put32(out, le, count);
    if (type == 3 && count <= 2 && value < 65536) {
      Put16(out, le, value);
      Put16(out, le, 0);
    } else {
      Put32(out, le, value);
    }
  };
  Bytes ifd;
  Put16(ifd, le, nEntries);
  entry(ifd, 256, 3, 1, 640);
  if (strips == 1) entry(ifd, 273, 4, 1, stripsAt);
  else entry(ifd, 273, uint16_t(offType), strips, offTabAt);
  if (cntForm == 0) entry(ifd, 277, 3, 1, 3);
  else if (cntForm == 1 || strips == 1) entry(ifd, 279, 4, 1, sizes[0]);
  else entry(ifd, 279, uint16_t(cntType), strips, cntTabAt);
  entry(ifd, 282, 5, 1, extraAt);
  entry(ifd, 305, 2, 20, extraAt + 8);
  entry(ifd, 306, 2, 4, 0x31323334);
  Put32(ifd, le, 0);
  Bytes strip;
  for (uint32_t i = 0; i < body; ++i) strip.push_back(uint8_t(r()));
  if (ifdAfter) {
    b.insert(b.end(), strip.begin(), strip.end());
    b.insert(b.end(), ifd.begin(), ifd.end());
  } else {
    b.insert(b.end(), ifd.begin(), ifd.end());
    b.insert(b.end(), strip.begin(), strip.end());
  }
  b.resize(extraAt + 28, 0x20);
  uint32_t at = stripsAt;
  for (uint32_t k = 0; k < strips; ++k) {
    if (offType == 3) Put16(b, le, at);
    else Put32(b, le, at);
    at += sizes[k];
  }
  b.resize(cntTabAt, 0x00);
  for (uint32_t k = 0; k < strips; ++k) {
    if (cntType == 3) Put16(b, le, sizes[k]);
    else Put32(b, le, sizes[k]);
  }
  switch (r() % 8) {
    case 0: b.resize(r() % b.size()); break;                       // cut anywhere
    case 1: b[8 + r() % (b.size() - 8)] = uint8_t(r()); break;     // one byte damaged
    case 2: b.resize(cntTabAt + (r() % (strips * 2 + 1))); break;  // cut inside the tables
    default: break;
  }
  return b;
}

// Random filler with images, fill runs and tricky sequences at random offsets.
Bytes MakeCard(size_t n, std::mt19937& r) {
  Bytes b;
  while (b.size() < n) {
    switch (r() % 7) {
      case 0: {
        Bytes j = MakeJpeg(r);
        b.insert(b.end(), j.begin(), j.end());
        break;
      }
      case 1: {
        Bytes t = MakeTiff(r);
        b.insert(b.end(), t.begin(), t.end());
        break;
      }
      case 2: b.insert(b.end(), r() % 600, 0xFF); break;
      case 3: Put(b, {0xFF, 0xFF, 0xD8, 0x49, 0x49, 0x49, 0x2A, 0x00, 0xFF, 0xFF, 0xD9}); break;
      default: {
        Bytes f = RandomBytes(r() % 3000, r);
        b.insert(b.end(), f.begin(), f.end());
        break;
      }
    }
  }
  return b;
}

// Finds every occurrence in turn, as a run would step over them.
auto SearchAll(PatternList pats, const engine::PatternFollow* follow = nullptr) {
  return [pats, follow](auto& b, Trace& t, bool&) {
    int64_t pos = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      int32_t index = 7;
      const int64_t r = b.Search(pats, index, pos, follow);
      t.log.push_back(r);
      t.log.push_back(index);
      if (r < 0) break;
      pos = r + 1;
    }
  };
}

auto CopyAll(BytePattern end, BytePattern stopBefore) {
  return [end, stopBefore](auto& b, Trace& t, bool&) {
    int64_t pos = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      platform::MemoryStream out;
      int32_t by = 7;
      const int64_t r = stopBefore.empty() ? b.CopyUntil(end, pos, &out) : b.CopyUntil(end, stopBefore, pos, &out, by);
      Append(t, out);
      t.log.push_back(r);
      t.log.push_back(by);
      if (r < 0) break;
      pos = by == 1 ? r + 1 : r + static_cast<int64_t>(end.size());
    }
  };
}

// The recovery run's loop over the three image patterns; `run` takes the run's patterns,
// its follow rule and a cap on each JPEG copy.
auto Carve(bool stopBeforeNextStart, bool run = false) {
  return [stopBeforeNextStart, run](auto& b, Trace& t, bool& stopped) {
    int64_t pos = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      int32_t index = 7;
      pos = run ? b.Search(kRunPatterns, index, pos, &kRunFollow) : b.Search(kImagePatterns, index, pos);
      t.log.push_back(pos);
      t.log.push_back(index);
      if (pos < 0) break;
      if (index == 0) {
        platform::MemoryStream head;
        head.WriteByte(0xFF);
        head.WriteByte(0xD8);
        const int64_t e = b.WalkJpegHeader(&head, pos + 2);
        t.log.push_back(e);
        Append(t, head);
        if (e == pos + 2) {
          pos += 2;
        } else {
          platform::MemoryStream out;
          int32_t by = 7;
          const int64_t start = pos;
          pos = run                   ? b.CopyUntil(kJpegEnd, kJpegStart, e, &out, by, start + 3000)
                : stopBeforeNextStart ? b.CopyUntil(kJpegEnd, kJpegStart, e, &out, by)
                                      : b.CopyUntil(kJpegEnd, e, &out);
          if (by == 2) pos = start + 2;
          t.log.push_back(pos);
          t.log.push_back(by);
          Append(t, out);
          if (pos < 0) break;
        }
      } else {
        const int64_t e = reference::TiffFamilyEnd(b, pos);
        t.log.push_back(e);
        if (e <= pos) {
          pos += 1;
        } else {
          platform::MemoryStream out;
          t.log.push_back(b.CopyRange(pos, e, &out, &stopped));
          Append(t, out);
          pos = e;
        }
      }
      if (stopped || b.EndOfData) break;
    }
  };
}

// The run's filter on starts: a JPEG start whose header does not walk, or a TIFF start with
// no strips, is passed over by the search itself. The engine asks the quick form of the
// walk, the model walks.
template <class B>
struct HeaderFilter final : engine::StartFilter {
  B& b;
  int64_t calls = 0;
  explicit HeaderFilter(B& x) : b(x) {
    // The engine's search tests these itself first (the model asks every start here).
    if constexpr (std::is_base_of_v<engine::SearchBuffer, B>) Quick = {sqJpegHeader, sqTiffHead, sqTiffHead};
  }
  bool Rejects(int64_t at, int32_t index, const uint8_t*, int64_t) override {
    ++calls;
    // A TIFF start that the family's rule finds nothing at, which reads where its header
    // points.
    if (index != kRunFollow.Index) {
      const engine::formats::ByteExtent x = engine::formats::TiffFamilyExtent(reference::ReadAtOf(b), at);
      const bool no = !x.Found() || x.End <= at + engine::formats::TiffHeaderSize;
      if (no) b.EndOfData = false;
      return no;
    }
    bool walks;
    if constexpr (std::is_base_of_v<engine::SearchBuffer, B>) walks = b.JpegHeaderWalks(at + 2);
    else walks = b.WalkJpegHeader(nullptr, at + 2) != at + 2;
    if (!walks) b.EndOfData = false;
    return !walks;
  }
};

// The run's search with the filter: every start it stops at and its header.
auto SearchFiltered() {
  return [](auto& b, Trace& t, bool& stopped) {
    HeaderFilter<std::remove_reference_t<decltype(b)>> filter(b);
    engine::PatternFollow follow = kRunFollow;
    follow.Filter = &filter;
    int64_t pos = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      int32_t index = 7;
      pos = b.Search(kRunPatterns, index, pos, &follow);
      t.log.push_back(pos);
      t.log.push_back(index);
      if (pos < 0) break;
      if (index == 0) {
        platform::MemoryStream head;
        t.log.push_back(b.WalkJpegHeader(&head, pos + 2));
        Append(t, head);
      } else {
        t.log.push_back(reference::TiffFamilyEnd(b, pos));
      }
      ++pos;
      if (stopped) break;
    }
  };
}

std::vector<Config> Configs(bool small) {
  std::vector<Config> cs;
  const std::vector<int64_t> windows =
      small ? std::vector<int64_t>{1, 3} : std::vector<int64_t>{0, 512, 1024, 4096, 65536};
  for (int64_t w : windows) {
    cs.push_back({w, true, 1024, true, {}});
    cs.push_back({w, true, 1024, true, {2048, 9216}});
    cs.push_back({w, w != 0 ? false : true, 7, true, {700}});
    cs.push_back({w, true, 1, true, {}});
    cs.push_back({w, true, 0, true, {}});
    cs.push_back({w, true, -512, false, {}});
  }
  return cs;
}

struct Input {
  std::string name;
  std::shared_ptr<const Bytes> data;
};

std::vector<Input> Inputs(size_t n, uint32_t seed) {
  std::mt19937 r(seed);
  std::vector<Input> in;
  in.push_back({"random", Share(RandomBytes(n, r))});
  in.push_back({"dense", Share(DenseBytes(n, r))});
  Bytes ff(n, 0xFF);
  for (size_t i = 0; i < n; i += 1 + r() % 500) ff[i] = (r() % 2) ? 0xD8 : 0xD9;
  in.push_back({"ff-runs", Share(std::move(ff))});
  Bytes ii(n, 0x49);
  for (size_t i = 0; i < n; i += 1 + r() % 300) ii[i] = (r() % 2) ? 0x2A : 0x00;
  in.push_back({"49-runs", Share(std::move(ii))});
  Bytes mm(n, 0x4D);
  for (size_t i = 0; i < n; i += 1 + r() % 300) mm[i] = (r() % 2) ? 0x2A : 0x00;
  in.push_back({"4d-runs", Share(std::move(mm))});
  in.push_back({"card", Share(MakeCard(n, r))});
  in.push_back({"signatures", Share(SignatureBytes(n, r))});
  return in;
}

class Differential : public ::testing::TestWithParam<bool> {};

TEST_P(Differential, SearchAndCopyMatchTheModel) {
  const bool small = GetParam();
  const PatternList ab = {{0x41, 0x42}, {0x42}};
  const PatternList ba = {{0x42}, {0x41, 0x42}};
  const PatternList borders = {{0xAA, 0xAA, 0xAB}, {0xAA, 0xAB, 0xAA, 0xAC}, {}};
  // More pairs and single bytes than the vector skip takes.
  const PatternList many = {{0xAA, 0xAB}, {0xAB, 0xAA}, {0xAC, 0xAA}, {0xAA, 0xAC, 0x41},
                             {0xAB, 0xAB}, {0x41},       {0x42},       {0x43}};
  // Eight pairs and one single byte: the widest vector skip.
  const PatternList eight = {{0xAA, 0xAB},       {0xAB, 0xAA},       {0xAC, 0xAA},
                              {0xAA, 0xAC, 0x41}, {0xAB, 0xAB},       {0xAC, 0xAC, 0xAA},
                              {0x41, 0xAA},       {0x42, 0x41, 0xAA}, {0x43}};
  for (const Input& in : Inputs(small ? 6000 : 60000, small ? 11 : 12)) {
    for (const Config& c : Configs(small)) {
      ExpectSame(c, in.data, SearchAll(kImagePatterns), in.name + " search");
      ExpectSame(c, in.data, SearchAll(kRunPatterns, &kRunFollow), in.name + " search/follow");
      ExpectSame(c, in.data, SearchAll(kAllPatterns, &kAllFollow), in.name + " search/all kinds");
      ExpectSame(c, in.data, CopyAll(kJpegEnd, {}), in.name + " copy");
      ExpectSame(c, in.data, CopyAll(kJpegEnd, kJpegStart), in.name + " copy/stop-before");
    }
  }
  // Short alphabets for the tie-break and the resumption of broken partial matches.
  std::mt19937 r(5);
  for (int round = 0; round < 20; ++round) {
    Bytes b(small ? 300 : 3000);
    for (auto& x : b) x = static_cast<uint8_t>(0xAA + r() % 3);
    for (size_t i = 0; i < b.size(); i += 1 + r() % 40) b[i] = static_cast<uint8_t>(0x41 + r() % 2);
    auto data = Share(b);
    for (const Config& c : Configs(small)) {
      ExpectSame(c, data, SearchAll(ab), "41 42 / 42");
      ExpectSame(c, data, SearchAll(ba), "42 / 41 42");
      ExpectSame(c, data, SearchAll(borders), "borders");
      ExpectSame(c, data, SearchAll(many), "many patterns");
      ExpectSame(c, data, SearchAll(eight), "eight pairs");
      ExpectSame(c, data, CopyAll({0xAA, 0xAB, 0xAA, 0xAC}, {0xAA, 0xAA, 0xAB}), "borders copy");
      ExpectSame(c, data, CopyAll({0x42}, {0x41, 0x42}), "tie on one byte");
    }
  }
}

TEST_P(Differential, CarvingMatchesTheModel) {
  const bool small = GetParam();
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 r(seed);
    auto data = Share(MakeCard(small ? 8000 : 120000, r));
    for (const Config& c : Configs(small)) {
      ExpectSame(c, data, Carve(false), "carve " + std::to_string(seed), false);
      ExpectSame(c, data, Carve(true), "carve/stop-before " + std::to_string(seed), false);
      ExpectSame(c, data, Carve(true, true), "carve/run " + std::to_string(seed), false);
    }
  }
}

TEST_P(Differential, WalksMatchTheModelOnDamagedImages) {
  const bool small = GetParam();
  std::mt19937 r(99);
  for (int round = 0; round < (small ? 30 : 120); ++round) {
    Bytes b = RandomBytes(r() % 100, r);
    Bytes img = round % 2 ? MakeJpeg(r) : MakeTiff(r);
    if (round % 2 && r() % 3 == 0) img.resize(r() % img.size());  // a JPEG cut short
    if (r() % 4 == 0) img[r() % img.size()] = uint8_t(r());
    b.insert(b.end(), img.begin(), img.end());
    auto data = Share(b);
    auto walks = [](auto& s, Trace& t, bool&) {
      // Every candidate start, and a few positions that are none.
      for (int64_t p = 0; p < 100 + 2 && p < static_cast<int64_t>(10000); ++p) {
        if (p % 17 == 0) t.log.push_back(reference::TiffFamilyEnd(s, p));
      }
      int32_t index = 0;
      int64_t pos = 0;
      while ((pos = s.Search(kImagePatterns, index, pos)) >= 0) {
        if (index == 0) {
          platform::MemoryStream head;
          t.log.push_back(s.WalkJpegHeader(&head, pos + 2));
          t.log.push_back(s.WalkJpegHeader(nullptr, pos + 2));
          Append(t, head);
        } else {
          t.log.push_back(reference::TiffFamilyEnd(s, pos));
        }
        ++pos;
      }
    };
    for (const Config& c : Configs(small)) {
      ExpectSame(c, data, walks, "walks " + std::to_string(round), false);
      ExpectSame(c, data, SearchFiltered(), "filtered search " + std::to_string(round), false);
    }
  }
}

// Chains that a walk from every FF D8 follows a long way, where the engine's memory of
// earlier walks changes what it reads: every walk's result and copy are still the model's.
TEST_P(Differential, WalksOverHostileChainsMatchTheModel) {
  const bool small = GetParam();
  std::mt19937 r(7);
  // The model walks every chain from its start: sizes that keep it quick.
  for (const auto& [kind, size] :
       {std::pair{"chains", small ? 1500 : 12000}, std::pair{"ffd8ffe0", small ? 3000 : 200000},
        std::pair{"nosos", small ? 3000 : 300000}}) {
    Bytes b = hostile::Card(kind, static_cast<size_t>(size));
    // Breaks here and there, and a start of scan at the end of some chains.
    for (int k = 0; k < 8; ++k) b[r() % b.size()] = uint8_t(r());
    const size_t at = r() % b.size();
    const Bytes sos = {0xFF, 0xDA, 0x00, 0x04, 0x11, 0x22};
    std::copy(sos.begin(), sos.begin() + std::min(sos.size(), b.size() - at), b.begin() + static_cast<int64_t>(at));
    auto data = Share(b);
    auto walks = [](auto& s, Trace& t, bool&) {
      int32_t index = 0;
      int64_t pos = 0;
      while ((pos = s.Search(kImagePatterns, index, pos)) >= 0) {
        if (index == 0) {
          platform::MemoryStream head;
          t.log.push_back(s.WalkJpegHeader(pos % 3 ? &head : nullptr, pos + 2));
          t.log.push_back(s.EndOfData);
          Append(t, head);
        }
        ++pos;
      }
    };
    for (const Config& c : Configs(small)) {
      ExpectSame(c, data, walks, std::string("hostile walks ") + kind, false);
      ExpectSame(c, data, SearchFiltered(), std::string("filtered search ") + kind, false);
    }
  }
  // TIFF headers side by side, which the filtered search passes over without the matcher,
  // with breaks in their runs.
  for (const char* kind : {"tiffruns", "hugestrips"}) {
    Bytes b = hostile::Card(kind, small ? 2000 : 20000);
    for (int k = 0; k < 8; ++k) b[r() % b.size()] = uint8_t(r());
    for (const Config& c : Configs(small))
      ExpectSame(c, Share(b), SearchFiltered(), std::string("filtered search ") + kind, false);
  }
  // Chains longer than a header may be, where later walks jump along what earlier walks
  // left unfinished at their bound.
  if (!small) {
    Bytes b = hostile::Card("ffd8ffe0", size_t{3} << 19);
    // A start of scan where chains land (on the FF D8 of a unit), and a break further on.
    const size_t sos = (b.size() - 300000) / 4 * 4;
    b[sos + 1] = 0xDA;
    b[sos + 2] = 0x00;
    b[sos + 3] = 0x04;
    b[b.size() - 70000] = 0x00;
    auto walks = [](auto& s, Trace& t, bool&) {
      int32_t index = 0;
      for (int64_t pos = 0; (pos = s.Search(kImagePatterns, index, pos)) >= 0; ++pos)
        if (index == 0 && s.WalkJpegHeader(nullptr, pos + 2) != pos + 2) t.log.push_back(pos);
    };
    ExpectSame({65536, true, 1024, true, {}}, Share(b), walks, "chains past the bound", false);
    // Starts whose reach holds no start-of-scan marker are passed over without a walk.
    ExpectSame({65536, true, 1024, true, {}}, Share(b), SearchFiltered(), "filtered past the bound", false);
  }
}

// Headers whose start of scan lies at the very end of a header's reach: a start passed over
// without a walk must be one whose walk fails.
TEST(DifferentialEdges, HeadersEndingAtTheirBoundMatchTheModel) {
  constexpr int64_t kMax = engine::formats::JpegMaxHeader;
  for (const int64_t y : {kMax - 12, kMax - 6, kMax - 4, kMax - 3, kMax - 1, kMax, kMax + 2}) {
    for (const int64_t len : {2, 5}) {
      // FF D8 at 100, application segments up to the start-of-scan marker at from + y.
      Bytes b(100, 0);
      b.insert(b.end(), {0xFF, 0xD8});
      const int64_t from = 102;
      for (int64_t left = y; left > 0;) {
        const int64_t seg = left - 65537 >= 4 || left <= 65537 ? std::min<int64_t>(left, 65537) : left - 4;
        b.insert(b.end(), {0xFF, 0xE1, uint8_t((seg - 2) >> 8), uint8_t(seg - 2)});
        b.resize(b.size() + static_cast<size_t>(seg - 4), 0);
        left -= seg;
      }
      ASSERT_EQ(static_cast<int64_t>(b.size()), from + y);
      b.insert(b.end(), {0xFF, 0xDA, 0x00, uint8_t(len)});
      b.resize(b.size() + static_cast<size_t>(len - 2), 0x11);
      b.insert(b.end(), {0x12, 0x34, 0xFF, 0xD9});
      b.resize(b.size() + (size_t{5} << 19), 0);
      const bool walks = y + 2 + len <= kMax;
      const std::string label = "start of scan at " + std::to_string(y) + " length " + std::to_string(len);
      ExpectSame({65536, true, 1024, true, {}}, Share(b), SearchFiltered(), label, false);
      const Trace e = kelharness::RunEngine({65536, true, 1024, true, {}}, Share(b), SearchFiltered());
      ASSERT_GE(e.log.size(), walks ? 3u : 2u) << label;
      EXPECT_EQ(e.log[0], walks ? 100 : -1) << label;
      if (walks) EXPECT_EQ(e.log[2], from + y + 2 + len) << label;
    }
  }
}

TEST(DifferentialEdges, MatchesStraddlingWindowEdgesAtEveryOffset) {
  const PatternList patterns = {kImagePatterns[0], kImagePatterns[1], kImagePatterns[2], kJpegEnd};
  for (int64_t w : {512, 1024, 4096}) {
    for (size_t pi = 0; pi < patterns.size(); ++pi) {
      const BytePattern& p = patterns[pi];
      for (int64_t o = -static_cast<int64_t>(p.size()); o <= static_cast<int64_t>(p.size()); ++o) {
        Bytes b(3 * w, 0x11);
        const int64_t at = 2 * w + o;
        std::copy(p.begin(), p.end(), b.begin() + at);
        auto data = Share(b);
        for (bool aligned : {true, false}) {
          const Config c{w, aligned, 1024, true, {}};
          const PatternList one = {p};
          ExpectSame(c, data, SearchAll(one), "straddle search");
          ExpectSame(c, data, CopyAll(p, {}), "straddle copy");
          ExpectSame(c, data, CopyAll(kJpegEnd, {0xFF, 0xD8, 0xFF}), "straddle stop-before");
          const Trace t = kelharness::RunEngine(c, data, SearchAll(one));
          ASSERT_GE(t.log.size(), 2u);
          EXPECT_EQ(t.log[0], at) << "window " << w << " offset " << o;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, Differential, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tiny_windows" : "windows"; });

}  // namespace
