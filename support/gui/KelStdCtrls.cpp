/*
 * Gives Qt widgets the properties, default sizes, edge alignment and sender-carrying signals that
 * a form description works with. SetControlProperty turns one parsed name and value into calls on
 * a widget; alignment, anchors and tab numbers are kept as dynamic properties on the widget
 * itself. A shared event filter watches aligned and anchored widgets and their parents, and runs
 * RealignControls when sizes or visibility change. Its applying flag keeps the moves made by a
 * layout pass from starting another pass or changing the recorded anchor distances. Indexes may be
 * set before the items or pages they point to, and are held until those arrive; ApplyTabOrders has
 * to run after the tab numbers are set.
 */
#include "support/gui/KelStdCtrls.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>

#include <algorithm>
#include <map>

#include "support/gui/KelCursors.h"

namespace {

// Dynamic properties let a plain QWidget be aligned or anchored without a subclass. An absent
// align property reads as 0, which the filter treats as not aligned.
const char* kAlignProp = "_kelAlign";
const char* kAnchorsProp = "_kelAnchors";
const char* kAnchorRProp = "_kelAnchorRight";
const char* kAnchorBProp = "_kelAnchorBottom";
const char* kNoHintProp = "_kelNoHint";
const char* kTabOrderProp = "_kelTabOrder";

// Keeps aligned and anchored children in place when their parent is resized, and the
// anchor distances up to date when code moves a child.
class LayoutFilter : public QObject {
 public:
  static LayoutFilter* Instance() {
    static LayoutFilter* f = new LayoutFilter;  // lives as long as the process
    return f;
  }

  void Watch(QWidget* w) {
    if (!w) return;
    if (!w->property("_kelWatched").toBool()) {
      w->setProperty("_kelWatched", true);
      w->installEventFilter(this);
    }
  }

  // True while a layout pass moves widgets. Without it, an anchored child moved by the pass would
  // record new distances from a half-finished layout and drift away from its place.
  bool applying = false;

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    auto* w = qobject_cast<QWidget*>(obj);
    if (!w || applying) return false;
    switch (e->type()) {
      // A resized widget matters twice: its own children need a new layout, and then, as a child,
      // it either changes the room left for its aligned siblings or has new anchor distances.
      case QEvent::Resize:
        RealignControls(w);  // as a parent
        [[fallthrough]];
      case QEvent::Move:
        if (w->parentWidget()) {
          if (w->property(kAlignProp).toInt() != 0) {
            if (e->type() == QEvent::Resize) RealignControls(w->parentWidget());
          } else if (w->property(kAnchorsProp).isValid()) {
            // The geometry was changed outside a layout pass, so the new distances become the ones
            // to keep.
            RecordAnchors(w);
          }
        }
        break;
      // Hidden aligned children take no room, so the siblings have to close or reopen the gap.
      case QEvent::ShowToParent:
      case QEvent::HideToParent:
        if (w->parentWidget() && w->property(kAlignProp).toInt() != 0) RealignControls(w->parentWidget());
        break;
      default:
        break;
    }
    return false;
  }

 public:
  // Stores how far the right and bottom edges are from those of the parent. In a parent of 300 by
  // 200, a child at (10, 20) sized 100 by 30 gets 190 and 150. Without a parent nothing is
  // recorded.
  static void RecordAnchors(QWidget* w) {
    QWidget* p = w->parentWidget();
    if (!p) return;
    w->setProperty(kAnchorRProp, p->width() - (w->x() + w->width()));
    w->setProperty(kAnchorBProp, p->height() - (w->y() + w->height()));
  }
};

// Sets a flag for the length of a scope and puts the former value back on the way out, whichever
// way the scope is left.
struct Flag {
  bool& b;
  bool old;
  explicit Flag(bool& f) : b(f), old(f) { b = true; }
  ~Flag() { b = old; }
};

// Gives the position of v in the list, and leaves index alone when there is no match. Callers use
// the position as an enum value or a bit number, so the order of the names in each call matters.
bool IdentIn(const std::string& v, std::initializer_list<const char*> names, int* index) {
  int i = 0;
  for (const char* n : names) {
    if (v == n) {
      *index = i;
      return true;
    }
    ++i;
  }
  return false;
}

// ---- colours ------------------------------------------------------------------------

bool ColorFromIdent(const std::string& ident, QColor* out) {
  static const std::map<std::string, QColor> named = {
      {"clBlack", QColor(0, 0, 0)},         {"clMaroon", QColor(128, 0, 0)},
      {"clGreen", QColor(0, 128, 0)},       {"clOlive", QColor(128, 128, 0)},
      {"clNavy", QColor(0, 0, 128)},        {"clPurple", QColor(128, 0, 128)},
      {"clTeal", QColor(0, 128, 128)},      {"clGray", QColor(128, 128, 128)},
      {"clSilver", QColor(192, 192, 192)},  {"clRed", QColor(255, 0, 0)},
      {"clLime", QColor(0, 255, 0)},        {"clYellow", QColor(255, 255, 0)},
      {"clBlue", QColor(0, 0, 255)},        {"clFuchsia", QColor(255, 0, 255)},
      {"clAqua", QColor(0, 255, 255)},      {"clWhite", QColor(255, 255, 255)},
      {"clMoneyGreen", QColor(192, 220, 192)}, {"clSkyBlue", QColor(166, 202, 240)},
      {"clCream", QColor(255, 251, 240)},   {"clMedGray", QColor(160, 160, 164)},
  };
  auto it = named.find(ident);
  if (it != named.end()) {
    *out = it->second;
    return true;
  }
  // Read on each call, unlike the static tables, so that a lookup after a theme change gives the
  // new colours. Colours already set on widgets stay as they are.
  QPalette pal = QApplication::palette();
  static const std::map<std::string, QPalette::ColorRole> roles = {
      {"clBtnFace", QPalette::Button},     {"clWindow", QPalette::Base},
      {"clWindowText", QPalette::Text},    {"clBtnText", QPalette::ButtonText},
      {"clHighlight", QPalette::Highlight}, {"clHighlightText", QPalette::HighlightedText},
      {"clInfoBk", QPalette::ToolTipBase}, {"clInfoText", QPalette::ToolTipText},
      {"clBtnShadow", QPalette::Dark},     {"clBtnHighlight", QPalette::Light},
      {"cl3DDkShadow", QPalette::Shadow},  {"cl3DLight", QPalette::Midlight},
      {"clGrayText", QPalette::PlaceholderText}, {"clCaptionText", QPalette::WindowText},
  };
  auto r = roles.find(ident);
  if (r != roles.end()) {
    *out = pal.color(r->second);
    return true;
  }
  // Both names succeed with an invalid QColor, which SetControlColor takes as a request to stop
  // filling the background.
  if (ident == "clNone" || ident == "clDefault") {
    *out = QColor();
    return true;
  }
  return false;
}

