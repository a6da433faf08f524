/*
 * Draws a control from cells of one image strip and turns rectangles on it into buttons and links.
 * Mouse and keyboard input both end in ActivateArea, which changes an area's state set, raises the
 * map's signals and opens the link. A state change then goes through RepaintArea, which draws the
 * new cell straight onto canvas_ and notes the spot in directRegion_. paintEvent rebuilds the rest
 * of the requested region on the same canvas and copies it to the widget. The common data has to
 * exist before painting or hovering, so the constructor creates it.
 */
#include "skin/ImageMap.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QToolTip>

#include <algorithm>

#include "support/DesktopOpen.h"
#include "support/Paths.h"
#include "support/gui/Cursors.h"
#include "support/gui/forms/Form.h"

namespace skin {

namespace {

QRect ToQRect(const Rect& r) { return RectLTRB(r.Left, r.Top, r.Right, r.Bottom); }

// A default QRect has width and height 0, so the "nothing" results of Intersect and FocusFrame
// count as empty here.
bool IsEmptyRect(const QRect& r) { return r.width() < 1 || r.height() < 1; }

// Intersection: the larger left and top, the smaller right and bottom; empty when the width
// or the height is not positive.
QRect Intersect(const QRect& a, const QRect& b) {
  const int l = std::max(a.left(), b.left()), t = std::max(a.top(), b.top());
  // The edge is left plus width because QRect::right() is one less. Spans 0 to 10 and 5 to 20 give
  // l = 5 and r = 10, a width of 5; spans that only touch give 0 and come out empty.
  const int r = std::min(a.left() + a.width(), b.left() + b.width());
  const int bt = std::min(a.top() + a.height(), b.top() + b.height());
  if (r - l <= 0 || bt - t <= 0) return QRect();
  return RectLTRB(l, t, r, bt);
}

void DesktopLinkOpener(MapLinkType type, const std::string& link, const std::string& params) {
  switch (type) {
    case mlWeb: OpenWebAddress(link, std::string(), true); break;
    case mlMail: SendMailTo(link, std::string(), true); break;
    case mlExe: ShellExecuteFile(soOpen, link, params, std::string()); break;
    case mlNone: break;
  }
}

// The opener is built on first use, so it can be replaced even during static initialization. It is
// returned by reference so that SetMapLinkOpener can assign through it.
MapLinkOpener& LinkOpener() {
  static MapLinkOpener opener = DesktopLinkOpener;
  return opener;
}

// Both the text "mlNone" and an unknown text return mlNone; ok tells them apart. The match is
// case-sensitive.
MapLinkType LinkTypeFromText(const QString& s, bool* ok) {
  *ok = true;
  if (s == "mlNone") return mlNone;
  if (s == "mlWeb") return mlWeb;
  if (s == "mlMail") return mlMail;
  if (s == "mlExe") return mlExe;
  *ok = false;
  return mlNone;
}

// Must give the same texts LinkTypeFromText accepts, since AreasValue writes them and
// SetAreasValue reads them back.
const char* LinkTypeText(MapLinkType t) {
  switch (t) {
    case mlWeb: return "mlWeb";
    case mlMail: return "mlMail";
    case mlExe: return "mlExe";
    default: return "mlNone";
  }
}

// A cursor value of a description: a number or a crXxx ident.
bool CursorValue(const QVariant& v, int* id) {
  // A string is tried as a number first, so "2" gives 2 without an ident lookup. A value of
  // another type that does not convert writes 0 and returns false.
  if (v.typeId() == QMetaType::QString) {
    bool ok = false;
    const int n = v.toString().toInt(&ok);
    if (ok) {
      *id = n;
      return true;
    }
    return CursorFromIdent(v.toString().toStdString(), id);
  }
  bool ok = false;
  *id = v.toInt(&ok);
  return ok;
}

}  // namespace

MapLinkOpener SetMapLinkOpener(MapLinkOpener opener) {
  // Copied before the assignment, because LinkOpener() refers to the very object that is about to
  // be overwritten.
  MapLinkOpener previous = LinkOpener();
  LinkOpener() = opener ? std::move(opener) : MapLinkOpener(DesktopLinkOpener);
  return previous;
}

// ---- areas ----

SkinMapArea::SkinMapArea(SkinMapAreaCollection* collection)
    : collection_(collection),
      paintObj_(std::make_unique<SkinMapAreaPaintObj>(collection && collection->Owner() ? &collection->Owner()->Skin()
                                                                                        : nullptr)) {}

int SkinMapArea::Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

// Callers pass the -1 of HitTest or IndexOfName straight in and test the result for null, so the
// range check here is what makes "not found" work.
SkinMapArea* SkinMapAreaCollection::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

// Areas are held by pointer, so the returned address stays good while the list grows; it ends with
// Clear or with the collection.
SkinMapArea* SkinMapAreaCollection::Add() {
  items_.push_back(std::make_unique<SkinMapArea>(this));
  return items_.back().get();
}

int SkinMapAreaCollection::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)]->DisplayName == name) return i;
  return -1;
}

