/*
 * Converts RTF bytes into a formatted QTextDocument in one pass from left to right. ReadRichText
 * checks the signature, then Run passes each piece to the handling of groups, control words,
 * control symbols or text. Formatting and destination live in st_, which is saved at "{" and
 * restored at "}". Text collects in pending_ until Flush inserts it with the format st_ has at
 * that moment, so Flush must come before a change of character format. Paragraph format is applied
 * when a paragraph ends, and the font and colour tables are looked up as text is inserted.
 */
#include "controls/RtfReader.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace {

// Code page 1252 in 0x80..0x9F; the rest of the byte range is Latin-1.
const char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Where characters go: into the document, nowhere, or into one of the two tables.
enum class Dest { Text, Skip, FontTable, ColorTable };

// Everything a group can change and its closing brace undoes. The destination is part of it, so a
// skipped group or a table ends by itself when the old state comes back.
struct State {
  Dest dest = Dest::Text;
  bool bold = false, italic = false, underline = false, strike = false;
  int fontSize = 24;  // half points
  int color = 0;      // index into the colour table; 0 is the automatic colour
  int highlight = 0;
  // -1 means that no font has been chosen yet; CharFormat then uses the default font.
  int font = -1;
  int uc = 1;
  // Paragraph
  int align = 0;  // 0 left, 1 centre, 2 right, 3 justify
  int leftIndent = 0, rightIndent = 0, firstIndent = 0, spaceBefore = 0, spaceAfter = 0;  // twips
};

// A control word with its optional numeric parameter.
struct Word {
  std::string name;
  bool hasParam = false;
  long param = 0;
  // Sizes and distances beyond any page are clamped, so that no value can blow up the layout.
  int Clamped(long low, long high) const { return static_cast<int>(std::clamp(param, low, high)); }
  // A toggle: "\b" and "\b1" switch on, "\b0" off.
  bool On() const { return !hasParam || param != 0; }
};

// Destinations whose content is not shown: style sheets, pictures, fields' instructions ...
const char* const kSkippedGroups[] = {
    "stylesheet",
    "info",
    "pict",
    "object",
    "header",
    "footer",
    "headerl",
    "headerr",
    "footerl",
    "footerr",
    "fldinst",
    "themedata",
    "colorschememapping",
    "latentstyles",
    "datastore",
    "xmlnstbl",
    "listtable",
    "listoverridetable",
    "rsidtbl",
    "generator",
    "bkmkstart",
    "bkmkend",
};

// Control words that stand for one character.
const std::map<std::string, char16_t> kCharacterWords = {
    {"line", QChar::LineSeparator},
    {"tab", u'\t'},
    {"emdash", 0x2014},
    {"endash", 0x2013},
    {"bullet", 0x2022},
    {"lquote", 0x2018},
    {"rquote", 0x2019},
    {"ldblquote", 0x201C},
    {"rdblquote", 0x201D},
};

// Returns -1 for anything but a hex digit, which ControlSymbol uses to turn down a broken escape.
int HexDigit(char hex) {
  return std::isdigit(static_cast<unsigned char>(hex)) ? hex - '0'
         : (hex >= 'a' && hex <= 'f')                  ? hex - 'a' + 10
         : (hex >= 'A' && hex <= 'F')                  ? hex - 'A' + 10
                                                       : -1;
}

class RtfReader {
 public:
  RtfReader(const std::string& source, QTextDocument* doc) : s_(source), doc_(doc), cursor_(doc) {}

  void Run() {
    doc_->clear();
    cursor_ = QTextCursor(doc_);
    while (p_ < s_.size()) {
      const char next = s_[p_];
      if (next == '{') {
        OpenGroup();
      } else if (next == '}') {
        if (!CloseGroup()) break;
      } else if (next == '\r' || next == '\n') {
        // Bare line breaks in the source are layout of the file, not text; paragraphs come from
        // control words.
        ++p_;
      } else if (next != '\\') {
        Put(FromCp1252(static_cast<uint8_t>(next)));
        ++p_;
      } else {
        ++p_;
        // A backslash as the last byte has nothing to introduce.
        if (p_ >= s_.size()) break;
        if (std::isalpha(static_cast<unsigned char>(s_[p_]))) {
          ControlWord(ReadWord());
        } else {
          // Steps past the symbol before the call, so p_ already points at the hex digits when the
          // symbol is an apostrophe.
          ControlSymbol(s_[p_++]);
        }
      }
    }
    // Covers input that stops before its closing brace; CloseGroup has already flushed otherwise.
    Flush();
    if (cursor_.block().length() > 1 || !endedWithPar_) {
      ApplyBlockFormat();
    } else if (cursor_.block().previous().isValid()) {
      // The paragraph mark of the last paragraph ends the document; it opens no new one.
      cursor_.deletePreviousChar();
    }
  }