// Red is in the lowest byte and blue in the third: 0x00FF8000 gives red 0, green 128, blue 255.
// Negative numbers have their top bits set after the cast and so count as system colours.
QColor ColorFromValue(int64_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  if (v & 0xFF000000u) {  // system colour numbers: take the button face
    return QApplication::palette().color(QPalette::Button);
  }
  return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

}  // namespace

// An integer is accepted whatever its value; an identifier has to be a known one. On false, out is
// left untouched.
bool ColorFromFormValue(const TKelFormValue& v, QColor* out) {
  if (v.kind == TKelFormValue::Kind::Int) {
    *out = ColorFromValue(v.Int);
    return true;
  }
  return v.kind == TKelFormValue::Kind::Ident && ColorFromIdent(v.Text, out);
}

// An invalid colour switches the background fill off and leaves the palette as it was.
void SetControlColor(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  if (!c.isValid()) {
    w->setAutoFillBackground(false);
    return;
  }
  pal.setColor(QPalette::Window, c);
  // These widgets paint their text area with Base, so setting Window alone would not show there.
  if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QPlainTextEdit*>(w))
    pal.setColor(QPalette::Base, c);
  w->setPalette(pal);
  // A control marked as transparent still takes the colour into its palette, but is not filled
  // with it.
  QVariant transparent = w->property("Transparent");
  if (!(transparent.isValid() && transparent.toBool())) w->setAutoFillBackground(true);
}

// Labels, entry fields and buttons each draw their text with a different palette role. Setting all
// three makes the call work for each kind, and lets FontColor read back just one.
void SetFontColor(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, c);
  pal.setColor(QPalette::Text, c);
  pal.setColor(QPalette::ButtonText, c);
  w->setPalette(pal);
}

QColor FontColor(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// Removes single ampersands and turns a double one into one: "&Save && Exit" becomes "Save &
// Exit". A lone ampersand at the end is dropped.
QString StripAccelChars(const QString& caption) {
  QString out;
  out.reserve(caption.size());
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += caption[i];
  }
  return out;
}

// ---- align and anchors ----------------------------------------------------------------

void SetControlAlign(QWidget* w, TAlign align) {
  // The property has to be stored before the realign, which reads it back through ControlAlign.
  // The parent is watched as well, because its resize is what calls for a new layout.
  w->setProperty(kAlignProp, static_cast<int>(align));
  LayoutFilter::Instance()->Watch(w);
  if (w->parentWidget()) {
    LayoutFilter::Instance()->Watch(w->parentWidget());
    RealignControls(w->parentWidget());
  }
}

TAlign ControlAlign(const QWidget* w) { return static_cast<TAlign>(w->property(kAlignProp).toInt()); }

// The distances are taken from the geometry at this moment, so the widget and its parent should
// already have their intended sizes.
void SetControlAnchors(QWidget* w, int anchors) {
  w->setProperty(kAnchorsProp, anchors);
  LayoutFilter::Instance()->Watch(w);
  if (w->parentWidget()) LayoutFilter::Instance()->Watch(w->parentWidget());
  LayoutFilter::RecordAnchors(w);
}

