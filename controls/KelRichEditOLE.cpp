/*
 * Reads bytes as RTF or plain text into the widget's document, marks the addresses in it and
 * reports clicks on them. A stream goes through LoadFromStream to Load, which keeps the bytes in
 * source_, tries the RTF reader and then the plain-text one, and finally has MarkLinks fill
 * links_. The mouse handlers look up links_ through LinkAt. Those ranges are character positions
 * in the document as it was loaded, so whatever replaces the text has to reset them too.
 */
#include "controls/KelRichEditOLE.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <map>
#include <mutex>

#include "support/KelMessages.h"
#include "support/gui/KelForms.h"

namespace {

// Code page 1252 in 0x80..0x9F; the rest of the byte range is Latin-1.
const char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Bytes 0x80..0x9F go through the table, the others keep their value. For example 0x93 is entry
// 19, U+201C, the left double quote; the five bytes that the code page leaves undefined give
// U+FFFD.
QChar FromCp1252(uint8_t b) {
  if (b >= 0x80 && b < 0xA0) return QChar(kCp1252High[b - 0x80]);
  return QChar(static_cast<char16_t>(b));
}

// Where a character goes: Text into the document, FontTable into a font's name, and Skip nowhere.
// In ColorTable only the semicolon that ends an entry counts.
enum class Dest { Text, Skip, FontTable, ColorTable };

// Everything a group can change. A copy is saved at each opening brace and put back at the closing
// one, so formatting and destination set inside a group end with it.
struct State {
  Dest dest = Dest::Text;
  bool bold = false, italic = false, underline = false, strike = false;
  int fontSize = 24;  // half points
  int color = 0;      // index into the colour table; 0 is the automatic colour
  int highlight = 0;
  // -1 until a font is chosen; CharFormat then falls back to defaultFont_.
  int font = -1;
  int uc = 1;
  // Paragraph
  int align = 0;  // 0 left, 1 centre, 2 right, 3 justify
  int leftIndent = 0, rightIndent = 0, firstIndent = 0, spaceBefore = 0, spaceAfter = 0;  // twips
};

// Makes a single pass over the RTF text. Characters gather in pending_ while the format stays the
// same, and Flush writes them as one run before the format changes. Control words it does not know
// are ignored, but the text beside them is kept.
class RtfReader {
 public:
  // Keeps a reference to the string, which must outlive the reader.
  RtfReader(const std::string& s, QTextDocument* doc) : s_(s), doc_(doc), cursor_(doc) {}

