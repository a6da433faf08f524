#include "skin/Skin.h"

#include <algorithm>

#include "support/gui/forms/Form.h"

namespace skin {

LookState LookOfStates(SkinStates s) {
  if (s.Contains(ssDisabled)) return dlDisabled;
  if (s.Contains(ssClicked)) return dlClicked;
  if (s.Contains(ssOver)) return dlOver;
  if (s.Contains(ssOn)) return dlOn;
  return dlOff;
}

namespace {

template <class T>
void Erase(std::vector<T*>& v, T* x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

// The form a component belongs to: its nearest ancestor window.
std::string FormNameOf(const QObject* component) {
  for (const QObject* o = component ? component->parent() : nullptr; o; o = o->parent()) {
    if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow()) return o->objectName().toStdString();
  }
  return std::string();
}

struct SkinTextEntry : ObjectStringList::Object {
  std::string text;
};
struct FormSkinTexts : ObjectStringList::Object {
  ObjectStringList controls;
};

}  // namespace

// ---- skin data ----

SkinDataHolder* DefaultSkinData = nullptr;

namespace {
struct DefaultSkinDataLifetime {
  DefaultSkinDataLifetime() { DefaultSkinData = new SkinDataHolder; }
  ~DefaultSkinDataLifetime() {
    delete DefaultSkinData;
    DefaultSkinData = nullptr;
  }
} defaultSkinDataLifetime;
}  // namespace

SkinDataHolder::SkinDataHolder(QObject* owner) : QObject(owner) {}

SkinDataHolder::~SkinDataHolder() {
  // Skins still using this data move to the global one before the lists go.
  for (ComponentSkin* s : std::vector<ComponentSkin*>(componentSkins_)) s->SkinDataFreed();
  for (CommonDataSkin* s : std::vector<CommonDataSkin*>(commonDataSkins_)) {
    if (s->Data() && s->Data()->parent() == this) continue;
    s->SkinDataFreed();
  }
  // The common data it owns goes now, while the lists still exist.
  for (SkinCommonData* d : findChildren<SkinCommonData*>(Qt::FindDirectChildrenOnly)) delete d;
  imageList_.Clear();
}

void SkinDataHolder::SetSkinText(const std::string& formName, const std::string& controlName, const std::string& text) {
  int f = skinTexts_.IndexOf(formName);
  if (f < 0) f = skinTexts_.AddObject(formName, std::make_unique<FormSkinTexts>());
  auto* form = static_cast<FormSkinTexts*>(skinTexts_.Objects(f));
  const int c = form->controls.IndexOf(controlName);
  if (c >= 0) form->controls.Delete(c);
  auto entry = std::make_unique<SkinTextEntry>();
  entry->text = text;
  form->controls.AddObject(controlName, std::move(entry));
}

bool SkinDataHolder::FindSkinText(const std::string& formName, const std::string& controlName,
                                  std::string* text) const {
  const int f = skinTexts_.IndexOf(formName);
  if (f < 0) return false;
  const auto* form = static_cast<const FormSkinTexts*>(skinTexts_.Objects(f));
  const int c = form->controls.IndexOf(controlName);
  if (c < 0) return false;
  *text = static_cast<const SkinTextEntry*>(form->controls.Objects(c))->text;
  return true;
}

// ---- skins ----

CustomComponentSkin::CustomComponentSkin(QObject* owner)
    : owner_(owner), skinData_(DefaultSkinData), formName_(FormNameOf(owner)) {}

CustomComponentSkin::~CustomComponentSkin() = default;

void CustomComponentSkin::SetSkinData(SkinDataHolder* value) {
  if (!value) value = DefaultSkinData;
  if (value == skinData_) return;
  RemoveFromSkinData();
  skinData_ = value;
  AddToSkinData();
}

void CustomComponentSkin::SkinDataFreed() {
  RemoveFromSkinData();
  skinData_ = skinData_ == DefaultSkinData ? nullptr : DefaultSkinData;
  AddToSkinData();
}

void CustomComponentSkin::SkinTextRead(const std::string&) {}

void CustomComponentSkin::LoadFromText(const std::string& text, bool replaceHeader) {
  QObject* target = SkinnedObject();
  if (!target) return;
  BeginLoad();
  struct EndGuard {
    CustomComponentSkin* skin;
    ~EndGuard() { skin->EndLoad(); }
  } guard{this};
  std::string applied = text;
  if (replaceHeader && !applied.empty()) {
    const size_t eol = applied.find('\n');
    // The description names classes without their namespace.
    std::string className = target->metaObject()->className();
    if (const size_t colon = className.rfind("::"); colon != std::string::npos) className.erase(0, colon + 2);
    const std::string header = "object " + target->objectName().toStdString() + ": " + className;
    applied = eol == std::string::npos ? header : header + applied.substr(eol);
  }
  ReadComponentText(applied, target);
  SkinTextRead(applied);
}

void CustomComponentSkin::LoadFromSkinData(const std::string& formName) {
  QObject* target = SkinnedObject();
  if (!target || !skinData_) return;
  std::string text;
  if (!skinData_->FindSkinText(formName.empty() ? formName_ : formName, target->objectName().toStdString(), &text))
    return;
  LoadFromText(text, false);
}

void CustomComponentSkin::BeginLoad() {
  loading_ = true;
  DoBeforeLoad();
  if (OnBeforeLoad) OnBeforeLoad(this);
}

void CustomComponentSkin::EndLoad() {
  DoAfterLoad();
  if (OnAfterLoad) OnAfterLoad(this);
  loading_ = false;
}

CommonDataSkin::CommonDataSkin(SkinCommonData* owner) : CustomComponentSkin(owner), data_(owner) {
  SetLoading(true);
  AddToSkinData();
  SetLoading(false);
}

CommonDataSkin::~CommonDataSkin() { RemoveFromSkinData(); }

void CommonDataSkin::AddToSkinData() {
  if (SkinData()) SkinData()->commonDataSkins_.push_back(this);
}

void CommonDataSkin::RemoveFromSkinData() {
  if (SkinData()) Erase(SkinData()->commonDataSkins_, this);
}

void CommonDataSkin::RefreshControls(bool recreate) {
  (void)recreate;  // windowless or not, a Qt control repaints the same way
  if (Loading() || !SkinData() || !data_) return;
  const std::string name = data_->objectName().toStdString();
  for (ComponentSkin* s : SkinData()->ComponentSkins()) {
    if (s->CommonDataName() != name) continue;
    if (auto* cs = dynamic_cast<CustomControlSkin*>(s)) {
      if (cs->Control()) cs->Control()->update();
    }
  }
}

SkinCommonData::SkinCommonData(QObject* owner) : QObject(owner), skin_(std::make_unique<CommonDataSkin>(this)) {}

SkinCommonData::SkinCommonData(SkinDataHolder* skinData, const std::string& name)
    : QObject(skinData ? skinData : DefaultSkinData) {
  setObjectName(QString::fromStdString(name));
  skin_ = std::make_unique<CommonDataSkin>(this);
  if (skinData) skin_->SetSkinData(skinData);
}

SkinCommonData::~SkinCommonData() = default;

bool SkinCommonData::LookChanged(int, int) { return false; }

ComponentSkin::ComponentSkin(QObject* owner) : CustomComponentSkin(owner) {
  SetLoading(true);
  AddToSkinData();
  SetLoading(false);
}

ComponentSkin::~ComponentSkin() { RemoveFromSkinData(); }

void ComponentSkin::AddToSkinData() {
  if (SkinData()) SkinData()->componentSkins_.push_back(this);
}

void ComponentSkin::RemoveFromSkinData() {
  if (SkinData()) Erase(SkinData()->componentSkins_, static_cast<ComponentSkin*>(this));
}

CustomControlSkin::CustomControlSkin(QObject* owner, QWidget* control) : ComponentSkin(owner), control_(control) {
  if (control && control->isWindow()) SetFormName(control->objectName().toStdString());
  else SetFormName(FormNameOf(control));
}

void CustomControlSkin::SetSkinData(SkinDataHolder* value) {
  SkinDataHolder* before = SkinData();
  ComponentSkin::SetSkinData(value);
  if (SkinData() != before && !Loading() && control_) control_->update();
}

void CustomControlSkin::EndLoad() {
  ComponentSkin::EndLoad();
  if (control_) control_->update();
}

SkinGraphicControl::SkinGraphicControl(QWidget* parent) : QWidget(parent), skin_(std::make_unique<ControlSkin>(this)) {}

SkinGraphicControl::~SkinGraphicControl() = default;

// ---- image data ----

int SkinImageData::Get(int index) const {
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

void SkinImageData::Set(int index, int value) {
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

bool SkinCustomPaintObj::UpdateLook() {
  const LookState old = DisplayLook;
  DisplayLook = LookOfStates(States);
  SkinCommonData* data = Skin() ? Skin()->CommonData() : nullptr;
  return data && data->LookChanged(DisplayLook, old);
}

std::vector<QWidget*> SkinMouseObj::Controls() const {
  std::vector<QWidget*> out;
  for (const QPointer<QWidget>& c : controls_)
    if (c) out.push_back(c.data());
  return out;
}

void SkinMouseObj::AddControl(QWidget* control) {
  if (control) controls_.emplace_back(control);
}

void SkinMouseObj::RemoveControl(QWidget* control) {
  controls_.erase(std::remove_if(controls_.begin(), controls_.end(),
                                 [control](const QPointer<QWidget>& c) { return c.isNull() || c == control; }),
                  controls_.end());
}

void SkinMouseObj::EnableDrag(bool addSelf) {
  if (addSelf && Skin()) AddControl(Skin()->Control());
  DragEnabled = true;
}

void SkinDataCustomPaintObj::SetTransparency(int value) {
  value = std::clamp(value, 0, 100);
  if (value == transparency_) return;
  transparency_ = value;
  if (Skin()) Skin()->RefreshControls(true);
}

void SkinDataCustomPaintObj::SetPaintType(SkinPaintType value) {
  if (value == paintType_) return;
  paintType_ = value;
  if (Skin()) Skin()->RefreshControls(true);
}

void SkinDataCustomPaintObj::PaintWindowBackground(SkinCustomPaintObj* paintObj, QPainter& canvas, const QRect& clip) {
  // A parent showing through (Transparency below 100) is Qt's own doing for child widgets.
  if (transparency_ == 100 && paintType_ != ptNone) PaintBackground(paintObj, canvas, true, clip);
}

bool SkinDataCustomPaintObj::LookChanged(int, int) { return false; }

void SkinDataCustomPaintObj::PaintBackground(SkinCustomPaintObj*, QPainter&, bool, const QRect&) {}

void SkinDataCustomPaintObj::PaintParts(SkinCustomPaintObj*, QPainter&, const QRect&) {}

void SkinDataCustomPaintObj::Paint(SkinCustomPaintObj*, QPainter&) {}

}  // namespace skin