namespace {

// Declared early because Place and RealignNow call each other.
void RealignNow(QWidget* parent);

// Places a child; a child whose size changes lays out its own children at once (a hidden
// widget gets its resize event only when it is shown).
void Place(QWidget* w, const QRect& g) {
  if (g == w->geometry()) return;
  bool resized = g.size() != w->size();
  w->setGeometry(g);
  // A pure move needs no layout below, since children are placed relative to w. The call goes to
  // RealignNow because RealignControls returns at once while applying is set.
  if (resized) RealignNow(w);
}

// Aligned children cut strips off the free rectangle in a fixed order: top, bottom, left, right.
// Client children then get what remains. In a parent of 400 by 300 with a top child 30 high and a
// left child 100 wide, the client rectangle is (100, 30) with size 300 by 270. Several client
// children get the same rectangle. Anchored children without alignment come last and depend on the
// parent's size alone.
void RealignNow(QWidget* parent) {
  std::vector<QWidget*> kids;
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // A dialog can be a child object too, but it has its own place on the screen.
    if (w && !w->isWindow()) kids.push_back(w);
  }
  int left = 0, top = 0, right = parent->width(), bottom = parent->height();
  auto of = [&](TAlign a) {
    std::vector<QWidget*> v;
    // isHidden is used and not isVisible, because children of a form that has not been shown yet
    // are not visible but still need their places.
    for (QWidget* w : kids)
      if (!w->isHidden() && ControlAlign(w) == a) v.push_back(w);
    return v;
  };
  auto top_ = of(TAlign::alTop);
  // The present position decides who is nearest the edge, so the children keep their visual order
  // from pass to pass. The stable sort leaves those at the same position in child order.
  std::stable_sort(top_.begin(), top_.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  for (QWidget* w : top_) {
    int h = w->height();
    Place(w, QRect(left, top, std::max(0, right - left), h));
    top += h;
  }
  auto bottom_ = of(TAlign::alBottom);
  // Sorted by lower edge, the lowest first. With bottom at 300, a child 20 high goes to y 280 and
  // the next, 25 high, to y 255.
  std::stable_sort(bottom_.begin(), bottom_.end(),
                   [](QWidget* a, QWidget* b) { return a->y() + a->height() > b->y() + b->height(); });
  for (QWidget* w : bottom_) {
    int h = w->height();
    Place(w, QRect(left, bottom - h, std::max(0, right - left), h));
    bottom -= h;
  }
  // The top and bottom strips are already taken, so left and right children reach just from one to
  // the other.
  auto left_ = of(TAlign::alLeft);
  std::stable_sort(left_.begin(), left_.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
  for (QWidget* w : left_) {
    int wd = w->width();
    Place(w, QRect(left, top, wd, std::max(0, bottom - top)));
    left += wd;
  }
  auto right_ = of(TAlign::alRight);
  std::stable_sort(right_.begin(), right_.end(),
                   [](QWidget* a, QWidget* b) { return a->x() + a->width() > b->x() + b->width(); });
  for (QWidget* w : right_) {
    int wd = w->width();
    Place(w, QRect(right - wd, top, wd, std::max(0, bottom - top)));
    right -= wd;
  }
  for (QWidget* w : of(TAlign::alClient))
    Place(w, QRect(left, top, std::max(0, right - left), std::max(0, bottom - top)));

  for (QWidget* w : kids) {
    if (ControlAlign(w) != TAlign::alNone) continue;
    QVariant a = w->property(kAnchorsProp);
    if (!a.isValid()) continue;
    int anchors = a.toInt();
    int dr = w->property(kAnchorRProp).toInt(), db = w->property(kAnchorBProp).toInt();
    QRect g = w->geometry();
    // Anchored on both sides a child stretches; anchored on the right alone it moves. Take a child
    // at x 10, 100 wide, with a recorded distance of 190, in a parent that has grown to 400: with
    // akLeft its width becomes 400 - 190 - 10 = 200, without it x becomes 400 - 190 - 100 = 110.
    // Without akRight, x and width stay. The vertical case below works the same way.
    if (anchors & akRight) {
      if (anchors & akLeft) {
        g.setWidth(std::max(0, parent->width() - dr - g.x()));
      } else {
        g.moveLeft(parent->width() - dr - g.width());
      }
    }
    if (anchors & akBottom) {
      if (anchors & akTop) {
        g.setHeight(std::max(0, parent->height() - db - g.y()));
      } else {
        g.moveTop(parent->height() - db - g.height());
      }
    }
    Place(w, g);
  }
}

}  // namespace

// Entry point for a layout pass. The flag is shared by all widgets, so a call made during a pass
// does nothing; the pass itself goes down into resized children through Place.
void RealignControls(QWidget* parent) {
  LayoutFilter* f = LayoutFilter::Instance();
  if (f->applying) return;
  Flag guard(f->applying);
  RealignNow(parent);
}

// ---- common control properties ----------------------------------------------------

namespace {

// Bad means the name is known here but the value does not fit, and an error text was set. NotMine
// means the name is not handled here, and sets no text.
enum class Handled { Yes, Bad, NotMine };

// Changes are made to a copy of the font and applied at the end, so a bad value, such as an
// unknown style after a valid one, leaves the widget's font as it was.
Handled FontProperty(QWidget* w, const std::string& sub, const TKelFormValue& v, std::string* error) {
  using K = TKelFormValue::Kind;
  QFont f = w->font();
  if (sub == "Name") {
    // The comma operator stores the message first and then yields Bad as the return value. The
    // same form is used for the other errors below.
    if (v.kind != K::String) return *error = "string expected", Handled::Bad;
    f.setFamily(QString::fromStdString(v.Text));
  } else if (sub == "Size") {
    if (v.kind != K::Int || v.Int <= 0 || v.Int > 1000) return *error = "size expected", Handled::Bad;
    f.setPointSize(static_cast<int>(v.Int));
  } else if (sub == "Height") {
    // A negative height is the character size in pixels, a positive one the height of the whole
    // cell: -11 gives 11 pixels, 20 gives 16. A height of 1 would come to 0, which is no valid
    // pixel size, hence the lower limit of 1.
    if (v.kind != K::Int || v.Int == 0 || v.Int < -1000 || v.Int > 1000) return *error = "height expected", Handled::Bad;
    if (v.Int < 0) {
      f.setPixelSize(static_cast<int>(-v.Int));
    } else {
      f.setPixelSize(std::max(1, static_cast<int>(v.Int * 8 / 10)));  // cell height: leave the leading out
    }
  } else if (sub == "Style") {
    if (v.kind != K::Set) return *error = "set expected", Handled::Bad;
    // The set names all the styles wanted, so those it leaves out have to be switched off.
    f.setBold(false);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    for (const auto& s : v.Set) {
      if (s == "fsBold") f.setBold(true);
      else if (s == "fsItalic") f.setItalic(true);
      else if (s == "fsUnderline") f.setUnderline(true);
      else if (s == "fsStrikeOut") f.setStrikeOut(true);
      else return *error = "unknown font style " + s, Handled::Bad;
    }
  } else if (sub == "Color") {
    QColor c;
    // The colour belongs to the palette and not to the font, so this branch returns before
    // setFont.
    if (!ColorFromFormValue(v, &c)) return *error = "colour expected", Handled::Bad;
    SetFontColor(w, c);
    return Handled::Yes;
  } else if (sub == "Charset" || sub == "Pitch") {
    return Handled::Yes;  // one character set and the font's own pitch here
  } else {
    return *error = "unknown font property", Handled::Bad;
  }
  w->setFont(f);
  if (auto* l = qobject_cast<TLabel*>(w)) l->AdjustBounds();
  return Handled::Yes;
}

Handled ControlProperty(QWidget* w, const TKelFormProperty& prop, std::string* error) {
  using K = TKelFormValue::Kind;
  const std::string& n = prop.Name;
  const TKelFormValue& v = prop.Value;
  // The range check also makes the later casts from the 64-bit value to int lossless.
  auto needInt = [&]() {
    if (v.kind != K::Int || v.Int < -100000 || v.Int > 100000) {
      *error = "integer expected";
      return false;
    }
    return true;
  };
  auto needBool = [&]() {
    if (v.kind != K::Bool) {
      *error = "Boolean expected";
      return false;
    }
    return true;
  };
  if (n == "Left" || n == "Top") {
    if (!needInt()) return Handled::Bad;
    if (n == "Left") w->move(static_cast<int>(v.Int), w->y());
    else w->move(w->x(), static_cast<int>(v.Int));
    return Handled::Yes;
  }
  if (n == "Width" || n == "Height") {
    // For a wrong kind of value, the message from needInt is replaced by the one for sizes.
    if (!needInt() || v.Int < 0) return *error = "size expected", Handled::Bad;
    int wd = n == "Width" ? static_cast<int>(v.Int) : w->width();
    int ht = n == "Height" ? static_cast<int>(v.Int) : w->height();
    // A form may have its size locked, and a plain resize would then have no effect. The form's
    // own setters handle that and run the layout as well.
    if (auto* form = qobject_cast<TForm*>(w)) {
      if (n == "Width") form->SetClientWidth(wd);
      else form->SetClientHeight(ht);
    } else {
      w->resize(wd, ht);
      // A hidden widget gets its resize event only when it is shown, so the layout is run here
      // directly. An aligned widget also changes the room its siblings have.
      RealignControls(w);
      if (w->parentWidget() && ControlAlign(w) != TAlign::alNone) RealignControls(w->parentWidget());
    }
    return Handled::Yes;
  }
  if (n == "Visible") {
    if (!needBool()) return Handled::Bad;
    if (!w->isWindow()) w->setVisible(v.Bool);  // a window is shown by its code
    return Handled::Yes;
  }
  if (n == "Enabled") {
    if (!needBool()) return Handled::Bad;
    w->setEnabled(v.Bool);
    return Handled::Yes;
  }
  if (n == "Hint") {
    if (v.kind != K::String) return *error = "string expected", Handled::Bad;
    // The text is stored even while hints are off, so Hint and ShowHint can come in either order:
    // ShowHint fetches the stored text when it turns hints on.
    w->setProperty("Hint", QString::fromStdString(v.Text));
    if (!w->property(kNoHintProp).toBool()) w->setToolTip(QString::fromStdString(v.Text));
    return Handled::Yes;
  }
  if (n == "ShowHint") {
    if (!needBool()) return Handled::Bad;
    w->setProperty(kNoHintProp, !v.Bool);
    w->setToolTip(v.Bool ? w->property("Hint").toString() : QString());
    return Handled::Yes;
  }
  if (n == "ParentShowHint" || n == "ParentFont" || n == "ParentColor" || n == "ParentBackground" ||
      n == "ParentBiDiMode" || n == "ParentCtl3D") {
    if (!needBool()) return Handled::Bad;
    return Handled::Yes;  // the values are inherited by Qt's own propagation
  }
  if (n == "Cursor") {
    int id = 0;
    if (v.kind == K::Int) id = static_cast<int>(v.Int);
    else if (v.kind != K::Ident || !CursorFromIdent(v.Text, &id)) return *error = "cursor expected", Handled::Bad;
    // Unsetting the cursor lets the widget show its parent's cursor again; setting an arrow would
    // hide that one.
    if (id == crDefault) w->unsetCursor();
    else w->setCursor(ScreenCursor(id));
    w->setProperty("Cursor", id);
    return Handled::Yes;
  }
  if (n == "Align") {
    int i = 0;
    // The position in this list is cast to TAlign, so the order here has to match the enum.
    if (v.kind != K::Ident || !IdentIn(v.Text, {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"}, &i))
      return *error = "alignment expected", Handled::Bad;
    SetControlAlign(w, static_cast<TAlign>(i));
    return Handled::Yes;
  }
  if (n == "Anchors") {
    if (v.kind != K::Set) return *error = "set expected", Handled::Bad;
    int a = 0;
    for (const auto& s : v.Set) {
      int i = 0;
      if (!IdentIn(s, {"akLeft", "akTop", "akRight", "akBottom"}, &i)) return *error = "unknown anchor " + s, Handled::Bad;
      // The position becomes a bit: akLeft is 1, akTop 2, akRight 4 and akBottom 8, so left and
      // right together give 5. RealignNow tests these bits through the ak constants, which have to
      // agree with this order.
      a |= 1 << i;
    }
    SetControlAnchors(w, a);
    return Handled::Yes;
  }
  if (n == "Color") {
    QColor c;
    if (!ColorFromFormValue(v, &c)) return *error = "colour expected", Handled::Bad;
    SetControlColor(w, c);
    return Handled::Yes;
  }
  // The prefix is five characters long, so "Font.Size" is passed on as "Size".
  if (n.rfind("Font.", 0) == 0) return FontProperty(w, n.substr(5), v, error);
  if (n == "TabOrder") {
    if (!needInt()) return Handled::Bad;
    // Recorded only. The focus chain needs all the siblings, and ApplyTabOrders builds it later.
    w->setProperty(kTabOrderProp, static_cast<int>(v.Int));
    return Handled::Yes;
  }
  if (n == "TabStop") {
    if (!needBool()) return Handled::Bad;
    // Without a tab stop a control can still be focused by a click, except for a label, which then
    // takes no focus at all.
    w->setFocusPolicy(v.Bool ? Qt::StrongFocus : Qt::ClickFocus);
    if (!v.Bool && qobject_cast<QLabel*>(w)) w->setFocusPolicy(Qt::NoFocus);
    return Handled::Yes;
  }
  if (n == "Tag") {
    if (!needInt()) return Handled::Bad;
    w->setProperty("Tag", static_cast<qlonglong>(v.Int));
    return Handled::Yes;
  }
  return Handled::NotMine;
}

}  // namespace

// Chains the numbered children of each widget in turn, inner levels first. Siblings A, B and C
// numbered 2, 0 and 1 are linked as B to C and C to A. Equal numbers keep child order, and
// children without a number are left out of the chain.
void ApplyTabOrders(QWidget* root) {
  std::vector<QWidget*> kids;
  for (QObject* o : root->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w->isWindow()) continue;
    ApplyTabOrders(w);
    if (w->property(kTabOrderProp).isValid()) kids.push_back(w);
  }
  std::stable_sort(kids.begin(), kids.end(), [](QWidget* a, QWidget* b) {
    return a->property(kTabOrderProp).toInt() < b->property(kTabOrderProp).toInt();
  });
  for (size_t i = 1; i < kids.size(); ++i) QWidget::setTabOrder(kids[i - 1], kids[i]);
}

// False with an empty error means the property is not handled here, so the caller can try
// elsewhere; false with a text means the value was refused. A null error pointer is allowed.
bool SetControlProperty(QWidget* w, const TKelFormProperty& prop, std::string* error) {
  std::string local;
  if (!error) error = &local;
  error->clear();
  return ControlProperty(w, prop, error) == Handled::Yes;
}

// ---- TForm --------------------------------------------------------------------------

TForm::TForm(QWidget* parent) : QDialog(parent) {
  setWindowFlag(Qt::Window, true);
  ApplyWindowFlags();
}

TForm::~TForm() = default;

// Builds the complete set of flags from border style, icons and form style, so the setters can be
// called in any order.
void TForm::ApplyWindowFlags() {
  // setWindowFlags hides a visible window, so it has to be shown again at the end. That runs
  // showEvent, and OnShow goes out once more.
  bool wasVisible = isVisible();
  Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint;
  if (borderStyle_ == "bsDialog") f = Qt::Dialog | Qt::CustomizeWindowHint;
  if (borderStyle_ == "bsNone") {
    f |= Qt::FramelessWindowHint;
  } else {
    f |= Qt::WindowTitleHint;
    if (borderIcons_.contains("biSystemMenu")) {
      f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      // Dialog and tool styles get neither button, and maximizing is kept for bsSizeable: a style
      // such as "bsSingle" with both icons gets just the minimize button.
      if (borderStyle_ != "bsDialog" && borderStyle_ != "bsToolWindow" && borderStyle_ != "bsSizeToolWin") {
        if (borderIcons_.contains("biMinimize")) f |= Qt::WindowMinimizeButtonHint;
        if (borderIcons_.contains("biMaximize") && (borderStyle_ == "bsSizeable")) f |= Qt::WindowMaximizeButtonHint;
      }
      if (borderIcons_.contains("biHelp")) f |= Qt::WindowContextHelpButtonHint;
    }
    if (borderStyle_ == "bsToolWindow" || borderStyle_ == "bsSizeToolWin") f |= Qt::Tool;
  }
  if (formStyle_ == "fsStayOnTop") f |= Qt::WindowStaysOnTopHint;
  setWindowFlags(f);
  bool fixed = borderStyle_ != "bsSizeable" && borderStyle_ != "bsSizeToolWin";
  // A fixed form has equal minimum and maximum sizes, which SetClientWidth and SetClientHeight use
  // to recognize it. The other branch lifts a lock left by an earlier style.
  if (fixed) {
    setFixedSize(size());
  } else {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (wasVisible) show();
}

void TForm::SetClientWidth(int w) {
  // With the size locked, resize would be held to the old width; setFixedWidth moves both limits
  // along with it.
  if (minimumWidth() == maximumWidth()) setFixedWidth(w);
  else resize(w, height());
  RealignControls(this);
}

void TForm::SetClientHeight(int h) {
  if (minimumHeight() == maximumHeight()) setFixedHeight(h);
  else resize(width(), h);
  RealignControls(this);
}

void TForm::SetBorderStyle(const QString& s) {
  borderStyle_ = s;
  ApplyWindowFlags();
}

void TForm::SetBorderIcons(const QStringList& icons) {
  borderIcons_ = icons;
  ApplyWindowFlags();
}

void TForm::SetFormStyle(const QString& s) {
  formStyle_ = s;
  ApplyWindowFlags();
}

// On a visible modal form a nonzero result ends ShowModal. Otherwise the value is just stored.
void TForm::SetModalResult(int r) {
  modalResult_ = r;
  if (r != 0 && modal_ && isVisible()) done(r);
}

// The old result is cleared first so that it cannot pass for a new answer. exec runs a nested
// event loop until done is called, and modal_ tells SetModalResult and closeEvent that this loop
// is running.
int TForm::ShowModal() {
  modalResult_ = 0;
  modal_ = true;
  setModal(true);
  exec();
  modal_ = false;
  return modalResult_;
}

// Qt also ends dialogs by itself through done, so the result is copied here to keep ShowModal's
// return value right.
void TForm::done(int r) {
  modalResult_ = r;
  QDialog::done(r);
}

// Handlers get a pointer to a local variable and veto the close by setting it to false, so they
// have to be connected directly and not queued. With no handler the form may close.
bool TForm::CloseQuery() {
  bool canClose = true;
  emit OnCloseQuery(this, &canClose);
  return canClose;
}

// The event goes out at most once. The flag is set before the signal, so a handler that leads back
// here does not start it again; DoDestroy works the same way.
void TForm::DoCreate() {
  if (created_) return;
  created_ = true;
  emit OnCreate(this);
}

void TForm::DoDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  emit OnDestroy(this);
}

namespace {

// The last button of form itself (not of a window inside it) with the flag set.
TButton* FormButton(const TForm* form, bool (TButton::*flag)() const) {
  TButton* found = nullptr;
  for (TButton* b : form->findChildren<TButton*>())
    if ((b->*flag)() && b->window() == form) found = b;
  return found;
}

}  // namespace

TButton* TForm::DefaultButton() const { return FormButton(this, &TButton::Default); }

TButton* TForm::CancelButton() const { return FormButton(this, &TButton::Cancel); }

// Uses the size with the frame, or the plain size if that is empty. On a screen 1920 wide, a
// window 800 wide goes to x 960 - 400 = 560.
void TForm::CenterOnScreen() {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return;
  QRect g = s->geometry();
  QSize outer = frameGeometry().size();
  if (outer.isEmpty()) outer = size();
  move(g.x() + g.width() / 2 - outer.width() / 2, g.y() + g.height() / 2 - outer.height() / 2);
}

void TForm::closeEvent(QCloseEvent* e) {
  if (!CloseQuery()) {
    e->ignore();
    return;
  }
  e->accept();
  if (modal_) {
    // Closing by the window button usually comes with no result set; the fallback of 2 makes
    // ShowModal return something other than 0.
    done(modalResult_ != 0 ? modalResult_ : 2);
  } else {
    hide();
  }
}

void TForm::keyPressEvent(QKeyEvent* e) {
  // Enter on the number pad carries KeypadModifier and has to count as plain Enter. Keys with
  // other modifiers go to QDialog.
  if (e->modifiers() & ~(Qt::KeypadModifier)) {
    QDialog::keyPressEvent(e);
    return;
  }
  auto press = [](QAbstractButton* b) {
    if (b && b->isVisible() && b->isEnabled()) {
      b->click();
      return true;
    }
    return false;
  };
  // The key is accepted even when there is no usable cancel button, so QDialog's own handling,
  // which would reject the dialog, is not reached.
  if (e->key() == Qt::Key_Escape) {
    press(CancelButton());
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // A focused button takes Enter before the default button does. If it is hidden or disabled, or
    // the focus is elsewhere, the default button is tried.
    auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
    if (!press(focused)) press(DefaultButton());
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Placed on the first show only, so a form that the user has moved comes back where it was left.
  if (!positioned_) {
    positioned_ = true;
    if (position_ == "poScreenCenter" || position_ == "poDesktopCenter") {
      CenterOnScreen();
    } else if (position_ == "poMainFormCenter" || position_ == "poOwnerFormCenter") {
      // Without a parent, the window active at this moment stands in for the owner. If that is
      // missing or is this form itself, the screen is used.
      QWidget* p = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
      if (p && p != this) {
        QRect pg = p->frameGeometry();
        move(pg.center().x() - width() / 2, pg.center().y() - height() / 2);
      } else {
        CenterOnScreen();
      }
    }
  }
  emit OnShow(this);
}

void TForm::hideEvent(QHideEvent* e) {
  QDialog::hideEvent(e);
  emit OnHide(this);
}

// ---- TPanel -------------------------------------------------------------------------

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
  resize(185, 41);
  ApplyFrame();
}

void TPanel::SetCaption(const QString& c) {
  caption_ = c;
  update();
}

void TPanel::SetBevelOuter(const QString& b) {
  bevelOuter_ = b;
  ApplyFrame();
}

void TPanel::SetBevelInner(const QString& b) {
  bevelInner_ = b;
  ApplyFrame();
}

void TPanel::SetBorderStyle(const QString& b) {
  borderStyle_ = b;
  ApplyFrame();
}

void TPanel::ApplyFrame() {
  int shadow = QFrame::Plain;
  int shape = QFrame::NoFrame;
  if (bevelOuter_ == "bvLowered") {
    shape = QFrame::Panel;
    shadow = QFrame::Sunken;
  } else if (bevelOuter_ == "bvRaised") {
    shape = QFrame::Panel;
    shadow = QFrame::Raised;
  }
  // Applied after the bevel, so a single border replaces whatever the outer bevel chose.
  if (borderStyle_ == "bsSingle") {
    shape = QFrame::Box;
    shadow = QFrame::Plain;
  }
  setFrameStyle(shape | shadow);
  update();
}

void TPanel::paintEvent(QPaintEvent* e) {
  QFrame::paintEvent(e);
  if (caption_.isEmpty()) return;
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(contentsRect(), Qt::AlignCenter, StripAccelChars(caption_));
}

void TPanel::mouseReleaseEvent(QMouseEvent* e) {
  QFrame::mouseReleaseEvent(e);
  // The release has to be inside the panel, so pressing and dragging out cancels the click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit OnClick(this);
}

// ---- TBevel -------------------------------------------------------------------------

TBevel::TBevel(QWidget* parent) : QWidget(parent) {
  resize(50, 50);
  // A bevel is mere decoration and often lies over other controls; mouse events pass through it to
  // them.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TBevel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor dark = palette().color(QPalette::Dark), light = palette().color(QPalette::Light);
  // The relief comes from a dark and a light line side by side. Raised and lowered differ just in
  // which of them comes first.
  QColor first = style_ == "bsRaised" ? light : dark, second = style_ == "bsRaised" ? dark : light;
  int w = width(), h = height();
  auto hline = [&](int y, const QColor& c) {
    p.setPen(c);
    p.drawLine(0, y, w - 1, y);
  };
  auto vline = [&](int x, const QColor& c) {
    p.setPen(c);
    p.drawLine(x, 0, x, h - 1);
  };
  if (shape_ == "bsTopLine") {
    hline(0, first);
    hline(1, second);
  } else if (shape_ == "bsBottomLine") {
    hline(h - 2, first);
    hline(h - 1, second);
  } else if (shape_ == "bsLeftLine") {
    vline(0, first);
    vline(1, second);
  } else if (shape_ == "bsRightLine") {
    vline(w - 2, first);
    vline(w - 1, second);
  } else if (shape_ == "bsBox") {
    p.setPen(first);
    p.drawLine(0, 0, w - 1, 0);
    p.drawLine(0, 0, 0, h - 1);
    p.setPen(second);
    p.drawLine(0, h - 1, w - 1, h - 1);
    p.drawLine(w - 1, 0, w - 1, h - 1);
  } else if (shape_ == "bsFrame") {
    // Two outlines shifted by one pixel form a groove. drawRect covers one pixel more than the
    // size it is given, so at width 50 the first spans 0 to 48 and the second 1 to 49.
    p.setPen(first);
    p.drawRect(0, 0, w - 2, h - 2);
    p.setPen(second);
    p.drawRect(1, 1, w - 2, h - 2);
  }
}

// ---- TButton ------------------------------------------------------------------------

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  resize(75, 25);
  // In a dialog, push buttons are auto-default unless told otherwise; the form picks its default
  // button itself in keyPressEvent.
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, [this] {
    // On a modal form this calls done before OnClick goes out, so handlers run with the form
    // already hidden but before ShowModal has returned.
    if (modalResult_ != 0) {
      if (auto* form = qobject_cast<TForm*>(window())) form->SetModalResult(modalResult_);
    }
    emit OnClick(this);
  });
}

void TButton::SetCaption(const QString& c) {
  caption_ = c;
  setText(c);
}

void TButton::SetDefault(bool d) {
  default_ = d;
  setDefault(d);
}

// ---- TLabel -------------------------------------------------------------------------

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  // Keeps QLabel from reading a caption that looks like markup as rich text.
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  resize(32, 13);
}

