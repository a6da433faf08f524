// Rules of the search buffer and of the JPEG/TIFF extent walks, on small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "common/test_util.h"
#include "engine/formats/Registry.h"
#include "engine/searchbuffer_harness.h"
#include "platform/Messages.h"

namespace {

using engine::MemorySearchBuffer;
using engine::WindowSearchBuffer;
using engine::BytePattern;
using engine::PatternList;
using kelharness::Bytes;
using testutil::Hex;

const PatternList kImagePatterns = {{0xFF, 0xD8}, {0x49, 0x49, 0x2A, 0x00}, {0x4D, 0x4D, 0x00, 0x2A}};
const BytePattern kJpegEnd = {0xFF, 0xD9};

// A windowed buffer over bytes, recording reader calls and progress positions.
struct Fixture {
  explicit Fixture(Bytes bytes, int64_t window = 4096, int32_t onReadSize = 1024)
      : data(std::make_shared<const Bytes>(std::move(bytes))) {
    buf.OnReadSize = onReadSize;
    buf.OnRead = [this](engine::SearchBuffer*, int64_t p) { events.push_back(p); };
    buf.SetReader(kelharness::Source{data, window, true, &calls});
  }
  std::shared_ptr<const Bytes> data;
  WindowSearchBuffer buf;
  std::vector<int64_t> calls, events;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Search, FindsTheFirstCompleteOccurrence) {
  struct Case {
    const char* bytes;
    PatternList patterns;
    int64_t pos;
    int32_t index;
  } cases[] = {
      {"FF D8 00", kImagePatterns, 0, 0},
      {"FF FF D8", kImagePatterns, 1, 0},  // the byte that broke a match starts one
      {"49 49 49 2A 00", kImagePatterns, 1, 1},
      {"00 4D 4D 4D 00 2A", kImagePatterns, 2, 2},
      {"41 42", {{0x41, 0x42}, {0x42}}, 0, 0},  // same byte: lowest index
      {"41 42", {{0x42}, {0x41, 0x42}}, 1, 0},  // earliest completing byte
      {"AA AA AB AA AB AA AC", {{0xAA, 0xAB, 0xAA, 0xAC}}, 3, 0},
      {"12 34", kImagePatterns, -1, -1},
      {"", kImagePatterns, -1, -1},
      {"FF D8", {{}, {0xD8}}, 1, 1},  // an empty pattern never matches
  };
  for (const Case& c : cases) {
    Fixture f(Hex(c.bytes));
    int32_t index = 99;
    EXPECT_EQ(f.buf.Search(c.patterns, index, 0), c.pos) << c.bytes;
    EXPECT_EQ(index, c.index) << c.bytes;
    if (c.pos < 0) {
      EXPECT_TRUE(f.buf.EndOfData) << c.bytes;
    }
  }
}

TEST(Search, ProgressFiresAtEveryMultipleAndStopsAtTheByteInHand) {
  Fixture f(Bytes(5000, 0x11), 512);
  int32_t index;
  f.buf.StopRequested = true;  // made before the call: discarded
  EXPECT_EQ(f.buf.Search(kImagePatterns, index, 0), -1);
  EXPECT_EQ(f.events, (std::vector<int64_t>{0, 1024, 2048, 3072, 4096}));
  EXPECT_TRUE(f.buf.EndOfData);
  // Aligned 512-byte windows: one reader call per window, one at the end.
  EXPECT_EQ(f.calls, (std::vector<int64_t>{0, 512, 1024, 1536, 2048, 2560, 3072, 3584, 4096, 4608, 5000}));

  // A handler that stops at 2048 ends the search after that byte; a match completing on it
  // still wins.
  Bytes b(5000, 0x11);
  b[2047] = 0xFF;
  b[2048] = 0xD8;
  for (bool match : {false, true}) {
    Fixture g(match ? b : Bytes(5000, 0x11), 512);
    g.buf.OnRead = [&g](engine::SearchBuffer* s, int64_t p) {
      g.events.push_back(p);
      if (p == 2048) s->StopRequested = true;
    };
    EXPECT_EQ(g.buf.Search(kImagePatterns, index, 0), match ? 2047 : -1);
    EXPECT_EQ(index, match ? 0 : -1);
    EXPECT_EQ(g.buf.ScanEnd(), 2049);
    EXPECT_FALSE(g.buf.EndOfData);
    EXPECT_EQ(g.events.back(), 2048);
  }
}

TEST(Search, StopRaisedWhileMessagesAreProcessedEndsTheScan) {
  Fixture f(Bytes(1 << 20, 0x11), 65536);
  int pumps = 0;
  auto old = platform::SetMessagePump([&] {
    if (++pumps == 3) f.buf.StopRequested = true;
  });
  int32_t index;
  EXPECT_EQ(f.buf.Search(kImagePatterns, index, 0), -1);
  platform::SetMessagePump(old);
  EXPECT_FALSE(f.buf.EndOfData);
  EXPECT_LT(f.buf.ScanEnd(), 1 << 20);
  EXPECT_EQ(f.events.size(), static_cast<size_t>(f.buf.ScanEnd() / 1024));
}

TEST(CopyUntil, CopiesUpToAndIncludingTheEndPattern) {
  struct Case {
    const char* bytes;
    int64_t result;
    const char* dest;
  } cases[] = {
      {"AA FF D9 BB", 1, "AA FF D9"},
      {"AA FF FF D9 BB", 2, "AA FF FF D9"},  // fill byte before the marker
      {"AA FF 00 FF D0 FF D9", 5, "AA FF 00 FF D0 FF D9"},
      {"AA FF D8 BB", -1, "AA FF D8 BB"},
  };
  for (const Case& c : cases) {
    Fixture f(Hex(c.bytes), 4096, 1);
    platform::MemoryStream out;
    EXPECT_EQ(f.buf.CopyUntil(kJpegEnd, 0, &out), c.result) << c.bytes;
    EXPECT_EQ(out.Bytes(), Hex(c.dest)) << c.bytes;
    EXPECT_EQ(f.buf.EndOfData, c.result < 0) << c.bytes;
  }
  Fixture f(Hex("AA FF D9 BB"), 4096, 1);
  EXPECT_EQ(f.buf.CopyUntil(kJpegEnd, 0, nullptr), 1);
  EXPECT_EQ(f.events, (std::vector<int64_t>{0, 1, 2}));  // BB is not read
}

TEST(CopyUntil, EndsBeforeTheNextImageStart) {
  const BytePattern start = {0xFF, 0xD8, 0xFF};
  struct Case {
    const char* bytes;
    int64_t result;
    int32_t endedBy;
    const char* dest;
  } cases[] = {
      {"11 FF D8 FF E0 FF D9", 1, 1, "11"},
      {"11 FF FF D8 FF", 2, 1, "11 FF"},
      {"11 FF D8 22 FF D9", 4, 0, "11 FF D8 22 FF D9"},
      {"11 FF D9 FF D8 FF", 1, 0, "11 FF D9"},
      {"11 FF D8", -1, -1, "11 FF D8"},  // held bytes reach Dest at the end
  };
  for (const Case& c : cases) {
    for (int64_t w : {1, 4096}) {
      Fixture f(Hex(c.bytes), w);
      platform::MemoryStream out;
      int32_t by = 9;
      EXPECT_EQ(f.buf.CopyUntil(kJpegEnd, start, 0, &out, by), c.result) << c.bytes;
      EXPECT_EQ(by, c.endedBy) << c.bytes;
      EXPECT_EQ(out.Bytes(), Hex(c.dest)) << c.bytes;
    }
  }
  // On the same byte the end pattern wins.
  Fixture f(Hex("41 42"));
  int32_t by;
  EXPECT_EQ(f.buf.CopyUntil({0x42}, {0x41, 0x42}, 0, nullptr, by), 1);
  EXPECT_EQ(by, 0);
}

TEST(CopyRange, CopiesLikeOneByteAtATimeWithAStopTest) {
  Bytes b(10000);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
  {
    Fixture f(b, 512);
    platform::MemoryStream out;
    EXPECT_EQ(f.buf.CopyRange(100, 9000, &out), 9000);
    EXPECT_EQ(out.Bytes(), Bytes(b.begin() + 100, b.begin() + 9000));
    EXPECT_EQ(f.events, (std::vector<int64_t>{1024, 2048, 3072, 4096, 5120, 6144, 7168, 8192}));
  }
  {
    Fixture f(b, 512);
    platform::MemoryStream out;
    EXPECT_EQ(f.buf.CopyRange(9500, 20000, &out), 10000);  // the source ends first
    EXPECT_TRUE(f.buf.EndOfData);
    EXPECT_EQ(out.Size(), 500);
  }
  {
    Fixture f(b, 512);
    bool stop = false;
    f.buf.OnRead = [&](engine::SearchBuffer*, int64_t p) { stop = p == 3072; };
    platform::MemoryStream out;
    EXPECT_EQ(f.buf.CopyRange(0, 9000, &out, &stop), 3072);  // that byte is not copied
    EXPECT_EQ(out.Bytes(), Bytes(b.begin(), b.begin() + 3072));
  }
}

TEST(GetByte, CallsTheReaderOnlyOutsideTheWindow) {
  Fixture f(Bytes(3000, 0x22), 1024);
  f.buf.GetByte(1500);
  EXPECT_EQ(f.buf.WindowStart, 1024);
  f.buf.GetByte(1024);  // at WindowStart: no call
  EXPECT_EQ(f.calls.size(), 1u);
  f.buf.GetByte(2048);  // WindowStart + size of Window: a call
  EXPECT_EQ(f.calls, (std::vector<int64_t>{1500, 2048}));
  EXPECT_EQ(f.events, (std::vector<int64_t>{1024, 2048}));
  EXPECT_EQ(f.buf.GetByte(3000), 0);
  EXPECT_TRUE(f.buf.EndOfData);
  EXPECT_EQ(f.buf.GetByte(2999), 0x22);  // inside the window: clears it
  EXPECT_FALSE(f.buf.EndOfData);
  EXPECT_EQ(f.buf.GetByte(-1), 0);
  EXPECT_TRUE(f.buf.EndOfData);
}

TEST(GetByte, EmptySourceAndAReaderSetAgain) {
  Fixture f(Bytes(100, 0x33));
  f.buf.GetByte(5);
  // A second run on an empty source: the old window is discarded and never served.
  f.calls.clear();
  f.buf.SetReader(kelharness::Source{std::make_shared<const Bytes>(), 4096, true, &f.calls});
  EXPECT_FALSE(f.buf.EndOfData);
  EXPECT_EQ(f.buf.WindowStart, -1);
  EXPECT_EQ(f.buf.GetByte(5), 0);
  EXPECT_TRUE(f.buf.EndOfData);
  EXPECT_EQ(f.calls, (std::vector<int64_t>{5, 5}));  // first access asks twice
  int32_t index = 3;
  EXPECT_EQ(f.buf.Search(kImagePatterns, index, 0), -1);
  EXPECT_EQ(index, -1);
}

TEST(GetByte, SettingsTheCallerLeavesOpen) {
  // OnReadSize 0: no progress events; a negative size counts as its magnitude.
  for (int32_t size : {0, -512}) {
    Fixture f(Bytes(2000, 0x11), 4096, size);
    int32_t index;
    f.buf.Search(kImagePatterns, index, 0);
    const std::vector<int64_t> expected = size == 0 ? std::vector<int64_t>{} : std::vector<int64_t>{0, 512, 1024, 1536};
    EXPECT_EQ(f.events, expected);
  }
  // No reader registered: the source is empty.
  WindowSearchBuffer w;
  EXPECT_EQ(w.GetByte(0), 0);
  EXPECT_TRUE(w.EndOfData);
  // A plain buffer searches the bytes its owner wrote into its stream.
  MemorySearchBuffer s;
  EXPECT_TRUE(s.EndOfData);
  s.Window->Write(Hex("00 49 49 2A 00").data(), 5);
  int32_t index;
  EXPECT_EQ(s.Search(kImagePatterns, index, 0), 1);
  EXPECT_EQ(index, 1);
}

TEST(GetByte, AReaderThatBreaksItsContractRaisesTheReadError) {
  auto wrongWindow = [](int64_t& start, platform::MemoryStream& w, int64_t pos) {
    w.Clear();
    w.WriteByte(0);
    start = pos + 10;
    return false;
  };
  WindowSearchBuffer b;
  b.SetReader(wrongWindow);
  EXPECT_THROW(b.GetByte(3), platform::StreamReadError);
  int32_t index;
  EXPECT_THROW(b.Search(kImagePatterns, index, 0), platform::StreamReadError);
  try {
    b.CopyUntil(kJpegEnd, 0, nullptr);
  } catch (const platform::StreamReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
}

// ---------------------------------------------------------------------------------------

Bytes Segment(uint8_t marker, int length) {
  Bytes s = {0xFF, marker, uint8_t(length >> 8), uint8_t(length)};
  for (int i = 2; i < length; ++i) s.push_back(uint8_t(i));
  return s;
}

TEST(WalkJpegHeader, AcceptsAnApplicationSegmentChainToTheStartOfScan) {
  const Bytes header = Cat({Segment(0xE0, 16), Segment(0xDB, 67), Segment(0xDA, 12)});
  for (int64_t shift : {0, 65}) {
    Fixture f(Cat({Bytes(shift, 0x00), Hex("FF D8"), header, Hex("12 34 FF D9")}), 64);
    platform::MemoryStream dest;
    EXPECT_EQ(f.buf.WalkJpegHeader(&dest, shift + 2), shift + 2 + 18 + 69 + 14);
    EXPECT_EQ(dest.Bytes(), header);
  }
  // Any marker that may follow FF D8 may come first, after fill bytes too.
  for (const Bytes& first : {Segment(0xDB, 67), Segment(0xC4, 30), Segment(0xFE, 5), Segment(0xC0, 17),
                             Segment(0xDD, 4), Cat({Hex("FF FF"), Segment(0xE1, 9)})}) {
    const Bytes h = Cat({first, Segment(0xE0, 16), Segment(0xDA, 12)});
    Fixture f(Cat({Hex("FF D8"), h, Hex("12 34 FF D9")}), 64);
    platform::MemoryStream dest;
    EXPECT_EQ(f.buf.WalkJpegHeader(&dest, 2), 2 + static_cast<int64_t>(h.size()));
    EXPECT_EQ(dest.Bytes(), h);
  }
  struct Case {
    const char* name;
    Bytes bytes;
  } rejected[] = {
      {"start of scan first", Cat({Hex("FF D8"), Segment(0xDA, 12)})},
      {"another start of image first", Cat({Hex("FF D8"), Segment(0xD8, 4), Segment(0xDA, 12)})},
      {"reserved marker first", Cat({Hex("FF D8"), Segment(0xC8, 4), Segment(0xDA, 12)})},
      {"marker byte 00", Hex("FF D8 00 11 22 33")},
      {"length leads off the chain", Cat({Hex("FF D8"), Segment(0xE1, 16), Hex("00 FF DA 00 0C")})},
      {"source ends before the start of scan", Cat({Hex("FF D8"), Segment(0xE1, 16)})},
      {"segment length past the end", Hex("FF D8 FF E1 FF FF 00")},
  };
  for (const Case& c : rejected) {
    Fixture f(c.bytes);
    platform::MemoryStream dest;
    EXPECT_EQ(f.buf.WalkJpegHeader(&dest, 2), 2) << c.name;
    EXPECT_EQ(f.buf.WalkJpegHeader(nullptr, 2), 2) << c.name;
  }
}

TEST(WalkJpegHeader, SourceEndingInsideTheStartOfScanHeader) {
  const Bytes b = Cat({Hex("FF D8"), Segment(0xE0, 16), Hex("FF DA 00 0C 01 02")});
  Fixture f(b, 8);
  platform::MemoryStream dest;
  EXPECT_EQ(f.buf.WalkJpegHeader(&dest, 2), 2 + 18 + 14);
  // The bytes that exist, and not the 0 read at the end.
  EXPECT_EQ(dest.Bytes(), Bytes(b.begin() + 2, b.end()));
  EXPECT_TRUE(f.buf.EndOfData);
  // Cut inside its length bytes: still only what exists.
  const Bytes c = Cat({Hex("FF D8"), Segment(0xE0, 16), Hex("FF DA 01")});
  Fixture g(c, 8);
  platform::MemoryStream head;
  EXPECT_GT(g.buf.WalkJpegHeader(&head, 2), 2);
  EXPECT_EQ(head.Bytes(), Bytes(c.begin() + 2, c.end()));
}

// A length below 2 overlaps the segment's own length bytes: no chain runs through it, so no
// carved file repeats source bytes.
TEST(WalkJpegHeader, LengthBelowTwoBreaksTheChain) {
  for (const char* seg : {"FF E1 00 00", "FF E1 00 01", "FF FE 00 01 FF DA 00 02"}) {
    SCOPED_TRACE(seg);
    const Bytes b = Cat({Hex("FF D8"), std::string(seg).rfind("FF FE", 0) == 0 ? Segment(0xE0, 4) : Bytes{}, Hex(seg),
                         Hex("FF DA 00 02 11 22 FF D9")});
    Fixture f(b);
    platform::MemoryStream dest;
    EXPECT_EQ(f.buf.WalkJpegHeader(&dest, 2), 2);
  }
}

// A TIFF builder: header, then whatever the test lays out, with offsets from the header.
struct Tiff {
  bool le;
  Bytes b;
  explicit Tiff(bool little, uint32_t ifd = 8) : le(little) {
    b = le ? Hex("49 49 2A 00") : Hex("4D 4D 00 2A");
    U32(ifd);
  }
  void U16(uint32_t v) {
    if (le) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    else b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
  }
  void U32(uint32_t v) {
    if (le) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    else b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  // An entry whose value is a LONG, or (SHORT, count 1) a SHORT in the first two bytes.
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    U16(tag);
    U16(type);
    U32(count);
    if (type == 3 && count == 1) {
      U16(value);
      U16(0);
    } else {
      U32(value);
    }
  }
  void Ifd(std::initializer_list<std::array<uint32_t, 4>> entries) {
    U16(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) Entry(uint16_t(e[0]), uint16_t(e[1]), e[2], e[3]);
    U32(0);
  }
  void PadTo(size_t n) { b.resize(std::max(b.size(), n), 0x5A); }
};

// The TIFF family's extent read through the windowed buffer from a start shifted into the
// source, less the shift; -1 when it finds no file. It must be the extent over memory.
int64_t Extent(const Tiff& t, int64_t shift, int64_t window = 4096) {
  const Bytes source = Cat({Bytes(shift, 0x00), t.b});
  Fixture f(source, window);
  const engine::formats::ReadAtFn read = [&f](int64_t pos, uint8_t* out, int64_t n) {
    return f.buf.ReadAt(pos, out, n);
  };
  const engine::formats::ReadAtFn memory = [&source](int64_t pos, uint8_t* out, int64_t n) -> int64_t {
    const int64_t size = static_cast<int64_t>(source.size());
    if (pos < 0 || pos >= size) return 0;
    n = std::min(n, size - pos);
    std::copy(source.begin() + pos, source.begin() + pos + n, out);
    return n;
  };
  const engine::formats::ByteExtent x = engine::formats::TiffFamilyExtent(read, shift);
  EXPECT_EQ(x.End, engine::formats::TiffFamilyExtent(memory, shift).End);
  EXPECT_TRUE(f.events.empty());  // the rules read without progress events
  return x.Found() ? x.End - shift : -1;
}

// Strips, tables and values of one IFD: every IFD, strip and out-of-line value counts, and a
// strip table that is not all in the source gives no file.
TEST(TiffFamilyThroughTheBuffer, EndsAsOverMemoryAtAnyShiftAndWindow) {
  for (bool le : {true, false}) {
    std::vector<std::pair<Tiff, int64_t>> cases;
    auto add = [&](Tiff t, int64_t end) { cases.emplace_back(std::move(t), end); };
    Tiff one(le);
    one.Ifd({{273, 4, 1, 100}, {279, 4, 1, 50}});
    one.PadTo(150);
    add(one, 150);
    Tiff shortOffset(le);  // a strip past the end of the source still counts
    shortOffset.Ifd({{273, 3, 1, 100}, {279, 4, 1, 50}});
    add(shortOffset, 150);
    Tiff three(le);  // tables at 40 (offsets) and 60 (counts)
    three.Ifd({{273, 4, 3, 40}, {279, 4, 3, 60}});
    three.PadTo(40);
    for (uint32_t v : {200, 1000, 600}) three.U32(v);
    three.PadTo(60);
    for (uint32_t v : {500, 100, 900}) three.U32(v);
    add(three, 1500);
    Tiff shortTables(le);  // SHORT tables
    shortTables.Ifd({{273, 3, 3, 40}, {279, 3, 3, 60}});
    shortTables.PadTo(40);
    for (uint32_t v : {200, 1000, 600}) shortTables.U16(v);
    shortTables.PadTo(60);
    for (uint32_t v : {500, 100, 900}) shortTables.U16(v);
    add(shortTables, 1500);
    Tiff single(le);  // one count for every strip
    single.Ifd({{273, 4, 3, 40}, {279, 4, 1, 300}});
    single.PadTo(40);
    for (uint32_t v : {200, 1000, 600}) single.U32(v);
    add(single, 1300);
    Tiff shortPair(le);  // SHORT count 2: two offsets in the entry; the IFD ends last
    shortPair.Ifd({{273, 3, 2, 0x00010002}, {279, 4, 1, 10}});
    add(shortPair, 8 + 2 + 24 + 4);
    Tiff after(le, 108);  // strip [8, 108), the IFD, a RATIONAL at 162, 30 ASCII bytes at 170
    after.PadTo(108);
    after.Ifd({{273, 4, 1, 8}, {279, 4, 1, 100}, {282, 5, 1, 162}, {305, 2, 30, 170}});
    after.PadTo(200);
    add(after, 200);
    Tiff inEntry(le, 108);  // a value inside its entry counts only as the IFD's bytes
    inEntry.PadTo(108);
    inEntry.Ifd({{273, 4, 1, 8}, {279, 4, 1, 100}, {305, 2, 4, 0x41424344}});
    add(inEntry, 108 + 2 + 36 + 4);
    Tiff before(le);  // an out-of-line value past the strips counts
    before.Ifd({{273, 4, 1, 100}, {279, 4, 1, 50}, {305, 2, 30, 300}});
    add(before, 330);
    Tiff noCounts(le);  // strips of no length hold no data
    noCounts.Ifd({{273, 4, 3, 40}, {256, 3, 1, 64}});
    noCounts.PadTo(40);
    for (uint32_t v : {200, 1000, 600}) noCounts.U32(v);
    add(noCounts, -1);
    Tiff countsCut(le);  // the counts table ends past the source
    countsCut.Ifd({{273, 4, 4, 40}, {279, 4, 4, 60}});
    countsCut.PadTo(40);
    for (uint32_t v : {200, 1000, 600, 5000}) countsCut.U32(v);
    countsCut.PadTo(60);
    for (uint32_t v : {500, 100, 900}) countsCut.U32(v);
    countsCut.b.push_back(0x01);
    add(countsCut, -1);
    Tiff tiled(le);  // tile offsets without counts
    tiled.Ifd({{256, 3, 1, 64}, {322, 4, 1, 256}, {324, 4, 1, 100}});
    add(tiled, -1);
    add(Tiff(le, 5000), -1);  // the IFD past the end
    Tiff cut(le);             // the source ends inside the entries
    cut.Ifd({{273, 4, 1, 100}, {279, 4, 1, 50}});
    cut.b.resize(20);
    add(cut, -1);
    for (size_t i = 0; i < cases.size(); ++i)
      for (int64_t shift : {0, 65})
        for (int64_t window : {16, 4096}) {
          SCOPED_TRACE(std::string(le ? "little" : "big") + "-endian case " + std::to_string(i) + ", shift " +
                       std::to_string(shift) + ", window " + std::to_string(window));
          EXPECT_EQ(Extent(cases[i].first, shift, window), cases[i].second);
        }
  }
}

TEST(TiffFamilyThroughTheBuffer, HostileTablesStayBounded) {
  // IFD offset FFFFFFFF, and a strip count of 7FFFFFFF whose tables lie past the end.
  EXPECT_EQ(Extent(Tiff(true, 0xFFFFFFFF), 0), -1);
  Tiff huge(true);
  huge.Ifd({{273, 4, 0x7FFFFFFF, 0x10000000}, {279, 4, 0x7FFFFFFF, 0x20000000}});
  EXPECT_EQ(Extent(huge, 0), -1);
  // Strip count 7FFFFFFF with both tables' first bytes in the source: the tables cannot be
  // whole, so they are not read.
  Tiff claimed(true);
  claimed.Ifd({{273, 4, 0x7FFFFFFF, 64}, {279, 4, 0x7FFFFFFF, 64 + 400000}});
  claimed.PadTo(64 + 800000);
  Fixture c(claimed.b, 512);
  EXPECT_FALSE(engine::formats::TiffFamilyExtent(
                   [&c](int64_t pos, uint8_t* out, int64_t n) { return c.buf.ReadAt(pos, out, n); }, 0)
                   .Found());
  EXPECT_LT(c.calls.size(), 4u);
  // 100,000 strips whose tables lie in windows apart: read a block of values at a time, not
  // a window per strip.
  Tiff apart(true);
  apart.Ifd({{273, 4, 100000, 64}, {279, 4, 100000, 64 + 400000}});
  apart.PadTo(64);
  for (int k = 0; k < 100000; ++k) apart.U32(k);
  apart.PadTo(64 + 400000);
  for (int k = 0; k < 100000; ++k) apart.U32(7);
  Fixture f(apart.b, 512);
  EXPECT_EQ(engine::formats::TiffFamilyExtent(
                [&f](int64_t pos, uint8_t* out, int64_t n) { return f.buf.ReadAt(pos, out, n); }, 0)
                .End,
            64 + 400000 + 400000);   // the counts table ends last
  EXPECT_LT(f.calls.size(), 2000u);  // the tables alone span about 1,600 windows
}

}  // namespace