int SkinMapAreaCollection::IndexOf(const SkinMapArea* area) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)].get() == area) return i;
  return -1;
}

// ---- common data ----

bool SkinDataMapPaintObj::LookChanged(int newLook, int oldLook) { return Images.Get(newLook) != Images.Get(oldLook); }

namespace {
// Finds the map through the paint object's skin. Null comes back when the object or its skin is
// missing, or when the control is not a SkinImageMap; the paint methods then draw nothing.
SkinImageMap* MapOf(SkinCustomPaintObj* paintObj) {
  CustomControlSkin* skin = paintObj ? paintObj->Skin() : nullptr;
  return skin ? qobject_cast<SkinImageMap*>(skin->Control()) : nullptr;
}
}  // namespace

void SkinDataMapPaintObj::PaintBackground(SkinCustomPaintObj* paintObj, QPainter& canvas, bool, const QRect& rect) {
  SkinImageMap* map = MapOf(paintObj);
  // The off cell is laid down only at a Transparency of exactly 100; at other values the canvas
  // keeps what it had, which in paintEvent is cleared, transparent pixels.
  if (!map || Transparency() != 100) return;
  // The same rectangle is source and destination: a cell is laid out in the map's own coordinates.
  if (BmpImages* strip = map->Strip()) strip->CopyCell(canvas, rect, Images.idxOff, rect);
}

void SkinDataMapPaintObj::PaintParts(SkinCustomPaintObj* paintObj, QPainter& canvas, const QRect& clip) {
  SkinImageMap* map = MapOf(paintObj);
  BmpImages* strip = map ? map->Strip() : nullptr;
  if (!strip) return;
  const SkinMapAreaCollection& areas = map->Areas();
  // Areas are drawn in collection order, so where two overlap the later one lies on top.
  for (int i = 0; i < areas.Count(); ++i) {
    const SkinMapArea* a = areas.Items(i);
    const int cell = Images.Get(a->PaintObj().DisplayLook);
    const bool over = a->PaintObj().States.Contains(ssOver);
    const QRect area = ToQRect(a->Area), overArea = ToQRect(a->OverArea);
    // Plain case: the area shows the same spot of its look's cell. Only a hovered area of a map
    // with VarAreas takes its picture from elsewhere.
    if (!map->VarAreas() || !over) {
      const QRect r = Intersect(area, clip);
      if (!IsEmptyRect(r)) strip->DrawCell(canvas, r, cell, r);
    } else if (IsEmptyRect(overArea)) {
      // A hovered area without an OverArea has no picture of its own, so the off cell is shown in
      // its place.
      const QRect r = Intersect(area, clip);
      if (!IsEmptyRect(r)) strip->DrawCell(canvas, r, Images.idxOff, r);
    } else {
      const QRect r = Intersect(overArea, clip);
      if (IsEmptyRect(r)) continue;
      // The clipped piece is shifted by the distance between the two rectangles, so clipping does
      // not slide the picture. With OverArea.Left 10, OverImgArea.Left 200 and a clip starting at
      // 15, the source starts at 15 + 190 = 205.
      const QRect src = r.translated(a->OverImgArea.Left - a->OverArea.Left, a->OverImgArea.Top - a->OverArea.Top);
      strip->DrawCell(canvas, r, cell, src);
    }
  }
}

