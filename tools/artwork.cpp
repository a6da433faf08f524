// Draws the launcher's pictures and writes them as one image collection stream, which the
// launcher form's imgStream carries (the form tool deflates it into the form):
//   0, 1  top bar, normal and highlighted (625 x 24, 8-bit BMP, 4 and 6 colours)
//   2, 3  cover and hovered cover (625 x 413 JPEG)
//   4     programs band (625 x 156 JPEG), drawn over the cover's rows 257..412
// Usage: snw_artwork OUT.images [DUMP_DIR]   (DUMP_DIR gets the five pictures as files and
// PNG previews)
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "skin/Picture.h"
#include "skin/ImageCollection.h"
#include "wizard/LauncherLayout.h"

using namespace skin;  // NOLINT: the skin layer's own tests and tools

namespace {

using namespace launcher;

// Paints five launcher pictures with QPainter and packs them into one collection, whose order is
// the order in which main adds them. Clickable places come from the launcher layout's areas, so
// the drawing follows the layout when an area moves. The two bars are reduced to a small palette,
// while the cover and the programs band are compressed as JPEG. HoveredCover paints over a
// finished Cover, so the cover has to be drawn first. Most helpers leave their pen, brush and font
// set in the painter, so each block of drawing sets its own.
const QColor kNavy(24, 52, 96);
const QColor kBlue(38, 86, 156);
const QColor kSky(86, 128, 214);  // the blue of the wizard's header
const QColor kPale(232, 240, 250);
const QColor kAccent(240, 150, 40);

// Sizes are in pixels, not points, so that the text fits its fixed places whatever the screen's
// resolution. The top bar passes antialias as false, because blended edge pixels would not be
// colours of its palette.
QFont Font(int pixels, bool bold = false, bool antialias = true) {
  QFont f("DejaVu Sans");
  f.setPixelSize(pixels);
  f.setBold(bold);
  if (!antialias) f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

// --- top bar ---------------------------------------------------------------------------

// Bar palette: the normal bar uses the first four, the highlighted bar all six.
const QList<QRgb> kBarPalette = {qRgb(24, 52, 96),     // background
                                 qRgb(255, 255, 255),  // text
                                 qRgb(62, 98, 150),    // separators
                                 qRgb(150, 176, 212),  // quiet text, grip
                                 qRgb(86, 128, 214),   // highlighted background: the wizard's blue
                                 qRgb(255, 208, 96)};  // highlighted mark

// QRect::center rounds down for even sizes: 24 rows from 0 give 11, and the added 1 gives 12. The
// shaft starts at cy - 2 and is 5 rows high, so it lies evenly about the tip's row.
void DrawBackArrow(QPainter& p, const QRect& r, QColor c) {
  const int cx = r.center().x() + 1, cy = r.center().y() + 1;
  QPolygon head;
  head << QPoint(cx - 8, cy) << QPoint(cx, cy - 7) << QPoint(cx, cy + 7);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(head);
  p.drawRect(cx, cy - 2, 8, 5);
}

// The lens is a disc with a smaller disc of the body colour on it, which leaves a ring. TopBar
// passes the bar's background as the lens colour, so the ring looks cut out of the body.
void DrawCamera(QPainter& p, int x, int y, QColor body, QColor lens) {
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawRect(x, y + 3, 18, 12);
  p.drawRect(x + 5, y + 1, 7, 3);
  p.setBrush(lens);
  p.drawEllipse(QPoint(x + 9, y + 9), 4, 4);
  p.setBrush(body);
  p.drawEllipse(QPoint(x + 9, y + 9), 2, 2);
}

// Squares of 6 pixels at steps of 8 leave gaps of 2 and make a mark of 14 x 14. Drawn at y = 5 in
// the bar of 24 rows, it has 5 free rows above and below.
void DrawGrid(QPainter& p, int x, int y, QColor c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) p.drawRect(x + i * 8, y + j * 8, 6, 6);
}

// Draws with the pen alone, unlike the other marks, and leaves that 3-pixel pen in the painter.
void DrawCross(QPainter& p, const QRect& r, QColor c) {
  QPen pen(c, 3);
  pen.setCapStyle(Qt::FlatCap);
  p.setPen(pen);
  const QPoint m = r.center() + QPoint(1, 1);
  p.drawLine(m + QPoint(-6, -6), m + QPoint(6, 6));
  p.drawLine(m + QPoint(-6, 6), m + QPoint(6, -6));
}

// The bar with every command normal, or every command highlighted: the map takes each
// area's look from the matching place of one of the two.
QImage TopBar(bool highlighted) {
  QImage img(kBarWidth, kBarHeight, QImage::Format_RGB32);
  img.fill(kBarPalette[0]);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, false);
  const QColor text = kBarPalette[1], quiet = kBarPalette[3];
  // The normal bar may use only the first four palette entries, so its marks take the text colour;
  // entry 5 exists only in the highlighted bar's colour table.
  const QColor mark = highlighted ? QColor(kBarPalette[5]) : text;
  auto area = [](const Area& a) { return RectLTRB(a.left, a.top, a.right, a.bottom); };
  if (highlighted) {
    // The lit backgrounds go first, since the separators, marks and texts have to lie on top of
    // them.
    for (const Area& a : kTopAreas) p.fillRect(area(a), QColor(kBarPalette[4]));
  }
  p.setPen(QColor(kBarPalette[2]));
  for (const Area& a : kTopAreas) {
    // An area at the window's left edge needs no line before it. With 24 rows the line runs from 3
    // to 20, leaving 3 rows free at each end.
    if (a.left > 0) p.drawLine(a.left, 3, a.left, kBarHeight - 4);
  }
  // The free part after Programs is not one of the areas, so the loop draws no line at its start.
  p.drawLine(kTopAreas[2].right, 3, kTopAreas[2].right, kBarHeight - 4);

