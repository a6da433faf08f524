// The class registry: the classes a description may name, the holders of components that
// are no QObjects, and the classes registered before the first reading.
#include <memory>
#include <mutex>

#include "support/StoredStream.h"
#include "support/gui/forms/Form.h"
#include "support/gui/forms/FormInternal.h"
#include "support/gui/toolkit/Controls.h"

namespace forms {

Registry& ClassRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace forms

namespace {

using forms::ClassRegistry;

// The standard toolkit classes under their own names.
void RegisterStandardClasses() {
  RegisterWidgetClass<Form>("TForm");
  RegisterWidgetClass<Panel>("TPanel");
  RegisterWidgetClass<Bevel>("TBevel");
  RegisterWidgetClass<PushButton>("TButton");
  RegisterWidgetClass<Label>("TLabel");
  RegisterWidgetClass<Edit>("TEdit");
  RegisterWidgetClass<ComboBox>("TComboBox");
  RegisterWidgetClass<ProgressMeter>("TProgressBar");
  RegisterWidgetClass<Notebook>("TNotebook");
  RegisterWidgetClass<NotebookPage>("TPage");
  RegisterWidgetClass<ImageBox>("TImage");
  RegisterWidgetClass<GroupBox>("TGroupBox");
  RegisterWidgetClass<RadioGroup>("TRadioGroup");
  RegisterWidgetClass<CheckBox>("TCheckBox");
  RegisterWidgetClass<RadioButton>("TRadioButton");
  RegisterWidgetClass<MemoEdit>("TMemo");
}

}  // namespace

void RegisterComponentClass(const std::string& className, ComponentFactory factory) {
  auto& registry = ClassRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.classes[className] = std::move(factory);
}

QObject* CreateComponent(const std::string& className, QObject* parent) {
  ComponentFactory factory;
  {
    auto& registry = ClassRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.classes.find(className);
    if (it == registry.classes.end()) return nullptr;
    factory = it->second;
  }
  return factory(parent);
}

void RegisterHolderClass(const std::string& className, HolderClass cls) {
  {
    auto& registry = ClassRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.holders[className] = cls;
  }
  auto create = cls.Create;
  RegisterComponentClass(className, [className, create](QObject* parent) -> QObject* {
    return new ComponentHolder(className, create(), parent);
  });
}

ComponentHolder::ComponentHolder(std::string className, std::unique_ptr<platform::Component> component,
                                         QObject* parent)
    : QObject(parent), className_(std::move(className)), component_(std::move(component)) {
  connect(this, &QObject::objectNameChanged, this, [this](const QString& n) {
    if (component_) component_->SetName(n.toStdString());
  });
}

ComponentHolder::~ComponentHolder() = default;

bool ComponentHolder::SetHeldProperty(const FormProperty& prop, std::string* error) {
  if (prop.Name == "Left" || prop.Name == "Top") return true;
  HolderSetter setter;
  {
    auto& registry = ClassRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.holders.find(className_);
    if (it != registry.holders.end()) {
      auto p = it->second.Properties.find(prop.Name);
      if (p != it->second.Properties.end()) setter = p->second;
    }
  }
  if (!setter || !component_) {
    if (error) *error = "unknown property";
    return false;
  }
  std::string local;
  try {
    return setter(*component_, prop.Value, error ? error : &local);
  } catch (const std::runtime_error& e) {  // a blob the component cannot take
    if (error) *error = e.what();
    return false;
  }
}

void RegisterSupportClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    HolderClass stored;
    stored.Create = [] { return std::make_unique<StoredStream>(nullptr); };
    stored.Properties["Compressed"] = [](platform::Component& c, const FormValue& v, std::string* err) {
      if (v.kind != FormValue::Kind::Bool) {
        *err = "Boolean expected";
        return false;
      }
      static_cast<StoredStream&>(c).Compressed = v.Bool;
      return true;
    };
    for (const char* name : {"Data", "CData"}) {
      std::string n = name;
      stored.Properties[n] = [n](platform::Component& c, const FormValue& v, std::string* err) {
        if (v.kind != FormValue::Kind::Binary) {
          *err = "binary value expected";
          return false;
        }
        platform::MemoryStream bytes(v.Bytes);
        auto& s = static_cast<StoredStream&>(c);
        if (n == "CData") {
          s.ReadCData(bytes);
        } else {
          s.ReadData(bytes);
        }
        return true;
      };
    }
    RegisterHolderClass("TKelStoredStream", std::move(stored));
    RegisterStandardClasses();
  });
}