void TLabel::SetCaption(const QString& c) {
  caption_ = c;
  // caption_ keeps the raw text with its ampersands, so SetShowAccelChar can work out the shown
  // text again by setting the same caption.
  setText(showAccel_ ? StripAccelChars(c) : c);
  AdjustBounds();
}

void TLabel::SetAutoSize(bool a) {
  autoSize_ = a;
  AdjustBounds();
}

void TLabel::SetWordWrap(bool w) {
  setWordWrap(w);
  AdjustBounds();
}

void TLabel::SetTransparent(bool t) {
  transparent_ = t;
  if (t) setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground, false);
}

void TLabel::SetShowAccelChar(bool s) {
  showAccel_ = s;
  SetCaption(caption_);
}

void TLabel::SetAlignment(const QString& a) {
  alignment_ = a;
  ApplyAlignment();
}

void TLabel::SetLayout(const QString& l) {
  layout_ = l;
  ApplyAlignment();
}

void TLabel::ApplyAlignment() {
  // QLabel has one combined alignment, so both parts are worked out each time either changes.
  // Unknown names fall back to left and top.
  Qt::Alignment h = alignment_ == "taRightJustify" ? Qt::AlignRight : alignment_ == "taCenter" ? Qt::AlignHCenter : Qt::AlignLeft;
  Qt::Alignment v = layout_ == "tlCenter" ? Qt::AlignVCenter : layout_ == "tlBottom" ? Qt::AlignBottom : Qt::AlignTop;
  setAlignment(h | v);
}

