/*
 * Turns a form description, in text or binary notation, into live Qt objects, and converts between
 * the two notations. Both parsers build the same FormObject tree; one set of writers emits it as
 * binary, another as text, and ApplyObject walks it, setting properties and creating children
 * through a process-wide registry of factories. Text meant for a component is first converted to
 * binary, so one reading path serves both. SetComponentProperty decides where a value lands.
 * Malformed input and unknown classes throw, while a property that does not fit is reported in the
 * skipped list and reading goes on.
 */
#include "support/gui/KelForms.h"

#include <QColor>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <cctype>
#include <cstring>
#include <mutex>

#include "support/KelClasses.h"
#include "support/gui/KelStdCtrls.h"

namespace {

// Value type bytes of the binary form.
enum : uint8_t {
  // These numbers go into the stream, so changing one makes existing binary descriptions
  // unreadable. Zero also closes lists, collections and runs of children, and equals the zero
  // length byte of the empty name that closes a run of properties.
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaDouble = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaNil = 13,
  vaCollection = 14,
  vaInt64 = 19,
  vaUTF8String = 20,
};

// Four bytes without a terminating NUL, so it has to be compared by length, not as a C string.
const char kSignature[4] = {'T', 'P', 'F', '0'};

// ---- text form -> tree -----------------------------------------------------------

struct FormObject {
  std::string className;
  // Empty when the text gives a class alone, as in "object TFoo"; such a child is always created
  // anew, since there is no name to match it by.
  std::string name;
  // Kept in source order, repeats included, and applied in that order, so the later of two values
  // for one property is set last.
  std::vector<TKelFormProperty> props;
  std::vector<FormObject> children;
};

// Recursive descent over the text with one character position and no separate token stage. The
// helpers skip leading blanks themselves, and a keyword is looked at with PeekWord before it is
// consumed with Ident. The first error throws, so a tree is returned only for a text that parsed
// to its end.
class TextParser {
 public:
  explicit TextParser(const std::string& text) : s_(text) {}

  FormObject ParseRoot() {
    SkipBlanks();
    FormObject root = ParseObject();
    SkipBlanks();
    if (p_ < s_.size()) Fail("end of text expected");
    return root;
  }

 private:
  // line_ counts the newlines consumed so far. Code that moves p_ past a newline has to raise it,
  // and code that moves p_ back has to restore it, or the reported line drifts.
  [[noreturn]] void Fail(const std::string& what) {
    throw EFormReadError("Line " + std::to_string(line_) + ": " + what);
  }