 private:
  using Action = void (RtfReader::*)(const Word&);
  // What a control word of the text does. Formatting words end the run of text in the old
  // format first.
  struct WordAction {
    Action action;
    bool formatting;
  };

  // Built on first use and shared by all readers. Words marked as formatting are flushed for in
  // ControlWord; an action without the mark has to flush by itself if it needs to.
  static const std::map<std::string, WordAction>& WordActions() {
    static const std::map<std::string, WordAction> actions = [] {
      std::map<std::string, WordAction> table = {
          {"rtf", {&RtfReader::Ignore, false}},
          {"ansi", {&RtfReader::Ignore, false}},
          {"viewkind", {&RtfReader::Ignore, false}},
          {"deflang", {&RtfReader::Ignore, false}},
          {"ansicpg", {&RtfReader::Ignore, false}},
          {"deff", {&RtfReader::DefaultFont, false}},
          {"fonttbl", {&RtfReader::FontTable, false}},
          {"colortbl", {&RtfReader::ColorTable, false}},
          {"par", {&RtfReader::Paragraph, false}},
          {"uc", {&RtfReader::FallbackCount, false}},
          {"b", {&RtfReader::Bold, true}},
          {"i", {&RtfReader::Italic, true}},
          {"ul", {&RtfReader::Underline, true}},
          {"uld", {&RtfReader::Underline, true}},
          {"uldb", {&RtfReader::Underline, true}},
          {"ulw", {&RtfReader::Underline, true}},
          {"uldash", {&RtfReader::Underline, true}},
          {"ulnone", {&RtfReader::NoUnderline, true}},
          {"strike", {&RtfReader::Strike, true}},
          {"fs", {&RtfReader::FontSize, true}},
          {"cf", {&RtfReader::Foreground, true}},
          {"highlight", {&RtfReader::Highlight, true}},
          {"cb", {&RtfReader::Highlight, true}},
          {"f", {&RtfReader::Font, true}},
          {"plain", {&RtfReader::Plain, true}},
          {"pard", {&RtfReader::ParagraphDefaults, true}},
          {"ql", {&RtfReader::Align, true}},
          {"qc", {&RtfReader::Align, true}},
          {"qr", {&RtfReader::Align, true}},
          {"qj", {&RtfReader::Align, true}},
          {"li", {&RtfReader::Indent, true}},
          {"ri", {&RtfReader::Indent, true}},
          {"fi", {&RtfReader::Indent, true}},
          {"sb", {&RtfReader::Indent, true}},
          {"sa", {&RtfReader::Indent, true}},
      };
      // Adding a name to kSkippedGroups is enough to have its group dropped.
      for (const char* name : kSkippedGroups) table[name] = {&RtfReader::SkipGroup, false};
      return table;
    }();
    return actions;
  }

  void OpenGroup() {
    // Text before the brace is inserted while its format is still current. The new group starts
    // with a copy of the state, so it inherits all of it.
    Flush();
    stack_.push_back(st_);
    ++depth_;
    ++p_;
    skipChars_ = 0;
  }

  // False when the document's group has ended.
  bool CloseGroup() {
    // Must come before the old state returns, or the last text of the group would get the format
    // of the text around it.
    Flush();
    ++p_;
    --depth_;
    // A closing brace with no open group ends the reading.
    if (stack_.empty()) return false;
    st_ = stack_.back();
    stack_.pop_back();
    // The outermost group is closed, and whatever follows it in the source is ignored.
    if (depth_ <= 0) return false;
    skipChars_ = 0;
    return true;
  }

