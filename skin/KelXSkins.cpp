/*
 * Connects skins to the skin data they draw from, loads stored component texts into the skinned
 * objects and reduces control states to one display look. A skin sits in exactly one list of its
 * current skin data, so changing the data means leaving the old list, switching the pointer and
 * joining the new one. Setters on shared paint data go through the common data's skin, which finds
 * the dependent controls by common data name and asks them to repaint. While a skin is loading,
 * those repaints are held back, and a control skin repaints once at the end.
 */
#include "skin/KelXSkins.h"

#include <algorithm>

#include "support/gui/KelForms.h"

// Several states can be set at once, and the order of the tests decides which one shows. With ssOn
// and ssOver both set the result is dlOver, and adding ssDisabled turns it into dlDisabled.
TKelXDisplayLook LookOfStates(TKelXSkinStates s) {
  if (s.Contains(ssDisabled)) return dlDisabled;
  if (s.Contains(ssClicked)) return dlClicked;
  if (s.Contains(ssOver)) return dlOver;
  if (s.Contains(ssOn)) return dlOn;
  return dlOff;
}

namespace {

// Removes every occurrence of the pointer and does nothing if it is absent. The object itself is
// not deleted.
template <class T>
void Erase(std::vector<T*>& v, T* x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

// The form a component belongs to: its nearest ancestor window.
std::string FormNameOf(const QObject* component) {
  // The search starts at the parent, so a component that is itself a window does not find its own
  // name here. Without a window above it the result is empty.
  for (const QObject* o = component ? component->parent() : nullptr; o; o = o->parent()) {
    if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow()) return o->objectName().toStdString();
  }
  return std::string();
}

struct SkinTextEntry : TObjStringList::TObject {
  std::string text;
};
struct FormSkinTexts : TObjStringList::TObject {
  TObjStringList controls;
};

}  // namespace

// ---- skin data ----

TKelXSkinData* DefaultSkinData = nullptr;

namespace {
// During the delete the global pointer still holds the old address. SkinDataFreed compares against
// it to see that the default data itself is going, so it must be nulled only afterwards.
struct DefaultSkinDataLifetime {
  DefaultSkinDataLifetime() { DefaultSkinData = new TKelXSkinData; }
  ~DefaultSkinDataLifetime() {
    delete DefaultSkinData;
    DefaultSkinData = nullptr;
  }
} defaultSkinDataLifetime;
}  // namespace

TKelXSkinData::TKelXSkinData(QObject* owner) : QObject(owner) {}

TKelXSkinData::~TKelXSkinData() {
  // Skins still using this data move to the global one before the lists go.
  for (TKelXComponentSkin* s : std::vector<TKelXComponentSkin*>(componentSkins_)) s->SkinDataFreed();
  // The loop runs over a copy because SkinDataFreed takes the skin out of the very list being
  // walked.
  for (TKelXCommonDataSkin* s : std::vector<TKelXCommonDataSkin*>(commonDataSkins_)) {
    // Common data owned by this object is deleted just below, so its skin is not moved elsewhere
    // first.
    if (s->Data() && s->Data()->parent() == this) continue;
    s->SkinDataFreed();
  }
  // The common data it owns goes now, while the lists still exist.
  for (TKelXCommonData* d : findChildren<TKelXCommonData*>(Qt::FindDirectChildrenOnly)) delete d;
  imageList_.Clear();
}

// Texts are kept in two levels, form name and then control name. A missing form entry is created,
// and an existing text for the control is deleted before the new one is added, so a control has
// one text per form.
void TKelXSkinData::SetSkinText(const std::string& formName, const std::string& controlName, const std::string& text) {
  int f = skinTexts_.IndexOf(formName);
  if (f < 0) f = skinTexts_.AddObject(formName, std::make_unique<FormSkinTexts>());
  auto* form = static_cast<FormSkinTexts*>(skinTexts_.Objects(f));
  const int c = form->controls.IndexOf(controlName);
  if (c >= 0) form->controls.Delete(c);
  auto entry = std::make_unique<SkinTextEntry>();
  entry->text = text;
  form->controls.AddObject(controlName, std::move(entry));
}

// On false the output string is left untouched.
bool TKelXSkinData::FindSkinText(const std::string& formName, const std::string& controlName, std::string* text) const {
  const int f = skinTexts_.IndexOf(formName);
  if (f < 0) return false;
  const auto* form = static_cast<const FormSkinTexts*>(skinTexts_.Objects(f));
  const int c = form->controls.IndexOf(controlName);
  if (c < 0) return false;
  *text = static_cast<const SkinTextEntry*>(form->controls.Objects(c))->text;
  return true;
}

// ---- skins ----

TKelXCustomComponentSkin::TKelXCustomComponentSkin(QObject* owner)
    : owner_(owner), skinData_(DefaultSkinData), formName_(FormNameOf(owner)) {}

TKelXCustomComponentSkin::~TKelXCustomComponentSkin() = default;