  DrawBackArrow(p, area(kTopAreas[0]), mark);
  const QRect photo = area(kTopAreas[1]);
  DrawCamera(p, photo.left() + 12, 3, mark, kBarPalette[0]);
  p.setFont(Font(13, true, false));
  p.setPen(text);
  p.drawText(photo.adjusted(38, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, "Recover Photos");
  const QRect programs = area(kTopAreas[2]);
  DrawGrid(p, programs.left() + 10, 5, mark);
  p.setPen(text);
  p.drawText(programs.adjusted(32, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, "Programs");
  // The free part of the bar is the window's drag handle: the program name and a grip.
  p.setFont(Font(12, false, false));
  p.setPen(quiet);
  const QRect free = RectLTRB(kTopAreas[2].right, 0, kTopAreas[3].left, kBarHeight);
  p.drawText(free.adjusted(14, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, "Snapwell 2.0");
  p.setPen(Qt::NoPen);
  p.setBrush(quiet);
  // The grip is 4 x 2 dots of 2 pixels at steps of 6. Its rows are 8-9 and 14-15, which leaves 8
  // rows above and below in the bar of 24.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j) p.drawRect(free.right() - 40 + i * 6, 8 + j * 6, 2, 2);
  DrawCross(p, area(kTopAreas[3]), mark);
  p.end();

  // Every pixel is one of the palette's colours (nothing is antialiased); map them to it.
  const int colours = highlighted ? 6 : 4;
  QImage indexed(img.width(), img.height(), QImage::Format_Indexed8);
  // The table is cut to the colours this bar may use, so the normal bar is stored with four
  // entries and its indexes must stay below 4.
  indexed.setColorTable(kBarPalette.mid(0, colours));
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      // Takes the entry with the smallest squared distance in red, green and blue; an exact colour
      // gives 0, and a tie keeps the lower index. The start value is far above the largest
      // distance, 3 * 255 * 255 = 195075. A blend such as (140, 154, 176) would go to entry 3, at
      // 100 + 484 + 1296 = 1880.
      int best = 0, bestD = 1 << 30;
      for (int i = 0; i < colours; ++i) {
        const QRgb q = kBarPalette[i];
        const int d = (qRed(c) - qRed(q)) * (qRed(c) - qRed(q)) + (qGreen(c) - qGreen(q)) * (qGreen(c) - qGreen(q)) +
                      (qBlue(c) - qBlue(q)) * (qBlue(c) - qBlue(q));
        if (d < bestD) best = i, bestD = d;
      }
      indexed.setPixel(x, y, static_cast<uint>(best));
    }
  }
  return indexed;
}

// --- cover -----------------------------------------------------------------------------

void PhotoFrame(QPainter& p, const QRectF& r, qreal angle, QColor sky, QColor hill) {
  // Saved and restored because the move and the rotation would otherwise carry over to everything
  // drawn later.
  p.save();
  p.translate(r.center());
  p.rotate(angle);
  // The frame is laid out around the origin, which now is the centre of r, so it turns about its
  // own middle. The shadow is drawn in the same turned coordinates and tilts with it.
  const QRectF f(-r.width() / 2, -r.height() / 2, r.width(), r.height());
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 60));
  p.drawRoundedRect(f.translated(3, 4), 3, 3);
  p.setBrush(Qt::white);
  p.drawRoundedRect(f, 3, 3);
  // The wider lower margin gives the look of a paper print: a frame of 96 x 74 holds a picture of
  // 84 x 52.
  const QRectF in = f.adjusted(6, 6, -6, -16);
  p.setBrush(sky);
  p.drawRect(in);
  p.setBrush(QColor(255, 226, 120));
  p.drawEllipse(QPointF(in.right() - in.width() * 0.25, in.top() + in.height() * 0.3), in.height() * 0.12,
                in.height() * 0.12);
  QPainterPath hills;
  hills.moveTo(in.bottomLeft());
  hills.lineTo(in.left(), in.bottom() - in.height() * 0.3);
  // The first point of quadTo only pulls the curve and is not on it. This hill starts 30% above
  // the bottom, is pulled towards 65% and ends at 25%, so halfway along it is at about 46% of the
  // picture's height.
  hills.quadTo(in.left() + in.width() * 0.3, in.top() + in.height() * 0.35, in.left() + in.width() * 0.55,
               in.bottom() - in.height() * 0.25);
  hills.quadTo(in.left() + in.width() * 0.8, in.top() + in.height() * 0.45, in.right(),
               in.bottom() - in.height() * 0.35);
  hills.lineTo(in.bottomRight());
  hills.closeSubpath();
  p.setBrush(hill);
  p.drawPath(hills);
  p.restore();
}

