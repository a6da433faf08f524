/*
 * Builds all-or-error transfers on the virtual Read and Write, which may move fewer bytes than
 * asked, and implements that pair over a vector. In MemoryStream both work at pos_ and advance it.
 * The position may lie past the end: reading there yields 0 bytes, and writing there first grows
 * the data.
 */
#include "platform/Stream.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform {

void ByteStream::ReadBuffer(void* buffer, int64_t count) {
  // A short read throws only after Read has run, so the buffer may be partly filled and the
  // position moved.
  if (count < 0 || Read(buffer, count) != count) throw StreamReadError();
}

void ByteStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0 || Write(buffer, count) != count) throw StreamWriteError();
}

uint8_t ByteStream::ReadByte() {
  uint8_t b = 0;
  ReadBuffer(&b, 1);
  return b;
}

int64_t ByteStream::CopyFrom(ByteStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  uint8_t chunk[65536];
  int64_t done = 0;
  while (done < count) {
    // Copies in pieces of at most 65536 bytes: 70000 bytes go as 65536 and then 4464.
    const int64_t n = std::min<int64_t>(count - done, sizeof chunk);
    source.ReadBuffer(chunk, n);
    WriteBuffer(chunk, n);
    done += n;
  }
  return done;
}

void MemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw StreamWriteError();
  data_.resize(static_cast<size_t>(newSize));
  if (pos_ > newSize) pos_ = newSize;
}

void MemoryStream::SetPosition(int64_t pos) { pos_ = pos < 0 ? 0 : pos; }

int64_t MemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ >= Size()) return 0;
  const int64_t n = std::min(count, Size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t MemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = pos_ + count;
  // Growing fills any gap with zeros: with 4 bytes and the position at 6, writing 2 bytes gives
  // size 8 with bytes 4 and 5 zero. A write inside the data never shrinks it.
  if (end > Size()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ = end;
  return count;
}

void MemoryStream::Clear() {
  data_.clear();
  pos_ = 0;
}

uint8_t MemoryStream::At(int64_t offset) const {
  if (offset < 0 || offset >= Size()) throw StreamReadError();
  return data_[static_cast<size_t>(offset)];
}

bool MemoryStream::LoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The bytes are still in a local vector here, so a failed read leaves the old contents and
  // position alone.
  if (in.bad()) return false;
  data_ = std::move(bytes);
  pos_ = 0;
  return true;
}

bool MemoryStream::SaveToFile(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(data_.data()), static_cast<std::streamsize>(data_.size()));
  // Closing flushes what is still buffered, so a late write error shows in the state tested next.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace platform