// Null stands for the default data. The old registration must be removed before the pointer
// changes, because both registration calls act on the current skin data.
void TKelXCustomComponentSkin::SetSkinData(TKelXSkinData* value) {
  if (!value) value = DefaultSkinData;
  if (value == skinData_) return;
  RemoveFromSkinData();
  skinData_ = value;
  AddToSkinData();
}

// Falls back to the default data, or to null when the default data is the one being freed. With
// null, AddToSkinData registers nothing.
void TKelXCustomComponentSkin::SkinDataFreed() {
  RemoveFromSkinData();
  skinData_ = skinData_ == DefaultSkinData ? nullptr : DefaultSkinData;
  AddToSkinData();
}

void TKelXCustomComponentSkin::SkinTextRead(const std::string&) {}

void TKelXCustomComponentSkin::LoadFromText(const std::string& text, bool replaceHeader) {
  QObject* target = SkinnedObject();
  if (!target) return;
  BeginLoad();
  // The guard runs EndLoad on every way out, including an exception from the reader, so the
  // loading flag cannot stay set.
  struct EndGuard {
    TKelXCustomComponentSkin* skin;
    ~EndGuard() { skin->EndLoad(); }
  } guard{this};
  std::string applied = text;
  // Only the first line is swapped, so a text saved from one object can be applied to another. For
  // a target M of class C, "object A: B" followed by property lines becomes "object M: C" with the
  // same lines after it.
  if (replaceHeader && !applied.empty()) {
    const size_t eol = applied.find('\n');
    const std::string header =
        "object " + target->objectName().toStdString() + ": " + target->metaObject()->className();
    applied = eol == std::string::npos ? header : header + applied.substr(eol);
  }
  ReadComponentText(applied, target);
  SkinTextRead(applied);
}

// An empty form name means the skin's own form. If no text is stored for the target, nothing
// changes and no load events are raised.
void TKelXCustomComponentSkin::LoadFromSkinData(const std::string& formName) {
  QObject* target = SkinnedObject();
  if (!target || !skinData_) return;
  std::string text;
  if (!skinData_->FindSkinText(formName.empty() ? formName_ : formName, target->objectName().toStdString(), &text))
    return;
  LoadFromText(text, false);
}

void TKelXCustomComponentSkin::BeginLoad() {
  loading_ = true;
  DoBeforeLoad();
  if (OnBeforeLoad) OnBeforeLoad(this);
}

// The flag is cleared last, so the hook and the handler still run as part of the load.
void TKelXCustomComponentSkin::EndLoad() {
  DoAfterLoad();
  if (OnAfterLoad) OnAfterLoad(this);
  loading_ = false;
}

// Registration happens here and not in the base constructor, where a virtual call would not reach
// this class's AddToSkinData. The destructor unregisters at this level for the same reason.
TKelXCommonDataSkin::TKelXCommonDataSkin(TKelXCommonData* owner) : TKelXCustomComponentSkin(owner), data_(owner) {
  SetLoading(true);
  AddToSkinData();
  SetLoading(false);
}

TKelXCommonDataSkin::~TKelXCommonDataSkin() { RemoveFromSkinData(); }

void TKelXCommonDataSkin::AddToSkinData() {
  if (SkinData()) SkinData()->commonDataSkins_.push_back(this);
}

void TKelXCommonDataSkin::RemoveFromSkinData() {
  if (SkinData()) Erase(SkinData()->commonDataSkins_, this);
}

void TKelXCommonDataSkin::RefreshControls(bool recreate) {
  (void)recreate;  // windowless or not, a Qt control repaints the same way
  if (Loading() || !SkinData() || !data_) return;
  const std::string name = data_->objectName().toStdString();
  for (TKelXComponentSkin* s : SkinData()->ComponentSkins()) {
    if (s->CommonDataName() != name) continue;
    if (auto* cs = dynamic_cast<TKelXCustomControlSkin*>(s)) {
      if (cs->Control()) cs->Control()->update();
    }
  }
}

TKelXCommonData::TKelXCommonData(QObject* owner) : QObject(owner), skin_(std::make_unique<TKelXCommonDataSkin>(this)) {}

TKelXCommonData::TKelXCommonData(TKelXSkinData* skinData, const std::string& name)
    : QObject(skinData ? skinData : DefaultSkinData) {
  setObjectName(QString::fromStdString(name));
  skin_ = std::make_unique<TKelXCommonDataSkin>(this);
  // The skin starts out registered with the default data and is moved here to the data that owns
  // this object.
  if (skinData) skin_->SetSkinData(skinData);
}

TKelXCommonData::~TKelXCommonData() = default;

bool TKelXCommonData::LookChanged(int, int) { return false; }

TKelXComponentSkin::TKelXComponentSkin(QObject* owner) : TKelXCustomComponentSkin(owner) {
  SetLoading(true);
  AddToSkinData();
  SetLoading(false);
}

TKelXComponentSkin::~TKelXComponentSkin() { RemoveFromSkinData(); }

void TKelXComponentSkin::AddToSkinData() {
  if (SkinData()) SkinData()->componentSkins_.push_back(this);
}

