// The message dialog: layout in message-font units, control names, default and cancel
// buttons, the close box, and the other windows disabled while it shows.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>

#include <functional>

#include "support/MessageBox.h"
#include "support/gui/MessageDialog.h"
#include "support/gui/Cursors.h"
#include "support/gui/toolkit/Controls.h"

namespace {

// Each test hands Run an action that inspects the dialog from inside its modal loop and then ends
// it. Expected and TextExtent work the layout out again from the current font and screen, so the
// tests hold no pixel sizes that depend on one desktop.
class DialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The expected sizes are measured with MessageFont and CaptionFont, so the fonts must be set
    // up before the first test. The title set next is what an empty caption falls back to.
    InitSystemFonts();
    SetApplicationTitle("Dialog Test Title");
  }

  // Shows the dialog; `act` runs once it is up and must end it.
  int32_t Run(const std::string& text, const std::string& caption, int icon, int defaultIndex,
              const MsgButtons& buttons, std::function<void(Form*)> act) {
    bool ran = false;
    // The zero timer is queued now and fires once ShowButtonDialog runs its event loop. Capturing
    // by reference works because Run does not return before that call does.
    QTimer::singleShot(0, [&] {
      auto* dlg = qobject_cast<Form*>(QApplication::activeModalWidget());
      // Set before the check, so a missing dialog gives one failure and not a second one from the
      // test of ran below.
      ran = true;
      if (!dlg) {
        ADD_FAILURE() << "no modal dialog";
        return;
      }
      act(dlg);
    });
    // Whatever goes wrong above, the dialog does not stay up.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] {
      if (auto* d = qobject_cast<Form*>(QApplication::activeModalWidget())) d->done(99);
    });
    // The timer is local, so it is gone when Run returns and cannot end the dialog of a later
    // test. Its answer 99 matches none of the answers the tests expect.
    safety.start(5000);
    int32_t r = ShowButtonDialog(text, caption, icon, defaultIndex, buttons);
    EXPECT_TRUE(ran);
    return r;
  }

  // Pixels: hm and vm are the margins at the sides and at top and bottom, hs the gap between icon
  // and text, vs the gap between text and buttons, bs the gap between buttons, and bw and bh the
  // least button width and the button height.
  struct Units {
    int hm, vm, hs, vs, bs, bw, bh;
  };
  static Units Expected() {
    QFontMetrics fm(MessageFont);
    int mw = fm.horizontalAdvance(QLatin1Char('M')), mh = fm.height();
    int ppi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
    return {MulDiv(8, mw, 4),   MulDiv(8, mh, 8),    MulDiv(10, mw, 4),  MulDiv(10, mh, 8),
            MulDiv(7, ppi, 96), MulDiv(75, ppi, 96), MulDiv(25, ppi, 96)};
  }
  // Text wraps at half the width of the primary screen. The zero height of the rectangle does not
  // limit the result, and only the size is kept because the bounding box need not start at 0,0.
  static QRect TextExtent(const QString& text) {
    QFontMetrics fm(MessageFont);
    int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
    QRect r = fm.boundingRect(QRect(0, 0, half, 0), Qt::TextWordWrap | Qt::TextExpandTabs, text);
    return QRect(0, 0, r.width(), r.height());
  }
  static MsgButtons YesNo() { return {{"Yes", ModalYes}, {"No", ModalNo}}; }
};

