// Draws the program's icon (a memory card with a photo coming back off it) from one list of
// shapes, as a scalable SVG and as PNGs at the desktop's icon sizes, so that every size shows
// the same picture.
// Usage: snw_icon OUT_DIR   writes OUT_DIR/scalable/apps/snapwell.svg and
//                           OUT_DIR/NxN/apps/snapwell.png for each size
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The coordinates in IconShapes are plain numbers on this scale, so changing kCanvas alone would
// crop or pad the picture rather than resize it.
constexpr int kCanvas = 256;                                                        // the shapes' coordinate space
constexpr int kSizes[] = {16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};  // the hicolor theme's fixed sizes

// A default QColor is invalid, so a colour left unset switches that part of the drawing off. With
// a valid gradientTop, fill serves as the bottom colour and must be set too.
struct Shape {
  QPainterPath path;
  QColor fill;         // invalid: not filled
  QColor gradientTop;  // valid: a vertical gradient over the path's bounds, fill to this
  QColor stroke;       // invalid: not stroked
  qreal strokeWidth = 0;
};

QPainterPath Polyline(std::initializer_list<QPointF> points, bool closed) {
  QPainterPath p;
  bool first = true;
  for (const QPointF& pt : points) {
    if (first) p.moveTo(pt);
    else p.lineTo(pt);
    first = false;
  }
  if (closed) p.closeSubpath();
  return p;
}

// The order of the vector is the paint order: Svg and Render both walk it from the front, so a
// later shape covers an earlier one.
std::vector<Shape> IconShapes() {
  std::vector<Shape> shapes;
  auto filled = [&](QPainterPath path, QColor c) {
    Shape s;
    s.path = std::move(path);
    s.fill = c;
    shapes.push_back(s);
  };

  // Tile.
  {
    Shape s;
    s.path.addRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
    s.gradientTop = QColor(0x18, 0x34, 0x5f);
    s.fill = QColor(0x3a, 0x6f, 0xb5);
    shapes.push_back(s);
  }
  // Memory card with its contacts.
  filled(Polyline({{58, 52}, {154, 52}, {180, 78}, {180, 196}, {58, 196}}, true), QColor(0x2c, 0x30, 0x3a));
  for (int i = 0; i < 5; ++i) {
    QPainterPath contact;
    // The left edges fall at 70, 88, 106, 124 and 142; the last contact ends at 152, just inside
    // the card's straight top edge, which stops at 154.
    contact.addRect(QRectF(70 + i * 18, 60, 10, 24));
    filled(contact, QColor(0xdc, 0xb4, 0x3c));
  }
  // The photo, tilted, coming back off the card.
  QTransform tilt;
  // QTransform applies the latest call to a point first: the point moves by -150, turns, then
  // moves back. That makes (150, 150) the centre of the turn. Each part of the photo must go
  // through this same transform to stay aligned.
  tilt.translate(150, 150);
  tilt.rotate(-8);
  tilt.translate(-150, -150);
  {
    QPainterPath frame;
    frame.addRoundedRect(QRectF(96, 104, 120, 100), 6, 6);
    filled(tilt.map(frame), Qt::white);
    QPainterPath sky;
    // Inside the 120 by 100 frame this leaves a white border of 10 units at the left, top and
    // right, and 24 at the bottom.
    sky.addRect(QRectF(106, 114, 100, 66));
    filled(tilt.map(sky), QColor(0x8c, 0xc4, 0xf0));
    QPainterPath sun;
    sun.addEllipse(QPointF(184, 132), 10, 10);
    filled(tilt.map(sun), QColor(0xff, 0xe2, 0x78));
    QPainterPath hills;
    hills.moveTo(106, 180);
    hills.lineTo(106, 158);
    // QPainterPath stores a quadratic curve as a cubic one, so PathData needs no case for it.
    hills.quadTo(130, 128, 152, 164);
    hills.quadTo(174, 138, 206, 160);
    hills.lineTo(206, 180);
    hills.closeSubpath();
    filled(tilt.map(hills), QColor(0x46, 0x96, 0x5a));
  }
  // Badge with a tick: the photo is back.
  {
    QPainterPath badge;
    badge.addEllipse(QPointF(200, 204), 26, 26);
    filled(badge, QColor(0xf0, 0x96, 0x28));
    Shape tick;
    tick.path = Polyline({{188, 204}, {197, 213}, {213, 195}}, false);
    tick.stroke = Qt::white;
    tick.strokeWidth = 7;
    shapes.push_back(tick);
  }
  return shapes;
}

QString Num(qreal v) {
  // Stripping zeros stops at the decimal point, so 100 goes from "100.000" through "100." to "100"
  // and keeps its own zeros. A tiny negative value such as -0.0001 ends as "-0", which becomes
  // "0".
  QString s = QString::number(v, 'f', 3);
  while (s.endsWith('0')) s.chop(1);
  if (s.endsWith('.')) s.chop(1);
  return s == "-0" ? "0" : s;
}

QString Hex(const QColor& c) { return c.name(QColor::HexRgb); }

