/*
 * Shows a document in a text widget and makes the addresses in it clickable.
 * RichTextLines::LoadFromStream passes raw bytes to Load, which tries rich text, falls back to
 * plain text and then has MarkLinks fill links_ with character ranges. The mouse handlers ask
 * LinkAt for the range under the pointer and report a click only when press and release meet the
 * same one. The ranges in links_ are positions in the loaded document, and source_ keeps its bytes
 * so that the document can be rebuilt when link detection is switched.
 */
#include "controls/RichTextView.h"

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

#include "support/MessageBox.h"
#include "support/gui/forms/Form.h"

namespace {

// Plain text: UTF-8 when the bytes are valid UTF-8, else code page 1252. Bytes with NUL
// in them are no text at all.
bool ReadPlainText(const std::string& bytes, QString* out) {
  if (bytes.find('\0') != std::string::npos) return false;
  QString utf = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // A replacement character in the decoded text points to bytes that are not UTF-8, unless the
  // source spells that character itself, as EF BF BD.
  if (!utf.contains(QChar(QChar::ReplacementCharacter)) || bytes.find("\xEF\xBF\xBD") != std::string::npos) {
    *out = utf;
  } else {
    QString s;
    s.reserve(static_cast<qsizetype>(bytes.size()));
    for (unsigned char c : bytes) s += FromCp1252(c);
    *out = s;
  }
  // The pairs go first; otherwise each "\r\n" would turn into two line ends.
  out->replace("\r\n", "\n");
  out->replace('\r', '\n');
  return true;
}

}  // namespace

