// The rich-text viewer: rich text and its formatting, the plain-text fallback and the load
// failure, address detection, and link clicks (press and release on the same link only).
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "controls/RichTextView.h"
#include "platform/Stream.h"
#include "support/MessageBox.h"

// Readable failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// googletest finds PrintTo by argument-dependent lookup, so it has to be in the same namespace as
// QString, which these macros open when Qt is built with one.
QT_END_NAMESPACE

namespace {

// Copies by iterator, so NUL bytes inside the string reach the stream as well.
platform::MemoryStream StreamOf(const std::string& s) {
  return platform::MemoryStream(std::vector<uint8_t>(s.begin(), s.end()));
}

// Gives the format of the first character of needle, at its first occurrence. A needle that starts
// with a space therefore tests that space. If the text is missing, the expectation fails and the
// test carries on with position 0.
QTextCharFormat FormatAt(QTextDocument* doc, const QString& needle) {
  int at = static_cast<int>(doc->toPlainText().indexOf(needle));
  EXPECT_GE(at, 0) << needle.toStdString();
  QTextCursor c(doc);
  c.setPosition(at + 1);  // the format of the character before the cursor
  return c.charFormat();
}

TEST(ReadRichText, GroupsParagraphsFormattingAndEscapes) {
  // Font sizes are in half points, so fs20 is 10 pt and fs32 is 16 pt. The colour table starts
  // with an empty entry, which makes cf1 red, cf2 blue and cf0 the automatic colour. The '?' after
  // u8364 is the substitute for readers without Unicode, and uc1 says to skip one such character.
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Verdana;}{\\f1 Courier New;}}"
      "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
      "\\viewkind4\\uc1\\pard\\fs20 Plain {\\b Bold} {\\i Italic} {\\ul Under}\\ulnone  after\\par\n"
      "\\cf1 Red\\cf2  Blue\\cf0  Auto\\par\n"
      "{\\fs32 Big}{\\f1 Mono} caf\\'e9 \\u8364? euro \\frobnicate42 gone{\\*\\hidden never} \\{x\\}\\par\n"
      "\\qc Centred\\par}";
  QTextDocument doc;
  ASSERT_TRUE(ReadRichText(rtf, &doc));
  const QString text = doc.toPlainText();
  // One space after a control word only ends it, so of the two after ulnone one is left in the
  // text. The unknown word frobnicate42 and the starred group vanish, and the last \par adds no
  // empty paragraph.
  EXPECT_EQ(text,
            QString::fromUtf8("Plain Bold Italic Under after\nRed Blue Auto\nBigMono café € euro gone {x}\nCentred"));

  EXPECT_EQ(FormatAt(&doc, "Plain").fontWeight(), QFont::Normal);
  EXPECT_EQ(FormatAt(&doc, "Bold").fontWeight(), QFont::Bold);
  EXPECT_EQ(FormatAt(&doc, " Italic").fontWeight(), QFont::Normal);  // the group ended the bold
  EXPECT_TRUE(FormatAt(&doc, "Italic").fontItalic());
  EXPECT_TRUE(FormatAt(&doc, "Under").fontUnderline());
  EXPECT_FALSE(FormatAt(&doc, "after").fontUnderline());
  EXPECT_DOUBLE_EQ(FormatAt(&doc, "Plain").fontPointSize(), 10.0);
  EXPECT_DOUBLE_EQ(FormatAt(&doc, "Big").fontPointSize(), 16.0);
  EXPECT_EQ(FormatAt(&doc, "Red").foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(FormatAt(&doc, "Blue").foreground().color(), QColor(0, 0, 255));
  // The automatic colour must set no brush at all, leaving the colour to the view, instead of
  // setting black.
  EXPECT_EQ(FormatAt(&doc, "Auto").foreground().style(), Qt::NoBrush);
  EXPECT_EQ(FormatAt(&doc, "Mono").fontFamilies().toStringList().value(0), "Courier New");
  EXPECT_EQ(FormatAt(&doc, "Plain").fontFamilies().toStringList().value(0), "Verdana");
  // The mask drops the vertical alignment bits, so only the horizontal part is compared.
  EXPECT_EQ(doc.lastBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(doc.firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
}

TEST(ReadRichText, NotRichText) {
  QTextDocument doc;
  // Empty input, plain text, a header cut off before its end and one without its backslash are all
  // refused.
  for (const char* s : {"", "plain words", "{\\rt", "{rtf1 no backslash}"}) EXPECT_FALSE(ReadRichText(s, &doc)) << s;
  // A document cut short still shows what it has.
  EXPECT_TRUE(ReadRichText("{\\rtf1 Cut {\\b short", &doc));
  // Both groups are still open at the end of the input, which is no reason to refuse it.
  EXPECT_EQ(doc.toPlainText(), "Cut short");
}

TEST(FindAddresses, WebAndMailAddresses) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"Visit https://www.example.org/ now.", {"https://www.example.org/"}},
      {"see http://a.example/x?y=1, then", {"http://a.example/x?y=1"}},
      {"Write to mailto:support@example.org.", {"mailto:support@example.org"}},
      {"(www.example.org) and ftp://f.example/pub", {"www.example.org", "ftp://f.example/pub"}},
      {"no address here, only a@b.c and mailto: alone", {}},
      {"HTTPS://UPPER.EXAMPLE", {"HTTPS://UPPER.EXAMPLE"}},
  };
  for (const auto& c : cases) {
    QString text = QString::fromUtf8(c.text);
    std::vector<std::string> got;
    // End is one past the last character, so End - Start is the length.
    for (const auto& r : FindAddresses(text)) got.push_back(text.mid(r.Start, r.End - r.Start).toStdString());
    EXPECT_EQ(got, c.want) << c.text;
  }
}

