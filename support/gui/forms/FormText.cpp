// The text form of a description: the parser (text -> tree) and the printer (tree -> text).
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/gui/forms/Form.h"
#include "support/gui/forms/FormInternal.h"

namespace forms {

namespace {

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
        ++p_;
      } else {
        break;
      }
    }
    return s_.substr(b, p_ - b);
  }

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
    TextParser& parser_;
    explicit Depth(TextParser& parser) : parser_(parser) {
      if (++parser_.depth_ > kMaxDepth) parser_.Fail("nesting too deep");
    }
    ~Depth() { --parser_.depth_; }
  };

  FormObject ParseObject() {
    Depth guard(*this);
    std::string kw = Lower(PeekWord());
    if (kw != "object" && kw != "inherited" && kw != "inline") Fail("'object' expected");
    Ident(false);
    FormObject obj;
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
      if (!obj.children.empty()) Fail("property after nested object");
      obj.props.push_back(ParseProperty());
    }
    return obj;
  }

  FormProperty ParseProperty() {
    FormProperty prop;
    prop.Name = Ident(true);
    Expect('=');
    prop.Value = ParseValue();
    return prop;
  }

  std::string ParseNumberText() {
    SkipBlanks();
    size_t b = p_;
    if (p_ < s_.size() && (s_[p_] == '-' || s_[p_] == '+')) ++p_;
    if (p_ < s_.size() && s_[p_] == '$') {
      ++p_;
      while (p_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    } else {
      while (p_ < s_.size() &&
             (std::isdigit(static_cast<unsigned char>(s_[p_])) || s_[p_] == '.' || s_[p_] == 'e' || s_[p_] == 'E' ||
              ((s_[p_] == '-' || s_[p_] == '+') && (s_[p_ - 1] == 'e' || s_[p_ - 1] == 'E'))))
        ++p_;
    }
    if (p_ == b) Fail("number expected");
    return s_.substr(b, p_ - b);
  }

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
      p_ = save;
      line_ = saveLine;
      if (p_ < s_.size() && (s_[p_] == '\'' || s_[p_] == '#')) continue;
      break;
    }
    return out;
  }

  FormValue ParseValue() {
    Depth guard(*this);
    SkipBlanks();
    if (p_ >= s_.size()) Fail("value expected");
    const char first = s_[p_];
    if (first == '\'' || first == '#') {
      FormValue value;
      value.kind = FormValue::Kind::String;
      value.Text = ParseString();
      return value;
    }
    if (first == '[') return ParseSet();
    if (first == '(') return ParseList();
    if (first == '{') return ParseHexBytes();
    if (first == '<') return ParseCollection();
    if (std::isdigit(static_cast<unsigned char>(first)) || first == '-' || first == '+' || first == '$')
      return ParseNumber();
    if (IsIdentStart(first)) return ParseWordValue();
    Fail(std::string("unexpected '") + first + "'");
  }

  // [a, b, c]
  FormValue ParseSet() {
    ++p_;
    FormValue value;
    value.kind = FormValue::Kind::Set;
    if (Accept(']')) return value;
    for (;;) {
      value.Set.push_back(Ident(false));
      if (Accept(']')) return value;
      Expect(',');
    }
  }

  // ( value value ... )
  FormValue ParseList() {
    ++p_;
    FormValue value;
    value.kind = FormValue::Kind::List;
    while (!Accept(')')) value.List.push_back(ParseValue());
    return value;
  }

  // { hex digits }, white space and line breaks anywhere between them.
  FormValue ParseHexBytes() {
    ++p_;
    FormValue value;
    value.kind = FormValue::Kind::Binary;
    int nibble = -1;
    for (;;) {
      if (p_ >= s_.size()) Fail("'}' expected");
      const char hex = s_[p_++];
      if (hex == '}') break;
      if (hex == '\n') {
        ++line_;
        continue;
      }
      if (hex == ' ' || hex == '\t' || hex == '\r') continue;
      const int digit = std::isdigit(static_cast<unsigned char>(hex)) ? hex - '0'
                        : (hex >= 'a' && hex <= 'f')                  ? hex - 'a' + 10
                        : (hex >= 'A' && hex <= 'F')                  ? hex - 'A' + 10
                                                                      : -1;
      if (digit < 0) Fail("hex digit expected");
      if (nibble < 0) {
        nibble = digit;
      } else {
        value.Bytes.push_back(static_cast<uint8_t>(nibble << 4 | digit));
        nibble = -1;
      }
    }
    if (nibble >= 0) Fail("odd number of hex digits");
    return value;
  }

  // < item Prop = value ... end ... >
  FormValue ParseCollection() {
    ++p_;
    FormValue value;
    value.kind = FormValue::Kind::Collection;
    while (!Accept('>')) {
      if (Lower(PeekWord()) != "item") Fail("'item' expected");
      Ident(false);
      std::vector<FormProperty> item;
      for (;;) {
        const std::string word = Lower(PeekWord());
        if (word == "end") {
          Ident(false);
          break;
        }
        if (word.empty()) Fail("'end' expected");
        item.push_back(ParseProperty());
      }
      value.Items.push_back(std::move(item));
    }
    return value;
  }

  // 12, -3, $FF, 1.5, 2e3
  FormValue ParseNumber() {
    const std::string num = ParseNumberText();
    FormValue value;
    try {
      if (num.find_first_of(".eE") != std::string::npos && num.find('$') == std::string::npos) {
        value.kind = FormValue::Kind::Double;
        value.Double = std::stod(num);
      } else {
        value.kind = FormValue::Kind::Int;
        const bool negative = num[0] == '-';
        const std::string body = (num[0] == '-' || num[0] == '+') ? num.substr(1) : num;
        const uint64_t magnitude = body[0] == '$' ? std::stoull(body.substr(1), nullptr, 16) : std::stoull(body);
        // The negation is done unsigned, so the lowest integer does not overflow.
        value.Int = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
      }
    } catch (const std::invalid_argument&) {
      Fail("bad number " + num);
    } catch (const std::out_of_range&) {
      Fail("bad number " + num);
    }
    return value;
  }

  // True, False, nil or an identifier (dotted names allowed).
  FormValue ParseWordValue() {
    const std::string word = Ident(true);
    const std::string lower = Lower(word);
    FormValue value;
    if (lower == "true" || lower == "false") {
      value.kind = FormValue::Kind::Bool;
      value.Bool = lower == "true";
    } else if (lower == "nil") {
      value.kind = FormValue::Kind::Nil;
    } else {
      value.kind = FormValue::Kind::Ident;
      value.Text = word;
    }
    return value;
  }

  const std::string& s_;
  size_t p_ = 0;
  int line_ = 1;
  int depth_ = 0;
};