  void SkipBlanks() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == '\n') {
        ++line_;
        ++p_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++p_;
      } else {
        break;
      }
    }
  }

  static bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
  static bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  bool PeekIdent() {
    SkipBlanks();
    return p_ < s_.size() && IsIdentStart(s_[p_]);
  }

  // An identifier; with dotted, "A.B.C" is one identifier.
  std::string Ident(bool dotted) {
    SkipBlanks();
    if (p_ >= s_.size() || !IsIdentStart(s_[p_])) Fail("identifier expected");
    size_t b = p_;
    while (p_ < s_.size()) {
      if (IsIdentChar(s_[p_])) {
        ++p_;
      } else if (dotted && s_[p_] == '.' && p_ + 1 < s_.size() && IsIdentStart(s_[p_ + 1])) {
        // A dot is taken only when an identifier start follows it, so a trailing dot stays in the
        // input for the next step to reject.
        ++p_;
      } else {
        break;
      }
    }
    return s_.substr(b, p_ - b);
  }

  // Looks at the next word without consuming it. The result is empty when no identifier comes
  // next, which callers use to tell the end of input or a stray character from a keyword.
  std::string PeekWord() {
    size_t save = p_;
    int saveLine = line_;
    std::string w;
    if (PeekIdent()) w = Ident(false);
    p_ = save;
    line_ = saveLine;
    return w;
  }

  static std::string Lower(std::string w) {
    for (auto& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return w;
  }

  void Expect(char c) {
    SkipBlanks();
    if (p_ >= s_.size() || s_[p_] != c) Fail(std::string("'") + c + "' expected");
    ++p_;
  }

  bool Accept(char c) {
    SkipBlanks();
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // Nesting deeper than this is no form anybody wrote; refuse it before the stack does.
  struct Depth {
    TextParser& p;
    explicit Depth(TextParser& parser) : p(parser) {
      // One counter serves objects and values together, so the limit applies to their combined
      // nesting: a list inside a list inside an object stands at depth 3.
      if (++p.depth_ > 200) p.Fail("nesting too deep");
    }
    ~Depth() { --p.depth_; }
  };

  // Reads from the opening keyword to the matching "end". The three opening keywords are compared
  // without regard to case and treated alike; which one was used is not kept in the tree.
  FormObject ParseObject() {
    Depth guard(*this);
    std::string kw = Lower(PeekWord());
    if (kw != "object" && kw != "inherited" && kw != "inline") Fail("'object' expected");
    Ident(false);
    FormObject obj;
    // The first word is the instance name only if a colon follows: "object Ok: TButton" gives name
    // Ok and class TButton, while "object TButton" gives the class and an empty name.
    std::string first = Ident(false);
    if (Accept(':')) {
      obj.name = first;
      obj.className = Ident(false);
    } else {
      obj.className = first;
    }
    if (Accept('[')) {  // creation order index of inherited forms; not used
      ParseNumberText();
      Expect(']');
    }
    for (;;) {
      std::string w = Lower(PeekWord());
      if (w == "end") {
        Ident(false);
        break;
      }
      if (w == "object" || w == "inherited" || w == "inline") {
        obj.children.push_back(ParseObject());
        continue;
      }
      if (w.empty()) Fail(p_ >= s_.size() ? "'end' expected" : "identifier expected");
      // The tree holds properties and children separately and the binary form writes the
      // properties first, so a mixed order could not be preserved and is refused.
      if (!obj.children.empty()) Fail("property after nested object");
      obj.props.push_back(ParseProperty());
    }
    return obj;
  }

  TKelFormProperty ParseProperty() {
    TKelFormProperty prop;
    prop.Name = Ident(true);
    Expect('=');
    prop.Value = ParseValue();
    return prop;
  }

  // Collects the characters of a number without converting them. After '$' only hex digits belong
  // to it; otherwise a sign inside the number is taken only right after an exponent letter, so
  // "1e-5" is one number while "1-5" stops after the 1.
  std::string ParseNumberText() {
    SkipBlanks();
    size_t b = p_;
    if (p_ < s_.size() && (s_[p_] == '-' || s_[p_] == '+')) ++p_;
    if (p_ < s_.size() && s_[p_] == '$') {
      ++p_;
      while (p_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    } else {
      while (p_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[p_])) || s_[p_] == '.' ||
                                s_[p_] == 'e' || s_[p_] == 'E' ||
                                ((s_[p_] == '-' || s_[p_] == '+') && (s_[p_ - 1] == 'e' || s_[p_ - 1] == 'E'))))
        ++p_;
    }
    if (p_ == b) Fail("number expected");
    return s_.substr(b, p_ - b);
  }

  // Encodes a code point in one to four bytes. For example 0x20AC needs three: 0xE0|2, 0x80|2 and
  // 0x80|0x2C, which gives E2 82 AC.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // 'abc', '' for a quote, #nn codes, pieces joined directly or with '+'.
  std::string ParseString() {
    std::string out;
    for (;;) {
      SkipBlanks();
      if (p_ < s_.size() && s_[p_] == '\'') {
        ++p_;
        for (;;) {
          if (p_ >= s_.size() || s_[p_] == '\n') Fail("unterminated string");
          if (s_[p_] == '\'') {
            if (p_ + 1 < s_.size() && s_[p_ + 1] == '\'') {
              out += '\'';
              p_ += 2;
              continue;
            }
            ++p_;
            break;
          }
          out += s_[p_++];
        }
      } else if (p_ < s_.size() && s_[p_] == '#') {
        ++p_;
        std::string num;
        if (p_ < s_.size() && s_[p_] == '$') {
          num += s_[p_++];
          while (p_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[p_]))) num += s_[p_++];
        } else {
          while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) num += s_[p_++];
        }
        if (num.empty() || num == "$") Fail("character code expected");
        // Digits past any code point would overflow the conversion: the code is out of range.
        const size_t first = num.find_first_not_of("$0");
        // Leading zeros do not count towards the limit, so "#$0000000041" has two significant
        // digits and passes. Eight digits of either base still fit a 32-bit unsigned long.
        const size_t digits = first == std::string::npos ? 0 : num.size() - first;
        if (digits > 8) Fail("character code out of range");
        unsigned long cp = num[0] == '$' ? std::stoul(num.substr(1), nullptr, 16) : std::stoul(num);
        if (cp > 0x10FFFF) Fail("character code out of range");
        AppendUtf8(out, static_cast<uint32_t>(cp));
      } else {
        break;
      }
      // A '+' joins the next piece, which may start on the next line.
      size_t save = p_;
      int saveLine = line_;
      SkipBlanks();
      if (p_ < s_.size() && s_[p_] == '+') {
        ++p_;
        SkipBlanks();
        if (p_ >= s_.size() || (s_[p_] != '\'' && s_[p_] != '#')) Fail("string expected");
        continue;
      }
      // No '+' followed, so the blanks just skipped are given back together with their line count;
      // the test below must see the character directly after the piece.
      p_ = save;
      line_ = saveLine;
      // Only a piece that touches the last one continues the string. In a list, ('a' 'b') is
      // therefore two entries, while ('a'#10'b') is a single one.
      if (p_ < s_.size() && (s_[p_] == '\'' || s_[p_] == '#')) continue;
      break;
    }
    return out;
  }

  // Picks the kind of value by its first character. Lists and collections come back here for their
  // contents, which is why the depth guard is needed here as well as on objects.
  TKelFormValue ParseValue() {
    Depth guard(*this);
    SkipBlanks();
    if (p_ >= s_.size()) Fail("value expected");
    TKelFormValue v;
    char c = s_[p_];
    if (c == '\'' || c == '#') {
      v.kind = TKelFormValue::Kind::String;
      v.Text = ParseString();
    } else if (c == '[') {
      ++p_;
      v.kind = TKelFormValue::Kind::Set;
      if (!Accept(']')) {
        for (;;) {
          v.Set.push_back(Ident(false));
          if (Accept(']')) break;
          Expect(',');
        }
      }
    } else if (c == '(') {
      ++p_;
      // Entries are separated by blanks alone, with no commas, and may be of different kinds; "()"
      // gives an empty list.
      v.kind = TKelFormValue::Kind::List;
      while (!Accept(')')) v.List.push_back(ParseValue());
    } else if (c == '{') {
      ++p_;
      v.kind = TKelFormValue::Kind::Binary;
      // Holds the high half of a byte until its low half arrives, -1 meaning that none is pending.
      // "4A" stores 4 and then pushes 4<<4|10 = 0x4A; blanks and line breaks may come between the
      // two digits.
      int nibble = -1;
      for (;;) {
        if (p_ >= s_.size()) Fail("'}' expected");
        char h = s_[p_++];
        if (h == '}') break;
        if (h == '\n') {
          ++line_;
          continue;
        }
        if (h == ' ' || h == '\t' || h == '\r') continue;
        int d = std::isdigit(static_cast<unsigned char>(h))   ? h - '0'
                : (h >= 'a' && h <= 'f')                       ? h - 'a' + 10
                : (h >= 'A' && h <= 'F')                       ? h - 'A' + 10
                                                               : -1;
        if (d < 0) Fail("hex digit expected");
        if (nibble < 0) {
          nibble = d;
        } else {
          v.Bytes.push_back(static_cast<uint8_t>(nibble << 4 | d));
          nibble = -1;
        }
      }
      if (nibble >= 0) Fail("odd number of hex digits");
    } else if (c == '<') {
      ++p_;
      v.kind = TKelFormValue::Kind::Collection;
      // Each "item ... end" becomes one property run without a name or class of its own. Since
      // "end" is tested first, an item property cannot have that name.
      for (;;) {
        if (Accept('>')) break;
        if (Lower(PeekWord()) != "item") Fail("'item' expected");
        Ident(false);
        std::vector<TKelFormProperty> item;
        for (;;) {
          std::string w = Lower(PeekWord());
          if (w == "end") {
            Ident(false);
            break;
          }
          if (w.empty()) Fail("'end' expected");
          item.push_back(ParseProperty());
        }
        v.Items.push_back(std::move(item));
      }
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '$') {
      std::string num = ParseNumberText();
      try {
        // A '$' rules out a floating-point reading, because E is also a hex digit: "$1E" is the
        // integer 30, while "1E3" is the double 1000.
        if (num.find_first_of(".eE") != std::string::npos && num.find('$') == std::string::npos) {
          v.kind = TKelFormValue::Kind::Double;
          v.Double = std::stod(num);
        } else {
          v.kind = TKelFormValue::Kind::Int;
          bool neg = num[0] == '-';
          std::string body = (num[0] == '-' || num[0] == '+') ? num.substr(1) : num;
          // Parsed as unsigned 64-bit, so the full hex range is accepted: $FFFFFFFFFFFFFFFF
          // becomes -1. A lone "-" or "$" leaves nothing to convert and throws, as does a value
          // past 64 bits.
          uint64_t u = body[0] == '$' ? std::stoull(body.substr(1), nullptr, 16) : std::stoull(body);
          // The negation is done unsigned, so the lowest integer does not overflow.
          v.Int = static_cast<int64_t>(neg ? 0 - u : u);
        }
      } catch (const std::exception&) {
        // Turns the standard library's conversion exceptions into the parser's own error, so
        // callers see one exception type and a line number.
        Fail("bad number " + num);
      }
    } else if (IsIdentStart(c)) {
      // Read with dots so that a qualified identifier stays one value. The three words with a
      // meaning of their own are matched in any case; other identifiers keep their spelling.
      std::string w = Ident(true);
      std::string l = Lower(w);
      if (l == "true" || l == "false") {
        v.kind = TKelFormValue::Kind::Bool;
        v.Bool = l == "true";
      } else if (l == "nil") {
        v.kind = TKelFormValue::Kind::Nil;
      } else {
        v.kind = TKelFormValue::Kind::Ident;
        v.Text = w;
      }
    } else {
      Fail(std::string("unexpected '") + c + "'");
    }
    return v;
  }

  // A reference, not a copy: the text has to outlive the parser.
  const std::string& s_;
  size_t p_ = 0;
  int line_ = 1;
  int depth_ = 0;
};

