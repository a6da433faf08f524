// The rich-text viewer of the wizard's document pages: reads rich text (or plain text)
// into a read-only, selectable document, marks web and mail addresses as links and
// reports a click on one.
#pragma once

#include <QString>
#include <QStringList>
#include <QTextEdit>

#include <string>
#include <vector>

#include "controls/RtfReader.h"
#include "platform/Stream.h"

class QTextDocument;

// The web and mail addresses in a text: [start, end) character ranges. Addresses start
// with a scheme (http:, https:, ftp:, file:, news:, mailto:) or with "www."; trailing
// punctuation is not part of an address.
struct TextRange {
  int Start = 0, End = 0;
  bool operator==(const TextRange&) const = default;
};
std::vector<TextRange> FindAddresses(const QString& text);

class RichTextBase;

// The control's text as lines.
class RichTextLines {
 public:
  explicit RichTextLines(RichTextBase& owner) : owner_(owner) {}
  // Replaces the content with the document read from the stream's position to its end:
  // as rich text, else (the stream rewound to that position) as plain text; raises
  // DataError "Failed to Load Stream" when neither works.
  void LoadFromStream(platform::ByteStream& stream);
  QString Text() const;
  int Count() const;
  QString Strings(int index) const;
  void Clear();

 private:
  RichTextBase& owner_;
};

class RichTextBase : public QTextEdit {
  Q_OBJECT
  Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
  Q_PROPERTY(QString ScrollBars READ ScrollBars WRITE SetScrollBars)
  Q_PROPERTY(bool WantTabs READ WantTabs WRITE SetWantTabs)
  Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
  Q_PROPERTY(bool HideSelection READ HideSelection WRITE SetHideSelection)
  Q_PROPERTY(bool PlainText READ PlainText WRITE SetPlainText)
  Q_PROPERTY(bool AutoURLDetect READ AutoURLDetect WRITE SetAutoURLDetect)

 public:
  explicit RichTextBase(QWidget* parent = nullptr);
  ~RichTextBase() override;

  RichTextLines& Lines() { return lines_; }

  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool r);
  // ssNone, ssHorizontal, ssVertical, ssBoth
  QString ScrollBars() const { return scrollBars_; }
  void SetScrollBars(const QString& s);
  bool WantTabs() const { return !tabChangesFocus(); }
  void SetWantTabs(bool w) { setTabChangesFocus(!w); }
  bool WordWrap() const { return lineWrapMode() != NoWrap; }
  void SetWordWrap(bool w) { setLineWrapMode(w ? WidgetWidth : NoWrap); }
  bool HideSelection() const { return hideSelection_; }
  void SetHideSelection(bool h);
  bool PlainText() const { return plainText_; }
  void SetPlainText(bool p) { plainText_ = p; }
  bool AutoURLDetect() const { return autoURLDetect_; }
  void SetAutoURLDetect(bool a);

  // The links of the document as marked by AutoURLDetect, in order.
  const std::vector<TextRange>& Links() const { return links_; }
  QString RangeText(const TextRange& r) const;
  // The link under a point of the viewport; false when there is none.
  bool LinkAt(const QPoint& viewportPos, TextRange* range) const;
  // Where a character of the document is drawn, in viewport coordinates (its centre).
  QPoint CharacterPoint(int position) const;

 signals:
  void OnURLClick(QObject* Sender, const QString& URLText, Qt::MouseButton Button);
  void OnChange(QObject* Sender);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  friend class RichTextLines;
  void Load(const std::string& bytes);
  void MarkLinks();
  void ApplyHideSelection();

  RichTextLines lines_;
  std::string source_;  // the last loaded bytes, to redo the links
  std::vector<TextRange> links_;
  bool hasPressedRange_ = false;
  TextRange pressedRange_;
  bool hideSelection_ = true, plainText_ = false, autoURLDetect_ = true;
  QString scrollBars_ = "ssBoth";
};

// The component of the wizard's Welcome and About pages.
class RichTextView : public RichTextBase {
  Q_OBJECT
 public:
  explicit RichTextView(QWidget* parent = nullptr) : RichTextBase(parent) {}
};

// Registers RichTextView with the form reader; calling it again does nothing.
void RegisterRichEditClasses();