  void Run() {
    doc_->clear();
    cursor_ = QTextCursor(doc_);
    std::vector<State> stack;
    State st;
    int depth = 0;
    size_t p = 0;
    int skipChars = 0;  // characters still to drop after a \u
    QString fontName;
    int fontNumber = -1;
    int r = 0, g = 0, b = 0;
    bool colorSet = false;

    auto put = [&](QChar c) {
      if (skipChars > 0) {
        --skipChars;
        return;
      }
      if (st.dest == Dest::Text) {
        pending_ += c;
      } else if (st.dest == Dest::FontTable) {
        if (c == ';') {
          // In "{\f0 Arial;}" the word \f0 sets the number, the letters gather in fontName, and
          // the semicolon stores "Arial" under 0.
          if (fontNumber >= 0) fonts_[fontNumber] = fontName.trimmed();
          fontName.clear();
        } else {
          fontName += c;
        }
      } else if (st.dest == Dest::ColorTable && c == ';') {
        // An entry without components becomes an invalid QColor, meaning the automatic colour.
        // "\colortbl;\red255\green0\blue0;" thus gives an invalid entry 0 and red as entry 1, so
        // \cf1 selects red.
        colors_.push_back(colorSet ? QColor(r, g, b) : QColor());
        r = g = b = 0;
        colorSet = false;
      }
    };

    while (p < s_.size()) {
      char c = s_[p];
      if (c == '{') {
        // The text before the brace belongs to the outer group and is written in its format.
        Flush(st);
        stack.push_back(st);
        ++depth;
        ++p;
        skipChars = 0;
        continue;
      }
      if (c == '}') {
        // Must come before the state is restored, or the group's last text would get the outer
        // format.
        Flush(st);
        ++p;
        --depth;
        if (stack.empty()) break;
        st = stack.back();
        stack.pop_back();
        if (depth <= 0) break;  // the document's group has ended
        skipChars = 0;
        continue;
      }
      // Bare line breaks only lay out the RTF source; paragraphs come from \par or from a
      // backslash before a line break.
      if (c == '\r' || c == '\n') {
        ++p;
        continue;
      }
      if (c != '\\') {
        put(FromCp1252(static_cast<uint8_t>(c)));
        ++p;
        continue;
      }
      // A control symbol or a control word.
      ++p;
      if (p >= s_.size()) break;
      char d = s_[p];
      if (!std::isalpha(static_cast<unsigned char>(d))) {
        ++p;
        switch (d) {
          case '\\':
          case '{':
          case '}':
            put(QChar(d));
            break;
          case '~':
            put(QChar(0x00A0));
            break;
          case '_':
            put(QChar(0x2011));
            break;
          case '-':
            break;  // optional hyphen
          // Marks a destination that a reader may ignore. This one skips the whole group, whatever
          // word follows.
          case '*':
            st.dest = Dest::Skip;
            break;
          // A byte as two hex digits: \'e9 is 14 * 16 + 9 = 233, which is é. If either character
          // is no hex digit, p stays in place and both are read as ordinary input.
          case '\'': {
            int v = -1;
            if (p + 1 < s_.size()) {
              auto hex = [](char h) {
                return std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                       : (h >= 'a' && h <= 'f')                    ? h - 'a' + 10
                       : (h >= 'A' && h <= 'F')                    ? h - 'A' + 10
                                                                   : -1;
              };
              int h1 = hex(s_[p]), h2 = hex(s_[p + 1]);
              if (h1 >= 0 && h2 >= 0) v = h1 * 16 + h2;
            }
            if (v >= 0) {
              p += 2;
              put(FromCp1252(static_cast<uint8_t>(v)));
            }
            break;
          }
          // A backslash before a line break means \par. With CR LF the CR ends the paragraph here,
          // and the LF is then passed over as a bare line break.
          case '\r':
          case '\n':
            Flush(st);
            EndParagraph(st);
            break;
          default:
            break;
        }
        continue;
      }
      // A control word is letters, an optional signed number and an optional blank. "\fs24 Hi"
      // gives the word "fs", param 24 and the text "Hi".
      size_t w0 = p;
      while (p < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p]))) ++p;
      std::string word = s_.substr(w0, p - w0);
      bool hasParam = false;
      long param = 0;
      {
        size_t n0 = p;
        bool neg = false;
        if (p < s_.size() && s_[p] == '-') {
          neg = true;
          ++p;
        }
        size_t d0 = p;
        // At most ten digits are taken, which keeps param within a 64-bit long; further digits are
        // read as text.
        while (p < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p])) && p - d0 < 10) {
          param = param * 10 + (s_[p] - '0');
          ++p;
        }
        if (p > d0) {
          hasParam = true;
          if (neg) param = -param;
        } else {
          // A minus sign without digits is not part of the word: go back, so that it is read as
          // text.
          p = n0;
        }
      }
      // Just one blank belongs to the control word; a second one is text.
      if (p < s_.size() && s_[p] == ' ') ++p;
      // Sizes and distances beyond any page are clamped, so that no value can blow up the layout.
      auto clamped = [&](long lo, long hi) { return static_cast<int>(std::clamp(param, lo, hi)); };

      if (word == "u" && hasParam) {
        long u = param < 0 ? param + 65536 : param;
        skipChars = 0;
        if (u >= 0xD800 && u < 0xDC00) {
          highSurrogate_ = static_cast<char16_t>(u);
        } else if (u >= 0xDC00 && u < 0xE000 && highSurrogate_) {
          put(QChar(highSurrogate_));
          highSurrogate_ = 0;
          put(QChar(static_cast<char16_t>(u)));
        } else {
          highSurrogate_ = 0;
          put(QChar(static_cast<char16_t>(u)));
        }
        skipChars = st.uc;  // the fallback characters that follow
        continue;
      }
      // Any other control word ends the skipping, even when fewer fallback characters came than
      // announced.
      skipChars = 0;

      if (st.dest == Dest::ColorTable) {
        if (word == "red") r = clamped(0, 255), colorSet = true;
        else if (word == "green") g = clamped(0, 255), colorSet = true;
        else if (word == "blue") b = clamped(0, 255), colorSet = true;
        continue;
      }
      // Inside the table \f gives the number of the font being described; elsewhere it selects a
      // font.
      if (st.dest == Dest::FontTable) {
        if (word == "f" && hasParam) {
          fontNumber = clamped(0, 65535);
          fontName.clear();
        }
        continue;
      }
      // Has to stand before the words below, or a \par inside a skipped group would add a
      // paragraph to the document.
      if (st.dest == Dest::Skip) continue;

      if (word == "rtf" || word == "ansi" || word == "viewkind" || word == "deflang") {
      } else if (word == "ansicpg") {
      } else if (word == "deff") {
        defaultFont_ = clamped(0, 65535);
        // Does not override a font that has already been chosen.
        if (st.font < 0) st.font = defaultFont_;
      } else if (word == "fonttbl") {
        st.dest = Dest::FontTable;
      } else if (word == "colortbl") {
        st.dest = Dest::ColorTable;
        colors_.clear();
      } else if (word == "stylesheet" || word == "info" || word == "pict" || word == "object" ||
                 word == "header" || word == "footer" || word == "headerl" || word == "headerr" ||
                 word == "footerl" || word == "footerr" || word == "fldinst" || word == "themedata" ||
                 word == "colorschememapping" || word == "latentstyles" || word == "datastore" ||
                 word == "xmlnstbl" || word == "listtable" || word == "listoverridetable" || word == "rsidtbl" ||
                 word == "generator" || word == "bkmkstart" || word == "bkmkend") {
        Flush(st);
        // Holds until the closing brace restores the outer state. Of a field only the instruction,
        // fldinst, is skipped; its result, fldrslt, is not listed, so that text is shown.
        st.dest = Dest::Skip;
      } else if (word == "par") {
        Flush(st);
        EndParagraph(st);
      } else if (word == "line") {
        // Breaks the line inside the paragraph, so both lines share one block format.
        put(QChar(QChar::LineSeparator));
      } else if (word == "tab") {
        put(QChar('\t'));
      } else if (word == "emdash") {
        put(QChar(0x2014));
      } else if (word == "endash") {
        put(QChar(0x2013));
      } else if (word == "bullet") {
        put(QChar(0x2022));
      } else if (word == "lquote") {
        put(QChar(0x2018));
      } else if (word == "rquote") {
        put(QChar(0x2019));
      } else if (word == "ldblquote") {
        put(QChar(0x201C));
      } else if (word == "rdblquote") {
        put(QChar(0x201D));
      } else if (word == "uc") {
        st.uc = clamped(0, 16);
      } else {
        // Formatting: flush the text so far in the old format first.
        Flush(st);
        // A switch without a number turns on: \b and \b1 start bold, \b0 ends it.
        bool on = !hasParam || param != 0;
        if (word == "b") st.bold = on;
        else if (word == "i") st.italic = on;
        else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "uldash") st.underline = on;
        else if (word == "ulnone") st.underline = false;
        else if (word == "strike") st.strike = on;
        else if (word == "fs" && hasParam && param > 0) st.fontSize = clamped(1, 3276);
        else if (word == "cf") st.color = clamped(0, 65535);
        else if (word == "highlight" || word == "cb") st.highlight = clamped(0, 65535);
        else if (word == "f" && hasParam) st.font = clamped(0, 65535);
        else if (word == "plain") {
          // Resets the character format only; alignment and indents are left to \pard.
          st.bold = st.italic = st.underline = st.strike = false;
          st.fontSize = 24;
          st.color = st.highlight = 0;
          st.font = defaultFont_;
        } else if (word == "pard") {
          // Paragraph settings only change the state here. They reach the document when the
          // paragraph ends, so the values in force at \par count for the whole paragraph.
          st.align = 0;
          st.leftIndent = st.rightIndent = st.firstIndent = st.spaceBefore = st.spaceAfter = 0;
        } else if (word == "ql") st.align = 0;
        else if (word == "qc") st.align = 1;
        else if (word == "qr") st.align = 2;
        else if (word == "qj") st.align = 3;
        else if (word == "li") st.leftIndent = clamped(-31680, 31680);
        else if (word == "ri") st.rightIndent = clamped(-31680, 31680);
        else if (word == "fi") st.firstIndent = clamped(-31680, 31680);
        else if (word == "sb") st.spaceBefore = clamped(0, 31680);
        else if (word == "sa") st.spaceAfter = clamped(0, 31680);
        // Anything else is a control word this reader does not know: ignored.
      }
    }
    Flush(st);
    // A block's length includes its separator, so 1 means an empty block. It is removed only if a
    // \par opened it and no text followed.
    if (cursor_.block().length() > 1 || !endedWithPar_) {
      ApplyBlockFormat(st);
    } else if (cursor_.block().previous().isValid()) {
      // The paragraph mark of the last paragraph ends the document; it opens no new one.
      cursor_.deletePreviousChar();
    }
  }

 private:
  // Colours or fonts that are missing from the tables are left unset, so the widget's own apply.
  // Index 0 never sets a colour.
  QTextCharFormat CharFormat(const State& st) const {
    QTextCharFormat f;
    f.setFontWeight(st.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(st.italic);
    f.setFontUnderline(st.underline);
    f.setFontStrikeOut(st.strike);
    f.setFontPointSize(st.fontSize / 2.0);
    if (st.color > 0 && st.color < static_cast<int>(colors_.size()) && colors_[static_cast<size_t>(st.color)].isValid())
      f.setForeground(colors_[static_cast<size_t>(st.color)]);
    if (st.highlight > 0 && st.highlight < static_cast<int>(colors_.size()) &&
        colors_[static_cast<size_t>(st.highlight)].isValid())
      f.setBackground(colors_[static_cast<size_t>(st.highlight)]);
    auto font = fonts_.find(st.font >= 0 ? st.font : defaultFont_);
    if (font != fonts_.end() && !font->second.isEmpty()) f.setFontFamilies({font->second});
    return f;
  }

  // 720 twips, half an inch, become 48 pixels; the division drops any fraction.
  static int Px(int twips) { return twips / 15; }  // 1440 twips an inch, 96 pixels an inch

  void ApplyBlockFormat(const State& st) {
    QTextBlockFormat bf;
    bf.setAlignment(st.align == 1 ? Qt::AlignHCenter : st.align == 2 ? Qt::AlignRight : st.align == 3 ? Qt::AlignJustify : Qt::AlignLeft);
    bf.setLeftMargin(Px(st.leftIndent));
    bf.setRightMargin(Px(st.rightIndent));
    bf.setTextIndent(Px(st.firstIndent));
    bf.setTopMargin(Px(st.spaceBefore));
    bf.setBottomMargin(Px(st.spaceAfter));
    cursor_.setBlockFormat(bf);
  }

  // Callers must flush before they change the state, since pending_ is written in the format
  // passed in. With nothing pending endedWithPar_ stays as it is, so the braces closing after a
  // last \par do not hide that it came last.
  void Flush(const State& st) {
    if (pending_.isEmpty()) return;
    endedWithPar_ = false;
    cursor_.insertText(pending_, CharFormat(st));
    pending_.clear();
  }

  // The new block starts with a default block format and gets its own when it ends. It takes the
  // current character format, so that an empty line has the height of the current font.
  void EndParagraph(const State& st) {
    ApplyBlockFormat(st);
    cursor_.insertBlock(QTextBlockFormat(), CharFormat(st));
    endedWithPar_ = true;
  }

  const std::string& s_;
  QTextDocument* doc_;
  QTextCursor cursor_;
  QString pending_;
  std::map<int, QString> fonts_;
  std::vector<QColor> colors_;
  int defaultFont_ = 0;
  // First half of a surrogate pair that waits for its second; 0 when none does.
  char16_t highSurrogate_ = 0;
  bool endedWithPar_ = false;
};

