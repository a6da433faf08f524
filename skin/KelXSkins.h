// The skin framework: the global skin data (strips, live skins, common data), component and
// control skins, the common data that holds a shared look, and the paint and mouse objects
// that keep a drawable part's state.
//
// Errors in the skin layer: decoding a picture raises EGraphicError (KelGraphics.h) for
// bytes it cannot decode and platform::StreamReadError for a stream that ends early. The
// image collection and the image lists catch exactly these and report false or an empty
// picture; a stored collection that cannot be written reports false. Painting and the
// mouse objects raise nothing and catch nothing. The support library's rules hold
// otherwise (support/KelMessages.h).
#pragma once

#include <QObject>
#include <QPainter>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "skin/KelXImages.h"
#include "support/KelString.h"

// --- visual states ------------------------------------------------------------------------

enum TKelXSkinState : uint8_t { ssOff = 0, ssOn = 1, ssDisabled = 2, ssOver = 3, ssClicked = 4 };

// A set of states in one byte.
class TKelXSkinStates {
 public:
  constexpr TKelXSkinStates() = default;
  constexpr TKelXSkinStates(std::initializer_list<TKelXSkinState> states) {
    for (TKelXSkinState s : states) bits_ |= static_cast<uint8_t>(1u << s);
  }
  constexpr bool Contains(TKelXSkinState s) const { return bits_ & (1u << s); }
  constexpr void Include(TKelXSkinState s) { bits_ |= static_cast<uint8_t>(1u << s); }
  constexpr void Exclude(TKelXSkinState s) { bits_ &= static_cast<uint8_t>(~(1u << s)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint8_t Bits() const { return bits_; }
  constexpr bool operator==(const TKelXSkinStates&) const = default;

 private:
  uint8_t bits_ = 0;
};

// The display look of a paint object; it matches the cell numbers of TKelXImageData index
// for index.
enum TKelXDisplayLook : int { dlOff = 0, dlOn = 1, dlDisabled = 2, dlOver = 3, dlClicked = 4 };

// The look a state set shows: disabled, else clicked, else over, else on, else off.
TKelXDisplayLook LookOfStates(TKelXSkinStates states);

class TKelXComponentSkin;
class TKelXCommonDataSkin;
class TKelXCommonData;
class TKelXCustomControlSkin;

// --- skin data ----------------------------------------------------------------------------

class TKelXSkinData : public QObject {
  Q_OBJECT

 public:
  explicit TKelXSkinData(QObject* owner = nullptr);
  ~TKelXSkinData() override;

  // The strips; controls name a strip by its position here.
  TKelXBmpImageList& ImageList() { return imageList_; }
  const std::vector<TKelXComponentSkin*>& ComponentSkins() const { return componentSkins_; }
  const std::vector<TKelXCommonDataSkin*>& CommonDataSkins() const { return commonDataSkins_; }

  // Skin texts by form name, then control name.
  void SetSkinText(const std::string& formName, const std::string& controlName, const std::string& text);
  bool FindSkinText(const std::string& formName, const std::string& controlName, std::string* text) const;

  // Nothing in this program raises it.
  std::function<void(QObject* sender)> OnLoadSkin;

 private:
  friend class TKelXComponentSkin;
  friend class TKelXCommonDataSkin;

  TKelXBmpImageList imageList_;
  std::vector<TKelXComponentSkin*> componentSkins_;
  std::vector<TKelXCommonDataSkin*> commonDataSkins_;
  TObjStringList skinTexts_;
};

// The process-wide skin data, created when the program starts and freed when it ends.
extern TKelXSkinData* DefaultSkinData;

// --- skins ----------------------------------------------------------------------------------

class TKelXCustomComponentSkin {
 public:
  explicit TKelXCustomComponentSkin(QObject* owner);
  virtual ~TKelXCustomComponentSkin();
  TKelXCustomComponentSkin(const TKelXCustomComponentSkin&) = delete;
  TKelXCustomComponentSkin& operator=(const TKelXCustomComponentSkin&) = delete;

  TKelXSkinData* SkinData() const { return skinData_; }
  // Moves the skin to another skin data (null: the global one).
  virtual void SetSkinData(TKelXSkinData* value);
  const std::string& CommonDataName() const { return commonDataName_; }
  void SetCommonDataName(const std::string& name) { commonDataName_ = name; }
  TKelXCommonData* CommonData() const { return commonData_; }
  void SetCommonData(TKelXCommonData* data) { commonData_ = data; }
  QObject* Owner() const { return owner_; }
  const std::string& FormName() const { return formName_; }
  bool Loading() const { return loading_; }

  std::function<void(TKelXCustomComponentSkin* sender)> OnBeforeLoad;
  std::function<void(TKelXCustomComponentSkin* sender)> OnAfterLoad;

  // Called after a skin text was applied.
  virtual void SkinTextRead(const std::string& text);
  // Applies a description to the skinned object; with replaceHeader its first line becomes
  // "object Name: Class" of that object.
  virtual void LoadFromText(const std::string& text, bool replaceHeader);
  // Applies the skin text stored for the form (this skin's own form when empty) and the
  // object's name; nothing when there is none.
  virtual void LoadFromSkinData(const std::string& formName = std::string());
  virtual void BeginLoad();
  virtual void EndLoad();
  virtual void DoBeforeLoad() {}
  virtual void DoAfterLoad() {}

  // The skin data is going away: the skin moves to the global one.
  void SkinDataFreed();

 protected:
  // The object that skin texts are applied to.
  virtual QObject* SkinnedObject() const { return owner_; }
  // List membership in the skin data; the constructors and destructors of the classes that
  // keep a list call them.
  virtual void AddToSkinData() {}
  virtual void RemoveFromSkinData() {}
  void SetFormName(const std::string& name) { formName_ = name; }
  void SetLoading(bool loading) { loading_ = loading; }

 private:
  QObject* owner_;
  TKelXSkinData* skinData_;
  std::string commonDataName_;
  std::string formName_;
  TKelXCommonData* commonData_ = nullptr;
  bool loading_ = false;
};

// The skin of a common-data object; kept in the skin data's common-data list.
class TKelXCommonDataSkin : public TKelXCustomComponentSkin {
 public:
  explicit TKelXCommonDataSkin(TKelXCommonData* owner);
  ~TKelXCommonDataSkin() override;
  // Repaints every control whose skin names this common data (Recreate: also its window).
  void RefreshControls(bool recreate);
  TKelXCommonData* Data() const { return data_; }

 protected:
  void AddToSkinData() override;
  void RemoveFromSkinData() override;

 private:
  TKelXCommonData* data_;
};

// A look that controls share.
class TKelXCommonData : public QObject {
  Q_OBJECT

 public:
  explicit TKelXCommonData(QObject* owner = nullptr);
  // Owned by the skin data (the global one when null) and named.
  TKelXCommonData(TKelXSkinData* skinData, const std::string& name);
  ~TKelXCommonData() override;
  TKelXCommonDataSkin& Skin() { return *skin_; }
  // Whether a change between two looks needs a repaint; never here.
  virtual bool LookChanged(int newLook, int oldLook);

 private:
  std::unique_ptr<TKelXCommonDataSkin> skin_;
};

// The skin of a component; kept in the skin data's component-skin list.
class TKelXComponentSkin : public TKelXCustomComponentSkin {
 public:
  explicit TKelXComponentSkin(QObject* owner);
  ~TKelXComponentSkin() override;

 protected:
  void AddToSkinData() override;
  void RemoveFromSkinData() override;
};

// The skin of a control.
class TKelXCustomControlSkin : public TKelXComponentSkin {
 public:
  TKelXCustomControlSkin(QObject* owner, QWidget* control);
  QWidget* Control() const { return control_; }
  void SetSkinData(TKelXSkinData* value) override;
  void EndLoad() override;

 protected:
  QObject* SkinnedObject() const override { return control_; }

 private:
  QWidget* control_;
};

// The skin of a windowless skinned control.
class TKelXControlSkin : public TKelXCustomControlSkin {
 public:
  explicit TKelXControlSkin(QWidget* control) : TKelXCustomControlSkin(control, control) {}
  // Whether the skin's animation has ended; there is none.
  virtual bool AnimationStep() { return true; }
};

// Base of windowless skinned controls.
class TKelXSkinGraphicControl : public QWidget {
  Q_OBJECT

 public:
  explicit TKelXSkinGraphicControl(QWidget* parent = nullptr);
  ~TKelXSkinGraphicControl() override;
  TKelXControlSkin& Skin() { return *skin_; }

 private:
  std::unique_ptr<TKelXControlSkin> skin_;
};

// --- image data ----------------------------------------------------------------------------

// Which cells a look uses, and which strip.
class TKelXImageData {
 public:
  std::string iName;
  int idxOff = 0, idxOn = 0, idxDisabled = 0, idxOver = 0, idxClicked = 0;
  // The strip's position in the skin data's strip list; -1 for none.
  int ImageList = 0;

  // 0 idxOff, 1 idxOn, 2 idxDisabled, 3 idxOver, 4 idxClicked, 5 ImageList; others give 0.
  int Get(int index) const;
  void Set(int index, int value);
};

// --- paint and mouse objects of controls -----------------------------------------------

class TKelXSkinCtrlObj {
 public:
  explicit TKelXSkinCtrlObj(TKelXCustomControlSkin* skin) : skin_(skin) {}
  virtual ~TKelXSkinCtrlObj() = default;
  TKelXCustomControlSkin* Skin() const { return skin_; }

 private:
  TKelXCustomControlSkin* skin_;
};

class TKelXSkinCustomPaintObj : public TKelXSkinCtrlObj {
 public:
  using TKelXSkinCtrlObj::TKelXSkinCtrlObj;
  TKelXSkinStates States;
  TKelXDisplayLook DisplayLook = dlOff;
  // Derives the look from States and reports whether the common data says the change needs
  // a repaint (false on any error).
  virtual bool UpdateLook();
};

class TKelXSkinPaintObj : public TKelXSkinCustomPaintObj {
 public:
  using TKelXSkinCustomPaintObj::TKelXSkinCustomPaintObj;
};

class TKelXSkinMouseObj : public TKelXSkinCtrlObj {
 public:
  using TKelXSkinCtrlObj::TKelXSkinCtrlObj;
  ~TKelXSkinMouseObj() override { DisableDrag(); }

  // The controls to move; those freed elsewhere have left it.
  std::vector<QWidget*> Controls() const;
  void AddControl(QWidget* control);
  void RemoveControl(QWidget* control);
  // With addSelf, first adds the skin's control; then enables dragging.
  void EnableDrag(bool addSelf);
  void DisableDrag() { DragEnabled = false; }

  bool DragEnabled = false;
  bool Dragging = false;
  QPoint DragStart;

 private:
  std::vector<QPointer<QWidget>> controls_;
};

// --- paint objects of common data -----------------------------------------------------

enum TKelXSkinPaintType {
  ptNone,
  ptWindows,
  ptCustom,
  ptDefault,
  ptGradH,
  ptGradV,
  ptImage,
  ptImageColor,
  ptImageGradH,
  ptImageGradV
};

class TKelXSkinDataCtrlObj {
 public:
  explicit TKelXSkinDataCtrlObj(TKelXCommonDataSkin* skin) : skin_(skin) {}
  virtual ~TKelXSkinDataCtrlObj() = default;
  TKelXCommonDataSkin* Skin() const { return skin_; }

 private:
  TKelXCommonDataSkin* skin_;
};

class TKelXSkinDataCustomPaintObj : public TKelXSkinDataCtrlObj {
 public:
  using TKelXSkinDataCtrlObj::TKelXSkinDataCtrlObj;

  int Transparency() const { return transparency_; }
  // 0 to 100; a new value refreshes the controls that use the common data.
  void SetTransparency(int value);
  TKelXSkinPaintType PaintType() const { return paintType_; }
  void SetPaintType(TKelXSkinPaintType value);

  // Background erasing of a windowed skinned control: paints the background through
  // PaintBackground when the control is opaque and painted at all.
  virtual void PaintWindowBackground(TKelXSkinCustomPaintObj* paintObj, QPainter& canvas, const QRect& clip);
  virtual bool LookChanged(int newLook, int oldLook);
  virtual void PaintBackground(TKelXSkinCustomPaintObj* paintObj, QPainter& canvas, bool erasing, const QRect& rect);
  virtual void PaintParts(TKelXSkinCustomPaintObj* paintObj, QPainter& canvas, const QRect& rect);
  virtual void Paint(TKelXSkinCustomPaintObj* paintObj, QPainter& canvas);

 private:
  int transparency_ = 100;
  TKelXSkinPaintType paintType_ = ptWindows;
};
