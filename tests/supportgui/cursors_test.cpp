// The custom cursors, the fonts the dialog measures with, and the GUI message pump.
#include <gtest/gtest.h>
#include <QApplication>
#include <QBitmap>
#include <QFontMetrics>
#include <QTimer>

#include <thread>

#include "platform/Messages.h"
#include "support/gui/Cursors.h"
#include "support/gui/MessagePump.h"

namespace {

TEST(Cursors, ThreeMonochromeCursorsWithTheirHotSpots) {
  InitCustomCursors();
  struct Case {
    int id;
    const char* name;
    QPoint hot;
  } cases[] = {{crHMove, "crHMove", {12, 6}}, {crHPoint, "crHPoint", {12, 6}}, {crPick, "crPick", {3, 30}}};
  for (const auto& c : cases) {
    int id = 0;
    ASSERT_TRUE(CursorFromIdent(c.name, &id));
    EXPECT_EQ(id, c.id);
    QCursor cur = ScreenCursor(c.id);
    EXPECT_EQ(cur.shape(), Qt::BitmapCursor) << c.name;
    EXPECT_EQ(cur.hotSpot(), c.hot) << c.name;
    EXPECT_EQ(cur.bitmap().size(), QSize(32, 32)) << c.name;
    // The hot spot lies on the drawing (set in the mask), so the click lands where the
    // user points; the corners are transparent.
    QImage mask = cur.mask().toImage();
    EXPECT_EQ(qGray(mask.pixel(c.hot)), 0) << c.name;
    EXPECT_EQ(qGray(mask.pixel(0, 0)), 255) << c.name;
    // Only black, white and transparent pixels.
    QImage img = CustomCursorImage(c.id);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        QRgb p = img.pixel(x, y);
        bool ok = qAlpha(p) == 0 || p == qRgba(0, 0, 0, 255) || p == qRgba(255, 255, 255, 255);
        ASSERT_TRUE(ok) << c.name << " at " << x << "," << y;
      }
  }
  // Stock numbers map onto the toolkit's own shapes; unknown numbers give the arrow.
  EXPECT_EQ(ScreenCursor(crHandPoint).shape(), Qt::PointingHandCursor);
  EXPECT_EQ(ScreenCursor(12345).shape(), Qt::ArrowCursor);
  int id = 0;
  EXPECT_FALSE(CursorFromIdent("crNoSuch", &id));
}

TEST(Fonts, DesignerFontNamesShowInThisDesktopsFont) {
  InitSystemFonts();
  EXPECT_GT(CaptionButtonWidth, 0);
  EXPECT_GT(QFontMetrics(MessageFont).horizontalAdvance('M'), 0);
  EXPECT_FALSE(QFont::substitutes("MS Sans Serif").isEmpty());
}

TEST(MessagePump, RunsPendingEventsOnTheGuiThreadOnly) {
  InstallGuiMessagePump(5);
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  std::thread([] { platform::ProcessMessages(); }).join();
  EXPECT_FALSE(ran);  // another thread never runs the GUI's events
  for (int i = 0; i < 1000 && !ran; ++i) {
    platform::ProcessMessages();
    if (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(ran);
  platform::SetMessagePump({});
}

}  // namespace