// Fits the label to its text when autoSize_ is on. Wrapped text keeps its width and gets the
// height it needs; other text gets both. The height is at least one line, even for an empty
// caption.
void TLabel::AdjustBounds() {
  if (!autoSize_) return;
  QFontMetrics fm(font());
  QString t = text();
  int w, h;
  if (wordWrap()) {
    w = width();
    QRect r = fm.boundingRect(QRect(0, 0, std::max(1, w), 100000), Qt::TextWordWrap | Qt::TextExpandTabs, t);
    h = std::max(r.height(), fm.height());
  } else {
    QRect r = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::TextExpandTabs, t.isEmpty() ? QString() : t);
    w = t.isEmpty() ? 0 : r.width();
    h = std::max(r.height(), fm.height());
  }
  // Right-justified text grows to the left: at x 100 with width 50, a new width of 80 moves the
  // label to x 70, and the right edge stays at 150.
  int oldRight = x() + width();
  if (alignment_ == "taRightJustify" && !wordWrap()) move(oldRight - w, y());
  resize(w, h);
}

void TLabel::changeEvent(QEvent* e) {
  QLabel::changeEvent(e);
  if (e->type() == QEvent::FontChange) AdjustBounds();
}

void TLabel::mousePressEvent(QMouseEvent* e) {
  QLabel::mousePressEvent(e);
  if (e->button() == Qt::LeftButton) pressed_ = true;
}