void SkinDataMapPaintObj::Paint(SkinCustomPaintObj* paintObj, QPainter& canvas) {
  SkinImageMap* map = MapOf(paintObj);
  if (!map) return;
  const QRect all = map->rect();
  PaintBackground(paintObj, canvas, false, all);
  PaintParts(paintObj, canvas, all);
}

SkinMapData::SkinMapData(SkinDataHolder* skinData, const std::string& name) : SkinCommonData(skinData, name) {}

// ---- the map ----

SkinImageMap::SkinImageMap(QWidget* parent) : SkinGraphicControl(parent) {
  resize(100, 100);
  // Without tracking, Qt sends move events only while a button is held, and the hover looks, hints
  // and cursors would not follow the pointer.
  setMouseTracking(true);
  CompCreateCommonData();
  savedCursor_ = cursor_;
}

// mapData_ is a QPointer, so if the skin data has already destroyed the object, this deletes null,
// which does nothing.
SkinImageMap::~SkinImageMap() {
  // The common data belongs to the skin data; it is not needed once its map is gone.
  delete mapData_;
}

void SkinImageMap::CompCreateCommonData() {
  // A repeated call changes nothing while the data lives. Once the data has been destroyed the
  // QPointer reads null and a new one is made.
  if (mapData_) return;
  mapData_ = new SkinMapData(Skin().SkinData(), Skin().CommonDataName());
  Skin().SetCommonData(mapData_);
}

// Needs the common data to exist; Strip tests mapData_ itself and can be called without it.
SkinImageData& SkinImageMap::Images() { return mapData_->PaintObj().Images; }

BmpImages* SkinImageMap::Strip() const {
  SkinDataHolder* data = const_cast<SkinImageMap*>(this)->Skin().SkinData();
  if (!data || !mapData_) return nullptr;
  const int pos = mapData_->PaintObj().Images.ImageList;
  // The image data names its strip by position in the skin data's list; a position outside the
  // list means no strip, and drawing is skipped.
  if (pos < 0 || pos >= data->ImageList().Count()) return nullptr;
  return data->ImageList().Items(pos);
}

void SkinImageMap::SetOutAreaHint(const std::string& hint) {
  outAreaHint_ = hint;
  ApplyHint(hint);
}

void SkinImageMap::SetCursorNumber(int id) {
  ApplyCursor(id);
  savedCursor_ = id;
}

// Leaves savedCursor_ alone. Hovering can thus switch to an area's cursor, and mouseMoveEvent
// still knows which one to put back.
void SkinImageMap::ApplyCursor(int id) {
  cursor_ = id;
  setCursor(ScreenCursor(id));
}

void SkinImageMap::SetHint(const std::string& hint) { ApplyHint(hint); }

void SkinImageMap::ApplyHint(const std::string& hint) {
  // The text is kept even while hints are off, so SetShowHint can apply it later.
  hint_ = hint;
  setToolTip(showHint_ ? QString::fromStdString(hint_) : QString());
}

void SkinImageMap::SetShowHint(bool v) {
  showHint_ = v;
  parentShowHint_ = false;
  ApplyHint(hint_);
}

int SkinImageMap::HitTest(const QPoint& p) const {
  for (int i = 0; i < areas_.Count(); ++i) {
    const Rect& r = areas_.Items(i)->Area;
    // Right and bottom are exclusive: an area from 0 to 10 holds 9 but not 10, so neighbours
    // sharing an edge do not both claim a point. Disabled areas are found too; callers check
    // ssDisabled themselves.
    if (r.Left <= p.x() && p.x() < r.Right && r.Top <= p.y() && p.y() < r.Bottom) return i;
  }
  return -1;
}