bool LooksLikeRichText(const std::string& bytes) {
  size_t p = 0;
  while (p < bytes.size() && (bytes[p] == ' ' || bytes[p] == '\r' || bytes[p] == '\n' || bytes[p] == '\t')) ++p;
  // At the end of the bytes the comparison simply fails, so empty or blank input is not rich text.
  return bytes.compare(p, 5, "{\\rtf") == 0;
}

// Plain text: UTF-8 when the bytes are valid UTF-8, else code page 1252. Bytes with NUL
// in them are no text at all.
bool ReadPlainText(const std::string& bytes, QString* out) {
  if (bytes.find('\0') != std::string::npos) return false;
  QString utf = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // fromUtf8 puts U+FFFD in place of invalid bytes, so finding one means the text is not UTF-8,
  // unless the input itself holds that character, encoded as EF BF BD. A lone byte E9 fails the
  // test and is read as é through the code page.
  if (!utf.contains(QChar(QChar::ReplacementCharacter)) || bytes.find("\xEF\xBF\xBD") != std::string::npos) {
    *out = utf;
  } else {
    QString s;
    s.reserve(static_cast<qsizetype>(bytes.size()));
    for (unsigned char c : bytes) s += FromCp1252(c);
    *out = s;
  }
  // CR LF pairs go first; the other order would turn each into two line breaks.
  out->replace("\r\n", "\n");
  out->replace('\r', '\n');
  return true;
}

}  // namespace