void TLabel::mouseReleaseEvent(QMouseEvent* e) {
  QLabel::mouseReleaseEvent(e);
  // The flag is cleared before the signal goes out, and by the release of any button, so a press
  // that was dragged away cannot count later.
  bool was = pressed_;
  pressed_ = false;
  if (was && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit OnClick(this);
}

void TLabel::mouseDoubleClickEvent(QMouseEvent* e) {
  QLabel::mouseDoubleClickEvent(e);
  if (e->button() == Qt::LeftButton) emit OnDblClick(this);
}

void TLabel::enterEvent(QEnterEvent* e) {
  QLabel::enterEvent(e);
  emit OnMouseEnter(this);
}

void TLabel::leaveEvent(QEvent* e) {
  QLabel::leaveEvent(e);
  emit OnMouseLeave(this);
}

// ---- TEdit --------------------------------------------------------------------------

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
  resize(121, 21);
  // textChanged also reports changes made by code, so OnChange is not limited to typing here.
  connect(this, &QLineEdit::textChanged, this, [this] { emit OnChange(this); });
}

// ---- TComboBox ----------------------------------------------------------------------

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  resize(145, 21);
  setEditable(true);
  // By default, Enter in the edit field would add the typed text to the list.
  setInsertPolicy(QComboBox::NoInsert);
  setMaxVisibleItems(8);
  connect(this, &QComboBox::activated, this, [this] { emit OnChange(this); });
  connect(this, &QComboBox::editTextChanged, this, [this] {
    // activated covers a choice from the list; this covers typing. The focus test keeps text set
    // by code quiet while the field is not in use.
    if (isEditable() && lineEdit() && lineEdit()->hasFocus()) emit OnChange(this);
  });
}

