// A small XML reader for the tests' structural checks of the report: it accepts only
// well-formed XML (one root, balanced tags, quoted attributes, the five predefined entities
// and character references) and gives the element tree.
#pragma once

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace xmlcheck {

// A node owns its children, so the plain pointers from All and First are good only while the tree
// lives.
struct Node {
  std::string name;
  std::map<std::string, std::string> attrs;
  // Character data directly inside the element, with the pieces around child elements joined.
  std::string text;
  std::vector<std::unique_ptr<Node>> children;
  // Children of that name.
  std::vector<const Node*> All(const std::string& n) const {
    std::vector<const Node*> out;
    for (const auto& c : children)
      if (c->name == n) out.push_back(c.get());
    return out;
  }
  const Node* First(const std::string& n) const {
    for (const auto& c : children)
      if (c->name == n) return c.get();
    return nullptr;
  }
  // A missing child and an empty one both give an empty string; First tells them apart.
  std::string TextOf(const std::string& n) const {
    const Node* c = First(n);
    return c ? c->text : std::string();
  }
};

// Recursive descent over one text, with i_ as the shared read position. The text is held by
// reference and must outlive the parser, and i_ is never reset, so each text needs its own Parser.
class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}
  // The root, or null with Error() saying where the text is not well-formed.
  std::unique_ptr<Node> Parse() {
    // The declaration is skipped unread, and only at byte 0.
    if (s_.compare(0, 5, "<?xml") == 0) {
      const size_t e = s_.find("?>");
      if (e == std::string::npos) return Fail("unterminated declaration");
      i_ = e + 2;
    }
    Space();
    auto root = Element();
    if (!root) return nullptr;
    Space();
    if (i_ != s_.size()) return Fail("content after the root element");
    return root;
  }
  const std::string& Error() const { return error_; }

 private:
  std::unique_ptr<Node> Fail(const std::string& why) {
    // The first reason is kept, with the position where reading stopped rather than where the
    // faulty part began.
    if (error_.empty()) error_ = why + " at byte " + std::to_string(i_);
    return nullptr;
  }
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // A colon is an ordinary name character, so a prefix stays part of the name. The cast matters
  // because isalnum is undefined for negative values.
  static bool NameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
  }
  std::string Name() {
    const size_t start = i_;
    while (i_ < s_.size() && NameChar(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }
  // Character data up to '<' (or the quote), entities resolved; false on a bad '&' or '<'.
  bool Chars(char end, std::string& out) {
    while (i_ < s_.size() && s_[i_] != end) {
      // Only quoted values can meet a '<' here; for element text it is the end character and stops
      // the loop.
      if (end != '<' && s_[i_] == '<') return false;
      if (s_[i_] == '&') {
        const size_t semi = s_.find(';', i_);
        if (semi == std::string::npos) return false;
        const std::string ent = s_.substr(i_ + 1, semi - i_ - 1);
        static const std::map<std::string, std::string> known = {
            {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
        if (known.count(ent)) {
          out += known.at(ent);
        } else if (ent.size() > 1 && ent[0] == '#') {
          // A character reference is not decoded: "&#65;" comes out as "?", which matters when a
          // test compares text.
          out += '?';
        } else {
          return false;
        }
        i_ = semi + 1;
        continue;
      }
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      out += s_[i_++];
    }
    // False means the input ran out. On success i_ rests on the end character, which the caller
    // still has to handle.
    return i_ < s_.size();
  }
  // Starts on '<' and leaves i_ just past the element, calling itself for each child.
  std::unique_ptr<Node> Element() {
    if (i_ >= s_.size() || s_[i_] != '<') return Fail("expected an element");
    ++i_;
    auto node = std::make_unique<Node>();
    node->name = Name();
    if (node->name.empty()) return Fail("element without a name");
    for (;;) {
      Space();
      if (i_ >= s_.size()) return Fail("unterminated start tag");
      if (s_.compare(i_, 2, "/>") == 0) {
        i_ += 2;
        return node;
      }
      if (s_[i_] == '>') {
        ++i_;
        break;
      }
      const std::string attr = Name();
      if (attr.empty() || i_ >= s_.size() || s_[i_] != '=') return Fail("bad attribute");
      ++i_;
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return Fail("unquoted attribute");
      const char q = s_[i_++];
      std::string value;
      if (!Chars(q, value)) return Fail("bad attribute value");
      ++i_;
      // Checked before storing, as the map would silently overwrite the earlier value.
      if (node->attrs.count(attr)) return Fail("attribute given twice");
      node->attrs[attr] = value;
    }
    // Text and children alternate until the end tag. For "<a>x<b/>y</a>", Chars stops at "<b/>",
    // Element reads it as a child, and the next round appends "y", giving the text "xy".
    for (;;) {
      if (!Chars('<', node->text)) return Fail("bad character data");
      if (s_.compare(i_, 2, "</") == 0) {
        i_ += 2;
        if (Name() != node->name) return Fail("end tag does not match " + node->name);
        Space();
        if (i_ >= s_.size() || s_[i_] != '>') return Fail("unterminated end tag");
        ++i_;
        return node;
      }
      // Whatever else begins with '<' must be an element, so a comment or CDATA section fails as
      // an element without a name.
      auto child = Element();
      if (!child) return nullptr;
      node->children.push_back(std::move(child));
    }
  }

  const std::string& s_;
  size_t i_ = 0;
  std::string error_;
};

}  // namespace xmlcheck