QString PathData(const QPainterPath& path) {
  QString d;
  QPointF start, last;
  int segments = 0;
  // A subpath that ends where it began is closed; say so, so that strokes join there too.
  auto endSubpath = [&] {
    // The segment count keeps a move with nothing drawn after it from getting a "Z".
    if (segments > 0 && last == start) d += "Z";
  };
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    if (e.isMoveTo()) {
      endSubpath();
      d += "M" + Num(e.x) + " " + Num(e.y);
      start = last = QPointF(e.x, e.y);
      segments = 0;
    } else if (e.isLineTo()) {
      d += "L" + Num(e.x) + " " + Num(e.y);
      last = QPointF(e.x, e.y);
      ++segments;
    } else if (e.isCurveTo()) {
      // A curve takes up three elements: this one holds the first control point, the next two the
      // second control point and the end. Skipping two here, plus the loop's own step, lands on
      // the element after the curve.
      const QPainterPath::Element c2 = path.elementAt(i + 1), to = path.elementAt(i + 2);
      d += "C" + Num(e.x) + " " + Num(e.y) + " " + Num(c2.x) + " " + Num(c2.y) + " " + Num(to.x) + " " + Num(to.y);
      last = QPointF(to.x, to.y);
      ++segments;
      i += 2;
    }
  }
  // No further move follows the last subpath, so it is ended here.
  endSubpath();
  return d;
}

QString Svg(const std::vector<Shape>& shapes) {
  QString defs, body;
  int gradients = 0;
  for (const Shape& s : shapes) {
    QString fill = "none";
    if (s.gradientTop.isValid()) {
      // Render takes its gradient from the same bounds, so both outputs shade alike; for the tile
      // that runs from y = 8 to y = 248.
      const QRectF r = s.path.boundingRect();
      const QString id = QString("g%1").arg(gradients++);
      defs +=
          QString(
              "    <linearGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"%2\" x2=\"0\" y2=\"%3\">\n"
              "      <stop offset=\"0\" stop-color=\"%4\"/>\n"
              "      <stop offset=\"1\" stop-color=\"%5\"/>\n"
              "    </linearGradient>\n")
              .arg(id, Num(r.top()), Num(r.bottom()), Hex(s.gradientTop), Hex(s.fill));
      fill = "url(#" + id + ")";
    } else if (s.fill.isValid()) {
      fill = Hex(s.fill);
    }
    body += "  <path d=\"" + PathData(s.path) + "\" fill=\"" + fill + "\"";
    if (s.stroke.isValid())
      body += " stroke=\"" + Hex(s.stroke) + "\" stroke-width=\"" + Num(s.strokeWidth) +
              "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";
    body += "/>\n";
  }
  QString svg = QString("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" viewBox=\"0 0 %1 %1\">\n")
                    .arg(kCanvas);
  if (!defs.isEmpty()) svg += "  <defs>\n" + defs + "  </defs>\n";
  return svg + body + "</svg>\n";
}

QImage Render(const std::vector<Shape>& shapes, int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; clearing it also leaves the area outside the tile's
  // rounded corners transparent.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Paths, gradients and stroke widths all scale together: at size 64 the factor is 0.25, so the
  // tick's stroke of 7 becomes 1.75 pixels.
  p.scale(qreal(size) / kCanvas, qreal(size) / kCanvas);
  for (const Shape& s : shapes) {
    if (s.gradientTop.isValid()) {
      const QRectF r = s.path.boundingRect();
      QLinearGradient g(0, r.top(), 0, r.bottom());
      g.setColorAt(0, s.gradientTop);
      g.setColorAt(1, s.fill);
      p.fillPath(s.path, g);
    } else if (s.fill.isValid()) {
      p.fillPath(s.path, s.fill);
    }
    if (s.stroke.isValid())
      p.strokePath(s.path, QPen(s.stroke, s.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  }
  // The painter must let go of the image before it is returned, since its destructor would run
  // only after the return value is made.
  p.end();
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: snw_icon OUT_DIR\n");
    return 2;
  }
  // Qt picks its platform when the application object is built, so this has to come first. It lets
  // the tool run without a display, while a value already set by the caller wins.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  const std::vector<Shape> shapes = IconShapes();

  const QString svgDir = out + "/scalable/apps";
  QFile svg(svgDir + "/snapwell.svg");
  const QByteArray text = Svg(shapes).toUtf8();
  // The directory must exist before the open. The flush brings out write errors still held back by
  // buffering, while they can still change the exit code.
  if (!QDir().mkpath(svgDir) || !svg.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      svg.write(text) != text.size() || !svg.flush()) {
    std::fprintf(stderr, "snw_icon: cannot write %s\n", qPrintable(svg.fileName()));
    return 1;
  }
  svg.close();
  for (int size : kSizes) {
    const QString dir = QString("%1/%2x%2/apps").arg(out).arg(size);
    const QString file = dir + "/snapwell.png";
    // The first size that fails ends the run with 1; files already written stay in place.
    if (!QDir().mkpath(dir) || !Render(shapes, size).save(file, "PNG")) {
      std::fprintf(stderr, "snw_icon: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