void SkinImageMap::IncludeState(SkinMapArea& area, SkinState state) {
  // Slots connected to the signals below may delete the map. The guard is tested after they run,
  // before members are used again.
  QPointer<SkinImageMap> self(this);
  const int index = areas_.IndexOf(&area);
  const QString name = QString::fromStdString(area.DisplayName);
  // OnMapChanging comes before the state changes and OnMapClick after it. For an area that is
  // already on, both are still raised and the link is still opened; only the state change is
  // skipped.
  if (state == ssOn) emit OnMapChanging(this, name, index);
  if (!self) return;
  if (!area.PaintObj().States.Contains(state)) {
    area.PaintObj().States.Include(state);
    if (state == ssOn) {
      // At most one area stays on after a click: the others lose ssOn through ExcludeState, which
      // raises OnMapUnClick for those that had it.
      for (int i = 0; i < areas_.Count() && self; ++i) {
        SkinMapArea* other = areas_.Items(i);
        if (other != &area) ExcludeState(*other, ssOn);
      }
    }
  }
  if (!self || state != ssOn) return;
  emit OnMapClick(this, name, index);
  // While the skin is loading, an area can be switched on without its link being opened.
  if (self && !Skin().Loading()) CarryOutLink(area);
}

void SkinImageMap::ExcludeState(SkinMapArea& area, SkinState state) {
  // Makes a repeated removal silent, so OnMapUnClick marks a real change from on to off. The
  // signal is the last step, and nothing here touches the map after it.
  if (!area.PaintObj().States.Contains(state)) return;
  area.PaintObj().States.Exclude(state);
  if (state == ssOn) emit OnMapUnClick(this, QString::fromStdString(area.DisplayName), areas_.IndexOf(&area));
}

void SkinImageMap::CarryOutLink(const SkinMapArea& area) {
  if (area.Link.empty() || area.LinkType == mlNone) return;
  const std::string link = ExpandPathMacros(area.Link);
  const std::string params = area.LinkParams.empty() ? std::string() : ExpandPathMacros(area.LinkParams);
  // A copy is called, so an opener that installs another one while it runs does not destroy
  // itself.
  const MapLinkOpener opener = LinkOpener();
  opener(area.LinkType, link, params);
}

SkinStates SkinImageMap::GetAreaState(const std::string& areaName) const {
  const SkinMapArea* a = areas_.Items(areas_.IndexOfName(areaName));
  return a ? a->PaintObj().States : SkinStates{ssOff};
}

void SkinImageMap::SetAreaState(const std::string& areaName, SkinStates states) {
  SkinMapArea* a = areas_.Items(areas_.IndexOfName(areaName));
  if (!a) return;
  // Bypasses IncludeState: setting ssOn here switches no other area off and opens no link.
  a->PaintObj().States = states;
  RepaintArea(*a);
}

void SkinImageMap::ResetAreas() {
  QPointer<SkinImageMap> self(this);
  for (int i = 0; i < areas_.Count() && self; ++i) {
    SkinMapArea* a = areas_.Items(i);
    ExcludeState(*a, ssOn);
    // OnMapUnClick may have deleted the map, and the area with it.
    if (!self) return;
    a->PaintObj().States.Exclude(ssClicked);
    RepaintArea(*a);
  }
}

void SkinImageMap::EnsureCanvas() {
  if (canvas_.size() == size()) return;
  // QPainter cannot paint on an empty image, so a map of zero size still gets one pixel.
  QImage next(std::max(1, width()), std::max(1, height()), QImage::Format_ARGB32_Premultiplied);
  next.fill(Qt::transparent);
  canvas_ = std::move(next);
  // The new canvas is blank, so earlier direct drawings are gone and those places need a full
  // paint.
  directRegion_ = QRegion();
}

void SkinImageMap::RepaintArea(SkinMapArea& area) {
  // Stops when the look is unchanged, which keeps the calls made on every mouse move cheap.
  if (!area.PaintObj().UpdateLook()) return;
  BmpImages* strip = Strip();
  if (!strip) return;
  const int cell = Images().Get(area.PaintObj().DisplayLook);
  QRect dest, src;
  if (!varAreas_) {
    dest = src = ToQRect(area.Area);
  } else {
    dest = ToQRect(area.OverArea);
    src = ToQRect(area.OverImgArea);
    // With VarAreas, an area without an OverArea has no place to draw its look directly.
    if (IsEmptyRect(dest)) return;
  }
  EnsureCanvas();
  {
    QPainter painter(&canvas_);
    strip->DrawCell(painter, dest, cell, src);
  }
  const QRect shown = Intersect(dest, rect());
  if (IsEmptyRect(shown)) return;
  // Tells paintEvent that these pixels are already current, so it copies them rather than
  // rebuilding them.
  directRegion_ += shown;
  update(shown);
}

