// The skin framework: the global skin data (strips, live skins, common data), component and
// control skins, the common data that holds a shared look, and the paint and mouse objects
// that keep a drawable part's state.
//
// Errors in the skin layer: decoding a picture raises EGraphicError (Picture.h) for
// bytes it cannot decode and platform::StreamReadError for a stream that ends early. The
// image collection and the image lists catch exactly these and report false or an empty
// picture; a stored collection that cannot be written reports false. Painting and the
// mouse objects raise nothing and catch nothing. The support library's rules hold
// otherwise (support/MessageBox.h).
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

#include "skin/ImageCollection.h"
#include "support/Strings.h"

namespace skin {

// --- visual states ------------------------------------------------------------------------

enum SkinState : uint8_t { ssOff = 0, ssOn = 1, ssDisabled = 2, ssOver = 3, ssClicked = 4 };

// A set of states in one byte.
class SkinStates {
 public:
  constexpr SkinStates() = default;
  constexpr SkinStates(std::initializer_list<SkinState> states) {
    for (SkinState s : states) bits_ |= static_cast<uint8_t>(1u << s);
  }
  constexpr bool Contains(SkinState s) const { return bits_ & (1u << s); }
  constexpr void Include(SkinState s) { bits_ |= static_cast<uint8_t>(1u << s); }
  constexpr void Exclude(SkinState s) { bits_ &= static_cast<uint8_t>(~(1u << s)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint8_t Bits() const { return bits_; }
  constexpr bool operator==(const SkinStates&) const = default;

 private:
  uint8_t bits_ = 0;
};

// The display look of a paint object; it matches the cell numbers of SkinImageData index
// for index.
enum LookState : int { dlOff = 0, dlOn = 1, dlDisabled = 2, dlOver = 3, dlClicked = 4 };

// The look a state set shows: disabled, else clicked, else over, else on, else off.
LookState LookOfStates(SkinStates states);

class ComponentSkin;
class CommonDataSkin;
class SkinCommonData;
class CustomControlSkin;

// --- skin data ----------------------------------------------------------------------------

class SkinDataHolder : public QObject {
  Q_OBJECT

 public:
  explicit SkinDataHolder(QObject* owner = nullptr);
  ~SkinDataHolder() override;

  // The strips; controls name a strip by its position here.
  BmpImageList& ImageList() { return imageList_; }
  const std::vector<ComponentSkin*>& ComponentSkins() const { return componentSkins_; }
  const std::vector<CommonDataSkin*>& CommonDataSkins() const { return commonDataSkins_; }

  // Skin texts by form name, then control name.
  void SetSkinText(const std::string& formName, const std::string& controlName, const std::string& text);
  bool FindSkinText(const std::string& formName, const std::string& controlName, std::string* text) const;

  // Nothing in this program raises it.
  std::function<void(QObject* sender)> OnLoadSkin;

 private:
  friend class ComponentSkin;
  friend class CommonDataSkin;

  BmpImageList imageList_;
  std::vector<ComponentSkin*> componentSkins_;
  std::vector<CommonDataSkin*> commonDataSkins_;
  ObjectStringList skinTexts_;
};

// The process-wide skin data, created when the program starts and freed when it ends.
extern SkinDataHolder* DefaultSkinData;

// --- skins ----------------------------------------------------------------------------------

class CustomComponentSkin {
 public:
  explicit CustomComponentSkin(QObject* owner);
  virtual ~CustomComponentSkin();
  CustomComponentSkin(const CustomComponentSkin&) = delete;
  CustomComponentSkin& operator=(const CustomComponentSkin&) = delete;

  SkinDataHolder* SkinData() const { return skinData_; }
  // Moves the skin to another skin data (null: the global one).
  virtual void SetSkinData(SkinDataHolder* value);
  const std::string& CommonDataName() const { return commonDataName_; }
  void SetCommonDataName(const std::string& name) { commonDataName_ = name; }
  SkinCommonData* CommonData() const { return commonData_; }
  void SetCommonData(SkinCommonData* data) { commonData_ = data; }
  QObject* Owner() const { return owner_; }
  const std::string& FormName() const { return formName_; }
  bool Loading() const { return loading_; }

  std::function<void(CustomComponentSkin* sender)> OnBeforeLoad;
  std::function<void(CustomComponentSkin* sender)> OnAfterLoad;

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
  SkinDataHolder* skinData_;
  std::string commonDataName_;
  std::string formName_;
  SkinCommonData* commonData_ = nullptr;
  bool loading_ = false;
};

// The skin of a common-data object; kept in the skin data's common-data list.
class CommonDataSkin : public CustomComponentSkin {
 public:
  explicit CommonDataSkin(SkinCommonData* owner);
  ~CommonDataSkin() override;
  // Repaints every control whose skin names this common data (Recreate: also its window).
  void RefreshControls(bool recreate);
  SkinCommonData* Data() const { return data_; }

 protected:
  void AddToSkinData() override;
  void RemoveFromSkinData() override;

 private:
  SkinCommonData* data_;
};

// A look that controls share.
class SkinCommonData : public QObject {
  Q_OBJECT

 public:
  explicit SkinCommonData(QObject* owner = nullptr);
  // Owned by the skin data (the global one when null) and named.
  SkinCommonData(SkinDataHolder* skinData, const std::string& name);
  ~SkinCommonData() override;
  CommonDataSkin& Skin() { return *skin_; }
  // Whether a change between two looks needs a repaint; never here.
  virtual bool LookChanged(int newLook, int oldLook);

 private:
  std::unique_ptr<CommonDataSkin> skin_;
};

// The skin of a component; kept in the skin data's component-skin list.
class ComponentSkin : public CustomComponentSkin {
 public:
  explicit ComponentSkin(QObject* owner);
  ~ComponentSkin() override;

 protected:
  void AddToSkinData() override;
  void RemoveFromSkinData() override;
};

// The skin of a control.
class CustomControlSkin : public ComponentSkin {
 public:
  CustomControlSkin(QObject* owner, QWidget* control);
  QWidget* Control() const { return control_; }
  void SetSkinData(SkinDataHolder* value) override;
  void EndLoad() override;

 protected:
  QObject* SkinnedObject() const override { return control_; }

 private:
  QWidget* control_;
};

// The skin of a windowless skinned control.
class ControlSkin : public CustomControlSkin {
 public:
  explicit ControlSkin(QWidget* control) : CustomControlSkin(control, control) {}
  // Whether the skin's animation has ended; there is none.
  virtual bool AnimationStep() { return true; }
};

// Base of windowless skinned controls.
class SkinGraphicControl : public QWidget {
  Q_OBJECT

 public:
  explicit SkinGraphicControl(QWidget* parent = nullptr);
  ~SkinGraphicControl() override;
  ControlSkin& Skin() { return *skin_; }

 private:
  std::unique_ptr<ControlSkin> skin_;
};

// --- image data ----------------------------------------------------------------------------

// Which cells a look uses, and which strip.
class SkinImageData {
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

class SkinCtrlObj {
 public:
  explicit SkinCtrlObj(CustomControlSkin* skin) : skin_(skin) {}
  virtual ~SkinCtrlObj() = default;
  CustomControlSkin* Skin() const { return skin_; }

 private:
  CustomControlSkin* skin_;
};

class SkinCustomPaintObj : public SkinCtrlObj {
 public:
  using SkinCtrlObj::SkinCtrlObj;
  SkinStates States;
  LookState DisplayLook = dlOff;
  // Derives the look from States and reports whether the common data says the change needs
  // a repaint (false on any error).
  virtual bool UpdateLook();
};

class SkinPaintObj : public SkinCustomPaintObj {
 public:
  using SkinCustomPaintObj::SkinCustomPaintObj;
};

class SkinMouseObj : public SkinCtrlObj {
 public:
  using SkinCtrlObj::SkinCtrlObj;
  ~SkinMouseObj() override { DisableDrag(); }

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

enum SkinPaintType {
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

class SkinDataCtrlObj {
 public:
  explicit SkinDataCtrlObj(CommonDataSkin* skin) : skin_(skin) {}
  virtual ~SkinDataCtrlObj() = default;
  CommonDataSkin* Skin() const { return skin_; }

 private:
  CommonDataSkin* skin_;
};

class SkinDataCustomPaintObj : public SkinDataCtrlObj {
 public:
  using SkinDataCtrlObj::SkinDataCtrlObj;

  int Transparency() const { return transparency_; }
  // 0 to 100; a new value refreshes the controls that use the common data.
  void SetTransparency(int value);
  SkinPaintType PaintType() const { return paintType_; }
  void SetPaintType(SkinPaintType value);

  // Background erasing of a windowed skinned control: paints the background through
  // PaintBackground when the control is opaque and painted at all.
  virtual void PaintWindowBackground(SkinCustomPaintObj* paintObj, QPainter& canvas, const QRect& clip);
  virtual bool LookChanged(int newLook, int oldLook);
  virtual void PaintBackground(SkinCustomPaintObj* paintObj, QPainter& canvas, bool erasing, const QRect& rect);
  virtual void PaintParts(SkinCustomPaintObj* paintObj, QPainter& canvas, const QRect& rect);
  virtual void Paint(SkinCustomPaintObj* paintObj, QPainter& canvas);

 private:
  int transparency_ = 100;
  SkinPaintType paintType_ = ptWindows;
};

}  // namespace skin
