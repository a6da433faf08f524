/*
 * Checks that a blob saved as a named binary value comes back unchanged, and that the string,
 * stream and object-list helpers keep their rules. Bytes and MixedBlob make the input. Store has a
 * StoredStream write its values to a MemoryStream and splits them again with ReadBinaryValue, and
 * those bytes then go to a second StoredStream through ReadDefinedValue or ReadCData. Layouts are
 * compared with literal hex, so a change of the stored format fails here even when writer and
 * reader still agree.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/test_util.h"
#include "support/StoredStream.h"
#include "support/MessageBox.h"
#include "support/Strings.h"
#include "support/Language.h"

using platform::MemoryStream;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Text that compresses but not to nothing, so that a cut-off stream still inflates to a part.
std::vector<uint8_t> MixedBlob(size_t n) {
  // The fixed seed gives the same blob on each run. Twenty equally likely letters carry about 4.3
  // bits per byte, so deflate cannot shrink it much below 54 percent.
  std::mt19937 rng(7);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>('a' + rng() % 20);
  return b;
}

struct StoredValue {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The values the component stores, read back with the binary-value reader.
std::vector<StoredValue> Store(StoredStream& s) {
  MemoryStream form;
  s.WriteDefinedValues(form);
  form.Rewind();
  std::vector<StoredValue> values;
  // A value that is cut short raises in ReadBinaryValue, so this loop ends only at a clean value
  // boundary.
  while (form.Position() < form.Size()) {
    StoredValue v;
    ReadBinaryValue(form, v.name, v.bytes);
    values.push_back(v);
  }
  return values;
}

}  // namespace

TEST(StoredStream, CompressedRoundTripBeginsWithTheZlibHeader) {
  for (const auto& blob : {Bytes(BuiltInEnglishTable()), MixedBlob(100000)}) {
    StoredStream out;
    out.Compressed = true;
    out.BinStream().WriteBuffer(blob.data(), static_cast<int64_t>(blob.size()));
    const auto values = Store(out);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "CData");
    ASSERT_GE(values[0].bytes.size(), 2u);
    // 78 9C is the zlib header for deflate with a 32K window at the default level. As a number it
    // is 30876 = 31 * 996, and zlib requires a multiple of 31.
    EXPECT_EQ(values[0].bytes[0], 0x78);
    EXPECT_EQ(values[0].bytes[1], 0x9C);
    EXPECT_LT(values[0].bytes.size(), blob.size());

    StoredStream in;
    // Old content shows whether reading replaces the blob: three bytes left in front would break
    // the comparison below.
    in.BinStream().WriteBuffer("old", 3);
    ASSERT_TRUE(in.ReadDefinedValue("CData", values[0].bytes));
    EXPECT_EQ(in.BinStream().Bytes(), blob);  // more than one 16384-byte step for the large one
  }
}

TEST(StoredStream, UncompressedIsStoredAsDataByteForByte) {
  const auto blob = Bytes(BuiltInEnglishTable());
  StoredStream out;
  out.BinStream().WriteBuffer(blob.data(), static_cast<int64_t>(blob.size()));
  out.BinStream().SetPosition(10);  // the whole blob is stored wherever the position is
  const auto values = Store(out);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "Data");
  EXPECT_EQ(values[0].bytes, blob);

  StoredStream in;
  in.Compressed = true;  // the value's name, not the flag, says how it is read
  ASSERT_TRUE(in.ReadDefinedValue("Data", values[0].bytes));
  EXPECT_EQ(in.BinStream().Bytes(), blob);
  // An unknown name is answered with false, not with an exception.
  EXPECT_FALSE(in.ReadDefinedValue("Other", values[0].bytes));
}

TEST(StoredStream, EmptyBlobStoresNothing) {
  for (bool compressed : {false, true}) {
    StoredStream s;
    s.Compressed = compressed;
    // An empty blob is stored as no value at all, even when compressed, where zlib would still
    // produce a header and checksum.
    EXPECT_TRUE(Store(s).empty());
  }
}

TEST(StoredStream, BinaryValueLayout) {
  StoredStream s;
  s.BinStream().WriteBuffer("abc", 3);
  MemoryStream form;
  s.WriteDefinedValues(form);
  // One length byte and the name, the type byte 0A, a 4-byte count with the low byte first, then
  // the data: 1 + 4 + 1 + 4 + 3 = 13 bytes.
  EXPECT_EQ(form.Bytes(), testutil::Hex("04 44 61 74 61 0A 03 00 00 00 61 62 63"));  // "Data", binary, 3

  // The count is signed: FF FF FF FF is -1 and has to be refused before it is used as a size. The
  // last case announces a name of 5 characters and holds 3.
  struct Bad {
    const char* hex;
    bool readError;                                              // otherwise DataError
  } bad[] = {{"04 44 61 74 61 0B 03 00 00 00 61 62 63", false},  // not the binary type
             {"04 44 61 74 61 0A 04 00 00 00 61 62 63", true},   // fewer bytes than the count
             {"04 44 61 74 61 0A FF FF FF FF 61", false},        // negative count
             {"05 43 44 61", true}};
  for (const auto& b : bad) {
    MemoryStream m(testutil::Hex(b.hex));
    std::string name;
    std::vector<uint8_t> bytes;
    if (b.readError) EXPECT_THROW(ReadBinaryValue(m, name, bytes), platform::StreamReadError) << b.hex;
    else EXPECT_THROW(ReadBinaryValue(m, name, bytes), DataError) << b.hex;
  }
}

TEST(StoredStream, DamagedCompressedDataEndsTheBlobSilently) {
  const auto blob = MixedBlob(100000);
  StoredStream out;
  out.Compressed = true;
  out.BinStream().WriteBuffer(blob.data(), static_cast<int64_t>(blob.size()));
  const auto stored = Store(out)[0].bytes;

  StoredStream in;
  // The first half keeps the zlib header, so inflating starts well and then runs out of input.
  const std::vector<uint8_t> cut(stored.begin(), stored.begin() + static_cast<long>(stored.size() / 2));
  EXPECT_NO_THROW(in.ReadCData(*std::make_unique<MemoryStream>(cut)));
  const auto& got = in.BinStream().Bytes();
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), blob.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), blob.begin()));  // a prefix of the blob

  std::vector<uint8_t> damaged = stored;
  // XOR with a non-zero value changes each of the 64 bytes. Starting a third of the way in leaves
  // the header intact, so the damage lies in the deflate data.
  for (size_t i = damaged.size() / 3; i < damaged.size() / 3 + 64; ++i) damaged[i] ^= 0x5A;
  EXPECT_NO_THROW(in.ReadDefinedValue("CData", damaged));
  EXPECT_NE(in.BinStream().Bytes(), blob);

  EXPECT_NO_THROW(in.ReadDefinedValue("CData", Bytes("not zlib at all")));
  // Without a valid header no byte comes out, and what the previous read left is gone too.
  EXPECT_EQ(in.BinStream().Size(), 0);
}

TEST(StoredStream, FreedWithItsOwner) {
  platform::Component form;
  // The form passed to the constructor is the owner, so the pointer is not deleted here. The name
  // is set after that and must still be found through the form.
  auto* s = new StoredStream(&form);
  s->SetName("lgStream");
  EXPECT_EQ(form.FindComponent("lgStream"), s);
}

TEST(Blocks, StringBlocks) {
  MemoryStream m;
  WriteStringBlock(m, "abc");
  WriteStringBlock(m, "");
  // Block counts take 8 bytes, low byte first, unlike the 4-byte count of a binary value: 8 + 3 +
  // 8 = 19 bytes.
  EXPECT_EQ(m.Bytes(), testutil::Hex("03 00 00 00 00 00 00 00 61 62 63 00 00 00 00 00 00 00 00"));
  m.Rewind();
  EXPECT_EQ(ReadStringBlock(m), "abc");
  EXPECT_EQ(ReadStringBlock(m), "");
  EXPECT_EQ(m.Position(), 19);  // the count 0 is consumed

  MemoryStream negative(testutil::Hex("FF FF FF FF FF FF FF FF 61"));
  EXPECT_EQ(ReadStringBlock(negative), "");
  // A negative count reads as an empty string. Just the count is consumed, and the 61 stays for
  // the next read.
  EXPECT_EQ(negative.Position(), 8);

  MemoryStream shortBlock(testutil::Hex("04 00 00 00 00 00 00 00 61 62 63"));
  // Caught by hand because the message text is checked as well as the type.
  try {
    ReadStringBlock(shortBlock);
    ADD_FAILURE() << "no error";
  } catch (const platform::StreamReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  MemoryStream shortCount(testutil::Hex("04 00 00"));
  EXPECT_THROW(ReadStringBlock(shortCount), platform::StreamReadError);
}

TEST(Blocks, StreamBlocks) {
  MemoryStream source(Bytes("hello"));
  source.SetPosition(source.Size());  // at its end: the whole source is still written
  MemoryStream m;
  WriteStreamBlock(m, source);
  MemoryStream empty;
  WriteStreamBlock(m, empty);
  EXPECT_EQ(m.Bytes(), testutil::Hex("05 00 00 00 00 00 00 00 68 65 6C 6C 6F 00 00 00 00 00 00 00 00"));

  m.Rewind();
  // The old content is longer than the block (16 bytes against 5), so a read that merely overwrote
  // the front would leave a tail.
  MemoryStream dest(Bytes("previous content"));
  ReadStreamBlock(m, dest);
  EXPECT_EQ(dest.Bytes(), Bytes("hello"));
  EXPECT_EQ(dest.Position(), 5);
  ReadStreamBlock(m, dest);
  EXPECT_EQ(dest.Size(), 0);

  MemoryStream shortBlock(testutil::Hex("06 00 00 00 00 00 00 00 68 65 6C 6C 6F"));
  EXPECT_THROW(ReadStreamBlock(shortBlock, dest), platform::StreamReadError);
}

TEST(Blocks, ReadStringFromStream) {
  MemoryStream m(Bytes("abcdef"));
  m.SetPosition(2);
  // -1 means from the current position to the end, not the whole stream.
  EXPECT_EQ(ReadStringFromStream(m, -1), "cdef");
  m.SetPosition(1);
  EXPECT_EQ(ReadStringFromStream(m, 2), "bc");
  // Other negative counts give an empty string, although three bytes are still ahead here.
  EXPECT_EQ(ReadStringFromStream(m, -5), "");
  MemoryStream out;
  WriteStringToStream(out, "xy");
  EXPECT_EQ(out.Bytes(), Bytes("xy"));  // no count
}

TEST(ObjStringList, OwnsTheAttachedObjects) {
  // Static, because a local struct cannot use an automatic variable of the function around it.
  static int alive = 0;
  struct Counted : ObjectStringList::Object {
    Counted() { ++alive; }
    ~Counted() override { --alive; }
  };
  {
    ObjectStringList list;
    list.AddObject("a", std::make_unique<Counted>());
    list.AddObject("b", std::make_unique<Counted>());
    list.Add("plain");
    list.AddObject("c", std::make_unique<Counted>());
    EXPECT_EQ(alive, 3);
    // Removes "b" with its object and moves the later entries up: "plain" from 2 to 1, "c" from 3
    // to 2. Index 3 is then the first one past the end.
    list.Delete(1);
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(list.Strings(1), "plain");
    EXPECT_EQ(list.IndexOf("c"), 2);
    EXPECT_THROW(list.Delete(3), std::out_of_range);
    list.Clear();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(list.Count(), 0);
    // Left in the list on purpose: the list's destructor has to free it.
    list.AddObject("d", std::make_unique<Counted>());
  }
  EXPECT_EQ(alive, 0);
}
