// The stored stream: a component that carries a blob with its form description, compressed
// with zlib, and the binary-value encoding in which form descriptions hold such blobs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Stream.h"

// Type byte of a binary value in the binary form of a description.
constexpr uint8_t BinaryValueType = 10;

// One named binary value that a component stores with its form besides its properties:
// write puts the value's bytes into a stream, read takes them back from a stream that holds
// exactly the stored bytes. hasData says whether the value is written at all.
struct DefinedProperty {
  std::string name;
  std::function<void(platform::ByteStream& stored)> read;
  std::function<void(platform::ByteStream& dest)> write;
  bool hasData = false;
};

// Writes name (a length-prefixed short string), the type byte 10, a 32-bit little-endian
// count and the bytes. Raises std::length_error for a name above 255 characters or more than
// 2^31 - 1 bytes.
void WriteBinaryValue(platform::ByteStream& dest, const std::string& name, const std::vector<uint8_t>& bytes);
// Reads one binary value; raises platform::StreamReadError on a short stream and DataError
// for a type byte other than 10 or a negative count.
void ReadBinaryValue(platform::ByteStream& src, std::string& name, std::vector<uint8_t>& bytes);

class StoredStream : public platform::Component {
 public:
  explicit StoredStream(platform::Component* owner = nullptr);
  ~StoredStream() override;

  // The blob. Users set its position to 0 before reading it.
  platform::MemoryStream& BinStream() { return bin_; }
  const platform::MemoryStream& BinStream() const { return bin_; }
  bool Compressed = false;

  // The named values this component stores: "Data" (blob as it is, when not compressed) and
  // "CData" (one zlib stream, when compressed); neither when the blob is empty.
  virtual void DefineProperties(std::vector<DefinedProperty>& props);

  // The values, as the binary form writes them after the properties: each value that has
  // data as WriteBinaryValue gives it.
  void WriteDefinedValues(platform::ByteStream& dest);
  // Hands the stored bytes of the value of that name to its reader; false for a name that is
  // not one of this component's values.
  bool ReadDefinedValue(const std::string& name, const std::vector<uint8_t>& stored);

  // The four readers and writers of the values.
  void ReadData(platform::ByteStream& stored);
  void WriteData(platform::ByteStream& dest);
  // Inflates in steps of 16384 bytes; damaged or cut-off data ends the blob there, silently.
  void ReadCData(platform::ByteStream& stored);
  // Deflates at zlib's default level; an error while copying is swallowed.
  void WriteCData(platform::ByteStream& dest);

 private:
  platform::MemoryStream bin_;
};