// The card is 78 x 96 with its upper right corner cut by 16 pixels, and at is its upper left
// corner. The shadow is the same path moved by (4, 5), so it follows the cut corner too and must
// be drawn first.
void MemoryCard(QPainter& p, const QPointF& at) {
  QPainterPath card;
  card.moveTo(at);
  card.lineTo(at + QPointF(62, 0));
  card.lineTo(at + QPointF(78, 16));
  card.lineTo(at + QPointF(78, 96));
  card.lineTo(at + QPointF(0, 96));
  card.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 70));
  p.drawPath(card.translated(4, 5));
  p.setBrush(QColor(44, 48, 58));
  p.drawPath(card);
  p.setBrush(QColor(220, 180, 60));
  // The last contact ends 64 pixels from the left edge; at its top, 6 rows down, the cut corner
  // still leaves 68, so the contacts stay on the card.
  for (int i = 0; i < 6; ++i) p.drawRect(QRectF(at.x() + 8 + i * 10, at.y() + 6, 6, 14));
  p.setBrush(QColor(236, 240, 246));
  p.drawRoundedRect(QRectF(at.x() + 8, at.y() + 38, 62, 46), 3, 3);
  p.setPen(kBlue);
  p.setFont(Font(11, true));
  p.drawText(QRectF(at.x() + 8, at.y() + 38, 62, 46), Qt::AlignCenter, "PHOTO\nCARD");
}

