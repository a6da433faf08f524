// The skin image map: a windowless control painted from one image strip, with named areas
// that act as buttons and links, show their own cursor and hint, and a drag of the controls
// it is given while the left button is dragged where there is no area.
#pragma once

#include <QImage>
#include <QRegion>
#include <QString>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "skin/Skin.h"
#include "support/Strings.h"

namespace skin {

enum MapLinkType { mlNone, mlWeb, mlMail, mlExe };

class SkinImageMap;
class SkinMapAreaCollection;

class SkinMapAreaPaintObj : public SkinPaintObj {
 public:
  using SkinPaintObj::SkinPaintObj;
};

class SkinMapPaintObj : public SkinPaintObj {
 public:
  using SkinPaintObj::SkinPaintObj;
};

class SkinMapArea {
 public:
  explicit SkinMapArea(SkinMapAreaCollection* collection);

  std::string DisplayName;
  int Cursor = 0;
  std::string Hint;
  Rect Area, OverArea, OverImgArea;
  std::string Link;
  std::string LinkParams;
  MapLinkType LinkType = mlNone;
  int Additional = 0;
  // What assistive technology and the keyboard user are told the area is; empty: its hint,
  // else its name.
  std::string AccessibleName;
  std::string SpokenName() const {
    return !AccessibleName.empty() ? AccessibleName : !Hint.empty() ? Hint : DisplayName;
  }

  // The rectangles as texts: "left,top,right,bottom".
  std::string AreaText() const { return RectToStr(Area); }
  void SetAreaText(const std::string& t) { Area = StrToRect(t); }
  std::string OverAreaText() const { return RectToStr(OverArea); }
  void SetOverAreaText(const std::string& t) { OverArea = StrToRect(t); }
  std::string OverImgAreaText() const { return RectToStr(OverImgArea); }
  void SetOverImgAreaText(const std::string& t) { OverImgArea = StrToRect(t); }

  SkinMapAreaPaintObj& PaintObj() { return *paintObj_; }
  const SkinMapAreaPaintObj& PaintObj() const { return *paintObj_; }
  int Index() const;

 private:
  SkinMapAreaCollection* collection_;
  std::unique_ptr<SkinMapAreaPaintObj> paintObj_;
};

class SkinMapAreaCollection {
 public:
  explicit SkinMapAreaCollection(SkinImageMap* owner) : owner_(owner) {}
  SkinImageMap* Owner() const { return owner_; }
  int Count() const { return static_cast<int>(items_.size()); }
  // Null for an index outside 0..Count-1.
  SkinMapArea* Items(int index) const;
  SkinMapArea* Add();
  void Clear() { items_.clear(); }
  // The first area whose DisplayName equals name exactly, or -1.
  int IndexOfName(const std::string& name) const;
  int IndexOf(const SkinMapArea* area) const;

 private:
  SkinImageMap* owner_;
  std::vector<std::unique_ptr<SkinMapArea>> items_;
};

// The map's common data: its Transparency and which strip and cells each look uses.
class SkinDataMapPaintObj : public SkinDataCustomPaintObj {
 public:
  using SkinDataCustomPaintObj::SkinDataCustomPaintObj;
  SkinImageData Images;
  // True when the two looks use different cells.
  bool LookChanged(int newLook, int oldLook) override;
  // The two steps of a map's full paint: the off cell behind everything, then the areas.
  void PaintBackground(SkinCustomPaintObj* paintObj, QPainter& canvas, bool erasing, const QRect& rect) override;
  void PaintParts(SkinCustomPaintObj* paintObj, QPainter& canvas, const QRect& rect) override;
  void Paint(SkinCustomPaintObj* paintObj, QPainter& canvas) override;
};

class SkinMapData : public SkinCommonData {
  Q_OBJECT
 public:
  SkinMapData(SkinDataHolder* skinData, const std::string& name);
  SkinDataMapPaintObj& PaintObj() { return paintObj_; }
  bool LookChanged(int newLook, int oldLook) override { return paintObj_.LookChanged(newLook, oldLook); }

 private:
  SkinDataMapPaintObj paintObj_{&Skin()};
};

class SkinMapMouseObj : public SkinMouseObj {
 public:
  using SkinMouseObj::SkinMouseObj;
};

// Opens an area's link; the map calls it with the expanded link text and parameters. Tests
// put their own in place of the one that talks to the desktop.
using MapLinkOpener = std::function<void(MapLinkType type, const std::string& link, const std::string& params)>;
// Installs an opener (an empty function restores the desktop one) and returns the previous.
MapLinkOpener SetMapLinkOpener(MapLinkOpener opener);

class SkinImageMap : public SkinGraphicControl {
  Q_OBJECT
  Q_PROPERTY(QVariantList Areas READ AreasValue WRITE SetAreasValue)
  Q_PROPERTY(bool VarAreas READ VarAreas WRITE SetVarAreas)
  Q_PROPERTY(QString OutAreaHint READ OutAreaHintQ WRITE SetOutAreaHintQ)
  Q_PROPERTY(bool ChangeCursor READ ChangeCursor WRITE SetChangeCursor)
  Q_PROPERTY(bool ToggleOnOff READ ToggleOnOff WRITE SetToggleOnOff)
  Q_PROPERTY(int Cursor READ CursorNumber WRITE SetCursorNumber)
  Q_PROPERTY(QString Hint READ HintQ WRITE SetHintQ)
  Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)
  Q_PROPERTY(bool ParentShowHint READ ParentShowHint WRITE SetParentShowHint)