void SkinImageMap::FullPaint(QPainter& canvas, const QRect& clip) {
  if (!mapData_) return;
  SkinDataMapPaintObj& data = mapData_->PaintObj();
  // The background must come first, or it would cover the areas. paintObj_ is passed so that the
  // data can find its way back to this map.
  data.PaintBackground(&paintObj_, canvas, false, clip);
  data.PaintParts(&paintObj_, canvas, clip);
}

void SkinImageMap::paintEvent(QPaintEvent* e) {
  EnsureCanvas();
  // Only what was not drawn directly is rebuilt. If the whole map is requested after one area was
  // drawn by RepaintArea, everything except that area is painted again.
  const QRegion full = e->region() - directRegion_;
  if (!full.isEmpty()) {
    QPainter p(&canvas_);
    for (const QRect& r : full) {
      // Source mode replaces the old pixels with transparency; blending transparent over them
      // would change nothing. Normal blending returns for the cells.
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.fillRect(r, Qt::transparent);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.save();
      p.setClipRect(r);
      FullPaint(p, r);
      p.restore();
    }
  }
  // The exemption holds for one paint; a later request for the same place rebuilds it.
  directRegion_ = QRegion();
  QPainter w(this);
  for (const QRect& r : e->region()) w.drawImage(r, canvas_, r);
  // The focus frame: dashes of white over black, seen on the dark bar and the light cover.
  const QRect frame = FocusFrame(focusArea_);
  // The frame goes on the widget and not on canvas_, so the canvas stays free of it and a repaint
  // without focus removes it.
  if (hasFocus() && !IsEmptyRect(frame)) {
    w.setBrush(Qt::NoBrush);
    w.setPen(QPen(Qt::black, 1));
    w.drawRect(frame);
    QPen dashes(Qt::white, 1, Qt::DashLine);
    w.setPen(dashes);
    w.drawRect(frame);
  }
}

void SkinImageMap::resizeEvent(QResizeEvent* e) {
  SkinGraphicControl::resizeEvent(e);
  EnsureCanvas();
}

// A window keeps the point of it that was pressed under the pointer: its place comes from
// the pointer's position on the screen and the press point inside it, never from where the
// window believes it is. Under a reparenting window manager that belief can lag (a window
// hidden or minimized beside it leaves it at its frame's origin), and adding the pointer's
// travel to it threw the window off the screen. A control inside a window moves by the
// pointer's travel since the press.
void SkinImageMap::MoveControls(const QPoint& globalPos) {
  const QPoint delta = globalPos - dragStartGlobal_;
  for (auto& [control, start] : dragStarts_) {
    // The control may have been destroyed since the press; its QPointer is then null.
    if (!control) continue;
    const auto anchor = dragAnchors_.find(control.data());
    if (anchor != dragAnchors_.end()) {
      // move() places a window by its outer frame, while the anchor counts from inside it, so the
      // frame's thickness is taken off too. Pointer (500,400), anchor (30,20) and frame (4,24)
      // give move(466,356).
      const QPoint frame = control->geometry().topLeft() - control->frameGeometry().topLeft();
      control->move(globalPos - anchor->second - frame);
    } else {
      control->move(start + delta);
    }
  }
}

