// The layout engine of the standard controls: Align (stacked to the edges, the client
// control filling the rest) and Anchors (fixed distances to the parent's edges), redone
// whenever a parent is resized.
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "support/gui/toolkit/Controls.h"

namespace {

void RealignNow(QWidget* parent);

const char* kAlignProp = "_kelAlign";
const char* kAnchorsProp = "_kelAnchors";
const char* kAnchorRProp = "_kelAnchorRight";
const char* kAnchorBProp = "_kelAnchorBottom";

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

  bool applying = false;

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    auto* w = qobject_cast<QWidget*>(obj);
    if (!w) return false;
    if (applying) {
      // A parent that a layout of its own resized while controls were placed (a notebook's
      // page) lays out its children too.
      if (e->type() == QEvent::Resize) RealignNow(w);
      return false;
    }
    switch (e->type()) {
      case QEvent::Resize:
        RealignControls(w);  // as a parent
        [[fallthrough]];
      case QEvent::Move:
        if (w->parentWidget()) {
          if (w->property(kAlignProp).toInt() != 0) {
            if (e->type() == QEvent::Resize) RealignControls(w->parentWidget());
          } else if (w->property(kAnchorsProp).isValid()) {
            RecordAnchors(w);
          }
        }
        break;
      case QEvent::ShowToParent:
      case QEvent::HideToParent:
        if (w->parentWidget() && w->property(kAlignProp).toInt() != 0) RealignControls(w->parentWidget());
        break;
      default: break;
    }
    return false;
  }

 public:
  static void RecordAnchors(QWidget* w) {
    QWidget* p = w->parentWidget();
    if (!p) return;
    w->setProperty(kAnchorRProp, p->width() - (w->x() + w->width()));
    w->setProperty(kAnchorBProp, p->height() - (w->y() + w->height()));
  }
};

struct Flag {
  bool& b;
  bool old;
  explicit Flag(bool& f) : b(f), old(f) { b = true; }
  ~Flag() { b = old; }
};

}  // namespace

void SetControlAlign(QWidget* w, AlignMode align) {
  w->setProperty(kAlignProp, static_cast<int>(align));
  LayoutFilter::Instance()->Watch(w);
  if (w->parentWidget()) {
    LayoutFilter::Instance()->Watch(w->parentWidget());
    RealignControls(w->parentWidget());
  }
}

AlignMode ControlAlign(const QWidget* w) { return static_cast<AlignMode>(w->property(kAlignProp).toInt()); }

void SetControlAnchors(QWidget* w, int anchors) {
  w->setProperty(kAnchorsProp, anchors);
  LayoutFilter::Instance()->Watch(w);
  if (w->parentWidget()) LayoutFilter::Instance()->Watch(w->parentWidget());
  LayoutFilter::RecordAnchors(w);
}

namespace {

// Places a child; a child whose size changes lays out its own children at once (a hidden
// widget gets its resize event only when it is shown).
void Place(QWidget* w, const QRect& g) {
  if (g == w->geometry()) return;
  bool resized = g.size() != w->size();
  w->setGeometry(g);
  if (resized) RealignNow(w);
}

void RealignNow(QWidget* parent) {
  std::vector<QWidget*> kids;
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w && !w->isWindow()) kids.push_back(w);
  }
  int left = 0, top = 0, right = parent->width(), bottom = parent->height();
  auto of = [&](AlignMode a) {
    std::vector<QWidget*> v;
    for (QWidget* w : kids)
      if (!w->isHidden() && ControlAlign(w) == a) v.push_back(w);
    return v;
  };
  auto top_ = of(AlignMode::alTop);
  std::stable_sort(top_.begin(), top_.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  for (QWidget* w : top_) {
    int h = w->height();
    Place(w, QRect(left, top, std::max(0, right - left), h));
    top += h;
  }
  auto bottom_ = of(AlignMode::alBottom);
  std::stable_sort(bottom_.begin(), bottom_.end(),
                   [](QWidget* a, QWidget* b) { return a->y() + a->height() > b->y() + b->height(); });
  for (QWidget* w : bottom_) {
    int h = w->height();
    Place(w, QRect(left, bottom - h, std::max(0, right - left), h));
    bottom -= h;
  }
  auto left_ = of(AlignMode::alLeft);
  std::stable_sort(left_.begin(), left_.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
  for (QWidget* w : left_) {
    int wd = w->width();
    Place(w, QRect(left, top, wd, std::max(0, bottom - top)));
    left += wd;
  }
  auto right_ = of(AlignMode::alRight);
  std::stable_sort(right_.begin(), right_.end(),
                   [](QWidget* a, QWidget* b) { return a->x() + a->width() > b->x() + b->width(); });
  for (QWidget* w : right_) {
    int wd = w->width();
    Place(w, QRect(right - wd, top, wd, std::max(0, bottom - top)));
    right -= wd;
  }
  for (QWidget* w : of(AlignMode::alClient))
    Place(w, QRect(left, top, std::max(0, right - left), std::max(0, bottom - top)));

  for (QWidget* w : kids) {
    if (ControlAlign(w) != AlignMode::alNone) continue;
    QVariant a = w->property(kAnchorsProp);
    if (!a.isValid()) continue;
    int anchors = a.toInt();
    int dr = w->property(kAnchorRProp).toInt(), db = w->property(kAnchorBProp).toInt();
    QRect g = w->geometry();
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

void RealignControls(QWidget* parent) {
  LayoutFilter* f = LayoutFilter::Instance();
  if (f->applying) return;
  Flag guard(f->applying);
  RealignNow(parent);
}
