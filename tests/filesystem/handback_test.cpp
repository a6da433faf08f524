// The hand-back format as the parent reads it: whatever the child wrote, and wherever the
// stream stops, the records before stand and nothing past a bound is taken.
#include <gtest/gtest.h>

#include <string>

#include "filesystem/HandBack.h"
#include "filesystem/Walk.h"

namespace {

using filesystem::DecodeHandBack;
using filesystem::Entry;
using filesystem::HandBackWriter;
using filesystem::Listing;
using filesystem::WalkEnd;

// The file lies in two pieces with a gap between them. The second length is size - size / 2, so an
// odd size still adds up: 11 gives 5 and 6.
Entry Photo(const std::string& name, uint64_t offset, uint64_t size) {
  Entry e;
  e.folder = "DCIM/100TEST";
  e.name = name;
  e.inode = 7;
  e.size = size;
  e.modified = 1700000000;
  e.created = -5;  // before 1970: times are signed
  e.runsKnown = true;
  e.runs = {{offset, size / 2}, {offset + size, size - size / 2}};
  return e;
}

// Offsets in the tests below rest on this record order: image, volume, entries, end. The volume
// comes first because each entry refers to one by index.
std::string Stream(int entries, WalkEnd end = WalkEnd::Complete) {
  std::string out;
  HandBackWriter w([&out](std::string_view b) {
    out.append(b);
    return true;
  });
  w.SetImage(1 << 20, "raw");
  w.AddVolume({512, 4096, "fat32", "DOS FAT32 (0x0c)"});
  // Starting each file 4096 bytes after the last keeps runs apart: 1000 bytes at 4096 take 4096 to
  // 4596 and 5096 to 5596.
  for (int i = 0; i < entries; ++i) w.AddEntry(Photo("IMG_" + std::to_string(i) + ".JPG", 4096 * (i + 1), 1000));
  w.End(end, 12, 34);
  return out;
}

TEST(HandBack, WhatIsWrittenIsReadBack) {
  const Listing l = DecodeHandBack(Stream(3));
  EXPECT_EQ(l.end, WalkEnd::Complete);
  EXPECT_EQ(l.mediaSize, 1u << 20);
  EXPECT_EQ(l.imageType, "raw");
  ASSERT_EQ(l.volumes.size(), 1u);
  EXPECT_EQ(l.volumes[0].offset, 512u);
  EXPECT_EQ(l.volumes[0].blockSize, 4096u);
  EXPECT_EQ(l.volumes[0].type, "fat32");
  EXPECT_EQ(l.volumes[0].partition, "DOS FAT32 (0x0c)");
  ASSERT_EQ(l.entries.size(), 3u);
  // Rebuilt with the arguments Stream uses for i = 2, so the runs to match are 500 bytes at 12288
  // and 500 at 13288.
  const Entry want = Photo("IMG_2.JPG", 4096 * 3, 1000);
  const Entry& got = l.entries[2];
  EXPECT_EQ(got.folder, want.folder);
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.modified, want.modified);
  EXPECT_EQ(got.created, want.created);
  EXPECT_EQ(got.inode, want.inode);
  EXPECT_TRUE(got.runsKnown);
  EXPECT_FALSE(got.deleted);
  EXPECT_EQ(got.runs, want.runs);
  EXPECT_EQ(l.namesSeen, 12u);
  EXPECT_EQ(l.bytesRead, 34u);
}

TEST(HandBack, AStreamCutAnywhereKeepsTheWholeRecordsBeforeTheCut) {
  const std::string whole = Stream(4);
  // The division is exact because IMG_0 to IMG_3 have names of equal length, which makes the four
  // entry records the same size.
  const size_t entryBytes = (Stream(4).size() - Stream(0).size()) / 4;
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const Listing l = DecodeHandBack(std::string_view(whole).substr(0, cut));
    // Every cut lacks at least the last byte of the end record, so no prefix may pass for a
    // complete walk, not even one holding all four entries.
    ASSERT_EQ(l.end, WalkEnd::Died) << cut;
    // Entries start after the header, the image and the volume record.
    const size_t before = Stream(0).size() - (1 + 4 + 17);  // the end record
    // The sizes are unsigned: without the test for an earlier cut, the subtraction would wrap to a
    // huge count.
    const size_t wholeEntries = cut < before ? 0 : (cut - before) / entryBytes;
    EXPECT_EQ(l.entries.size(), std::min<size_t>(wholeEntries, 4)) << cut;
  }
}