void SkinImageMap::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (e->button() == Qt::LeftButton) {
    const int hit = HitTest(p);
    SkinMapArea* a = areas_.Items(hit);
    // A press on an enabled area ends here and cannot start a drag. On a disabled area it falls
    // through and is treated like a press beside the areas.
    if (a && !a->PaintObj().States.Contains(ssDisabled)) {
      IncludeState(*a, ssClicked);
      RepaintArea(*a);
      return;
    }
  }
  if (mouseObj_.DragEnabled && e->button() == Qt::LeftButton && !mouseObj_.Controls().empty()) {
    mouseObj_.Dragging = true;
    mouseObj_.DragStart = p;
    // Screen coordinates are needed because the map may itself move with the drag, which would
    // shift local ones.
    dragStartGlobal_ = e->globalPosition().toPoint();
    dragStarts_.clear();
    dragAnchors_.clear();
    for (QWidget* c : mouseObj_.Controls()) {
      dragStarts_.emplace_back(c, c->pos());
      // Where in the window the press is, from local coordinates alone.
      if (c == this && isWindow()) dragAnchors_[c] = p;
      else if (c->isWindow() && c->isAncestorOf(this)) dragAnchors_[c] = mapTo(c, p);
    }
  }
}

void SkinImageMap::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (mouseObj_.Dragging) {
    MoveControls(e->globalPosition().toPoint());
    return;
  }
  // With hints, cursor changes and an over cell all absent, hovering has no visible effect and the
  // hit test is spared.
  if (!(showHint_ || changeCursor_ || Images().idxOver >= 0)) return;
  const int hit = HitTest(p);
  if (hit >= 0) {
    SkinMapArea* a = areas_.Items(hit);
    // The other areas lose ssOver before this one gains it, so moving directly between neighbours
    // leaves no stale hover look.
    for (int i = 0; i < areas_.Count(); ++i) {
      SkinMapArea* other = areas_.Items(i);
      if (other == a) continue;
      other->PaintObj().States.Exclude(ssOver);
      RepaintArea(*other);
    }
    // A disabled area gets no hover look, but its cursor and hint below still apply.
    if (!a->PaintObj().States.Contains(ssDisabled)) {
      a->PaintObj().States.Include(ssOver);
      RepaintArea(*a);
    }
    if (changeCursor_ && a->Cursor != cursor_) ApplyCursor(a->Cursor);
    if (showHint_ && a->Hint != hint_) {
      ApplyHint(a->Hint);
      // Closes a tip still showing the previous area's text.
      QToolTip::hideText();
    }
  } else {
    LeaveAllAreas();
    if (savedCursor_ != cursor_) ApplyCursor(savedCursor_);
    if (hint_ != outAreaHint_) {
      ApplyHint(outAreaHint_);
      QToolTip::hideText();
    }
  }
}

void SkinImageMap::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (mouseObj_.Dragging) {
    // Tested before the button, so the release of any button ends the drag, after one last move to
    // the release point.
    mouseObj_.Dragging = false;
    MoveControls(e->globalPosition().toPoint());
    dragStarts_.clear();
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  ActivateArea(HitTest(p));
}

bool SkinImageMap::ActivateArea(int index) {
  SkinMapArea* a = areas_.Items(index);
  if (!a || a->PaintObj().States.Contains(ssDisabled)) return false;
  // The state changes raise signals whose slots may delete the map; only the repaint needs it
  // afterwards, and the return value does not.
  QPointer<SkinImageMap> self(this);
  ExcludeState(*a, ssClicked);
  // With ToggleOnOff, an area that is on goes off and raises only OnMapUnClick, and its link stays
  // closed. Otherwise the activation counts as a click, even on an area already on.
  if (toggleOnOff_ && a->PaintObj().States.Contains(ssOn)) ExcludeState(*a, ssOn);
  else IncludeState(*a, ssOn);
  if (self) RepaintArea(*a);
  return true;
}

// ---- the keyboard ----

int SkinImageMap::NextFocusable(int from, int step) const {
  // The start itself is not tried: -1 with step 1 begins at area 0, and Count() with step -1 at
  // the last. There is no wrap-around, which is how Tab gets out of the map.
  for (int i = from + step; i >= 0 && i < areas_.Count(); i += step) {
    const SkinMapArea* a = areas_.Items(i);
    if (!a->PaintObj().States.Contains(ssDisabled) && !IsEmptyRect(ToQRect(a->Area))) return i;
  }
  return -1;
}

QRect SkinImageMap::FocusFrame(int index) const {
  const SkinMapArea* a = areas_.Items(index);
  if (!a) return QRect();
  // Inset by 2 on each side, so the frame lies inside the area. An area 4 pixels wide or less
  // leaves no width, and paintEvent draws no frame.
  return Intersect(ToQRect(a->Area), rect()).adjusted(2, 2, -2, -2);
}