// ---- tree <-> binary form ---------------------------------------------------------

void WriteShort(platform::ByteStream& out, const std::string& s) {
  // The length is stored in a single byte, so a longer name is refused rather than cut. This also
  // limits names, identifiers and set members in text input, since that is converted to binary
  // before it is applied.
  if (s.size() > 255) throw EFormReadError("name too long: " + s.substr(0, 40) + "...");
  out.WriteByte(static_cast<uint8_t>(s.size()));
  out.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

// Writes the lowest byte first by shifting, so the stream does not depend on the machine's byte
// order. bytes may be at most 8; a negative number arrives as its two's complement and is cut to
// the width asked for.
void WriteLE(platform::ByteStream& out, uint64_t v, int bytes) {
  uint8_t b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  out.WriteBuffer(b, bytes);
}

// Tells whether a string fits the short form, which has a one-byte length and says nothing of its
// encoding; other strings are written as UTF-8 with a four-byte length.
bool IsShortAscii(const std::string& s) {
  if (s.size() > 255) return false;
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

void WriteValue(platform::ByteStream& out, const TKelFormValue& v);

void WriteProps(platform::ByteStream& out, const std::vector<TKelFormProperty>& props) {
  for (const auto& p : props) {
    WriteShort(out, p.Name);
    WriteValue(out, p.Value);
  }
  // Read back as an empty name, which ends the run; a property name must therefore never be empty.
  out.WriteByte(vaNull);
}

// Writes a type byte and then the payload. Integers take the narrowest signed width that holds
// them: 100 takes one byte, 200 takes two (C8 00) because a signed byte ends at 127. The width is
// not part of the value, as the parser widens each one to 64 bits again.
void WriteValue(platform::ByteStream& out, const TKelFormValue& v) {
  using K = TKelFormValue::Kind;
  switch (v.kind) {
    case K::Int:
      if (v.Int >= INT8_MIN && v.Int <= INT8_MAX) {
        out.WriteByte(vaInt8);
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
      // Copies the bit pattern, so the double is stored exactly and through the same little-endian
      // path as the integers.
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
    case K::Bool:
      out.WriteByte(v.Bool ? vaTrue : vaFalse);
      break;
    case K::Set:
      out.WriteByte(vaSet);
      for (const auto& s : v.Set) WriteShort(out, s);
      // An empty member closes the set, so no member may itself be empty; the text parser ensures
      // this because an identifier has at least one character.
      out.WriteByte(0);
      break;
    case K::Binary:
      out.WriteByte(vaBinary);
      WriteLE(out, v.Bytes.size(), 4);
      out.WriteBuffer(v.Bytes.data(), static_cast<int64_t>(v.Bytes.size()));
      break;
    case K::List:
      out.WriteByte(vaList);
      for (const auto& e : v.List) WriteValue(out, e);
      out.WriteByte(vaNull);
      break;
    case K::Collection:
      out.WriteByte(vaCollection);
      for (const auto& item : v.Items) {
        out.WriteByte(vaList);  // item marker
        WriteProps(out, item);
      }
      out.WriteByte(vaNull);
      break;
    case K::Nil:
      out.WriteByte(vaNil);
      break;
  }
}

// Lays out class name, instance name, properties and children, then a zero. A child begins with
// the length of its class name, which is never zero for parsed input, so the reader can tell
// another child from the end.
void WriteObject(platform::ByteStream& out, const FormObject& obj) {
  WriteShort(out, obj.className);
  WriteShort(out, obj.name);
  WriteProps(out, obj.props);
  for (const auto& c : obj.children) WriteObject(out, c);
  out.WriteByte(vaNull);
}

// The counterpart of WriteObject and WriteValue; the two sides must change together. It needs a
// stream that can report and set its position, because children are detected by reading one byte
// ahead.
class BinaryParser {
 public:
  explicit BinaryParser(platform::ByteStream& in) : in_(in) {}

  FormObject ParseRoot() {
    // Running out of data anywhere below surfaces as a stream error; it is translated here so that
    // callers handle a truncated description like any other malformed one.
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
  uint64_t LE(int bytes) {
    uint8_t b[8] = {};
    in_.ReadBuffer(b, bytes);
    uint64_t v = 0;
    // Goes from the last byte to the first, so the bytes C8 00 give 0x00C8 = 200. The result is
    // not sign-extended; the caller casts it to the signed type of that width.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[i];
    return v;
  }
  std::string Long() {
    uint32_t n = static_cast<uint32_t>(LE(4));
    // The length is checked against what is left before the string is allocated, so a corrupt
    // count ends as a read error and not as a huge allocation.
    if (n > in_.Size() - in_.Position()) throw platform::StreamReadError();
    std::string s(n, '\0');
    if (n) in_.ReadBuffer(s.data(), n);
    return s;
  }

  FormObject ParseObject(int depth) {
    if (depth > 200) throw EFormReadError("Invalid stream format: nesting too deep");
    FormObject obj;
    obj.className = Short();
    if (obj.className.empty()) throw EFormReadError("Invalid stream format: class name expected");
    obj.name = Short();
    obj.props = ParseProps(depth);
    for (;;) {
      // The byte read here is either the end marker or the length of the next child's class name.
      // In the second case it is put back, since ParseObject reads it again.
      int64_t pos = in_.Position();
      if (in_.ReadByte() == vaNull) break;
      in_.SetPosition(pos);
      obj.children.push_back(ParseObject(depth + 1));
    }
    return obj;
  }

  std::vector<TKelFormProperty> ParseProps(int depth) {
    std::vector<TKelFormProperty> props;
    for (;;) {
      std::string name = Short();
      if (name.empty()) break;
      TKelFormProperty p;
      p.Name = name;
      p.Value = ParseValue(in_.ReadByte(), depth);
      props.push_back(std::move(p));
    }
    return props;
  }

  // The caller has already read the type byte, because inside a list that same byte may be the end
  // marker. depth grows with lists, collection items and child objects, under the same limit as in
  // the text parser.
  TKelFormValue ParseValue(uint8_t type, int depth) {
    if (depth > 200) throw EFormReadError("Invalid stream format: nesting too deep");
    using K = TKelFormValue::Kind;
    TKelFormValue v;
    switch (type) {
      case vaInt8:
        v.kind = K::Int;
        // The cast to the narrow signed type restores the sign: FE read as one byte is 254,
        // becomes -2 and is then widened.
        v.Int = static_cast<int8_t>(LE(1));
        break;
      case vaInt16:
        v.kind = K::Int;
        v.Int = static_cast<int16_t>(LE(2));
        break;
      case vaInt32:
        v.kind = K::Int;
        v.Int = static_cast<int32_t>(LE(4));
        break;
      case vaInt64:
        v.kind = K::Int;
        v.Int = static_cast<int64_t>(LE(8));
        break;
      case vaDouble: {
        v.kind = K::Double;
        uint64_t bits = LE(8);
        std::memcpy(&v.Double, &bits, 8);
        break;
      }
      case vaString:
        v.kind = K::String;
        v.Text = Short();
        break;
      case vaUTF8String:
        v.kind = K::String;
        v.Text = Long();
        break;
      case vaIdent:
        v.kind = K::Ident;
        v.Text = Short();
        break;
      case vaFalse:
      case vaTrue:
        v.kind = K::Bool;
        v.Bool = type == vaTrue;
        break;
      case vaSet:
        v.kind = K::Set;
        for (;;) {
          std::string s = Short();
          if (s.empty()) break;
          v.Set.push_back(s);
        }
        break;
      case vaBinary: {
        v.kind = K::Binary;
        std::string s = Long();
        v.Bytes.assign(s.begin(), s.end());
        break;
      }
      case vaList:
        v.kind = K::List;
        for (;;) {
          uint8_t t = in_.ReadByte();
          if (t == vaNull) break;
          v.List.push_back(ParseValue(t, depth + 1));
        }
        break;
      case vaCollection:
        v.kind = K::Collection;
        for (;;) {
          uint8_t t = in_.ReadByte();
          if (t == vaNull) break;
          // Each item has to open with the list marker; anything else means the reader has lost
          // its place, and going on would take arbitrary bytes for names.
          if (t != vaList) throw EFormReadError("Invalid stream format: collection item expected");
          v.Items.push_back(ParseProps(depth + 1));
        }
        break;
      case vaNil:
        v.kind = K::Nil;
        break;
      default:
        throw EFormReadError("Invalid stream format: unknown value type " + std::to_string(type));
    }
    return v;
  }

  platform::ByteStream& in_;
};

// ---- tree -> text ---------------------------------------------------------------

std::string QuoteText(const std::string& s) {
  // Builds a literal that ParseString reads back. Control characters leave the quotes as #nn codes
  // and a quote is doubled: a, newline, b gives 'a'#10'b'. Bytes from 0x80 up stay inside the
  // quotes, so UTF-8 sequences are not split.
  if (s.empty()) return "''";
  std::string out;
  bool inQuote = false;
  for (unsigned char c : s) {
    if (c < 0x20) {
      if (inQuote) out += '\'';
      inQuote = false;
      out += '#' + std::to_string(c);
    } else {
      if (!inQuote) out += '\'';
      inQuote = true;
      if (c == '\'') out += '\'';
      out += static_cast<char>(c);
    }
  }
  if (inQuote) out += '\'';
  return out;
}

void TextValue(std::string& out, const TKelFormValue& v, const std::string& indent);

void TextProps(std::string& out, const std::vector<TKelFormProperty>& props, const std::string& indent) {
  for (const auto& p : props) {
    out += indent + p.Name + " = ";
    TextValue(out, p.Value, indent);
    out += '\n';
  }
}

// Writes a value in the notation ParseValue accepts. indent is that of the line the value starts
// on; continuation lines of binary data, lists and items go two spaces deeper.
void TextValue(std::string& out, const TKelFormValue& v, const std::string& indent) {
  using K = TKelFormValue::Kind;
  static const char* hex = "0123456789ABCDEF";
  switch (v.kind) {
    case K::Int:
      out += std::to_string(v.Int);
      break;
    case K::Double: {
      char buf[64];
      // Seventeen significant digits are enough to get the same finite double back when the text
      // is parsed.
      std::snprintf(buf, sizeof buf, "%.17g", v.Double);
      out += buf;
      // Without a point or an exponent the parser would read an integer, so 3 is written as "3.0";
      // "1e+20" already shows its kind.
      if (std::string(buf).find_first_of(".eE") == std::string::npos) out += ".0";
      break;
    }
    case K::String:
      out += QuoteText(v.Text);
      break;
    case K::Ident:
      out += v.Text;
      break;
    case K::Bool:
      out += v.Bool ? "True" : "False";
      break;
    case K::Set:
      out += '[';
      for (size_t i = 0; i < v.Set.size(); ++i) out += (i ? ", " : "") + v.Set[i];
      out += ']';
      break;
    case K::Binary:
      out += '{';
      for (size_t i = 0; i < v.Bytes.size(); ++i) {
        if (i % 32 == 0) out += "\n" + indent + "  ";
        out += hex[v.Bytes[i] >> 4];
        out += hex[v.Bytes[i] & 15];
      }
      out += '}';
      break;
    case K::List:
      out += '(';
      for (const auto& e : v.List) {
        out += "\n" + indent + "  ";
        TextValue(out, e, indent + "  ");
      }
      out += ')';
      break;
    case K::Collection:
      out += '<';
      for (const auto& item : v.Items) {
        out += "\n" + indent + "  item\n";
        TextProps(out, item, indent + "    ");
        out += indent + "  end";
      }
      out += '>';
      break;
    case K::Nil:
      out += "nil";
      break;
  }
}

// Writes "object" for each level, since the tree does not record which opening keyword was used.
void TextObject(std::string& out, const FormObject& obj, const std::string& indent) {
  out += indent + "object " + (obj.name.empty() ? "" : obj.name + ": ") + obj.className + "\n";
  TextProps(out, obj.props, indent + "  ");
  for (const auto& c : obj.children) TextObject(out, c, indent + "  ");
  out += indent + "end\n";
}

// ---- registry ---------------------------------------------------------------------

struct Registry {
  // Guards both maps. It is not recursive, so no code may call a registering or creating function
  // while holding it.
  std::mutex lock;
  std::map<std::string, TComponentFactory> classes;
  std::map<std::string, TKelHolderClass> holders;
};

// Built on first use, so a registration made during static initialisation in another source finds
// it ready.
Registry& Reg() {
  static Registry r;
  return r;
}

// ---- applying -------------------------------------------------------------------

QVariant ToVariant(const TKelFormValue& v) {
  using K = TKelFormValue::Kind;
  // Converts by the value's own kind, without a target type. Lists and collections are converted
  // recursively, a collection becoming a list of maps, and nil yields an invalid QVariant.
  switch (v.kind) {
    case K::Int:
      return QVariant(static_cast<qlonglong>(v.Int));
    case K::Double:
      return QVariant(v.Double);
    case K::Bool:
      return QVariant(v.Bool);
    case K::String:
    case K::Ident:
      return QVariant(QString::fromStdString(v.Text));
    case K::Set: {
      QStringList l;
      for (const auto& s : v.Set) l << QString::fromStdString(s);
      return QVariant(l);
    }
    case K::Binary:
      return QVariant(QByteArray(reinterpret_cast<const char*>(v.Bytes.data()), static_cast<qsizetype>(v.Bytes.size())));
    case K::List: {
      QVariantList l;
      for (const auto& e : v.List) l << ToVariant(e);
      return QVariant(l);
    }
    case K::Collection: {
      QVariantList l;
      for (const auto& item : v.Items) {
        QVariantMap m;
        // A map keeps one value per key, so a name repeated within an item ends up with its last
        // value, and the order of names is lost.
        for (const auto& p : item) m.insert(QString::fromStdString(p.Name), ToVariant(p.Value));
        l << QVariant(m);
      }
      return QVariant(l);
    }
    case K::Nil:
      break;
  }
  return QVariant();
}

// Converts a value to the type of a property; false when it does not fit.
bool ConvertForProperty(const QMetaProperty& mp, const TKelFormValue& v, QVariant* out, std::string* error) {
  using K = TKelFormValue::Kind;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Enumerations come first because their values are looked up by key name in the meta-object. A
  // flag type also takes a set, whose members are or-ed together from 0, so [] clears the flags;
  // an integer is taken as it is, without checking that a key has that value.
  if (mp.isEnumType()) {
    QMetaEnum me = mp.enumerator();
    bool ok = false;
    int value = 0;
    if (v.kind == K::Int) {
      value = static_cast<int>(v.Int);
      ok = true;
    } else if (me.isFlag() && v.kind == K::Set) {
      ok = true;
      for (const auto& key : v.Set) {
        bool kOk = false;
        int k = me.keyToValue(key.c_str(), &kOk);
        if (!kOk) return fail("unknown value " + key);
        value |= k;
      }
    } else if (v.kind == K::Ident) {
      value = me.keyToValue(v.Text.c_str(), &ok);
      if (!ok) return fail("unknown value " + v.Text);
    }
    if (!ok) return fail("enumeration value expected");
    *out = QVariant(value);
    return true;
  }
  const int type = mp.metaType().id();
  switch (type) {
    case QMetaType::Bool:
      if (v.kind != K::Bool) return fail("Boolean expected");
      *out = QVariant(v.Bool);
      return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
      if (v.kind != K::Int) return fail("integer expected");
      // Values are 64 bits wide here, so a plain int is range-checked first; otherwise a number
      // too large would reach the setter changed.
      if (type == QMetaType::Int && (v.Int < INT32_MIN || v.Int > INT32_MAX)) return fail("integer out of range");
      *out = QVariant(static_cast<qlonglong>(v.Int));
      return true;
    case QMetaType::Double:
    case QMetaType::Float:
      // Descriptions may write a whole number without a point, so an integer is accepted where a
      // floating-point value is wanted.
      if (v.kind == K::Int) {
        *out = QVariant(static_cast<double>(v.Int));
      } else if (v.kind == K::Double) {
        *out = QVariant(v.Double);
      } else {
        return fail("number expected");
      }
      return true;
    case QMetaType::QString:
      if (v.kind != K::String && v.kind != K::Ident) return fail("string expected");
      *out = QVariant(QString::fromStdString(v.Text));
      return true;
    case QMetaType::QStringList: {
      QStringList l;
      if (v.kind == K::Set) {
        for (const auto& s : v.Set) l << QString::fromStdString(s);
      } else if (v.kind == K::List) {
        for (const auto& e : v.List) {
          if (e.kind != K::String && e.kind != K::Ident) return fail("list of strings expected");
          l << QString::fromStdString(e.Text);
        }
      } else {
        return fail("list of strings expected");
      }
      *out = QVariant(l);
      return true;
    }
    case QMetaType::QByteArray:
      if (v.kind != K::Binary && v.kind != K::String) return fail("binary value expected");
      *out = v.kind == K::Binary ? ToVariant(v) : QVariant(QByteArray::fromStdString(v.Text));
      return true;
    case QMetaType::QColor: {
      QColor c;
      if (!ColorFromFormValue(v, &c)) return fail("colour expected");
      *out = QVariant(c);
      return true;
    }
    case QMetaType::QVariantList:
      if (v.kind != K::List && v.kind != K::Collection) return fail("list expected");
      *out = ToVariant(v);
      return true;
    case QMetaType::QVariant:
      *out = ToVariant(v);
      return true;
    default:
      *out = ToVariant(v);
      // For types without a case above, the decision is left to QVariant: the value is passed on
      // if its type has a conversion to the property's type, and the conversion itself takes place
      // on writing.
      if (!out->canConvert(mp.metaType())) return fail("value of another type expected");
      return true;
  }
}

bool ConnectEvent(QObject* object, const std::string& eventName, const TKelFormValue& v, QObject* owner,
                  bool* isEvent, std::string* error) {
  *isEvent = false;
  // Three outcomes: isEvent stays false when the object has no signal of that name, so the caller
  // can report an unknown property; true is returned on success; false with isEvent set means that
  // error already holds the reason.
  const QMetaObject* mo = object->metaObject();
  int signalIndex = -1;
  for (int i = 0; i < mo->methodCount(); ++i) {
    QMetaMethod m = mo->method(i);
    if (m.methodType() == QMetaMethod::Signal && m.name() == eventName.c_str()) {
      signalIndex = i;
      break;
    }
  }
  if (signalIndex < 0) return false;
  *isEvent = true;
  // An event set to nil counts as handled and makes no connection.
  if (v.kind == TKelFormValue::Kind::Nil) return true;
  if (v.kind != TKelFormValue::Kind::Ident) {
    if (error) *error = "handler name expected";
    return false;
  }
  if (!owner) {
    if (error) *error = "no owner to hold handler " + v.Text;
    return false;
  }
  QMetaMethod signal = mo->method(signalIndex);
  const QMetaObject* omo = owner->metaObject();
  // Handlers are found by name among the owner's slots and invokable methods, base classes
  // included. The argument check also separates overloads: one whose parameters the signal cannot
  // supply is passed over, and the first that fits is connected.
  for (int i = 0; i < omo->methodCount(); ++i) {
    QMetaMethod m = omo->method(i);
    if (m.name() != v.Text.c_str()) continue;
    if (m.methodType() != QMetaMethod::Slot && m.methodType() != QMetaMethod::Method) continue;
    if (!QMetaObject::checkConnectArgs(signal, m)) continue;
    // Direct, so the handler has run before the emission returns; unique, so reading the same
    // description into the same objects again does not make the handler run twice per signal.
    QMetaObject::connect(object, signalIndex, owner, i,
                         Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    return true;
  }
  if (error) *error = "owner has no handler " + v.Text + " fitting " + signal.methodSignature().toStdString();
  return false;
}

QObject* MethodOwnerOf(QObject* component) {
  // Starts at the component itself and climbs to the nearest window, whose methods serve as event
  // handlers. Without one, for instance for a non-visual root, the component has to supply the
  // handlers itself.
  for (QObject* o = component; o; o = o->parent()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w && w->isWindow()) return o;
  }
  return component;
}

std::string ClassNameOf(const QObject* o) {
  // The holders share one Qt class, so the meta-object cannot tell them apart; the registered name
  // they carry is used instead.
  if (auto* h = qobject_cast<const TKelComponentHolder*>(o)) return h->ClassName();
  return o->metaObject()->className();
}

void ApplyProps(QObject* target, const FormObject& obj, QObject* owner, std::vector<std::string>* skipped) {
  for (const auto& prop : obj.props) {
    std::string err;
    // A failed property does not stop the others. Its message is built as "Name.Property: reason",
    // with the class name standing in for an unnamed object, and is dropped when the caller passed
    // no list.
    if (!SetComponentProperty(target, prop, owner, &err) && skipped) {
      std::string who = obj.name.empty() ? obj.className : obj.name;
      skipped->push_back(who + "." + prop.Name + ": " + err);
    }
  }
}

// Sets the target's own properties first and then handles its children in order, depth first. An
// unknown class throws from the middle of the walk, so objects created and properties set before
// it remain.
void ApplyObject(QObject* target, const FormObject& obj, QObject* owner, std::vector<std::string>* skipped) {
  ApplyProps(target, obj, owner, skipped);
  for (const auto& child : obj.children) {
    QObject* c = nullptr;
    if (!child.name.empty()) {
      for (QObject* existing : target->children()) {
        // A child that the target already has, for example from its constructor, is reused when
        // both name and class match; it then receives the properties, and no second one is
        // created.
        if (existing->objectName() == QString::fromStdString(child.name) && ClassNameOf(existing) == child.className) {
          c = existing;
          break;
        }
      }
    }
    if (!c) {
      // A control needs a control to sit on; a non-visual component is none.
      const bool onControl = target->isWidgetType();
      c = CreateComponent(child.className, onControl ? target : nullptr);
      if (!c) throw EFormReadError("Class " + child.className + " not found");
      if (!onControl && c->isWidgetType()) {
        // This child was created without a parent, so nothing else owns it; it has to be deleted
        // before the throw.
        delete c;
        throw EFormReadError("Control " + child.className + " has no parent control");
      }
      // The name is set before the child is handed to its container and before its properties are
      // applied, so both steps see a named object.
      if (!child.name.empty()) c->setObjectName(QString::fromStdString(child.name));
      if (c->parent() != target) c->setParent(target);
      // A container that takes its children in a way of its own (a notebook its pages).
      const QMetaObject* tmo = target->metaObject();
      // Found by signature at run time, so a container joins in just by declaring such an
      // invokable method. It is called for newly created children only, before their own
      // properties and children are applied.
      int insert = tmo->indexOfMethod("InsertComponent(QObject*)");
      if (insert >= 0) tmo->method(insert).invoke(target, Qt::DirectConnection, Q_ARG(QObject*, c));
    }
    ApplyObject(c, child, owner, skipped);
  }
}

}  // namespace

// ---- public ------------------------------------------------------------------------

void ObjectTextToBinary(const std::string& text, platform::ByteStream& out) {
  TextParser parser(text);
  FormObject root = parser.ParseRoot();
  out.WriteBuffer(kSignature, 4);
  WriteObject(out, root);
}

std::string ObjectBinaryToText(platform::ByteStream& in) {
  FormObject root = BinaryParser(in).ParseRoot();
  std::string out;
  TextObject(out, root, "");
  return out;
}

QObject* ReadComponentText(const std::string& text, QObject* component, std::vector<std::string>* skipped) {
  // Going through binary keeps a single reading path, so text and binary descriptions meet the
  // same limits. Writing leaves the position at the end, which is why the stream must be rewound
  // before it is read.
  TKelXSkinStream stream;
  ObjectTextToBinary(text, stream);
  stream.Rewind();
  return ReadComponentBinary(stream, component, skipped);
}

QObject* ReadComponentBinary(platform::ByteStream& binary, QObject* component, std::vector<std::string>* skipped) {
  // Has to come before the tree is applied, or the supported class names would not yet be found in
  // the registry.
  RegisterSupportClasses();
  FormObject root = BinaryParser(binary).ParseRoot();
  // Only the root's name is taken over. Its class is not compared with that of the component
  // passed in, so a description can be applied to an object of another class.
  if (!root.name.empty()) component->setObjectName(QString::fromStdString(root.name));
  ApplyObject(component, root, MethodOwnerOf(component), skipped);
  if (auto* w = qobject_cast<QWidget*>(component)) {
    // Done once, after the whole tree is in place, so both steps work on the full set of children
    // with their properties already applied.
    RealignControls(w);
    ApplyTabOrders(w);
  }
  return component;
}

// Tries the destinations in a fixed order: held component, plain Qt property, control property,
// dotted path, event. The first that recognises the name decides, so a Qt property hides an event
// of the same name, and a bad value for a known property fails at once without trying the rest.
bool SetComponentProperty(QObject* object, const TKelFormProperty& prop, QObject* methodOwner, std::string* error) {
  std::string local;
  // From here on error is never null, so the code below writes through it without testing.
  if (!error) error = &local;
  if (auto* holder = qobject_cast<TKelComponentHolder*>(object)) return holder->SetHeldProperty(prop, error);

  const QMetaObject* mo = object->metaObject();
  const std::string& name = prop.Name;
  auto setMeta = [&](const QMetaProperty& mp, const TKelFormValue& v) {
    if (!mp.isWritable()) {
      *error = "read-only property";
      return false;
    }
    QVariant value;
    if (!ConvertForProperty(mp, v, &value, error)) return false;
    if (!mp.write(object, value)) {
      *error = "value not taken";
      return false;
    }
    return true;
  };

  if (name.find('.') == std::string::npos) {
    int idx = mo->indexOfProperty(name.c_str());
    if (idx >= 0) return setMeta(mo->property(idx), prop.Value);
  }
  if (auto* w = qobject_cast<QWidget*>(object)) {
    std::string ctlErr;
    if (SetControlProperty(w, prop, &ctlErr)) return true;
    // An empty message means that the control code did not know the name, and the search goes on;
    // a message means it knew the name and refused the value.
    if (!ctlErr.empty()) {
      *error = ctlErr;
      return false;
    }
  }
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    std::string head = name.substr(0, dot), rest = name.substr(dot + 1);
    int idx = mo->indexOfProperty(head.c_str());
    if (idx >= 0) {
      QMetaProperty mp = mo->property(idx);
      // These suffixes name the content of the property and not a member of a sub-object:
      // "Items.Strings" writes the whole list to Items.
      if (rest == "Strings" || rest == "Data") return setMeta(mp, prop.Value);
      if (mp.metaType().flags() & QMetaType::PointerToQObject) {
        QObject* sub = mp.read(object).value<QObject*>();
        if (!sub) {
          *error = "no object behind " + head;
          return false;
        }
        // Drops the first part and repeats the search on the sub-object, so "A.B.C" looks up A
        // here, then "B.C" on the object behind it. The method owner is passed along, so an event
        // of a sub-object still finds its handler on the window.
        return SetComponentProperty(sub, TKelFormProperty{rest, prop.Value}, methodOwner, error);
      }
    }
    *error = "unknown property";
    return false;
  }
  bool isEvent = false;
  if (ConnectEvent(object, name, prop.Value, methodOwner, &isEvent, error)) return true;
  if (!isEvent) *error = "unknown property";
  return false;
}

void RegisterComponentClass(const std::string& className, TComponentFactory factory) {
  auto& r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  // Registering a name again replaces the earlier factory; objects already created are not
  // affected.
  r.classes[className] = std::move(factory);
}

QObject* CreateComponent(const std::string& className, QObject* parent) {
  TComponentFactory f;
  {
    auto& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.classes.find(className);
    if (it == r.classes.end()) return nullptr;
    // The factory is copied and then called after the lock is released, so it may itself create or
    // register components without deadlocking. An unknown class gives a null result, which
    // ApplyObject turns into an exception.
    f = it->second;
  }
  return f(parent);
}

void RegisterHolderClass(const std::string& className, TKelHolderClass cls) {
  {
    // The inner block releases the lock before RegisterComponentClass takes it again; holding it
    // across that call would deadlock.
    auto& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    r.holders[className] = cls;
  }
  auto create = cls.Create;
  // The held component is made by the stored create function, and the new holder owns it. The
  // class name goes along because SetHeldProperty uses it to find the setters.
  RegisterComponentClass(className, [className, create](QObject* parent) -> QObject* {
    return new TKelComponentHolder(className, create(), parent);
  });
}

TKelComponentHolder::TKelComponentHolder(std::string className, std::unique_ptr<platform::Component> component,
                                         QObject* parent)
    : QObject(parent), className_(std::move(className)), component_(std::move(component)) {
  // Passes each later change of the Qt object name on to the held component, so that naming the
  // holder in ApplyObject names both.
  connect(this, &QObject::objectNameChanged, this, [this](const QString& n) {
    if (component_) component_->SetName(n.toStdString());
  });
}

TKelComponentHolder::~TKelComponentHolder() = default;

bool TKelComponentHolder::SetHeldProperty(const TKelFormProperty& prop, std::string* error) {
  // Accepted without effect, so that these two do not show up in the skipped list for a component
  // that has no place on screen.
  if (prop.Name == "Left" || prop.Name == "Top") return true;
  // Copied out under the lock and called outside it, so a setter may use the registry. It stays
  // empty when the class or the property is not registered.
  THolderSetter setter;
  {
    auto& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.holders.find(className_);
    if (it != r.holders.end()) {
      auto p = it->second.Properties.find(prop.Name);
      if (p != it->second.Properties.end()) setter = p->second;
    }
  }
  if (!setter || !component_) {
    if (error) *error = "unknown property";
    return false;
  }
  std::string local;
  try {
    // Setters write their message without a null test, so they always get a string. An exception
    // from one becomes an ordinary failure, and the rest of the description is still read.
    return setter(*component_, prop.Value, error ? error : &local);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

void RegisterSupportClasses() {
  static std::once_flag once;
  // Runs once per process, however many forms are read. RegisterStandardClasses is called from
  // inside this block and so must not call back here, as a nested call on the same flag would
  // deadlock.
  std::call_once(once, [] {
    TKelHolderClass stored;
    stored.Create = [] { return std::make_unique<TKelStoredStream>(nullptr); };
    stored.Properties["Compressed"] = [](platform::Component& c, const TKelFormValue& v, std::string* err) {
      if (v.kind != TKelFormValue::Kind::Bool) {
        *err = "Boolean expected";
        return false;
      }
      // The cast is unchecked; it relies on this setter being registered together with the Create
      // above, which makes exactly this class.
      static_cast<TKelStoredStream&>(c).Compressed = v.Bool;
      return true;
    };
    for (const char* name : {"Data", "CData"}) {
      std::string n = name;
      // Each setter keeps its own copy of the property name and uses it at call time to choose
      // between ReadCData and ReadData.
      stored.Properties[n] = [n](platform::Component& c, const TKelFormValue& v, std::string* err) {
        if (v.kind != TKelFormValue::Kind::Binary) {
          *err = "binary value expected";
          return false;
        }
        platform::MemoryStream bytes(v.Bytes);
        auto& s = static_cast<TKelStoredStream&>(c);
        if (n == "CData") {
          s.ReadCData(bytes);
        } else {
          s.ReadData(bytes);
        }
        return true;
      };
    }
    RegisterHolderClass("TKelStoredStream", std::move(stored));
    RegisterStandardClasses();
  });
}