// Returns offsets in UTF-16 units, in ascending order and without overlap. The pattern also stops
// at U+2028 and U+2029, which separate lines and paragraphs in a document's raw text, so an
// address cannot run into the next paragraph.
std::vector<TextRange> FindAddresses(const QString& text) {
  static const QRegularExpression re(
      QStringLiteral(R"((?:\b(?:https?|ftp|file|news|mailto):|\bwww\.)[^\s\x{2028}\x{2029}<>"{}|\\^`\[\]]+)"),
      QRegularExpression::CaseInsensitiveOption);
  std::vector<TextRange> out;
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

// ---- RichTextLines ------------------------------------------------------------

void RichTextLines::LoadFromStream(platform::ByteStream& stream) {
  // Read once from the position; the plain-text attempt reads the same bytes again.
  std::string bytes;
  try {
    // Nothing left in the stream leaves bytes empty, and Load then shows an empty plain text.
    int64_t n = stream.Size() - stream.Position();
    if (n > 0) {
      bytes.resize(static_cast<size_t>(n));
      int64_t got = stream.Read(bytes.data(), n);
      // A short read cuts the buffer to what arrived; a negative result counts as no bytes.
      bytes.resize(static_cast<size_t>(std::max<int64_t>(0, got)));
    }
  } catch (const std::length_error&) {  // more bytes than a string holds
    throw DataError("Failed to Load Stream");
  }
  owner_.Load(bytes);
}

QString RichTextLines::Text() const { return owner_.toPlainText(); }

int RichTextLines::Count() const {
  // toPlainText gives "\n" for paragraph ends and for line separators, so both count as line ends
  // here and in Strings.
  QString t = owner_.toPlainText();
  return t.isEmpty() ? 0 : static_cast<int>(t.split(QChar('\n')).size());
}

// An index outside the text gives an empty string, because value() checks the range.
QString RichTextLines::Strings(int index) const { return owner_.toPlainText().split(QChar('\n')).value(index); }

void RichTextLines::Clear() {
  // Without the source, a later SetAutoURLDetect cannot bring the old text back. Both fields are
  // emptied before the widget, so handlers of the change signal find no ranges of the old text.
  owner_.source_.clear();
  owner_.links_.clear();
  owner_.clear();
}

// ---- RichTextBase -------------------------------------------------------------

RichTextBase::RichTextBase(QWidget* parent) : QTextEdit(parent), lines_(*this) {
  resize(185, 89);
  // Pasted and dropped content arrives as plain text.
  setAcceptRichText(false);
  // Puts the default of the field into effect, as the last line of this constructor does for the
  // selection colours.
  SetScrollBars(scrollBars_);
  // Without tracking, move events come only while a button is held, and the pointer would not
  // change over a link.
  viewport()->setMouseTracking(true);
  connect(this, &QTextEdit::textChanged, this, [this] { emit OnChange(this); });
  ApplyHideSelection();
}

RichTextBase::~RichTextBase() = default;

void RichTextBase::SetReadOnly(bool r) {
  // Has to come before the flags below, because setReadOnly installs interaction flags of its own.
  setReadOnly(r);
  // Read-only text can still be selected and copied, with the mouse and the keyboard.
  if (r) setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void RichTextBase::SetScrollBars(const QString& s) {
  scrollBars_ = s;
  // Any other text, "ssNone" included, switches both bars off.
  bool h = s == "ssHorizontal" || s == "ssBoth", v = s == "ssVertical" || s == "ssBoth";
  setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(v ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void RichTextBase::SetHideSelection(bool h) {
  hideSelection_ = h;
  ApplyHideSelection();
}

void RichTextBase::ApplyHideSelection() {
  QPalette pal = palette();
  // A fresh default palette supplies the normal colours, so that switching back does not read
  // colours changed by an earlier call. The inactive group is the one painted while the control is
  // without focus.
  QPalette base = QPalette();
  if (hideSelection_) {
    pal.setColor(QPalette::Inactive, QPalette::Highlight, Qt::transparent);
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, base.color(QPalette::Inactive, QPalette::Text));
  } else {
    pal.setColor(QPalette::Inactive, QPalette::Highlight, base.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 base.color(QPalette::Active, QPalette::HighlightedText));
  }
  setPalette(pal);
}

void RichTextBase::SetAutoURLDetect(bool a) {
  if (a == autoURLDetect_) return;
  autoURLDetect_ = a;
  // Link formatting is merged into the document's text, so the document is built again from the
  // bytes instead of being stripped of it.
  if (!source_.empty()) Load(source_);
}

void RichTextBase::Load(const std::string& bytes) {
  // SetAutoURLDetect passes source_ itself; assigning a string to itself leaves it unchanged.
  source_ = bytes;
  links_.clear();
  hasPressedRange_ = false;
  // ReadRichText refuses bytes without the RTF signature before it touches the document, and that
  // refusal leads to the plain text branch.
  bool loaded = !plainText_ && ReadRichText(bytes, document());
  if (!loaded) {
    QString text;
    if (!ReadPlainText(bytes, &text)) throw DataError("Failed to Load Stream");
    document()->clear();
    QTextCursor(document()).insertText(text);
  }
  // Needs the finished text, as the ranges are positions in it.
  if (autoURLDetect_) MarkLinks();
  moveCursor(QTextCursor::Start);
  verticalScrollBar()->setValue(0);
}

void RichTextBase::MarkLinks() {
  // Raw text has one character for each cursor position, so the offsets found in it can be used
  // directly in setPosition.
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
    // Merging sets only the properties given above and keeps the size, weight and family of the
    // text. It moves no characters, so the ranges still to come stay valid.
    c.mergeCharFormat(f);
  }
}

QString RichTextBase::RangeText(const TextRange& r) const {
  return document()->toRawText().mid(r.Start, r.End - r.Start);
}

bool RichTextBase::LinkAt(const QPoint& viewportPos, TextRange* range) const {
  if (links_.empty()) return false;
  // Scrolling shifts the document under the viewport, so the scroll offsets are added to get
  // document coordinates.
  QPointF docPos(viewportPos.x() + horizontalScrollBar()->value(), viewportPos.y() + verticalScrollBar()->value());
  int p = document()->documentLayout()->hitTest(docPos, Qt::ExactHit);
  if (p < 0) return false;
  // The hit position is the cursor position nearest the point: the character under it is
  // at p, or at p - 1 when the point lies on the right half of a character.
  for (int candidate : {p, p - 1}) {
    for (const auto& r : links_) {
      // For a link [10, 20), the right half of its last character gives p = 20, which is outside,
      // while p - 1 = 19 is inside.
      if (candidate >= r.Start && candidate < r.End) {
        *range = r;
        return true;
      }
    }
  }
  return false;
}

QPoint RichTextBase::CharacterPoint(int position) const {
  QTextCursor c(document());
  c.setPosition(position);
  QRect left = cursorRect(c);
  c.setPosition(position + 1);
  QRect right = cursorRect(c);
  // With edges at 40 and 48 the centre is 44. When the next position is already on another line
  // its x says nothing about this character, so a point just inside the left edge is used.
  int x = right.y() == left.y() ? (left.x() + right.x()) / 2 : left.x() + 2;
  return QPoint(x, left.center().y());
}

void RichTextBase::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    TextRange r;
    // Remembers where the press fell; a left press beside any link clears what an earlier one
    // left.
    hasPressedRange_ = LinkAt(e->position().toPoint(), &r);
    if (hasPressedRange_) pressedRange_ = r;
  }
  QTextEdit::mousePressEvent(e);
}

void RichTextBase::mouseReleaseEvent(QMouseEvent* e) {
  QTextEdit::mouseReleaseEvent(e);
  // The press is copied and cleared before the tests, so a release ends it whether or not it
  // becomes a click.
  bool had = hasPressedRange_;
  TextRange pressed = pressedRange_;
  hasPressedRange_ = false;
  if (e->button() != Qt::LeftButton || !had) return;
  TextRange r;
  // Both ends of the range must match, so dragging from one link to another, or off a link,
  // reports nothing.
  if (LinkAt(e->position().toPoint(), &r) && r == pressed) emit OnURLClick(this, RangeText(r), Qt::LeftButton);
}

void RichTextBase::mouseMoveEvent(QMouseEvent* e) {
  QTextEdit::mouseMoveEvent(e);
  TextRange r;
  // Set after the base handler, so that this shape is the one that stays.
  viewport()->setCursor(LinkAt(e->position().toPoint(), &r) ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void RegisterRichEditClasses() {
  static std::once_flag once;
  // Callers on other threads wait here until the first registration is done.
  std::call_once(once, [] { RegisterWidgetClass<RichTextView>("TKelRichEditOLE"); });
}