// ---- tree -> text ---------------------------------------------------------------

std::string QuoteText(const std::string& s) {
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

void TextValue(std::string& out, const FormValue& v, const std::string& indent);

void TextProps(std::string& out, const std::vector<FormProperty>& props, const std::string& indent) {
  for (const auto& p : props) {
    out += indent + p.Name + " = ";
    TextValue(out, p.Value, indent);
    out += '\n';
  }
}

void TextValue(std::string& out, const FormValue& v, const std::string& indent) {
  using K = FormValue::Kind;
  static const char* hex = "0123456789ABCDEF";
  switch (v.kind) {
    case K::Int: out += std::to_string(v.Int); break;
    case K::Double: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", v.Double);
      out += buf;
      if (std::string(buf).find_first_of(".eE") == std::string::npos) out += ".0";
      break;
    }
    case K::String: out += QuoteText(v.Text); break;
    case K::Ident: out += v.Text; break;
    case K::Bool: out += v.Bool ? "True" : "False"; break;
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
    case K::Nil: out += "nil"; break;
  }
}

void TextObject(std::string& out, const FormObject& obj, const std::string& indent) {
  out += indent + "object " + (obj.name.empty() ? "" : obj.name + ": ") + obj.className + "\n";
  TextProps(out, obj.props, indent + "  ");
  for (const auto& c : obj.children) TextObject(out, c, indent + "  ");
  out += indent + "end\n";
}

}  // namespace

FormObject ParseFormText(const std::string& text) { return TextParser(text).ParseRoot(); }

std::string FormTextOf(const FormObject& root) {
  std::string out;
  TextObject(out, root, "");
  return out;
}

}  // namespace forms

void ObjectTextToBinary(const std::string& text, platform::ByteStream& out) {
  forms::WriteFormBinary(out, forms::ParseFormText(text));
}

std::string ObjectBinaryToText(platform::ByteStream& in) { return forms::FormTextOf(forms::ParseFormBinary(in)); }
