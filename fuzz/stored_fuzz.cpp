// The stored-stream reader: the binary values of a form description, the "Data" and "CData"
// blobs (zlib) and the string and stream blocks. Damage may raise only the documented
// errors; nothing may allocate what the input merely claims to hold. What is read back
// from a blob written by the writer must equal the blob.
//
// Input: a selector byte, then the bytes of the stored form.
#include <cstdint>
#include <stdexcept>

#include "fuzz/fuzz_util.h"
#include "platform/Stream.h"
#include "support/StoredStream.h"
#include "support/MessageBox.h"
#include "support/Strings.h"

namespace {

using fuzzutil::Bytes;

void MakeSeeds(std::vector<Bytes>& seeds) {
  using namespace fuzzutil;
  const Bytes blob = Text("LangID=9\r\nCapNext=&Next >\r\nTxtNote=one#13#10two\r\n");
  StoredStream s;
  s.BinStream().WriteBuffer(blob.data(), static_cast<int64_t>(blob.size()));
  platform::MemoryStream c;
  s.WriteCData(c);
  for (uint8_t sel : {0, 1}) {
    Bytes b = {sel};
    Append(b, sel == 0 ? c.Bytes() : blob);
    seeds.push_back(b);
  }
  platform::MemoryStream values;
  s.Compressed = true;
  s.WriteDefinedValues(values);
  s.Compressed = false;
  s.WriteDefinedValues(values);
  Bytes v = {2};
  Append(v, values.Bytes());
  seeds.push_back(v);
  platform::MemoryStream blocks;
  WriteStringBlock(blocks, "abc");
  WriteStringBlock(blocks, "");
  WriteStreamBlock(blocks, c);
  for (uint8_t sel : {3, 4}) {
    Bytes b = {sel};
    Append(b, blocks.Bytes());
    seeds.push_back(b);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::SeedModeExit(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Input in(data, size);
  const uint8_t sel = in.U8() % 5;
  const Bytes rest = in.Rest();
  platform::MemoryStream src(rest);
  switch (sel) {
    case 0:
    case 1: {
      StoredStream s;
      if (sel == 0) s.ReadCData(src);
      else s.ReadData(src);
      if (sel == 1) FUZZ_CHECK(s.BinStream().Bytes() == rest);
      // Whatever was read survives a write and a read through the compressed value.
      platform::MemoryStream c;
      s.WriteCData(c);
      c.Rewind();
      StoredStream back;
      back.ReadCData(c);
      FUZZ_CHECK(back.BinStream().Bytes() == s.BinStream().Bytes(), back.BinStream().Size(), s.BinStream().Size());
      break;
    }
    case 2: {
      StoredStream s;
      try {
        for (int i = 0; i < 64 && src.Position() < src.Size(); ++i) {
          std::string name;
          std::vector<uint8_t> bytes;
          ReadBinaryValue(src, name, bytes);
          s.ReadDefinedValue(name, bytes);
        }
      } catch (const platform::StreamReadError&) {
      } catch (const DataError&) {
      }
      break;
    }
    case 3:
    case 4: {
      try {
        for (int i = 0; i < 64 && src.Position() < src.Size(); ++i) {
          if (sel == 3) {
            const int64_t before = src.Position();
            const std::string s = ReadStringBlock(src);
            FUZZ_CHECK(static_cast<int64_t>(s.size()) + 8 == src.Position() - before, static_cast<long long>(s.size()));
          } else {
            platform::MemoryStream dest;
            ReadStreamBlock(src, dest);
          }
        }
      } catch (const platform::StreamReadError&) {
      }
      break;
    }
  }
  return 0;
}

// CI fuzz step: -runs=500000