// What the program does, in the rows that the programs page keeps as well, and the three
// steps below the band that the programs page replaces.
void PointsAndSteps(QPainter& p) {
  p.setFont(Font(13));
  const char* points[] = {"Reads the card, never writes to it", "Finds JPEG and TIFF photos",
                          "Works on formatted and damaged cards", "Saves into a folder you choose"};
  for (int i = 0; i < 4; ++i) {
    // Two columns and two rows: i = 3 gives x = 330 and y = 239. Its text fills rows 239 to 256
    // and so ends right above the programs band, which starts at row 257; a lower row would be
    // covered there.
    const int x = 30 + (i % 2) * 300, y = 220 + (i / 2) * 19;
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawEllipse(QPoint(x + 4, y + 9), 4, 4);
    p.setPen(Qt::white);
    p.drawText(QRect(x + 16, y, 280, 18), Qt::AlignLeft | Qt::AlignVCenter, points[i]);
  }

  // Three steps, below the band that the programs page replaces.
  const char* steps[] = {"Choose the card", "Choose a folder", "Press Start"};
  for (int i = 0; i < 3; ++i) {
    // Boxes of 116 pixels at steps of 126 leave gaps of 10. Rows 292 to 355 lie within the band's
    // rows 257 to 412, so the band hides the steps completely.
    const int x = 30 + i * 126, y = 292;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRoundedRect(QRect(x, y, 116, 64), 8, 8);
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(x + 20, y + 22), 12, 12);
    p.setPen(kBlue);
    // The font is set twice in each pass, because the number and the step's text use different
    // sizes and the next pass starts with the smaller one.
    p.setFont(Font(15, true));
    p.drawText(QRect(x + 8, y + 10, 24, 24), Qt::AlignCenter, QString::number(i + 1));
    p.setPen(Qt::white);
    p.setFont(Font(12));
    p.drawText(QRect(x + 8, y + 38, 106, 20), Qt::AlignLeft | Qt::AlignVCenter, steps[i]);
  }
}

QImage Cover() {
  QImage img(kCoverWidth, kCoverHeight, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient bg(0, 0, 0, kCoverHeight);
  bg.setColorAt(0, kNavy);
  bg.setColorAt(0.55, kBlue);
  bg.setColorAt(1, kSky);
  p.fillRect(img.rect(), bg);
  // Soft light from the upper right.
  QRadialGradient glow(QPointF(520, 40), 260);
  // Beyond the radius of 260 the gradient keeps its last colour, which is fully transparent, so
  // filling the whole picture changes only the lit circle.
  glow.setColorAt(0, QColor(255, 255, 255, 50));
  glow.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillRect(img.rect(), glow);

  p.setPen(Qt::white);
  p.setFont(Font(46, true));
  p.drawText(QRect(28, 26, 400, 60), Qt::AlignLeft | Qt::AlignVCenter, "Snapwell");
  p.setFont(Font(17));
  p.setPen(QColor(214, 228, 248));
  p.drawText(QRect(30, 88, 420, 26), Qt::AlignLeft | Qt::AlignVCenter, "Photo recovery for memory cards");
  p.setFont(Font(13));
  p.drawText(QRect(30, 114, 390, 22), Qt::AlignLeft | Qt::AlignVCenter,
             "Deleted, formatted or unreadable card? It can help.");

  MemoryCard(p, QPointF(430, 30));
  PhotoFrame(p, QRectF(506, 36, 96, 74), 8, QColor(140, 196, 240), QColor(70, 150, 90));
  // Later pictures cover earlier ones: this frame starts at row 92 while the one before reaches
  // about row 110, so it lies on top.
  PhotoFrame(p, QRectF(520, 92, 84, 62), -6, QColor(250, 186, 140), QColor(120, 90, 150));

  // The maker's name band (the "Kelvane" area of the cover).
  const QRect maker = RectLTRB(kMakerArea.left, kMakerArea.top, kMakerArea.right, kMakerArea.bottom);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 36));
  p.drawRoundedRect(maker, 8, 8);
  p.setPen(Qt::white);
  p.setFont(Font(24, true));
  p.drawText(maker.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, "Kelvane");
  p.setFont(Font(14));
  p.setPen(QColor(224, 234, 250));
  // The name and the host share one rectangle, inset by 18 pixels on the left for one and on the
  // right for the other, so both keep to the band if its area changes.
  p.drawText(maker.adjusted(0, 0, -18, 0), Qt::AlignRight | Qt::AlignVCenter, kMakerHost);

  PointsAndSteps(p);

  // The corner box for photography businesses (the "click" area).
  const QRect box = RectLTRB(kBusinessArea.left, kBusinessArea.top, kBusinessArea.right, kBusinessArea.bottom);
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  // HoveredCover repeats these offsets and those of the two texts. They must be changed together,
  // or the box jumps when the pointer enters it.
  p.drawRoundedRect(box.adjusted(6, 4, 12, -4), 8, 8);
  p.setPen(QColor(40, 24, 0));
  p.setFont(Font(14, true));
  p.drawText(box.adjusted(20, 8, -4, -30), Qt::AlignLeft | Qt::AlignVCenter, "Photo studio or lab?");
  p.setFont(Font(12));
  p.drawText(box.adjusted(20, 30, -4, -8), Qt::AlignLeft | Qt::AlignVCenter, "Snapwell for business  \u2192");

  // Footer.
  p.setPen(QColor(236, 242, 252));
  p.setFont(Font(12));
  p.drawText(QRect(30, 378, 560, 24), Qt::AlignLeft | Qt::AlignVCenter,
             "Insert the card, then choose \u201cRecover Photos\u201d in the bar above.");
  return img;
}

