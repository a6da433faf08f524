// The binary form of a description: the writer (tree -> bytes) and the reader (bytes -> tree).
#include <cstring>
#include <string>

#include "support/gui/forms/Form.h"
#include "support/gui/forms/FormInternal.h"

namespace forms {

namespace {

// One length byte, then the bytes without a terminator: "OK" becomes 2, 'O', 'K'. An empty string
// is a single zero byte, which the lists below use as their end mark.
void WriteShort(platform::ByteStream& out, const std::string& s) {
  if (s.size() > 255) throw EFormReadError("name too long: " + s.substr(0, 40) + "...");
  out.WriteByte(static_cast<uint8_t>(s.size()));
  out.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

// The lowest byte goes first whatever the machine's own order: 300 in two bytes is 2C 01. The
// buffer limits the width to 8.
void WriteLE(platform::ByteStream& out, uint64_t v, int bytes) {
  uint8_t b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  out.WriteBuffer(b, bytes);
}

// True when the text fits the one-byte length of WriteShort and is plain ASCII. Other text takes
// the form with a four-byte length.
bool IsShortAscii(const std::string& s) {
  if (s.size() > 255) return false;
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Declared ahead because WriteProps and WriteValue call each other for collections.
void WriteValue(platform::ByteStream& out, const FormValue& v);

void WriteProps(platform::ByteStream& out, const std::vector<FormProperty>& props) {
  for (const auto& p : props) {
    WriteShort(out, p.Name);
    WriteValue(out, p.Value);
  }
  // The reader takes this zero as an empty name and stops, so a property name must not be empty.
  out.WriteByte(vaNull);
}

void WriteValue(platform::ByteStream& out, const FormValue& v) {
  using K = FormValue::Kind;
  switch (v.kind) {
    case K::Int:
      // The narrowest signed width that holds the value is chosen: 127 takes one byte, 128 takes
      // two (80 00).
      if (v.Int >= INT8_MIN && v.Int <= INT8_MAX) {
        out.WriteByte(vaInt8);
        // The cast keeps the two's complement bits, so -2 is written as FE and the reader gets the
        // sign back by casting to the same width.
        WriteLE(out, static_cast<uint64_t>(v.Int), 1);
      } else if (v.Int >= INT16_MIN && v.Int <= INT16_MAX) {
        out.WriteByte(vaInt16);
        WriteLE(out, static_cast<uint64_t>(v.Int), 2);
      } else if (v.Int >= INT32_MIN && v.Int <= INT32_MAX) {
        out.WriteByte(vaInt32);
        WriteLE(out, static_cast<uint64_t>(v.Int), 4);
      } else {
        out.WriteByte(vaInt64);
        WriteLE(out, static_cast<uint64_t>(v.Int), 8);
      }
      break;
    case K::Double: {
      out.WriteByte(vaDouble);
      uint64_t bits;
      // Copying the bits into an integer lets WriteLE fix the byte order for doubles too.
      std::memcpy(&bits, &v.Double, 8);
      WriteLE(out, bits, 8);
      break;
    }
    case K::String:
      if (IsShortAscii(v.Text)) {
        out.WriteByte(vaString);
        WriteShort(out, v.Text);
      } else {
        out.WriteByte(vaUTF8String);
        WriteLE(out, v.Text.size(), 4);
        out.WriteBuffer(v.Text.data(), static_cast<int64_t>(v.Text.size()));
      }
      break;
    case K::Ident:
      out.WriteByte(vaIdent);
      WriteShort(out, v.Text);
      break;
    case K::Bool: out.WriteByte(v.Bool ? vaTrue : vaFalse); break;
    case K::Set:
      out.WriteByte(vaSet);
      // Items are short strings up to an empty one, so an item can be neither empty nor longer
      // than 255 bytes.
      for (const auto& s : v.Set) WriteShort(out, s);
      out.WriteByte(0);
      break;
    case K::Binary:
      out.WriteByte(vaBinary);
      WriteLE(out, v.Bytes.size(), 4);
      out.WriteBuffer(v.Bytes.data(), static_cast<int64_t>(v.Bytes.size()));
      break;
    case K::List:
      out.WriteByte(vaList);
      // Each element starts with its own type byte, and none of those is zero, so the closing zero
      // cannot be mistaken for an element.
      for (const auto& e : v.List) WriteValue(out, e);
      out.WriteByte(vaNull);
      break;
    case K::Collection:
      out.WriteByte(vaCollection);
      for (const auto& item : v.Items) {
        out.WriteByte(vaList);  // item marker
        // WriteProps closes the item with its own zero, apart from the one that closes the
        // collection. A collection of one empty item is 14, 1, 0, 0.
        WriteProps(out, item);
      }
      out.WriteByte(vaNull);
      break;
    case K::Nil: out.WriteByte(vaNil); break;
  }
}

// The layout is class, name, properties, children, zero. A child starts with the length of its
// class name, so that name must not be empty or it would read as the end. An object without
// children ends in two zeros, one for the properties and one for the children.
void WriteObject(platform::ByteStream& out, const FormObject& obj) {
  WriteShort(out, obj.className);
  WriteShort(out, obj.name);
  WriteProps(out, obj.props);
  for (const auto& c : obj.children) WriteObject(out, c);
  out.WriteByte(vaNull);
}

// A recursive reader that mirrors the writer above, with one method for each construct. It moves
// the position of a stream it does not own.
class BinaryParser {
 public:
  explicit BinaryParser(platform::ByteStream& in) : in_(in) {}

  FormObject ParseRoot() {
    try {
      char sig[4];
      in_.ReadBuffer(sig, 4);
      if (std::memcmp(sig, kSignature, 4) != 0) throw EFormReadError("Invalid stream format");
      return ParseObject(0);
    } catch (const platform::StreamReadError&) {
      throw EFormReadError("Invalid stream format: the description ends early");
    }
  }

 private:
  std::string Short() {
    uint8_t n = in_.ReadByte();
    std::string s(n, '\0');
    if (n) in_.ReadBuffer(s.data(), n);
    return s;
  }
  // Undoes WriteLE from the highest byte down: 2C 01 gives 1, then 1 * 256 + 44 = 300.
  uint64_t LE(int bytes) {
    uint8_t b[8] = {};
    in_.ReadBuffer(b, bytes);
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[i];
    return v;
  }
  std::string Long() {
    uint32_t n = static_cast<uint32_t>(LE(4));
    // The count is checked against the bytes left before the string is allocated; otherwise a
    // damaged count could ask for almost 4 GB.
    if (n > in_.Size() - in_.Position()) throw platform::StreamReadError();
    std::string s(n, '\0');
    if (n) in_.ReadBuffer(s.data(), n);
    return s;
  }

  FormObject ParseObject(int depth) {
    if (depth > kMaxDepth) throw EFormReadError("Invalid stream format: nesting too deep");
    FormObject obj;
    obj.className = Short();
    if (obj.className.empty()) throw EFormReadError("Invalid stream format: class name expected");
    obj.name = Short();
    obj.props = ParseProps(depth);
    for (;;) {
      // The byte is either the end mark or the length of the next child's class name. In the
      // second case the position is put back so that ParseObject reads it again, which needs a
      // stream that can seek.
      int64_t pos = in_.Position();
      if (in_.ReadByte() == vaNull) break;
      in_.SetPosition(pos);
      obj.children.push_back(ParseObject(depth + 1));
    }
    return obj;
  }

  std::vector<FormProperty> ParseProps(int depth) {
    std::vector<FormProperty> props;
    for (;;) {
      std::string name = Short();
      if (name.empty()) break;
      FormProperty p;
      p.Name = name;
      // The depth is passed on unchanged, because properties belong to the object's own level.
      p.Value = ParseValue(in_.ReadByte(), depth);
      props.push_back(std::move(p));
    }
    return props;
  }

  FormValue ParseValue(uint8_t type, int depth) {
    // Objects and nested values share one count: a list in an object at depth 10 has its elements
    // at depth 11.
    if (depth > kMaxDepth) throw EFormReadError("Invalid stream format: nesting too deep");
    using K = FormValue::Kind;
    FormValue value;
    switch (type) {
      case vaSet:
        value.kind = K::Set;
        for (std::string item = Short(); !item.empty(); item = Short()) value.Set.push_back(item);
        return value;
      case vaList:
        value.kind = K::List;
        // One byte serves as both end test and element type, which is why ParseValue is handed the
        // type instead of reading it.
        for (uint8_t next = in_.ReadByte(); next != vaNull; next = in_.ReadByte())
          value.List.push_back(ParseValue(next, depth + 1));
        return value;
      case vaCollection:
        value.kind = K::Collection;
        for (uint8_t next = in_.ReadByte(); next != vaNull; next = in_.ReadByte()) {
          if (next != vaList) throw EFormReadError("Invalid stream format: collection item expected");
          value.Items.push_back(ParseProps(depth + 1));
        }
        return value;
      default: return ParseScalar(type);
    }
  }

  // A value that holds no other values.
  FormValue ParseScalar(uint8_t type) {
    using K = FormValue::Kind;
    FormValue value;
    switch (type) {
      case vaInt8:
        value.kind = K::Int;
        // The narrowing cast restores the sign: FE is read as 254 and becomes -2.
        value.Int = static_cast<int8_t>(LE(1));
        break;
      case vaInt16:
        value.kind = K::Int;
        value.Int = static_cast<int16_t>(LE(2));
        break;
      case vaInt32:
        value.kind = K::Int;
        value.Int = static_cast<int32_t>(LE(4));
        break;
      case vaInt64:
        value.kind = K::Int;
        value.Int = static_cast<int64_t>(LE(8));
        break;
      case vaDouble: {
        value.kind = K::Double;
        const uint64_t bits = LE(8);
        std::memcpy(&value.Double, &bits, 8);
        break;
      }
      case vaString:
      case vaIdent:
        value.kind = type == vaString ? K::String : K::Ident;
        value.Text = Short();
        break;
      case vaUTF8String:
        value.kind = K::String;
        value.Text = Long();
        break;
      case vaFalse:
      case vaTrue:
        value.kind = K::Bool;
        value.Bool = type == vaTrue;
        break;
      case vaBinary: {
        value.kind = K::Binary;
        const std::string bytes = Long();
        value.Bytes.assign(bytes.begin(), bytes.end());
        break;
      }
      case vaNil: value.kind = K::Nil; break;
      // Reading cannot go on past an unknown type, because its length is not known either.
      default: throw EFormReadError("Invalid stream format: unknown value type " + std::to_string(type));
    }
    return value;
  }

  platform::ByteStream& in_;
};

}  // namespace

FormObject ParseFormBinary(platform::ByteStream& in) { return BinaryParser(in).ParseRoot(); }

// The bytes go in at the stream's current position. When a name is too long, what was written
// before it is already in the stream.
void WriteFormBinary(platform::ByteStream& out, const FormObject& root) {
  out.WriteBuffer(kSignature, 4);
  WriteObject(out, root);
}

}  // namespace forms