// Halves go away from zero: 10 * 7 / 4 = 17.5 gives 18, and -17.5 gives -18. A zero divisor gives
// -1 instead of a division error.
TEST(MulDiv, RoundsToNearest) {
  struct Case {
    int a, b, c, want;
  } cases[] = {{8, 7, 4, 14},     {10, 7, 4, 18},    {8, 13, 8, 13},   {10, 13, 8, 16}, {7, 120, 96, 9},
               {75, 120, 96, 94}, {25, 144, 96, 38}, {-10, 7, 4, -18}, {1, 1, 0, -1}};
  for (const auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

TEST_F(DialogTest, WithoutIconTheTextStartsAtTheMarginAndTitleDefaults) {
  const Units u = Expected();
  const QString text = "A message without an icon.";
  int32_t r = Run(text.toStdString(), "", IconNone, 0, {{"OK", ModalOK}}, [&](Form* d) {
    EXPECT_EQ(d->Caption(), "Dialog Test Title");
    EXPECT_EQ(d->findChild<ImageBox*>("IconImage"), nullptr);
    auto* label = d->findChild<Label*>("MessageLabel");
    auto* ok = d->findChild<PushButton*>("Button0");
    // Ends the dialog by hand. An ASSERT here would only leave the lambda, and the dialog would
    // stay up until the safety timer closed it.
    if (!label || !ok) {
      ADD_FAILURE() << "controls missing";
      d->done(0);
      return;
    }
    QRect ext = TextExtent(text);
    EXPECT_EQ(label->geometry(), QRect(u.hm, u.vm, ext.width(), ext.height()));
    EXPECT_EQ(label->text(), text);
    // The wider of text and button plus both margins, widened further if the caption and two
    // caption buttons need more. With the sizes worked out at Expected, a text of 180 by 16 and a
    // short caption, the width is 180 + 48 = 228, the height 16 + 25 + 20 + 32 = 93, and the
    // button stands at x 76, y 52.
    int clientW = std::max(ext.width(), u.bw) + 2 * u.hm;
    QFontMetrics cfm(CaptionFont);
    clientW = std::max(clientW, cfm.horizontalAdvance(d->Caption()) + 2 * CaptionButtonWidth);
    EXPECT_EQ(d->width(), clientW);
    EXPECT_EQ(d->height(), ext.height() + u.bh + u.vs + 2 * u.vm);
    EXPECT_EQ(ok->geometry(), QRect((clientW - u.bw) / 2, ext.height() + u.vm + u.vs, u.bw, u.bh));
    ok->click();
  });
  EXPECT_EQ(r, ModalOK);
}

TEST_F(DialogTest, OneLineWithIconIsCentredOnTheIcon) {
  const Units u = Expected();
  const QString text = "Short.";
  Run(text.toStdString(), "Caption", IconExclamation, 0, {{"OK", ModalOK}}, [&](Form* d) {
    auto* icon = d->findChild<ImageBox*>("IconImage");
    auto* label = d->findChild<Label*>("MessageLabel");
    if (!icon || !label) {
      ADD_FAILURE() << "controls missing";
      d->done(0);
      return;
    }
    EXPECT_EQ(icon->geometry(), QRect(u.hm, u.vm, 32, 32));
    EXPECT_FALSE(icon->Pixmap().isNull());
    QRect ext = TextExtent(text);
    ASSERT_LT(ext.height(), 32);
    EXPECT_EQ(label->geometry(), QRect(u.hm + 32 + u.hs, u.vm + (32 - ext.height()) / 2, ext.width(), ext.height()));
    // The text block is 32 high: the buttons sit below the icon.
    EXPECT_EQ(d->findChild<PushButton*>("Button0")->y(), 32 + u.vm + u.vs);
    d->findChild<PushButton*>("Button0")->click();
  });
}

TEST_F(DialogTest, LongCaptionWidensTheDialog) {
  // Wide enough that the caption alone decides the width; no side margins are added to it.
  const std::string caption(120, 'W');
  Run("x", caption, IconNone, 0, {{"OK", ModalOK}}, [&](Form* d) {
    QFontMetrics cfm(CaptionFont);
    int want = cfm.horizontalAdvance(QString::fromStdString(caption)) + 2 * CaptionButtonWidth;
    EXPECT_EQ(d->width(), want);
    auto* ok = d->findChild<PushButton*>("Button0");
    EXPECT_EQ(ok->x(), (want - ok->width()) / 2);  // the row stays centred
    ok->click();
  });
}

TEST_F(DialogTest, LongButtonCaptionWidensEveryButton) {
  const Units u = Expected();
  const QString longCap = "A much longer button caption";
  QFontMetrics fm(MessageFont);
  // The widest caption plus four button gaps sets the width of the whole row, 28 pixels more than
  // the caption when bs is 7.
  const int want = fm.boundingRect(longCap).width() + 4 * u.bs;
  // If the caption fitted the least width, the widths checked below would prove nothing.
  ASSERT_GT(want, u.bw);
  Run("Pick one.", "", IconQuestion, 0, {{"OK", ModalOK}, {longCap.toStdString(), ModalRetry}, {"Cancel", ModalCancel}},
      [&](Form* d) {
        // -1 marks the first button, which has no left neighbour to measure from.
        int left = -1;
        for (int i = 0; i < 3; ++i) {
          auto* b = d->findChild<PushButton*>(QString("Button%1").arg(i));
          if (!b) {
            ADD_FAILURE() << "Button" << i;
            d->done(0);
            return;
          }
          EXPECT_EQ(b->width(), want) << i;
          if (left >= 0) EXPECT_EQ(b->x(), left + want + u.bs) << i;
          left = b->x();
        }
        EXPECT_EQ(d->findChild<PushButton*>("Button1")->Caption(), longCap);
        d->findChild<PushButton*>("Button1")->click();
      });
}

TEST_F(DialogTest, DefaultIndexEnterEscapeAndCloseBox) {
  // Enter presses the default button (No, index 1).
  int32_t r = Run("Really?", "", IconQuestion, 1, YesNo(), [](Form* d) {
    EXPECT_TRUE(d->findChild<PushButton*>("Button1")->Default());
    EXPECT_FALSE(d->findChild<PushButton*>("Button0")->Default());
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Sent to the form, not to a button, so the form's own key handling has to find the default
    // button.
    QApplication::sendEvent(d, &enter);
  });
  EXPECT_EQ(r, ModalNo);

  // Without a cancel button Escape is the close box: both answer 2.
  r = Run("Really?", "", IconQuestion, 1, YesNo(), [](Form* d) { d->close(); });
  EXPECT_EQ(r, ModalCancel);
  r = Run("Really?", "", IconQuestion, 1, YesNo(), [](Form* d) {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(d, &esc);
  });
  EXPECT_EQ(r, ModalCancel);

  // The only button is the cancel button too: Escape answers OK.
  r = Run("Done.", "", IconExclamation, 0, {{"OK", ModalOK}}, [](Form* d) {
    EXPECT_TRUE(d->findChild<PushButton*>("Button0")->Cancel());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(d, &esc);
  });
  EXPECT_EQ(r, ModalOK);

  // A button answering 2 is the cancel button: Escape presses it.
  r = Run("Go on?", "", IconNone, 0, {{"OK", ModalOK}, {"Cancel", ModalCancel}}, [](Form* d) {
    EXPECT_TRUE(d->findChild<PushButton*>("Button1")->Cancel());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(d, &esc);
  });
  EXPECT_EQ(r, ModalCancel);
}

TEST_F(DialogTest, OtherWindowsAreDisabledWhileItShowsAndEnabledAfter) {
  // The three forms separate the cases: shown and enabled, not shown, and shown but already
  // disabled. Simply enabling every window afterwards would pass for the first two and fail for
  // the last.
  Form other;
  other.show();
  Form hiddenOne;  // not shown: left alone
  hiddenOne.setEnabled(true);
  Form alreadyDisabled;
  alreadyDisabled.show();
  alreadyDisabled.setEnabled(false);
  Run("Busy", "", IconNone, 0, MsgButtons{{"OK", ModalOK}}, [&](Form* d) {
    EXPECT_FALSE(other.isEnabled());
    EXPECT_TRUE(d->isEnabled());
    d->close();
  });
  EXPECT_TRUE(other.isEnabled());
  EXPECT_TRUE(hiddenOne.isEnabled());
  EXPECT_FALSE(alreadyDisabled.isEnabled());  // it was disabled before: it stays so
}

TEST_F(DialogTest, AmpersandsInTheTextAreShownAsTheyStand) {
  Run("Cannot create /tmp/a&b", "", IconNone, 0, {{"&OK", ModalOK}}, [](Form* d) {
    EXPECT_EQ(d->findChild<Label*>("MessageLabel")->text(), "Cannot create /tmp/a&b");
    d->findChild<PushButton*>("Button0")->click();
  });
}

TEST_F(DialogTest, InstalledAsTheMessageBoxProc) {
  // The hooks are global, so they are put back for the tests that follow. The checks are EXPECT,
  // not ASSERT, so that a failure still reaches the restoring lines.
  MessageBoxHook saved = MessageBoxProc;
  MessageAskHook savedAsk = MessageAskProc;
  InstallButtonDialog();
  EXPECT_EQ(MessageBoxProc, &ShowButtonDialog);
  EXPECT_EQ(MessageAskProc, &AskButtonDialog);
  MessageBoxProc = saved;
  MessageAskProc = savedAsk;
}

// The question that does not wait: it returns at once, keeps other windows from input, and
// answers once from the caller's own event processing; a withdrawn question answers nothing.
TEST_F(DialogTest, AskReturnsAtOnceAndAnswersFromTheCallersLoop) {
  Form other;
  other.show();
  // The callbacks hold a reference to this vector and run after AskButtonDialog has returned, so
  // it has to outlive each question.
  std::vector<int32_t> answers;
  auto withdraw = AskButtonDialog("Stop?", "", IconQuestion, 1, YesNo(), [&](int32_t r) { answers.push_back(r); });
  auto* dlg = qobject_cast<Form*>(QApplication::activeModalWidget());
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_FALSE(other.isEnabled());
  EXPECT_TRUE(answers.empty());
  dlg->findChild<PushButton*>("Button0")->click();
  // The answer is required only after a round of event processing, not inside click() itself.
  QApplication::processEvents();
  EXPECT_EQ(answers, std::vector<int32_t>{ModalYes});
  EXPECT_TRUE(other.isEnabled());
  withdraw();  // after the answer: nothing more
  EXPECT_EQ(answers.size(), 1u);

  // Escape on a question without a cancel button answers 2, like its close box.
  AskButtonDialog("Stop?", "", IconQuestion, 1, YesNo(), [&](int32_t r) { answers.push_back(r); });
  // The function returned by the call above was dropped, and the question must still be up: only
  // calling that function withdraws it.
  dlg = qobject_cast<Form*>(QApplication::activeModalWidget());
  ASSERT_NE(dlg, nullptr);
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(dlg, &esc);
  QApplication::processEvents();
  EXPECT_EQ(answers, (std::vector<int32_t>{ModalYes, ModalCancel}));

  withdraw = AskButtonDialog("Stop?", "", IconQuestion, 1, YesNo(), [&](int32_t r) { answers.push_back(r); });
  // Withdrawing takes the dialog down and enables the other windows again, but adds no third
  // answer.
  withdraw();
  QApplication::processEvents();
  EXPECT_EQ(answers.size(), 2u);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(other.isEnabled());
}

}  // namespace