QImage HoveredCover(const QImage& cover) {
  // Works on a copy, so the plain cover stays as it was drawn.
  QImage img = cover.copy();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // An alpha of 190 out of 255 leaves about a quarter of the cover showing: a white pixel becomes
  // roughly (74, 84, 104).
  p.fillRect(img.rect(), QColor(12, 26, 52, 190));
  const QRect panel(40, 40, 545, 250);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 240));
  p.drawRoundedRect(panel, 12, 12);
  p.setBrush(kAccent);
  p.drawRoundedRect(QRect(panel.left(), panel.top(), panel.width(), 58), 12, 12);
  // The rounded heading is 58 rows high and would have round lower corners as well. This strip
  // squares them by filling its last 18 rows, more than the corner radius of 12.
  p.drawRect(QRect(panel.left(), panel.top() + 40, panel.width(), 18));
  p.setPen(QColor(40, 24, 0));
  p.setFont(Font(26, true));
  // Taking 192 off the panel's 250 rows leaves the 58 of the heading, so the text is centred in
  // it.
  p.drawText(panel.adjusted(24, 0, 0, -192), Qt::AlignLeft | Qt::AlignVCenter, "Snapwell for business");
  p.setPen(kNavy);
  p.setFont(Font(15));
  const char* lines[] = {"Recover whole batches of customer cards", "Licences for studios, labs and repair shops",
                         "Priority help when a card matters most"};
  for (int i = 0; i < 3; ++i) {
    // The lines start at rows 124, 158 and 192. Each dot's centre is 11 rows lower, the middle of
    // the text's height of 22.
    const int y = panel.top() + 84 + i * 34;
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QPoint(panel.left() + 34, y + 11), 5, 5);
    p.setPen(kNavy);
    p.drawText(QRect(panel.left() + 50, y, 480, 22), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
  }
  p.setFont(Font(13, true));
  p.setPen(kBlue);
  p.drawText(panel.adjusted(24, 0, -24, -14), Qt::AlignRight | Qt::AlignBottom, "Click to see the offers \u2192");
  // The corner box stays where it was, lit.
  const QRect box = RectLTRB(kBusinessArea.left, kBusinessArea.top, kBusinessArea.right, kBusinessArea.bottom);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 184, 80));
  p.drawRoundedRect(box.adjusted(6, 4, 12, -4), 8, 8);
  p.setPen(QColor(40, 24, 0));
  p.setFont(Font(14, true));
  p.drawText(box.adjusted(20, 8, -4, -30), Qt::AlignLeft | Qt::AlignVCenter, "Photo studio or lab?");
  p.setFont(Font(12, true));
  p.drawText(box.adjusted(20, 30, -4, -8), Qt::AlignLeft | Qt::AlignVCenter, "Snapwell for business  \u2192");
  return img;
}