 public:
  explicit SkinImageMap(QWidget* parent = nullptr);
  ~SkinImageMap() override;

  SkinMapAreaCollection& Areas() { return areas_; }
  const SkinMapAreaCollection& Areas() const { return areas_; }
  bool VarAreas() const { return varAreas_; }
  void SetVarAreas(bool v) { varAreas_ = v; }
  const std::string& OutAreaHint() const { return outAreaHint_; }
  // Also sets the control's current hint.
  void SetOutAreaHint(const std::string& hint);
  bool ChangeCursor() const { return changeCursor_; }
  void SetChangeCursor(bool v) { changeCursor_ = v; }
  bool ToggleOnOff() const { return toggleOnOff_; }
  void SetToggleOnOff(bool v) { toggleOnOff_ = v; }
  // The control's cursor number (0 default, crHMove 1, crHPoint 2 ...). Setting it from
  // outside also makes it the cursor restored over no area.
  int CursorNumber() const { return cursor_; }
  void SetCursorNumber(int id);
  int SavedCursor() const { return savedCursor_; }
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& hint);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool v);
  bool ParentShowHint() const { return parentShowHint_; }
  void SetParentShowHint(bool v) { parentShowHint_ = v; }

  // The image data of the map's common data: strip position and cell numbers.
  SkinImageData& Images();
  SkinMapData* MapData() const { return mapData_.data(); }
  SkinMapPaintObj& PaintObj() { return paintObj_; }
  SkinMapMouseObj& MouseObj() { return mouseObj_; }
  // The strip the image data names, or null.
  BmpImages* Strip() const;

  // The named area's states; only ssOff for a name no area has.
  virtual SkinStates GetAreaState(const std::string& areaName) const;
  // Replaces the named area's states without events, then repaints it.
  virtual void SetAreaState(const std::string& areaName, SkinStates states);
  // Every area loses ssOn (raising OnMapUnClick where it was on) and ssClicked.
  virtual void ResetAreas();
  // Recomputes the area's look and draws it when its cell changed.
  void RepaintArea(SkinMapArea& area);
  // The first area containing the point, or -1.
  int HitTest(const QPoint& p) const;
  // The keyboard's area: Tab and the arrows move it, Enter and Space press it, and it wears
  // a focus frame while the map has the focus. -1 before the map had the focus.
  int FocusedArea() const { return focusArea_; }
  void SetFocusedArea(int index);
  // Presses the area as a click does (OnMapClick, its link); false for a disabled or no area.
  bool ActivateArea(int index);
  // Creates the map's common data in the skin data; done when the map is created.
  Q_INVOKABLE void CompCreateCommonData();

  // What the map shows: its canvas, as last painted (full paints and area repaints).
  const QImage& Canvas() const { return canvas_; }
  // Paints the clip rectangle onto a canvas the way a paint request does.
  void FullPaint(QPainter& canvas, const QRect& clip);

  // The area collection of a form description, one map of property values per item.
  QVariantList AreasValue() const;
  void SetAreasValue(const QVariantList& items);

 signals:
  void OnMapChanging(QObject* Sender, QString AreaName, int AreaIndex);
  void OnMapClick(QObject* Sender, QString AreaName, int AreaIndex);
  void OnMapUnClick(QObject* Sender, QString AreaName, int AreaIndex);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void changeEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void IncludeState(SkinMapArea& area, SkinState state);
  void ExcludeState(SkinMapArea& area, SkinState state);
  void CarryOutLink(const SkinMapArea& area);
  void ApplyCursor(int id);
  void ApplyHint(const std::string& hint);
  void LeaveAllAreas();
  void EnsureCanvas();
  void MoveControls(const QPoint& globalPos);
  // The next area the keyboard can reach from `from` in the direction; -1 when none is left.
  int NextFocusable(int from, int step) const;
  QRect FocusFrame(int index) const;
  void AnnounceFocus();

  QString OutAreaHintQ() const { return QString::fromStdString(outAreaHint_); }
  void SetOutAreaHintQ(const QString& s) { SetOutAreaHint(s.toStdString()); }
  QString HintQ() const { return QString::fromStdString(hint_); }
  void SetHintQ(const QString& s) { SetHint(s.toStdString()); }

  SkinMapAreaCollection areas_{this};
  bool varAreas_ = false;
  std::string outAreaHint_;
  bool changeCursor_ = true;
  bool toggleOnOff_ = false;
  int cursor_ = 0;
  int savedCursor_ = 0;
  std::string hint_;
  bool showHint_ = false;
  bool parentShowHint_ = true;
  QPointer<SkinMapData> mapData_;
  SkinMapPaintObj paintObj_{&Skin()};
  SkinMapMouseObj mouseObj_{&Skin()};
  QImage canvas_;
  QRegion directRegion_;
  int focusArea_ = -1;
  QPoint dragStartGlobal_;
  std::vector<std::pair<QPointer<QWidget>, QPoint>> dragStarts_;
  std::map<const QWidget*, QPoint> dragAnchors_;
};

// Registers the skin classes with the form-description reader.
void RegisterSkinClasses();

}  // namespace skin