void TComboBox::SetStyle(const QString& s) {
  style_ = s;
  setEditable(s != "csDropDownList" && s != "csOwnerDrawFixed" && s != "csOwnerDrawVariable");
  if (isEditable()) setInsertPolicy(QComboBox::NoInsert);
}

QStringList TComboBox::Items() const {
  QStringList l;
  for (int i = 0; i < count(); ++i) l << itemText(i);
  return l;
}

void TComboBox::SetItems(const QStringList& items) {
  int pending = property("_kelPendingIndex").isValid() ? property("_kelPendingIndex").toInt() : -1;
  clear();
  addItems(items);
  if (sorted_) model()->sort(0);
  // Filling an emptied box selects the first entry by itself, so -1 is set unless an index is
  // waiting. A waiting index of 2 is applied once there are three items, after sorting; with fewer
  // it goes on waiting.
  setCurrentIndex(pending >= 0 && pending < count() ? pending : -1);
  if (pending >= 0 && pending < count()) setProperty("_kelPendingIndex", QVariant());
}

void TComboBox::SetItemIndex(int i) {
  if (i >= count()) {
    setProperty("_kelPendingIndex", i);  // the items are read after the index
    return;
  }
  setCurrentIndex(i < 0 ? -1 : i);
}

void TComboBox::SetText(const QString& t) {
  if (isEditable()) {
    setEditText(t);
  } else {
    // A box without an edit field can show just its own items, so a text that matches none leaves
    // the selection alone.
    int i = findText(t);
    if (i >= 0) setCurrentIndex(i);
  }
}

void TComboBox::SetSorted(bool s) {
  sorted_ = s;
  if (s) model()->sort(0);
}

// Returns where the new item ended up: adding "b" to a sorted "a", "c" gives 1. With equal texts
// it is the position of the first.
int TComboBox::ItemsAdd(const QString& s) {
  addItem(s);
  if (sorted_) {
    model()->sort(0);
    return findText(s);
  }
  return count() - 1;
}

// ---- TProgressBar -------------------------------------------------------------------

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
  resize(150, 17);
  setRange(0, 100);
  setValue(0);
  setTextVisible(false);
}

// ---- TNotebook, TPage ---------------------------------------------------------------

TPage::TPage(QWidget* parent) : QWidget(parent) {}

void TPage::SetCaption(const QString& c) {
  caption_ = c;
  // A name that is already set wins, so later caption changes do not rename the page.
  if (objectName().isEmpty()) setObjectName(c);
}

TNotebook::TNotebook(QWidget* parent) : QStackedWidget(parent) {
  resize(150, 150);
  connect(this, &QStackedWidget::currentChanged, this, [this] { emit OnPageChanged(this); });
}

void TNotebook::SetPageIndex(int i) {
  if (i >= count()) {
    pendingIndex_ = i;  // pages are read after the index
    return;
  }
  if (i >= 0) setCurrentIndex(i);
}

QString TNotebook::ActivePage() const {
  auto* p = qobject_cast<TPage*>(currentWidget());
  return p ? p->Caption() : QString();
}

void TNotebook::SetActivePage(const QString& caption) {
  for (int i = 0; i < count(); ++i) {
    if (Page(i) && Page(i)->Caption() == caption) {
      setCurrentIndex(i);
      return;
    }
  }
}

void TNotebook::InsertComponent(QObject* child) {
  if (auto* p = qobject_cast<TPage*>(child)) AddPage(p);
}

TPage* TNotebook::Page(int i) const { return qobject_cast<TPage*>(widget(i)); }

void TNotebook::AddPage(TPage* p) {
  addWidget(p);
  p->resize(size());  // before its controls are read, so that their anchors see the real size
  // A waiting index is used as soon as there are enough pages: index 2 takes effect when the third
  // page is added.
  if (pendingIndex_ >= 0 && pendingIndex_ < count()) {
    setCurrentIndex(pendingIndex_);
    pendingIndex_ = -1;
  }
}

// ---- TImage -------------------------------------------------------------------------

TImage::TImage(QWidget* parent) : QWidget(parent) { resize(105, 105); }

