/*
 * Keeps a blob in memory and moves it to and from a form description, either raw or as a zlib
 * stream. DefineProperties is the hub: it pairs each value name with its reader and writer, and
 * WriteDefinedValues and ReadDefinedValue work from that list. On writing, Compressed and the
 * blob's size decide which value goes out; on reading, the name alone picks the reader, and
 * Compressed is neither consulted nor set.
 */
#include "support/StoredStream.h"

#include <zlib.h>

#include <stdexcept>

#include "support/MessageBox.h"

namespace {

constexpr size_t kInflateStep = 16384;

void PutLE32(platform::ByteStream& s, uint32_t v) {
  // Low byte first whatever the host's byte order: 300 is written as 2C 01 00 00.
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  s.WriteBuffer(b, 4);
}

std::vector<uint8_t> ReadAll(platform::ByteStream& s) {
  std::vector<uint8_t> bytes;
  const int64_t n = s.Size() - s.Position();
  if (n > 0) {
    bytes.resize(static_cast<size_t>(n));
    bytes.resize(static_cast<size_t>(s.Read(bytes.data(), n)));
  }
  return bytes;
}

}  // namespace

void WriteBinaryValue(platform::ByteStream& dest, const std::string& name, const std::vector<uint8_t>& bytes) {
  // Both limits are tested before the first byte goes out, so a refused value leaves dest
  // untouched.
  if (name.size() > 255) throw std::length_error("value name too long");
  if (bytes.size() > 0x7FFFFFFFu) throw std::length_error("binary value too large");
  dest.WriteByte(static_cast<uint8_t>(name.size()));
  if (!name.empty()) dest.WriteBuffer(name.data(), static_cast<int64_t>(name.size()));
  dest.WriteByte(BinaryValueType);
  PutLE32(dest, static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) dest.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void ReadBinaryValue(platform::ByteStream& src, std::string& name, std::vector<uint8_t>& bytes) {
  const uint8_t len = src.ReadByte();
  name.assign(len, '\0');
  if (len) src.ReadBuffer(name.data(), len);
  if (src.ReadByte() != BinaryValueType) throw DataError("not a binary value");
  uint8_t b[4];
  src.ReadBuffer(b, 4);
  const uint32_t count = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  if (count > 0x7FFFFFFFu) throw DataError("negative binary value size");
  // Comparing with what is left before the resize keeps a damaged count from causing an allocation
  // of up to 2 GB.
  if (src.Size() - src.Position() < static_cast<int64_t>(count)) throw platform::StreamReadError();
  bytes.resize(count);
  if (count) src.ReadBuffer(bytes.data(), count);
}

StoredStream::StoredStream(platform::Component* owner) : platform::Component(owner) {}

StoredStream::~StoredStream() = default;

void StoredStream::DefineProperties(std::vector<DefinedProperty>& props) {
  // hasData is fixed at this moment and the lambdas hold this, so build the list anew for each use
  // and do not keep it beyond the component's life.
  const bool hasBlob = bin_.Size() > 0;
  props.push_back({"Data", [this](platform::ByteStream& s) { ReadData(s); },
                   [this](platform::ByteStream& d) { WriteData(d); }, hasBlob && !Compressed});
  props.push_back({"CData", [this](platform::ByteStream& s) { ReadCData(s); },
                   [this](platform::ByteStream& d) { WriteCData(d); }, hasBlob && Compressed});
}

void StoredStream::WriteDefinedValues(platform::ByteStream& dest) {
  std::vector<DefinedProperty> props;
  DefineProperties(props);
  for (auto& p : props) {
    if (!p.hasData) continue;
    // The count precedes the bytes in the encoding, so the value is collected in memory first to
    // learn its size.
    platform::MemoryStream value;
    p.write(value);
    WriteBinaryValue(dest, p.name, value.Bytes());
  }
}

bool StoredStream::ReadDefinedValue(const std::string& name, const std::vector<uint8_t>& stored) {
  std::vector<DefinedProperty> props;
  DefineProperties(props);
  for (auto& p : props) {
    if (p.name != name) continue;
    platform::MemoryStream s(stored);
    p.read(s);
    return true;
  }
  return false;
}

void StoredStream::ReadData(platform::ByteStream& stored) {
  // The old blob is dropped before reading, so stored must not be this component's own BinStream.
  bin_.Clear();
  const std::vector<uint8_t> bytes = ReadAll(stored);
  if (!bytes.empty()) bin_.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void StoredStream::WriteData(platform::ByteStream& dest) {
  if (bin_.Size() > 0) dest.WriteBuffer(bin_.Memory(), bin_.Size());
}

void StoredStream::ReadCData(platform::ByteStream& stored) {
  bin_.Clear();
  std::vector<uint8_t> in = ReadAll(stored);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return;
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  std::vector<uint8_t> step(kInflateStep);
  for (;;) {
    z.next_out = step.data();
    z.avail_out = static_cast<uInt>(step.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    // Output is kept before rc is tested, so the last piece is not lost: a 40000-byte blob arrives
    // as 16384, 16384 and 7232 bytes, the last with Z_STREAM_END.
    const size_t got = step.size() - z.avail_out;
    if (got) bin_.WriteBuffer(step.data(), static_cast<int64_t>(got));
    // Stream end, damage or bytes run out: the blob is what came so far.
    if (rc != Z_OK || got == 0) break;
  }
  inflateEnd(&z);
}

void StoredStream::WriteCData(platform::ByteStream& dest) {
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return;
  try {
    z.next_in = bin_.Memory();
    z.avail_in = static_cast<uInt>(bin_.Size());
    uint8_t out[16384];
    int rc;
    // Under Z_FINISH, Z_OK means that the output buffer filled up and more is pending;
    // Z_STREAM_END ends the loop.
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      rc = deflate(&z, Z_FINISH);
      const size_t n = sizeof out - z.avail_out;
      if (n) dest.WriteBuffer(out, static_cast<int64_t>(n));
    } while (rc == Z_OK);
  } catch (const platform::StreamWriteError&) {
    // A destination that refuses bytes leaves the stored value short.
  }
  deflateEnd(&z);
}