// Returns false with the document untouched when the bytes do not begin as RTF, so the caller can
// try them as plain text.
bool ReadRichText(const std::string& bytes, QTextDocument* doc) {
  if (!LooksLikeRichText(bytes)) return false;
  RtfReader(bytes, doc).Run();
  return true;
}

// Returns half-open ranges, in text order and without overlaps, as offsets into the given text.
std::vector<TKelTextRange> FindAddresses(const QString& text) {
  // U+2028 and U+2029 are the line and paragraph breaks of a document's raw text; excluding them
  // stops an address at the end of its line.
  static const QRegularExpression re(
      QStringLiteral(R"((?:\b(?:https?|ftp|file|news|mailto):|\bwww\.)[^\s\x{2028}\x{2029}<>"{}|\\^`\[\]]+)"),
      QRegularExpression::CaseInsensitiveOption);
  std::vector<TKelTextRange> out;
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    auto m = it.next();
    int start = static_cast<int>(m.capturedStart()), end = static_cast<int>(m.capturedEnd());
    // Sentence punctuation after an address belongs to the sentence.
    while (end > start && QStringLiteral(".,;:!?)'").contains(text[end - 1])) --end;
    // A bare scheme ("mailto:" with nothing after it) is no address.
    QString found = text.mid(start, end - start);
    if (found.endsWith(':') || found.compare("www.", Qt::CaseInsensitive) == 0 || end - start < 5) continue;
    out.push_back({start, end});
  }
  return out;
}

// ---- TKelRichEditStrings ------------------------------------------------------------

void TKelRichEditStrings::LoadFromStream(platform::ByteStream& stream) {
  // Read once from the position; the plain-text attempt reads the same bytes again.
  std::string bytes;
  try {
    int64_t n = stream.Size() - stream.Position();
    if (n > 0) {
      bytes.resize(static_cast<size_t>(n));
      int64_t got = stream.Read(bytes.data(), n);
      // Cuts the buffer to what was really read; a negative result leaves it empty.
      bytes.resize(static_cast<size_t>(std::max<int64_t>(0, got)));
    }
  } catch (const std::exception&) {
    throw EKelError("Failed to Load Stream");
  }
  // Stands outside the try block, so exceptions from Load pass through unchanged.
  owner_.Load(bytes);
}

QString TKelRichEditStrings::Text() const { return owner_.toPlainText(); }

// Empty text has no lines. Otherwise a final line break counts as starting one more, so "a\n" has
// 2.
int TKelRichEditStrings::Count() const {
  QString t = owner_.toPlainText();
  return t.isEmpty() ? 0 : static_cast<int>(t.split(QChar('\n')).size());
}

// An index out of range gives an empty string. Each call splits the whole text again.
QString TKelRichEditStrings::Strings(int index) const { return owner_.toPlainText().split(QChar('\n')).value(index); }

// source_ is cleared as well, or a later SetAutoURLDetect would load the old text again.
void TKelRichEditStrings::Clear() {
  owner_.source_.clear();
  owner_.links_.clear();
  owner_.clear();
}

// ---- TKelCustomRichEdit -------------------------------------------------------------

TKelCustomRichEdit::TKelCustomRichEdit(QWidget* parent) : QTextEdit(parent), lines_(*this) {
  resize(185, 89);
  // Pasted text comes in plain; loading RTF is not affected.
  setAcceptRichText(false);
  SetScrollBars(scrollBars_);
  // Without tracking, move events come only while a button is held, and the pointer would not
  // change over a link.
  viewport()->setMouseTracking(true);
  connect(this, &QTextEdit::textChanged, this, [this] { emit OnChange(this); });
  ApplyHideSelection();
}

TKelCustomRichEdit::~TKelCustomRichEdit() = default;

void TKelCustomRichEdit::SetReadOnly(bool r) {
  setReadOnly(r);
  // Read-only text can still be selected and copied, with the mouse and the keyboard.
  if (r) setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// Names other than the three tested here turn both bars off.
void TKelCustomRichEdit::SetScrollBars(const QString& s) {
  scrollBars_ = s;
  bool h = s == "ssHorizontal" || s == "ssBoth", v = s == "ssVertical" || s == "ssBoth";
  setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(v ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TKelCustomRichEdit::SetHideSelection(bool h) {
  hideSelection_ = h;
  ApplyHideSelection();
}

void TKelCustomRichEdit::ApplyHideSelection() {
  QPalette pal = palette();
  QPalette base = QPalette();
  // The inactive colours are those used while the widget's window is not active. Hiding makes the
  // highlight transparent and gives the selected text its normal colour; showing copies the active
  // colours, so the selection looks the same either way.
  if (hideSelection_) {
    pal.setColor(QPalette::Inactive, QPalette::Highlight, Qt::transparent);
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, base.color(QPalette::Inactive, QPalette::Text));
  } else {
    pal.setColor(QPalette::Inactive, QPalette::Highlight, base.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, base.color(QPalette::Active, QPalette::HighlightedText));
  }
  setPalette(pal);
}

void TKelCustomRichEdit::SetAutoURLDetect(bool a) {
  if (a == autoURLDetect_) return;
  autoURLDetect_ = a;
  // Link marks are part of the document's formatting, so the text is built again from the kept
  // bytes, replacing what the document holds.
  if (!source_.empty()) Load(source_);
}

void TKelCustomRichEdit::Load(const std::string& bytes) {
  // bytes may be source_ itself, when SetAutoURLDetect calls; assigning a string to itself leaves
  // it unchanged.
  source_ = bytes;
  links_.clear();
  hasPressedRange_ = false;
  // With plainText_ set, RTF is shown as its source text.
  bool loaded = !plainText_ && ReadRichText(bytes, document());
  if (!loaded) {
    QString text;
    if (!ReadPlainText(bytes, &text)) throw EKelError("Failed to Load Stream");
    document()->clear();
    QTextCursor(document()).insertText(text);
  }
  if (autoURLDetect_) MarkLinks();
  moveCursor(QTextCursor::Start);
  verticalScrollBar()->setValue(0);
}

void TKelCustomRichEdit::MarkLinks() {
  // Offsets in the raw text are cursor positions in the document, so the ranges found can be used
  // directly below and in LinkAt.
  const QString text = document()->toRawText();
  links_ = FindAddresses(text);
  for (const auto& r : links_) {
    QTextCursor c(document());
    c.setPosition(r.Start);
    c.setPosition(r.End, QTextCursor::KeepAnchor);
    QTextCharFormat f;
    f.setAnchor(true);
    f.setAnchorHref(text.mid(r.Start, r.End - r.Start));
    f.setFontUnderline(true);
    f.setForeground(palette().color(QPalette::Link));
    // Merging adds the link's look and keeps the font and size that the text already has.
    c.mergeCharFormat(f);
  }
}

QString TKelCustomRichEdit::RangeText(const TKelTextRange& r) const {
  return document()->toRawText().mid(r.Start, r.End - r.Start);
}

bool TKelCustomRichEdit::LinkAt(const QPoint& viewportPos, TKelTextRange* range) const {
  if (links_.empty()) return false;
  // The layout works in document coordinates, so the scroll offsets are added to the viewport
  // position.
  QPointF docPos(viewportPos.x() + horizontalScrollBar()->value(), viewportPos.y() + verticalScrollBar()->value());
  // An exact hit gives -1 when the point is not on text, so the empty area beside a line is no
  // link.
  int p = document()->documentLayout()->hitTest(docPos, Qt::ExactHit);
  if (p < 0) return false;
  // The hit position is the cursor position nearest the point: the character under it is
  // at p, or at p - 1 when the point lies on the right half of a character.
  for (int candidate : {p, p - 1}) {
    for (const auto& r : links_) {
      // For a link at 10..15, a point on the right half of its last character gives p = 15: 15
      // fails the test against End, and 14 then matches.
      if (candidate >= r.Start && candidate < r.End) {
        *range = r;
        return true;
      }
    }
  }
  return false;
}

// Gives a point inside the character at position, in viewport coordinates: halfway between the
// cursor's places before and after it, so 40 and 48 give 44. If the next position lies on another
// line, it is 2 pixels right of the character's left edge. position + 1 must exist in the
// document.
QPoint TKelCustomRichEdit::CharacterPoint(int position) const {
  QTextCursor c(document());
  c.setPosition(position);
  QRect left = cursorRect(c);
  c.setPosition(position + 1);
  QRect right = cursorRect(c);
  int x = right.y() == left.y() ? (left.x() + right.x()) / 2 : left.x() + 2;
  return QPoint(x, left.center().y());
}

void TKelCustomRichEdit::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    TKelTextRange r;
    // Only remembers the link; the click is reported on release.
    hasPressedRange_ = LinkAt(e->position().toPoint(), &r);
    if (hasPressedRange_) pressedRange_ = r;
  }
  QTextEdit::mousePressEvent(e);
}

void TKelCustomRichEdit::mouseReleaseEvent(QMouseEvent* e) {
  QTextEdit::mouseReleaseEvent(e);
  bool had = hasPressedRange_;
  TKelTextRange pressed = pressedRange_;
  // Cleared before the signal, and on the release of any button, so a press counts for one release
  // at most.
  hasPressedRange_ = false;
  if (e->button() != Qt::LeftButton || !had) return;
  TKelTextRange r;
  // Press and release must be on the same link, so dragging from a link to select text beyond it
  // opens nothing.
  if (LinkAt(e->position().toPoint(), &r) && r == pressed) emit OnURLClick(this, RangeText(r), Qt::LeftButton);
}

void TKelCustomRichEdit::mouseMoveEvent(QMouseEvent* e) {
  QTextEdit::mouseMoveEvent(e);
  TKelTextRange r;
  viewport()->setCursor(LinkAt(e->position().toPoint(), &r) ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

// May be called repeatedly; the class is registered once.
void RegisterRichEditClasses() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterWidgetClass<TKelRichEditOLE>("TKelRichEditOLE"); });
}