void TKelXComponentSkin::RemoveFromSkinData() {
  if (SkinData()) Erase(SkinData()->componentSkins_, static_cast<TKelXComponentSkin*>(this));
}

TKelXCustomControlSkin::TKelXCustomControlSkin(QObject* owner, QWidget* control)
    : TKelXComponentSkin(owner), control_(control) {
  // A control that is a window is its own form, which FormNameOf would miss because it starts at
  // the parent.
  if (control && control->isWindow()) SetFormName(control->objectName().toStdString());
  else SetFormName(FormNameOf(control));
}

// Comparing the data before and after catches the cases where nothing really changed, such as
// passing null while the default is already in use.
void TKelXCustomControlSkin::SetSkinData(TKelXSkinData* value) {
  TKelXSkinData* before = SkinData();
  TKelXComponentSkin::SetSkinData(value);
  if (SkinData() != before && !Loading() && control_) control_->update();
}

void TKelXCustomControlSkin::EndLoad() {
  TKelXComponentSkin::EndLoad();
  if (control_) control_->update();
}

TKelXSkinGraphicControl::TKelXSkinGraphicControl(QWidget* parent)
    : QWidget(parent), skin_(std::make_unique<TKelXControlSkin>(this)) {}

TKelXSkinGraphicControl::~TKelXSkinGraphicControl() = default;

// ---- image data ----

int TKelXImageData::Get(int index) const {
  switch (index) {
    case 0: return idxOff;
    case 1: return idxOn;
    case 2: return idxDisabled;
    case 3: return idxOver;
    case 4: return idxClicked;
    case 5: return ImageList;
    default: return 0;
  }
}

// The index numbers must stay in step with Get. Index 3, for example, is idxOver in both, and an
// index outside 0 to 5 is ignored here and read as 0 there.
void TKelXImageData::Set(int index, int value) {
  switch (index) {
    case 0: idxOff = value; break;
    case 1: idxOn = value; break;
    case 2: idxDisabled = value; break;
    case 3: idxOver = value; break;
    case 4: idxClicked = value; break;
    case 5: ImageList = value; break;
    default: break;
  }
}

// ---- paint and mouse objects ----

bool TKelXSkinCustomPaintObj::UpdateLook() {
  // The new look is stored even when the result is false. The result only says whether the common
  // data sees a difference between the two looks, and without common data it is false.
  const TKelXDisplayLook old = DisplayLook;
  DisplayLook = LookOfStates(States);
  TKelXCommonData* data = Skin() ? Skin()->CommonData() : nullptr;
  return data && data->LookChanged(DisplayLook, old);
}

std::vector<QWidget*> TKelXSkinMouseObj::Controls() const {
  std::vector<QWidget*> out;
  for (const QPointer<QWidget>& c : controls_)
    if (c) out.push_back(c.data());
  return out;
}

void TKelXSkinMouseObj::AddControl(QWidget* control) {
  if (control) controls_.emplace_back(control);
}

// Also drops entries whose widget has been destroyed, and removes a control completely even if it
// was added more than once.
void TKelXSkinMouseObj::RemoveControl(QWidget* control) {
  controls_.erase(std::remove_if(controls_.begin(), controls_.end(),
                                 [control](const QPointer<QWidget>& c) { return c.isNull() || c == control; }),
                  controls_.end());
}

void TKelXSkinMouseObj::EnableDrag(bool addSelf) {
  if (addSelf && Skin()) AddControl(Skin()->Control());
  DragEnabled = true;
}

void TKelXSkinDataCustomPaintObj::SetTransparency(int value) {
  // Clamping comes before the comparison, so setting 150 when the value is already 100 causes no
  // repaint.
  value = std::clamp(value, 0, 100);
  if (value == transparency_) return;
  transparency_ = value;
  if (Skin()) Skin()->RefreshControls(true);
}

void TKelXSkinDataCustomPaintObj::SetPaintType(TKelXSkinPaintType value) {
  if (value == paintType_) return;
  paintType_ = value;
  if (Skin()) Skin()->RefreshControls(true);
}

// Paints only at exactly 100; at 99 the call draws nothing.
void TKelXSkinDataCustomPaintObj::PaintWindowBackground(TKelXSkinCustomPaintObj* paintObj, QPainter& canvas,
                                                        const QRect& clip) {
  // A parent showing through (Transparency below 100) is Qt's own doing for child widgets.
  if (transparency_ == 100 && paintType_ != ptNone) PaintBackground(paintObj, canvas, true, clip);
}

// By default no look change counts, so UpdateLook returns false until a derived class compares the
// looks.
bool TKelXSkinDataCustomPaintObj::LookChanged(int, int) { return false; }

void TKelXSkinDataCustomPaintObj::PaintBackground(TKelXSkinCustomPaintObj*, QPainter&, bool, const QRect&) {}

void TKelXSkinDataCustomPaintObj::PaintParts(TKelXSkinCustomPaintObj*, QPainter&, const QRect&) {}

void TKelXSkinDataCustomPaintObj::Paint(TKelXSkinCustomPaintObj*, QPainter&) {}