// --- programs band ----------------------------------------------------------------------

void ProductIcon(QPainter& p, int kind, const QRect& r) {
  // Only the left and top of r are used: the sizes are fixed and fit the 40 x 36 that ProgramsBand
  // passes. kind is the product's index in kProducts, so reordering that table calls for
  // reordering the cases here.
  p.setPen(Qt::NoPen);
  switch (kind) {
    case 0:  // sorter: stacked photos
      for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor::fromHsv(200 + i * 40, 120, 230));
        p.drawRoundedRect(QRect(r.left() + i * 6, r.top() + i * 5, 26, 20), 2, 2);
      }
      break;
    case 1:  // card check: card with a tick
      p.setBrush(QColor(44, 48, 58));
      p.drawRoundedRect(QRect(r.left() + 4, r.top(), 28, 36), 3, 3);
      p.setPen(QPen(QColor(110, 210, 120), 4));
      p.drawLine(r.left() + 10, r.top() + 20, r.left() + 16, r.top() + 27);
      p.drawLine(r.left() + 16, r.top() + 27, r.left() + 27, r.top() + 11);
      break;
    case 2:  // slide maker: a screen with a play mark
      p.setBrush(kBlue);
      p.drawRoundedRect(QRect(r.left(), r.top() + 4, 38, 28), 3, 3);
      p.setBrush(Qt::white);
      p.drawPolygon(QPolygon({QPoint(r.left() + 15, r.top() + 11), QPoint(r.left() + 15, r.top() + 25),
                              QPoint(r.left() + 27, r.top() + 18)}));
      break;
    default:  // backup: a disk with an arrow
      p.setBrush(QColor(90, 100, 120));
      p.drawRoundedRect(QRect(r.left(), r.top() + 14, 38, 20), 4, 4);
      p.setBrush(kAccent);
      // The arrow points down. Its tip is at row 16 and the disk starts at row 14, so it reaches
      // into the disk, which therefore has to be painted first.
      p.drawPolygon(
          QPolygon({QPoint(r.left() + 19, r.top() + 16), QPoint(r.left() + 9, r.top() + 6),
                    QPoint(r.left() + 15, r.top() + 6), QPoint(r.left() + 15, r.top()), QPoint(r.left() + 23, r.top()),
                    QPoint(r.left() + 23, r.top() + 6), QPoint(r.left() + 29, r.top() + 6)}));
      break;
  }
}

