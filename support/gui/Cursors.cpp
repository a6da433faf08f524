#include "support/gui/Cursors.h"

#include <QApplication>
#include <QBitmap>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QStyle>

#include <map>
#include <mutex>

QFont MessageFont;
QFont CaptionFont;
int CaptionButtonWidth = 16;

namespace {

std::map<int, QCursor>& Table() {
  static std::map<int, QCursor> t;
  return t;
}

// '#' black, '.' white, anything else transparent; rows may be shorter than 32.
const char* const kOpenHand[] = {
    "",
    "",
    "",
    "",
    "           ##",
    "        ## #..# ",
    "       #..##..###",
    "       #..##..#..#",
    "       #..##..#..#",
    "        #..#..#..# ##",
    "        #..#..#..##..#",
    "    ##  #..#..#..#..#",
    "   #..# #.........#..#",
    "   #...##............#",
    "    #...#...........#",
    "     #..............#",
    "      #.............#",
    "      #............#",
    "       #...........#",
    "       #..........#",
    "        #.........#",
    "        #.........#",
    "        ###########",
};

const char* const kPointingHand[] = {
    "",
    "",
    "",
    "",
    "",
    "",
    "           ##",
    "          #..#",
    "          #..#",
    "          #..#",
    "          #..#",
    "          #..###",
    "          #..#..##",
    "          #..#..#..##",
    "       ## #..#..#..#.#",
    "      #..##........#.#",
    "      #...#..........#",
    "       #..#..........#",
    "        #............#",
    "        #...........#",
    "         #..........#",
    "         #.........#",
    "          #........#",
    "          #........#",
    "          ##########",
};

// The eyedropper: a tube from the tip at (3,30) up to the right, a wider bulb at its end.
QImage Eyedropper() {
  QImage img(32, 32, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  auto inside = [](int x, int y) {
    // Distance across the diagonal x + y = 33, position along it by x.
    int across = std::abs(x + y - 33);
    if (x < 3 || x > 28 || y < 3 || y > 30) return false;
    if (x <= 4) return across <= x - 3;  // the point
    if (x <= 20) return across <= 1;     // the tube
    return across <= 3;                  // the bulb
  };
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      if (inside(x, y)) {
        img.setPixel(x, y, qRgba(255, 255, 255, 255));
        continue;
      }
      bool edge = false;
      for (int dy = -1; dy <= 1 && !edge; ++dy)
        for (int dx = -1; dx <= 1 && !edge; ++dx) edge = inside(x + dx, y + dy);
      if (edge) img.setPixel(x, y, qRgba(0, 0, 0, 255));
    }
  img.setPixel(3, 30, qRgba(0, 0, 0, 255));  // the tip itself is the hot spot: make it show
  return img;
}

QImage ArtImage(const char* const* rows, int count) {
  QImage img(32, 32, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  for (int y = 0; y < count && y < 32; ++y)
    for (int x = 0; x < 32 && rows[y][x]; ++x) {
      if (rows[y][x] == '#') img.setPixel(x, y, qRgba(0, 0, 0, 255));
      else if (rows[y][x] == '.') img.setPixel(x, y, qRgba(255, 255, 255, 255));
    }
  return img;
}

}  // namespace

QImage CustomCursorImage(int id) {
  switch (id) {
    case crHMove: return ArtImage(kOpenHand, static_cast<int>(std::size(kOpenHand)));
    case crHPoint: return ArtImage(kPointingHand, static_cast<int>(std::size(kPointingHand)));
    case crPick: return Eyedropper();
    default: return QImage();
  }
}

QPoint CustomCursorHotSpot(int id) {
  switch (id) {
    case crHMove:
    case crHPoint: return QPoint(12, 6);
    case crPick: return QPoint(3, 30);
    default: return QPoint(0, 0);
  }
}

void InitCustomCursors() {
  for (int id : {crHMove, crHPoint, crPick}) {
    QImage img = CustomCursorImage(id);
    // Monochrome: the bitmap is black where the picture is, the mask where it is opaque.
    QImage bits(32, 32, QImage::Format_Mono), mask(32, 32, QImage::Format_Mono);
    // Index 1 is black, the set bit of a bitmap.
    const QList<QRgb> table{qRgb(255, 255, 255), qRgb(0, 0, 0)};
    bits.setColorTable(table);
    mask.setColorTable(table);
    bits.fill(0);
    mask.fill(0);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        QRgb p = img.pixel(x, y);
        if (qAlpha(p) == 0) continue;
        mask.setPixel(x, y, 1);
        if (qRed(p) < 128) bits.setPixel(x, y, 1);
      }
    QPoint hot = CustomCursorHotSpot(id);
    SetScreenCursor(id, QCursor(QBitmap::fromImage(bits), QBitmap::fromImage(mask), hot.x(), hot.y()));
  }
}