class RichEditTest : public ::testing::Test {
 protected:
  // The view is given a size and shown so that its text is laid out and character positions can be
  // turned into points. The connection records each click for the tests to compare.
  void SetUp() override {
    edit.resize(500, 300);
    edit.SetReadOnly(true);
    edit.show();
    QObject::connect(&edit, &RichTextBase::OnURLClick, [this](QObject* s, const QString& url, Qt::MouseButton b) {
      EXPECT_EQ(s, &edit);
      clicks.push_back(url.toStdString());
      buttons.push_back(b);
    });
  }

  void Load(const std::string& bytes) {
    auto s = StreamOf(bytes);
    edit.Lines().LoadFromStream(s);
    // Lets pending layout and paint events run before a test asks for character points.
    QApplication::processEvents();
  }

  // Sends one mouse event at the point of a character. It goes to the viewport, where a scroll
  // area receives its mouse input, and the point is in viewport coordinates. The second button
  // argument is the set still held down: the button itself on a press, none on a release.
  void Mouse(QEvent::Type type, int position, Qt::MouseButton button) {
    QPoint p = edit.CharacterPoint(position);
    QMouseEvent e(type, QPointF(p), QPointF(edit.viewport()->mapToGlobal(p)), button,
                  type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(edit.viewport(), &e);
  }
  void Click(int pressAt, int releaseAt, Qt::MouseButton button = Qt::LeftButton) {
    Mouse(QEvent::MouseButtonPress, pressAt, button);
    Mouse(QEvent::MouseButtonRelease, releaseAt, button);
  }
  // Gives -1 when the text is not found, so callers pass text they have just loaded.
  int Pos(const char* needle) { return static_cast<int>(edit.toPlainText().indexOf(needle)); }

  RichTextView edit;
  std::vector<std::string> clicks;
  std::vector<Qt::MouseButton> buttons;
};

TEST_F(RichEditTest, LinksAreClickedOnlyByPressAndReleaseOnTheSameLink) {
  Load("{\\rtf1\\ansi Home: https://one.example/ and mail: mailto:two@example.org\\par Plain text below.\\par}");
  ASSERT_EQ(edit.Links().size(), 2u);
  // The offsets put each point well inside its text, away from the edge where a link begins.
  const int one = Pos("https://one") + 3, two = Pos("mailto:") + 4, plain = Pos("Plain") + 1;
  ASSERT_TRUE(FormatAt(edit.document(), "https://one").fontUnderline());

  Click(one, two);  // pressed on one link, released on the other
  Click(two, one);
  Click(one, plain);  // released off any link
  Click(plain, one);  // pressed off any link
  // Press and release are on the same link here, so only the button can be what stops the click.
  Click(one, one, Qt::RightButton);
  Click(one, one, Qt::MiddleButton);
  EXPECT_TRUE(clicks.empty());

  // Pressed 3 characters into the address and released 9 in, both within its 20 characters.
  Click(one, one + 6);  // anywhere on the same link
  Click(two, two);
  EXPECT_EQ(clicks, (std::vector<std::string>{"https://one.example/", "mailto:two@example.org"}));
  EXPECT_EQ(buttons, (std::vector<Qt::MouseButton>{Qt::LeftButton, Qt::LeftButton}));

  // The remembered press goes with every release: a release elsewhere, then a release on
  // the link without a new press, raises nothing.
  Mouse(QEvent::MouseButtonPress, one, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, plain, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, one, Qt::LeftButton);
  // Still the two clicks from above.
  EXPECT_EQ(clicks.size(), 2u);
}

TEST_F(RichEditTest, WithoutAutoURLDetectNothingIsALink) {
  // Set before loading, so the text is never marked in the first place.
  edit.SetAutoURLDetect(false);
  Load("Home: https://one.example/ here");
  EXPECT_TRUE(edit.Links().empty());
  Click(Pos("https") + 2, Pos("https") + 2);
  EXPECT_TRUE(clicks.empty());
  edit.SetAutoURLDetect(true);  // marks the loaded text again
  EXPECT_EQ(edit.Links().size(), 1u);
}

TEST_F(RichEditTest, PlainTextFallbackFromTheStreamPosition) {
  const std::string bytes = "HEADER" + std::string("Just text,\r\nnot rich: www.example.org\r\n");
  auto s = StreamOf(bytes);
  // Skips the 6 bytes of HEADER. Loading has to begin at the stream's position and not at its
  // start, or HEADER would show up in the text.
  s.SetPosition(6);
  edit.Lines().LoadFromStream(s);
  EXPECT_EQ(edit.Lines().Text(), "Just text,\nnot rich: www.example.org\n");
  // The text ends with a line break, so the empty line after it counts as the third. Strings
  // counts from 0.
  EXPECT_EQ(edit.Lines().Count(), 3);
  EXPECT_EQ(edit.Lines().Strings(1), "not rich: www.example.org");
  EXPECT_EQ(edit.Links().size(), 1u);

  // Code page 1252 when the bytes are not UTF-8.
  Load("caf\xe9 \x80");
  EXPECT_EQ(edit.Lines().Text(), QString::fromUtf8("café €"));
}

TEST_F(RichEditTest, BytesThatAreNeitherFailToLoad) {
  Load("{\\rtf1 Before}");
  // The length is given because the data contains NUL bytes. Without it the string would end at
  // the first one, after 8 bytes.
  std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  auto s = StreamOf(binary);
  try {
    edit.Lines().LoadFromStream(s);
    // Reached only if the load did not throw. An exception of another type is not caught here and
    // fails the test as well.
    ADD_FAILURE() << "no error";
  } catch (const DataError& e) {
    EXPECT_STREQ(e.what(), "Failed to Load Stream");
  }
}

TEST_F(RichEditTest, ReadOnlyButSelectableAndCopyable) {
  Load("{\\rtf1 Copy {\\b me}\\par}");
  EXPECT_TRUE(edit.isReadOnly());
  EXPECT_TRUE(edit.textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(edit.textInteractionFlags() & Qt::TextSelectableByKeyboard);
  edit.selectAll();
  edit.copy();
  EXPECT_EQ(QApplication::clipboard()->text(), "Copy me");
  // Typing changes nothing.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
  // Keys go to the widget itself, unlike the mouse events above. sendEvent delivers at once, so
  // the text can be checked right after it.
  QApplication::sendEvent(&edit, &key);
  EXPECT_EQ(edit.toPlainText(), "Copy me");
}

TEST_F(RichEditTest, TheWizardsDocumentsLoad) {
  // The variable has to be set by whoever runs the tests. It is checked before use, because
  // building a string from a null pointer is undefined.
  const char* src = std::getenv("SNW_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  for (const char* name : {"welcome.rtf", "about.rtf"}) {
    auto bytes = testutil::ReadFile(std::string(src) + "/resources/" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    Load(std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(edit.toPlainText().contains("\\")) << name;       // no control word leaked as text
    EXPECT_FALSE(edit.toPlainText().contains("Verdana")) << name;  // the font table is not text
    // Each document is expected to contain at least one address that is detected as a link.
    EXPECT_FALSE(edit.Links().empty()) << name;
  }
}

}  // namespace
