// String and stream routines: length-prefixed blocks, path helpers, rectangle texts, the
// owning string list and the format routine of the translated texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Stream.h"

// The path separator of this platform.
constexpr char PathDelimiter = '/';

// Fills "%s" in order with the arguments ("%%" is a percent sign); a "%s" without an argument
// gives nothing, other "%" sequences are kept as they stand.
std::string Format(const std::string& format, const std::vector<std::string>& args);

// Writes the string's bytes, no count.
void WriteStringToStream(platform::ByteStream& stream, const std::string& s);
// Reads count bytes (-1: the rest of the stream); the empty string on any error.
std::string ReadStringFromStream(platform::ByteStream& stream, int64_t count);
// A signed 64-bit little-endian count, then the bytes.
void WriteStringBlock(platform::ByteStream& stream, const std::string& s);
// Raises platform::StreamReadError when fewer bytes remain than the count says.
std::string ReadStringBlock(platform::ByteStream& stream);
// The whole source (from its start, wherever its position is) as a block.
void WriteStreamBlock(platform::ByteStream& stream, platform::ByteStream& source);
// Empties dest and fills it from a block; raises platform::StreamReadError on a short stream.
void ReadStreamBlock(platform::ByteStream& stream, platform::MemoryStream& dest);

// The path with the separator appended when missing; an empty path stays empty.
std::string AddTrailingDelimiter(const std::string& path);
// Trimmed of blanks and control characters; wrapped in double quotes when it holds a blank
// and is not already quoted.
std::string QuoteIfSpaces(const std::string& path);
// Removes one pair of enclosing double quotes, if there is one.
std::string UnquotePath(const std::string& path);
// Blanks and control characters removed at both ends.
std::string Trim(const std::string& s);

struct Rect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // right and bottom exclusive
  bool operator==(const Rect&) const = default;
};
// "left,top,right,bottom"; an empty or non-integer field is 0; anything unreadable gives the
// empty rectangle.
Rect StrToRect(const std::string& text);
std::string RectToStr(const Rect& r);

// A string list that owns the objects attached to its strings: deleting an entry frees its
// object, clearing or destroying the list frees them all.
class ObjectStringList {
 public:
  struct Object {
    virtual ~Object() = default;
  };

  ObjectStringList() = default;
  ~ObjectStringList() { Clear(); }
  ObjectStringList(const ObjectStringList&) = delete;
  ObjectStringList& operator=(const ObjectStringList&) = delete;

  // Appends; the list takes the object. Returns the index.
  int AddObject(const std::string& s, std::unique_ptr<Object> object);
  int Add(const std::string& s) { return AddObject(s, nullptr); }
  void Delete(int index);
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int index) const { return items_[static_cast<size_t>(index)].text; }
  Object* Objects(int index) const { return items_[static_cast<size_t>(index)].object.get(); }
  // Exact match; -1 when absent.
  int IndexOf(const std::string& s) const;

 private:
  struct Item {
    std::string text;
    std::unique_ptr<Object> object;
  };
  std::vector<Item> items_;
};