// Frames an image as a length byte, the class name, a four-byte size with the lowest byte first,
// and the file. For "TBitmap" and 300 bytes that is 7, the seven letters, 2C 01 00 00 and the
// data. SetPicture recognizes names of up to 63 characters.
QByteArray TImage::PictureData(const QByteArray& imageFile, const QString& className) {
  QByteArray out;
  QByteArray cls = className.toLatin1();
  out.append(static_cast<char>(cls.size()));
  out.append(cls);
  uint32_t n = static_cast<uint32_t>(imageFile.size());
  for (int i = 0; i < 4; ++i) out.append(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(imageFile);
  return out;
}

bool TImage::SetPicture(const QByteArray& data) {
  pictureData_ = data;
  QByteArray file = data;
  if (!data.isEmpty()) {
    int n = static_cast<unsigned char>(data[0]);
    // Tells framed data from a bare image file: the first byte has to be a plausible name length,
    // with room for the name and the size, and the name must consist of letters, digits or
    // underscores. A PNG file starts with byte 137 and so is taken as bare.
    bool isClass = n > 0 && n < 64 && data.size() >= 1 + n + 4;
    for (int i = 1; isClass && i <= n; ++i) {
      char c = data[i];
      isClass = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    }
    if (isClass) {
      const auto* b = reinterpret_cast<const unsigned char*>(data.constData()) + 1 + n;
      uint32_t count = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
      qsizetype start = 1 + n + 4;
      // The stored size is limited to the bytes that are present, so a number that is too large
      // just takes the rest.
      file = data.mid(start, std::min<qsizetype>(count, data.size() - start));
    }
  }
  QImage img;
  bool ok = !file.isEmpty() && img.loadFromData(file);
  pixmap_ = ok ? QPixmap::fromImage(img) : QPixmap();
  if (autoSize_ && ok) resize(pixmap_.size());
  update();
  // Empty data clears the picture and counts as success. Data that cannot be decoded also leaves
  // no pixmap, but gives false; pictureData_ keeps the bytes in both cases.
  return ok || data.isEmpty();
}

void TImage::SetPixmap(const QPixmap& p) {
  pixmap_ = p;
  if (autoSize_ && !p.isNull()) resize(p.size());
  update();
}

void TImage::SetAutoSize(bool a) {
  autoSize_ = a;
  if (a && !pixmap_.isNull()) resize(pixmap_.size());
}

void TImage::paintEvent(QPaintEvent*) {
  if (pixmap_.isNull()) return;
  QPainter p(this);
  QRect target;
  QSize ps = pixmap_.size();
  // Stretching fills the widget, or the largest area with the picture's proportions. Proportional
  // without stretching can only shrink: 200 by 100 in a widget of 100 by 100 is drawn as 100 by
  // 50, while a smaller picture keeps its size.
  if (stretch_) {
    QSize s = proportional_ ? ps.scaled(size(), Qt::KeepAspectRatio) : size();
    target = QRect(QPoint(0, 0), s);
  } else if (proportional_ && (ps.width() > width() || ps.height() > height())) {
    target = QRect(QPoint(0, 0), ps.scaled(size(), Qt::KeepAspectRatio));
  } else {
    target = QRect(QPoint(0, 0), ps);
  }
  if (center_) target.moveCenter(rect().center());
  p.drawPixmap(target, pixmap_);
}

void TImage::mousePressEvent(QMouseEvent* e) {
  QWidget::mousePressEvent(e);
  if (e->button() == Qt::LeftButton) pressed_ = true;
}

void TImage::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  bool was = pressed_;
  pressed_ = false;
  if (was && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit OnClick(this);
}

void TImage::mouseDoubleClickEvent(QMouseEvent* e) {
  QWidget::mouseDoubleClickEvent(e);
  if (e->button() == Qt::LeftButton) emit OnDblClick(this);
}

void TImage::enterEvent(QEnterEvent* e) {
  QWidget::enterEvent(e);
  emit OnMouseEnter(this);
}

void TImage::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  emit OnMouseLeave(this);
}

// ---- TGroupBox, TRadioGroup ---------------------------------------------------------

TGroupBox::TGroupBox(QWidget* parent) : QGroupBox(parent) { resize(185, 105); }

void TGroupBox::SetCaption(const QString& c) {
  caption_ = c;
  setTitle(c);
}

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent) { resize(185, 105); }

void TRadioGroup::SetCaption(const QString& c) {
  caption_ = c;
  setTitle(c);
}

void TRadioGroup::SetItems(const QStringList& items) {
  items_ = items;
  Rebuild();
}

void TRadioGroup::SetItemIndex(int i) {
  // The index may come before the items. It is kept here and checked against the number of buttons
  // in Rebuild.
  itemIndex_ = i;
  for (size_t k = 0; k < buttons_.size(); ++k) buttons_[k]->setChecked(static_cast<int>(k) == i);
  // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity is lifted for a
  // moment to clear the selection.
  if (i < 0)
    for (auto* b : buttons_) {
      b->setAutoExclusive(false);
      b->setChecked(false);
      b->setAutoExclusive(true);
    }
}

void TRadioGroup::SetColumns(int c) {
  // ArrangeButtons divides by the number of columns, so it must not fall below 1.
  columns_ = std::max(1, c);
  ArrangeButtons();
}

QRadioButton* TRadioGroup::Button(int i) const {
  return i >= 0 && i < static_cast<int>(buttons_.size()) ? buttons_[static_cast<size_t>(i)] : nullptr;
}

void TRadioGroup::Rebuild() {
  for (auto* b : buttons_) delete b;
  buttons_.clear();
  for (int i = 0; i < items_.size(); ++i) {
    auto* b = new QRadioButton(items_[i], this);
    // The captured index stays right because each change of the items creates all the buttons
    // anew. clicked is not sent by setChecked, so SetItemIndex causes no OnClick.
    connect(b, &QRadioButton::clicked, this, [this, i] {
      itemIndex_ = i;
      emit OnClick(this);
    });
    // Children added to a parent that is already visible do not show by themselves.
    b->show();
    buttons_.push_back(b);
  }
  if (itemIndex_ >= static_cast<int>(buttons_.size())) itemIndex_ = -1;
  SetItemIndex(itemIndex_);
  ArrangeButtons();
}

void TRadioGroup::ArrangeButtons() {
  if (buttons_.empty()) return;
  // Rounds up and fills column by column: five buttons in two columns give three rows, and the
  // last one, k = 4, goes to column 1, row 1.
  int rows = (static_cast<int>(buttons_.size()) + columns_ - 1) / columns_;
  // The inset at the top leaves room for the title line.
  QRect area = contentsRect().adjusted(8, fontMetrics().height(), -8, -4);
  int colW = area.width() / columns_, rowH = std::max(1, area.height() / rows);
  for (size_t k = 0; k < buttons_.size(); ++k) {
    int col = static_cast<int>(k) / rows, row = static_cast<int>(k) % rows;
    buttons_[k]->setGeometry(area.x() + col * colW, area.y() + row * rowH, colW, std::min(rowH, 20));
  }
}

void TRadioGroup::resizeEvent(QResizeEvent* e) {
  QGroupBox::resizeEvent(e);
  ArrangeButtons();
}

// ---- TCheckBox, TRadioButton, TMemo -------------------------------------------------

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent) {
  resize(97, 17);
  // clicked reports user clicks and calls to click, not setChecked, so setting the state from code
  // sends no OnClick.
  connect(this, &QCheckBox::clicked, this, [this] { emit OnClick(this); });
}

void TCheckBox::SetCaption(const QString& c) {
  caption_ = c;
  setText(c);
}

TRadioButton::TRadioButton(QWidget* parent) : QRadioButton(parent) {
  resize(113, 17);
  connect(this, &QRadioButton::clicked, this, [this] { emit OnClick(this); });
}

void TRadioButton::SetCaption(const QString& c) {
  caption_ = c;
  setText(c);
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
  resize(185, 89);
  connect(this, &QPlainTextEdit::textChanged, this, [this] { emit OnChange(this); });
  SetScrollBars(scrollBars_);
}

// An empty memo gives a list with one empty string, not an empty list.
QStringList TMemo::Lines() const { return toPlainText().split('\n'); }

// Replacing the text emits textChanged, so OnChange also goes out when code sets the lines.
void TMemo::SetLines(const QStringList& lines) { setPlainText(lines.join('\n')); }

void TMemo::SetScrollBars(const QString& s) {
  scrollBars_ = s;
  // Bars are either permanent or absent, and do not come and go with the text. A name other than
  // these three turns both off.
  bool h = s == "ssHorizontal" || s == "ssBoth", v = s == "ssVertical" || s == "ssBoth";
  setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}