void SkinImageMap::SetFocusedArea(int index) {
  if (index < -1 || index >= areas_.Count() || index == focusArea_) return;
  // The old frame is invalidated before the index changes, since FocusFrame works from the index.
  // The extra pixel covers the outline, which drawRect draws one pixel past the width and height.
  update(FocusFrame(focusArea_).adjusted(-1, -1, 1, 1));
  focusArea_ = index;
  update(FocusFrame(focusArea_).adjusted(-1, -1, 1, 1));
  AnnounceFocus();
}

// The map speaks as the area in focus: a reader hears the area's name as the focus moves.
void SkinImageMap::AnnounceFocus() {
  const SkinMapArea* a = areas_.Items(focusArea_);
  setAccessibleName(a ? QString::fromStdString(a->SpokenName()) : QString());
  // The name is kept current without focus as well, but the event is sent only when the map has
  // the focus and accessibility is active.
  if (hasFocus() && QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
  }
}

void SkinImageMap::focusInEvent(QFocusEvent* e) {
  SkinGraphicControl::focusInEvent(e);
  int index = focusArea_;
  // Tab enters at the first reachable area and Backtab at the last. Other reasons, such as the
  // window becoming active again, return to the area that had the focus before.
  if (e->reason() == Qt::TabFocusReason || index < 0) index = NextFocusable(-1, 1);
  else if (e->reason() == Qt::BacktabFocusReason) index = NextFocusable(areas_.Count(), -1);
  // Without this, SetFocusedArea would return early for an unchanged index and the area would not
  // be announced again.
  focusArea_ = -1;
  SetFocusedArea(index);
  update(FocusFrame(focusArea_).adjusted(-1, -1, 1, 1));
}

void SkinImageMap::focusOutEvent(QFocusEvent* e) {
  SkinGraphicControl::focusOutEvent(e);
  update(FocusFrame(focusArea_).adjusted(-1, -1, 1, 1));
}

bool SkinImageMap::focusNextPrevChild(bool next) {
  // A map being hidden hands the focus on to the next control.
  if (hasFocus() && isVisible()) {
    const int index = NextFocusable(focusArea_, next ? 1 : -1);
    // Tab is used up while another area lies ahead. With areas 0 to 2 and the focus on 2, the
    // search gives -1 and the base class moves on to the next control.
    if (index >= 0) {
      SetFocusedArea(index);
      return true;
    }
  }
  return SkinGraphicControl::focusNextPrevChild(next);
}

void SkinImageMap::keyPressEvent(QKeyEvent* e) {
  // Key combinations are left to the parent; the keypad flag is let through so that keypad arrows
  // and Enter work.
  if (e->modifiers() & ~Qt::KeypadModifier) {
    e->ignore();
    return;
  }
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down: {
      const bool forward = e->key() == Qt::Key_Right || e->key() == Qt::Key_Down;
      const int index = NextFocusable(focusArea_, forward ? 1 : -1);
      if (index >= 0) SetFocusedArea(index);
      // Accepted even at the first or last area, so an arrow key does not carry the focus out of
      // the map.
      e->accept();
      return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // False with no focused area or a disabled one; the key is then ignored and goes on to the
      // parent.
      if (ActivateArea(focusArea_)) {
        e->accept();
        return;
      }
      break;
    default: break;
  }
  e->ignore();
}

void SkinImageMap::LeaveAllAreas() {
  for (int i = 0; i < areas_.Count(); ++i) {
    SkinMapArea* a = areas_.Items(i);
    a->PaintObj().States.Exclude(ssOver);
    RepaintArea(*a);
  }
}

void SkinImageMap::leaveEvent(QEvent* e) {
  SkinGraphicControl::leaveEvent(e);
  LeaveAllAreas();
}