  // A character of the current destination.
  void Put(QChar ch) {
    // Fallback characters are dropped before the destination is looked at, so they stay out of
    // font names too.
    if (skipChars_ > 0) {
      --skipChars_;
      return;
    }
    if (st_.dest == Dest::Text) {
      pending_ += ch;
    } else if (st_.dest == Dest::FontTable) {
      // A semicolon ends a font table entry. Entries read before any \f number have no key and are
      // dropped.
      if (ch == ';') {
        if (fontNumber_ >= 0) fonts_[fontNumber_] = fontName_.trimmed();
        fontName_.clear();
      } else {
        fontName_ += ch;
      }
    } else if (st_.dest == Dest::ColorTable && ch == ';') {
      // An entry without components stays an invalid colour, which stands for automatic.
      // "\colortbl;\red255;" gives an invalid entry 0 and red as entry 1.
      colors_.push_back(colorSet_ ? QColor(red_, green_, blue_) : QColor());
      red_ = green_ = blue_ = 0;
      colorSet_ = false;
    }
  }

  // A backslash and one character that is no letter.
  void ControlSymbol(char symbol) {
    switch (symbol) {
      case '\\':
      case '{':
      case '}': Put(QChar(symbol)); break;
      case '~': Put(QChar(0x00A0)); break;
      case '_': Put(QChar(0x2011)); break;
      // Marks a group whose destination may be unknown to a reader; here its content is dropped to
      // the closing brace.
      case '*': st_.dest = Dest::Skip; break;
      case '\'': {
        // Both digits must lie inside the source. If either is missing or wrong, p_ stays put and
        // the characters are read as ordinary text.
        const int high = p_ + 1 < s_.size() ? HexDigit(s_[p_]) : -1;
        const int low = p_ + 1 < s_.size() ? HexDigit(s_[p_ + 1]) : -1;
        if (high >= 0 && low >= 0) {
          p_ += 2;
          Put(FromCp1252(static_cast<uint8_t>(high * 16 + low)));
        }
        break;
      }
      case '\r':
      case '\n':
        Flush();
        EndParagraph();
        break;
      default:  // '-' (optional hyphen) and symbols this reader does not know
        break;
    }
  }