QCursor ScreenCursor(int id) {
  auto& t = Table();
  auto it = t.find(id);
  if (it != t.end()) return it->second;
  static const std::map<int, Qt::CursorShape> stock = {
      {crDefault, Qt::ArrowCursor},
      {crNone, Qt::BlankCursor},
      {crArrow, Qt::ArrowCursor},
      {crCross, Qt::CrossCursor},
      {crIBeam, Qt::IBeamCursor},
      {crSizeNESW, Qt::SizeBDiagCursor},
      {crSizeNS, Qt::SizeVerCursor},
      {crSizeNWSE, Qt::SizeFDiagCursor},
      {crSizeWE, Qt::SizeHorCursor},
      {crUpArrow, Qt::UpArrowCursor},
      {crHourGlass, Qt::WaitCursor},
      {crDrag, Qt::DragCopyCursor},
      {crNoDrop, Qt::ForbiddenCursor},
      {crHSplit, Qt::SplitHCursor},
      {crVSplit, Qt::SplitVCursor},
      {crNo, Qt::ForbiddenCursor},
      {crAppStart, Qt::BusyCursor},
      {crHelp, Qt::WhatsThisCursor},
      {crHandPoint, Qt::PointingHandCursor},
      {crSizeAll, Qt::SizeAllCursor},
  };
  auto s = stock.find(id);
  return QCursor(s != stock.end() ? s->second : Qt::ArrowCursor);
}

void SetScreenCursor(int id, const QCursor& cursor) { Table()[id] = cursor; }

bool CursorFromIdent(const std::string& ident, int* id) {
  static const std::map<std::string, int> names = {
      {"crDefault", crDefault},   {"crNone", crNone},         {"crArrow", crArrow},         {"crCross", crCross},
      {"crIBeam", crIBeam},       {"crSizeNESW", crSizeNESW}, {"crSizeNS", crSizeNS},       {"crSizeNWSE", crSizeNWSE},
      {"crSizeWE", crSizeWE},     {"crUpArrow", crUpArrow},   {"crHourGlass", crHourGlass}, {"crDrag", crDrag},
      {"crNoDrop", crNoDrop},     {"crHSplit", crHSplit},     {"crVSplit", crVSplit},       {"crNo", crNo},
      {"crAppStart", crAppStart}, {"crHelp", crHelp},         {"crHandPoint", crHandPoint}, {"crSizeAll", crSizeAll},
      {"crHMove", crHMove},       {"crHPoint", crHPoint},     {"crPick", crPick},
  };
  auto it = names.find(ident);
  if (it == names.end()) return false;
  *id = it->second;
  return true;
}

void InitSystemFonts() {
  // Form designs name the fonts of another desktop; show them in this one's sans-serif.
  const QStringList sans{"DejaVu Sans", "Liberation Sans", "Noto Sans", "sans-serif"};
  for (const char* name : {"MS Sans Serif", "Verdana", "Arial"}) QFont::insertSubstitutions(name, sans);
  MessageFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  CaptionFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  CaptionFont.setBold(true);
  int w = QApplication::style() ? QApplication::style()->pixelMetric(QStyle::PM_TitleBarButtonSize) : 0;
  if (w <= 0 && QApplication::style()) w = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
  CaptionButtonWidth = w > 0 ? w : 16;
}