void SkinImageMap::changeEvent(QEvent* e) {
  SkinGraphicControl::changeEvent(e);
  if (e->type() != QEvent::EnabledChange) return;
  // Enabling clears ssDisabled everywhere; disabling leaves only ssDisabled. The looks are
  // recomputed at once, so the repaint that follows already shows the new cells.
  const bool enabled = isEnabled();
  // Sets the look without RepaintArea, so nothing is drawn yet. Because disabling replaces the
  // whole set, an area that was on is no longer on after the map is enabled again, and no
  // OnMapUnClick is raised.
  auto apply = [enabled](SkinCustomPaintObj& o) {
    if (enabled) o.States.Exclude(ssDisabled);
    else o.States = SkinStates{ssDisabled};
    o.DisplayLook = LookOfStates(o.States);
  };
  apply(paintObj_);
  for (int i = 0; i < areas_.Count(); ++i) apply(areas_.Items(i)->PaintObj());
  // Places drawn directly before the change show old looks and must not be exempt from the full
  // paint.
  directRegion_ = QRegion();
  update();
}

// The keys have to match those read in SetAreasValue; a new property needs a line in both.
QVariantList SkinImageMap::AreasValue() const {
  QVariantList out;
  for (int i = 0; i < areas_.Count(); ++i) {
    const SkinMapArea* a = areas_.Items(i);
    QVariantMap m;
    m["DisplayName"] = QString::fromStdString(a->DisplayName);
    m["Cursor"] = a->Cursor;
    m["Hint"] = QString::fromStdString(a->Hint);
    m["Area"] = QString::fromStdString(a->AreaText());
    m["OverArea"] = QString::fromStdString(a->OverAreaText());
    m["OverImgArea"] = QString::fromStdString(a->OverImgAreaText());
    m["Link"] = QString::fromStdString(a->Link);
    m["LinkParams"] = QString::fromStdString(a->LinkParams);
    m["LinkType"] = QString(LinkTypeText(a->LinkType));
    m["Additional"] = a->Additional;
    out.push_back(m);
  }
  return out;
}

void SkinImageMap::SetAreasValue(const QVariantList& items) {
  // Destroys the old areas, so pointers to them obtained earlier are no longer valid.
  areas_.Clear();
  for (const QVariant& item : items) {
    const QVariantMap m = item.toMap();
    // An item that is not a map still adds an area, with default values, so indexes stay in step
    // with the list. Unknown keys are ignored.
    SkinMapArea* a = areas_.Add();
    for (auto it = m.begin(); it != m.end(); ++it) {
      const QString& key = it.key();
      const QVariant& v = it.value();
      if (key == "DisplayName") a->DisplayName = v.toString().toStdString();
      else if (key == "Cursor") CursorValue(v, &a->Cursor);
      else if (key == "Hint") a->Hint = v.toString().toStdString();
      else if (key == "Area") a->SetAreaText(v.toString().toStdString());
      else if (key == "OverArea") a->SetOverAreaText(v.toString().toStdString());
      else if (key == "OverImgArea") a->SetOverImgAreaText(v.toString().toStdString());
      else if (key == "Link") a->Link = v.toString().toStdString();
      else if (key == "LinkParams") a->LinkParams = v.toString().toStdString();
      else if (key == "LinkType") {
        bool ok = false;
        const MapLinkType t = LinkTypeFromText(v.toString(), &ok);
        // An unknown text leaves the type at its default, mlNone, and CarryOutLink then opens
        // nothing.
        if (ok) a->LinkType = t;
      } else if (key == "Additional") a->Additional = v.toInt();
    }
  }
  // A map with areas is reached with Tab; a click does not move the focus to it.
  setFocusPolicy(areas_.Count() > 0 ? Qt::TabFocus : Qt::NoFocus);
  // Set directly, since the old index belonged to an area that no longer exists.
  focusArea_ = -1;
}

void RegisterSkinClasses() {
  // Later calls return at once, so the classes are registered a single time however many callers
  // ask for it.
  static bool done = false;
  if (done) return;
  done = true;
  RegisterWidgetClass<SkinImageMap>("TKelXSkinMap");
  RegisterComponentClass("TKelXImages", [](QObject* parent) -> QObject* { return new ImageLibrary(parent); });
  RegisterComponentClass("TKelXBmpImages", [](QObject* parent) -> QObject* { return new BmpImages(parent); });
}

}  // namespace skin