QImage ProgramsBand() {
  QImage img(kBandWidth, kBandHeight, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(img.rect(), kPale);
  p.fillRect(QRect(0, 0, kBandWidth, 3), kAccent);
  p.setPen(kNavy);
  p.setFont(Font(15, true));
  p.drawText(QRect(18, 8, 500, 22), Qt::AlignLeft | Qt::AlignVCenter, "More programs from Kelvane");
  for (int i = 0; i < 4; ++i) {
    const Product& prod = kProducts[i];
    // Product areas are given in the cover's rows, while this picture starts at kBandTop. With the
    // band at 257, an area from row 290 is drawn from row 33.
    const QRect tile = RectLTRB(prod.area.left, prod.area.top - kBandTop, prod.area.right, prod.area.bottom - kBandTop);
    p.setPen(QColor(196, 210, 230));
    p.setBrush(Qt::white);
    // Qt's outline reaches one pixel past the rectangle on the right and at the bottom; taking one
    // off keeps it inside the area.
    p.drawRoundedRect(tile.adjusted(0, 0, -1, -1), 6, 6);
    ProductIcon(p, i, QRect(tile.left() + 10, tile.top() + 8, 40, 36));
    p.setPen(kNavy);
    p.setFont(Font(13, true));
    p.drawText(QRect(tile.left() + 10, tile.top() + 46, tile.width() - 14, 20), Qt::AlignLeft | Qt::AlignVCenter,
               prod.name);
    p.setPen(QColor(70, 86, 110));
    p.setFont(Font(11));
    // The text starts 67 rows into the tile and is 70 rows shorter than it, so the wrapped lines
    // have 3 rows free below them.
    p.drawText(QRect(tile.left() + 10, tile.top() + 67, tile.width() - 16, tile.height() - 70),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, prod.blurb);
  }
  return img;
}

bool Save(const QString& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition, so the file is closed even after a short write. Its
  // result counts too, because buffered bytes may fail to reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: snw_artwork OUT.images [DUMP_DIR]\n");
    return 2;
  }
  // Qt reads this variable when the application object is made, so it must be set before that.
  // With it the tool runs without a display; a platform already chosen by the caller is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);

  ImageLibrary images;
  images.SetPixelFormat(pf24bit);
  SkinBitmap bar, barLit;
  bar.SetImage(TopBar(false), pf8bit);
  barLit.SetImage(TopBar(true), pf8bit);
  const QImage cover = Cover();
  JpegPicture coverJpeg, hoverJpeg, bandJpeg;
  coverJpeg.Compress(cover, 90);
  hoverJpeg.Compress(HoveredCover(cover), 90);
  bandJpeg.Compress(ProgramsBand(), 90);

  PictureHolder picture;
  // The order of adding gives the pictures their indexes, which the launcher relies on: the bars
  // become 0 and 1, the JPEGs below 2 to 4. After a failure the && skips the remaining additions.
  bool ok = images.Images().AddBitmap(bar) && images.Images().AddBitmap(barLit);
  for (JpegPicture* j : {&coverJpeg, &hoverJpeg, &bandJpeg}) {
    // The holder takes ownership of its graphic, but these pictures are local variables. Each one
    // is therefore loaded from its compressed bytes into a new object that can be handed over.
    auto copy = std::make_unique<JpegPicture>();
    platform::MemoryStream s(j->Data());
    copy->LoadFromStream(s);
    picture.SetGraphic(std::move(copy));
    ok = ok && images.Images().AddPicture(picture);
  }
  if (!ok) {
    std::fprintf(stderr, "snw_artwork: cannot store the pictures\n");
    return 1;
  }

  // The collection is built in memory first, so the output file is not touched if storing or
  // writing the pictures fails.
  platform::MemoryStream collection;
  if (!images.WriteToStream(collection)) {
    std::fprintf(stderr, "snw_artwork: cannot write the collection\n");
    return 1;
  }
  if (!collection.SaveToFile(argv[1])) {
    std::fprintf(stderr, "snw_artwork: cannot write %s\n", argv[1]);
    return 1;
  }
  if (argc == 3) {
    const QString dir = QString::fromLocal8Bit(argv[2]);
    // The names follow the order of adding above, and their endings match the format of each
    // stored picture.
    const char* names[] = {"topbar.bmp", "topbar_lit.bmp", "cover.jpg", "cover_hover.jpg", "programs.jpg"};
    for (int i = 0; i < 5; ++i) {
      // The bytes come from the collection, not from the drawings, so the dump shows what was
      // stored. The output file is already written by now; a folder that cannot be written still
      // ends the tool with 1.
      if (!Save(dir + "/" + names[i], images.Images().Items(i)->Image.Bytes())) {
        std::fprintf(stderr, "snw_artwork: cannot write into %s\n", argv[2]);
        return 1;
      }
      PictureHolder preview;
      images.Images().GetPicture(i, preview);
      QImage shown(preview.Width(), preview.Height(), QImage::Format_RGB32);
      QPainter p(&shown);
      preview.Graphic()->Draw(p, 0, 0);
      p.end();
      // section keeps the part before the first dot, so "topbar_lit.bmp" gives "topbar_lit.png"
      // beside it.
      shown.save(dir + "/" + QString(names[i]).section('.', 0, 0) + ".png");
    }
  }
  return 0;
}