TEST(HandBack, ABrokenRecordEndsTheListingThere) {
  const std::string good = Stream(1);
  // Each record opens with 5 bytes, a tag and a 4-byte length. The rest are field widths and the
  // text Stream writes, such as 3 for "raw" and 16 for the partition text; a change to either
  // moves every offset below.
  const size_t header = 8, image = 5 + 8 + 1 + 3, volume = 5 + 8 + 4 + 1 + 5 + 2 + 16;
  const size_t entry = header + image + volume;  // where the entry record starts
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
    size_t entries;  // kept
  };
  // Only the last case keeps an entry, as its damage lies in the end record, 17 bytes from the
  // end, after the entry was read whole. The run count case claims more than the two runs that
  // Photo writes.
  const Case cases[] = {
      {"a magic of another format", 0, "SNWFSL2\n", 0},
      {"an unknown tag", entry, std::string(1, '\x09'), 0},
      {"a record longer than any the format has", entry + 1, std::string("\xff\xff\xff\x7f", 4), 0},
      {"an entry of a volume not given", entry + 5, std::string("\x01\x00\x00\x00", 4), 0},
      {"a folder longer than its record", entry + 5 + 12, std::string("\xff\x0f", 2), 0},
      {"unknown flags", entry + 5 + 4 + 8 + 2 + 12 + 2 + 9 + 8 + 32, std::string(1, '\x04'), 0},
      {"more runs than the record holds", entry + 5 + 4 + 8 + 2 + 12 + 2 + 9 + 8 + 32 + 1, std::string(1, '\x03'), 0},
      {"an end the child may not give", good.size() - 17, std::string(1, '\x06'), 1},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    // Overwrites as many bytes as it puts in, so the stream keeps its length and only the named
    // field is wrong.
    bad.replace(c.at, c.bytes.size(), c.bytes);
    const Listing l = DecodeHandBack(bad);
    EXPECT_EQ(l.end, WalkEnd::BadHandBack) << c.what;
    EXPECT_EQ(l.entries.size(), c.entries) << c.what;
  }
  // Bytes after the end record, a second image record.
  EXPECT_EQ(DecodeHandBack(good + "x").end, WalkEnd::BadHandBack);
  std::string twice = good;
  // The copy goes directly after the first image record, so both are well formed and only the
  // repetition is at fault.
  twice.insert(header + image, good.substr(header, image));
  EXPECT_EQ(DecodeHandBack(twice).end, WalkEnd::BadHandBack);
}

TEST(HandBack, TheWriterCutsFieldsToTheirBoundsAndDropsRunsPastThem) {
  std::string out;
  HandBackWriter w([&out](std::string_view b) {
    out.append(b);
    return true;
  });
  w.SetImage(1ull << 40, std::string(100, 't'));
  // An empty volume is enough here, but there must be one: an entry whose volume was not given is
  // refused.
  w.AddVolume({});
  Entry e = Photo(std::string(5000, 'n'), 0, 10);
  e.folder = std::string(9000, 'f');
  // One run too many costs the whole list, not just the last run, since a shortened list would no
  // longer cover the file.
  e.runs.assign(filesystem::kMaxRuns + 1, {0, 1});
  w.AddEntry(e);
  w.End(WalkEnd::Complete, 0, 0);
  const Listing l = DecodeHandBack(out);
  ASSERT_EQ(l.end, WalkEnd::Complete);
  EXPECT_EQ(l.imageType.size(), filesystem::kMaxTypeBytes);
  ASSERT_EQ(l.entries.size(), 1u);
  EXPECT_EQ(l.entries[0].name.size(), filesystem::kMaxNameBytes);
  EXPECT_EQ(l.entries[0].folder.size(), filesystem::kMaxFolderBytes);
  EXPECT_FALSE(l.entries[0].runsKnown);
  EXPECT_TRUE(l.entries[0].runs.empty());
}

TEST(HandBack, TheParentTakesRunsOnlyWhereTheyFitTheMediaAndTheSize) {
  struct Case {
    const char* what;
    std::vector<filesystem::Run> runs;
    uint64_t size;
    bool known;
  };
  const uint64_t media = 1 << 20;
  // Runs must lie inside the media, be non-empty and add up to the size. Ending at 1048566 + 10 =
  // 1048576 is allowed, one byte more is not. In the overflow case UINT64_MAX + 2 wraps to 1,
  // exactly the size given, so a plain sum would accept it. The empty run case adds up to 5 as it
  // should, so only the empty run can fail it.
  const Case cases[] = {
      {"two pieces inside the media", {{0, 100}, {4096, 50}}, 150, true},
      {"the last byte of the media", {{media - 10, 10}}, 10, true},
      {"one byte past the media", {{media - 10, 11}}, 11, false},
      {"an offset past the media", {{media + 1, 1}}, 1, false},
      {"lengths that overflow", {{0, UINT64_MAX}, {0, 2}}, 1, false},
      {"lengths short of the size", {{0, 100}}, 101, false},
      {"an empty run", {{0, 0}, {0, 5}}, 5, false},
      {"no runs for bytes", {}, 5, false},
      {"an empty file", {}, 0, true},
  };
  for (const Case& c : cases) {
    Listing l;
    // CheckRuns takes its bound from the listing and changes the entries in place, so the media
    // size has to be set before the call.
    l.mediaSize = media;
    Entry e;
    e.size = c.size;
    e.runs = c.runs;
    e.runsKnown = true;
    l.entries.push_back(e);
    filesystem::CheckRuns(l);
    EXPECT_EQ(l.entries[0].runsKnown, c.known) << c.what;
  }
}

}  // namespace
