#include "support/Strings.h"

#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

std::string Format(const std::string& format, const std::vector<std::string>& args) {
  return platform::Format(format, args);
}

namespace {

void WriteCount(platform::ByteStream& stream, int64_t n) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(n) >> (8 * i));
  stream.WriteBuffer(b, 8);
}

int64_t ReadCount(platform::ByteStream& stream) {
  uint8_t b[8];
  stream.ReadBuffer(b, 8);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return static_cast<int64_t>(v);
}

int64_t Remaining(platform::ByteStream& stream) { return stream.Size() - stream.Position(); }

}  // namespace

void WriteStringToStream(platform::ByteStream& stream, const std::string& s) {
  if (!s.empty()) stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

std::string ReadStringFromStream(platform::ByteStream& stream, int64_t count) {
  try {
    if (count == -1) count = Remaining(stream);
    if (count <= 0) return std::string();
    std::string s(static_cast<size_t>(count), '\0');
    stream.Read(s.data(), count);  // a short read leaves the rest as NUL characters
    return s;
  } catch (const std::length_error&) {  // a count beyond any string
    return std::string();
  }
}

void WriteStringBlock(platform::ByteStream& stream, const std::string& s) {
  WriteCount(stream, static_cast<int64_t>(s.size()));
  WriteStringToStream(stream, s);
}

std::string ReadStringBlock(platform::ByteStream& stream) {
  const int64_t n = ReadCount(stream);
  if (n <= 0) return std::string();
  if (Remaining(stream) < n) throw platform::StreamReadError();
  return ReadStringFromStream(stream, n);
}

void WriteStreamBlock(platform::ByteStream& stream, platform::ByteStream& source) {
  const int64_t n = source.Size();
  WriteCount(stream, n);
  source.SetPosition(0);
  if (n > 0) stream.CopyFrom(source, n);
}

void ReadStreamBlock(platform::ByteStream& stream, platform::MemoryStream& dest) {
  dest.Clear();
  const int64_t n = ReadCount(stream);
  if (n <= 0) return;
  if (Remaining(stream) < n) throw platform::StreamReadError();
  dest.CopyFrom(stream, n);
}

std::string AddTrailingDelimiter(const std::string& path) {
  if (path.empty() || path.back() == PathDelimiter) return path;
  return path + PathDelimiter;
}

std::string Trim(const std::string& s) { return platform::Trim(s); }

std::string QuoteIfSpaces(const std::string& path) {
  const std::string t = Trim(path);
  if (t.find(' ') == std::string::npos) return t;
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t;
  return '"' + t + '"';
}

std::string UnquotePath(const std::string& path) {
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') return path.substr(1, path.size() - 2);
  return path;
}

namespace {

// A decimal integer with optional blanks around it and an optional sign; 0 otherwise.
int32_t FieldToInt(const std::string& field) {
  const std::string t = Trim(field);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  if (i == t.size()) return 0;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    v = v * 10 + (t[i] - '0');
    if (v > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return 0;
  }
  v = negative ? -v : v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace

Rect StrToRect(const std::string& text) {
  const std::string s = text + ",";
  int32_t v[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = s.find(',', start);
    if (comma == std::string::npos) return Rect{};  // fewer than four fields
    v[i] = FieldToInt(s.substr(start, comma - start));
    start = comma + 1;
  }
  return Rect{v[0], v[1], v[2], v[3]};
}

std::string RectToStr(const Rect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom);
}

int ObjectStringList::AddObject(const std::string& s, std::unique_ptr<Object> object) {
  items_.push_back(Item{s, std::move(object)});
  return Count() - 1;
}

void ObjectStringList::Delete(int index) {
  if (index < 0 || index >= Count())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  items_.erase(items_.begin() + index);
}

void ObjectStringList::Clear() {
  // The objects go first, then the strings.
  for (Item& item : items_) item.object.reset();
  items_.clear();
}

int ObjectStringList::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)].text == s) return i;
  return -1;
}
