// Byte streams: the one read/write interface that memory blobs, files and the search
// window share.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// Raised when a stream cannot deliver the bytes asked for.
class StreamReadError : public std::runtime_error {
 public:
  StreamReadError() : std::runtime_error("Stream read error") {}
};

// Raised when a stream cannot take all the bytes given to it.
class StreamWriteError : public std::runtime_error {
 public:
  StreamWriteError() : std::runtime_error("Stream write error") {}
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  virtual int64_t Size() const = 0;
  virtual void SetSize(int64_t newSize) = 0;
  virtual int64_t Position() const = 0;
  virtual void SetPosition(int64_t pos) = 0;
  // Reads up to count bytes at the position; returns how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes at the position; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;

  // Exactly count bytes or StreamReadError.
  void ReadBuffer(void* buffer, int64_t count);
  // Exactly count bytes or StreamWriteError.
  void WriteBuffer(const void* buffer, int64_t count);
  uint8_t ReadByte();
  void WriteByte(uint8_t b) { WriteBuffer(&b, 1); }
  // Copies count bytes from source's position (count 0: the whole source from its start).
  int64_t CopyFrom(ByteStream& source, int64_t count);
  void Rewind() { SetPosition(0); }
};

// A growable block of memory behind the stream interface.
class MemoryStream : public ByteStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t newSize) override;
  int64_t Position() const override { return pos_; }
  void SetPosition(int64_t pos) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;

  // Empties the stream and rewinds it.
  void Clear();
  uint8_t* Memory() { return data_.data(); }
  const uint8_t* Memory() const { return data_.data(); }
  const std::vector<uint8_t>& Bytes() const { return data_; }
  std::vector<uint8_t>& Bytes() { return data_; }
  // The byte at offset, or StreamReadError when offset lies outside the stream.
  uint8_t At(int64_t offset) const;
  bool LoadFromFile(const std::string& path);
  bool SaveToFile(const std::string& path) const;

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

}  // namespace platform