  // The letters, the optional parameter (up to ten digits) and the space that ends them.
  Word ReadWord() {
    Word word;
    const size_t start = p_;
    while (p_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p_]))) ++p_;
    word.name = s_.substr(start, p_ - start);
    const size_t beforeParam = p_;
    const bool negative = p_ < s_.size() && s_[p_] == '-';
    if (negative) ++p_;
    // Ten digits fit a 64-bit long without overflow; digits past the tenth are left in the source
    // as text.
    const size_t digits = p_;
    while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_])) && p_ - digits < 10) {
      word.param = word.param * 10 + (s_[p_] - '0');
      ++p_;
    }
    if (p_ > digits) {
      word.hasParam = true;
      if (negative) word.param = -word.param;
    } else {
      // A minus sign without digits is no parameter and is given back as text.
      p_ = beforeParam;
    }
    // A single space ends the word and belongs to it; a second space is text.
    if (p_ < s_.size() && s_[p_] == ' ') ++p_;
    return word;
  }

  void ControlWord(const Word& word) {
    // Handled before the destination checks, so that the fallback count also holds inside tables
    // and skipped groups.
    if (word.name == "u" && word.hasParam) {
      Unicode(word);
      return;
    }
    skipChars_ = 0;
    if (st_.dest == Dest::ColorTable) {
      if (word.name == "red") red_ = word.Clamped(0, 255), colorSet_ = true;
      else if (word.name == "green") green_ = word.Clamped(0, 255), colorSet_ = true;
      else if (word.name == "blue") blue_ = word.Clamped(0, 255), colorSet_ = true;
      return;
    }
    if (st_.dest == Dest::FontTable) {
      if (word.name == "f" && word.hasParam) {
        fontNumber_ = word.Clamped(0, 65535);
        fontName_.clear();
      }
      // Words that describe a font, such as its family, are ignored; only its number and name are
      // kept.
      return;
    }
    if (st_.dest == Dest::Skip) return;
    auto character = kCharacterWords.find(word.name);
    if (character != kCharacterWords.end()) {
      Put(QChar(character->second));
      return;
    }
    const auto& actions = WordActions();
    auto found = actions.find(word.name);
    // A control word this reader does not know is ignored, after the text so far.
    if (found == actions.end() || found->second.formatting) Flush();
    // The action runs after the flush. In "a\b c" the "a" is inserted with the old weight, and "c"
    // later in bold.
    if (found != actions.end()) (this->*found->second.action)(word);
  }

  // \uN: one UTF-16 unit (negative N count from 65536), then \ucN fallback characters.
  void Unicode(const Word& word) {
    const long unit = word.param < 0 ? word.param + 65536 : word.param;
    skipChars_ = 0;
    if (unit >= 0xD800 && unit < 0xDC00) {
      // The first half of a surrogate pair is held back until the second arrives. Both then enter
      // pending_ together, and a flush between the two words cannot insert half a character.
      highSurrogate_ = static_cast<char16_t>(unit);
    } else if (unit >= 0xDC00 && unit < 0xE000 && highSurrogate_) {
      Put(QChar(highSurrogate_));
      highSurrogate_ = 0;
      Put(QChar(static_cast<char16_t>(unit)));
    } else {
      highSurrogate_ = 0;
      Put(QChar(static_cast<char16_t>(unit)));
    }
    skipChars_ = st_.uc;
  }

  void Ignore(const Word&) {}
  void DefaultFont(const Word& word) {
    defaultFont_ = word.Clamped(0, 65535);
    // Fonts are looked up only when text is inserted, so this number may be set before the font
    // table is read.
    if (st_.font < 0) st_.font = defaultFont_;
  }
  void FontTable(const Word&) { st_.dest = Dest::FontTable; }
  void ColorTable(const Word&) {
    st_.dest = Dest::ColorTable;
    colors_.clear();
  }
  void SkipGroup(const Word&) {
    // Text in front of the word is still inserted; what follows in the group is dropped by Put.
    Flush();
    st_.dest = Dest::Skip;
  }
  void Paragraph(const Word&) {
    Flush();
    EndParagraph();
  }
  void FallbackCount(const Word& word) { st_.uc = word.Clamped(0, 16); }
  void Bold(const Word& word) { st_.bold = word.On(); }
  void Italic(const Word& word) { st_.italic = word.On(); }
  void Underline(const Word& word) { st_.underline = word.On(); }
  void NoUnderline(const Word&) { st_.underline = false; }
  void Strike(const Word& word) { st_.strike = word.On(); }
  void FontSize(const Word& word) {
    // A missing or zero size keeps the current one. The upper limit of 3276 half points is 1638
    // points.
    if (word.hasParam && word.param > 0) st_.fontSize = word.Clamped(1, 3276);
  }
  void Foreground(const Word& word) { st_.color = word.Clamped(0, 65535); }
  void Highlight(const Word& word) { st_.highlight = word.Clamped(0, 65535); }
  void Font(const Word& word) {
    if (word.hasParam) st_.font = word.Clamped(0, 65535);
  }
  // Resets character formatting only; paragraph settings have their own reset in
  // ParagraphDefaults.
  void Plain(const Word&) {
    st_.bold = st_.italic = st_.underline = st_.strike = false;
    st_.fontSize = 24;
    st_.color = st_.highlight = 0;
    st_.font = defaultFont_;
  }
  void ParagraphDefaults(const Word&) {
    st_.align = 0;
    st_.leftIndent = st_.rightIndent = st_.firstIndent = st_.spaceBefore = st_.spaceAfter = 0;
  }
  void Align(const Word& word) {
    st_.align = word.name == "qc" ? 1 : word.name == "qr" ? 2 : word.name == "qj" ? 3 : 0;
  }
  void Indent(const Word& word) {
    // The limit of 31680 twips is 22 inches, or 2112 pixels after Px. Indents may be negative,
    // while the spacing above and below a paragraph may not.
    if (word.name == "li") st_.leftIndent = word.Clamped(-31680, 31680);
    else if (word.name == "ri") st_.rightIndent = word.Clamped(-31680, 31680);
    else if (word.name == "fi") st_.firstIndent = word.Clamped(-31680, 31680);
    else if (word.name == "sb") st_.spaceBefore = word.Clamped(0, 31680);
    else st_.spaceAfter = word.Clamped(0, 31680);
  }

  QTextCharFormat CharFormat() const {
    QTextCharFormat format;
    format.setFontWeight(st_.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(st_.italic);
    format.setFontUnderline(st_.underline);
    format.setFontStrikeOut(st_.strike);
    // The size is in half points: the default 24 gives 12 points.
    format.setFontPointSize(st_.fontSize / 2.0);
    if (const QColor* color = TableColor(st_.color)) format.setForeground(*color);
    if (const QColor* color = TableColor(st_.highlight)) format.setBackground(*color);
    // A number missing from the font table, or one with an empty name, leaves the family unset, so
    // the document's default font applies.
    auto font = fonts_.find(st_.font >= 0 ? st_.font : defaultFont_);
    if (font != fonts_.end() && !font->second.isEmpty()) format.setFontFamilies({font->second});
    return format;
  }

  // Entry index of the colour table, or null for the automatic colour or a bad index.
  const QColor* TableColor(int index) const {
    if (index <= 0 || index >= static_cast<int>(colors_.size())) return nullptr;
    const QColor& color = colors_[static_cast<size_t>(index)];
    return color.isValid() ? &color : nullptr;
  }

  // 1440 / 96 = 15 twips a pixel, so an indent of 720 twips gives 48 pixels. Fractions are cut
  // toward zero.
  static int Px(int twips) { return twips / 15; }  // 1440 twips an inch, 96 pixels an inch

  void ApplyBlockFormat() {
    QTextBlockFormat format;
    format.setAlignment(st_.align == 1   ? Qt::AlignHCenter
                        : st_.align == 2 ? Qt::AlignRight
                        : st_.align == 3 ? Qt::AlignJustify
                                         : Qt::AlignLeft);
    format.setLeftMargin(Px(st_.leftIndent));
    format.setRightMargin(Px(st_.rightIndent));
    format.setTextIndent(Px(st_.firstIndent));
    format.setTopMargin(Px(st_.spaceBefore));
    format.setBottomMargin(Px(st_.spaceAfter));
    cursor_.setBlockFormat(format);
  }

  void Flush() {
    // An empty flush must leave endedWithPar_ alone, so that closing braces after the last \par do
    // not hide it from Run.
    if (pending_.isEmpty()) return;
    endedWithPar_ = false;
    cursor_.insertText(pending_, CharFormat());
    pending_.clear();
  }

  void EndParagraph() {
    // Formats the paragraph just finished, with the settings in force at its end. The new block
    // starts plain and gets its own format when it ends in turn.
    ApplyBlockFormat();
    cursor_.insertBlock(QTextBlockFormat(), CharFormat());
    endedWithPar_ = true;
  }

  // Borrowed, not copied: the string has to outlive the reader, which ReadRichText ensures by
  // running it within one call.
  const std::string& s_;
  size_t p_ = 0;
  QTextDocument* doc_;
  QTextCursor cursor_;
  State st_;
  std::vector<State> stack_;
  // Goes up and down with the size of stack_; 0 after a closing brace means the document's group
  // is done.
  int depth_ = 0;
  int skipChars_ = 0;  // characters still to drop after a \u
  // Text read but not yet inserted, all of it in one character format.
  QString pending_;
  // The font table being read: the number of the entry and its name so far.
  int fontNumber_ = -1;
  QString fontName_;
  // The colour table entry being read.
  int red_ = 0, green_ = 0, blue_ = 0;
  // Tells an entry of explicit black from one with no components at all.
  bool colorSet_ = false;
  std::map<int, QString> fonts_;
  std::vector<QColor> colors_;
  int defaultFont_ = 0;
  // 0 while no first half of a surrogate pair is waiting.
  char16_t highSurrogate_ = 0;
  bool endedWithPar_ = false;
};

// Accepts blanks and line breaks before the signature. pos never passes the size, so compare is
// valid for empty or blank input too and simply finds no match.
bool LooksLikeRichText(const std::string& bytes) {
  size_t pos = 0;
  while (pos < bytes.size() && (bytes[pos] == ' ' || bytes[pos] == '\r' || bytes[pos] == '\n' || bytes[pos] == '\t'))
    ++pos;
  return bytes.compare(pos, 5, "{\\rtf") == 0;
}

}  // namespace

// Bytes outside 0x80 to 0x9F map to the code point of the same value. Inside that range the table
// decides: 0x93 is entry 19, the left double quotation mark U+201C.
QChar FromCp1252(uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) return QChar(kCp1252High[byte - 0x80]);
  return QChar(static_cast<char16_t>(byte));
}

// False means that the document was left untouched, so the caller may try another format. Once the
// signature matches, the result is true even if the source breaks off early.
bool ReadRichText(const std::string& bytes, QTextDocument* doc) {
  if (!LooksLikeRichText(bytes)) return false;
  RtfReader(bytes, doc).Run();
  return true;
}
