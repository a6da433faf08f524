// The class registry: the classes a description may name, the holders of components that
// are no QObjects, and the classes registered before the first reading.
#include <memory>
#include <mutex>

#include "support/KelClasses.h"
#include "support/gui/KelForms.h"
#include "support/gui/KelFormsInternal.h"
#include "support/gui/KelStdCtrls.h"

namespace kelforms {

// The static is built on the first call, under the language's guard for local statics, so a
// registration made during static initialisation still finds a constructed registry. Callers must
// take the lock themselves before touching the maps.
Registry& ClassRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace kelforms

namespace {

using kelforms::ClassRegistry;

// The standard toolkit classes under their own names.
void RegisterStandardClasses() {
  RegisterWidgetClass<TForm>("TForm");
  RegisterWidgetClass<TPanel>("TPanel");
  RegisterWidgetClass<TBevel>("TBevel");
  RegisterWidgetClass<TButton>("TButton");
  RegisterWidgetClass<TLabel>("TLabel");
  RegisterWidgetClass<TEdit>("TEdit");
  RegisterWidgetClass<TComboBox>("TComboBox");
  RegisterWidgetClass<TProgressBar>("TProgressBar");
  RegisterWidgetClass<TNotebook>("TNotebook");
  RegisterWidgetClass<TPage>("TPage");
  RegisterWidgetClass<TImage>("TImage");
  RegisterWidgetClass<TGroupBox>("TGroupBox");
  RegisterWidgetClass<TRadioGroup>("TRadioGroup");
  RegisterWidgetClass<TCheckBox>("TCheckBox");
  RegisterWidgetClass<TRadioButton>("TRadioButton");
  RegisterWidgetClass<TMemo>("TMemo");
}

}  // namespace

// A second registration under the same name replaces the first factory.
void RegisterComponentClass(const std::string& className, TComponentFactory factory) {
  auto& registry = ClassRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.classes[className] = std::move(factory);
}

QObject* CreateComponent(const std::string& className, QObject* parent) {
  TComponentFactory factory;
  {
    auto& registry = ClassRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.classes.find(className);
    if (it == registry.classes.end()) return nullptr;
    // The factory is copied out and runs after the lock is released. The mutex is not recursive,
    // so a factory that registers or creates another class would deadlock inside this block.
    factory = it->second;
  }
  return factory(parent);
}

// The setters are stored before the factory, so a newly registered class cannot be created before
// its properties can be found. The inner block must end first, because RegisterComponentClass
// takes the same mutex.
void RegisterHolderClass(const std::string& className, TKelHolderClass cls) {
  {
    auto& registry = ClassRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.holders[className] = cls;
  }
  auto create = cls.Create;
  RegisterComponentClass(className, [className, create](QObject* parent) -> QObject* {
    return new TKelComponentHolder(className, create(), parent);
  });
}

TKelComponentHolder::TKelComponentHolder(std::string className, std::unique_ptr<platform::Component> component,
                                         QObject* parent)
    : QObject(parent), className_(std::move(className)), component_(std::move(component)) {
  // Carries later changes of the object name over to the component; a name the component already
  // had is left alone until then.
  connect(this, &QObject::objectNameChanged, this, [this](const QString& n) {
    if (component_) component_->SetName(n.toStdString());
  });
}

TKelComponentHolder::~TKelComponentHolder() = default;

bool TKelComponentHolder::SetHeldProperty(const TKelFormProperty& prop, std::string* error) {
  // These two are accepted and dropped before the lookup, so a setter registered under either name
  // is not reached.
  if (prop.Name == "Left" || prop.Name == "Top") return true;
  THolderSetter setter;
  {
    auto& registry = ClassRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.holders.find(className_);
    if (it != registry.holders.end()) {
      auto p = it->second.Properties.find(prop.Name);
      if (p != it->second.Properties.end()) setter = p->second;
    }
  }
  // An empty setter stands for both an unregistered holder class and a property name the class
  // does not list.
  if (!setter || !component_) {
    if (error) *error = "unknown property";
    return false;
  }
  std::string local;
  try {
    // Setters write their message without testing the pointer, so a caller that passed null gets a
    // local string in its place.
    return setter(*component_, prop.Value, error ? error : &local);
  } catch (const std::runtime_error& e) {  // a blob the component cannot take
    if (error) *error = e.what();
    return false;
  }
}

void RegisterSupportClasses() {
  static std::once_flag once;
  // Concurrent callers wait until the first one has finished registering; later calls do nothing.
  std::call_once(once, [] {
    TKelHolderClass stored;
    stored.Create = [] { return std::make_unique<TKelStoredStream>(nullptr); };
    stored.Properties["Compressed"] = [](platform::Component& c, const TKelFormValue& v, std::string* err) {
      if (v.kind != TKelFormValue::Kind::Bool) {
        *err = "Boolean expected";
        return false;
      }
      // The cast relies on this setter being stored together with the Create function above, which
      // makes exactly this type.
      static_cast<TKelStoredStream&>(c).Compressed = v.Bool;
      return true;
    };
    for (const char* name : {"Data", "CData"}) {
      std::string n = name;
      // The name is captured as a string by value, since the closure outlives the loop and
      // compares it on each call.
      stored.Properties[n] = [n](platform::Component& c, const TKelFormValue& v, std::string* err) {
        if (v.kind != TKelFormValue::Kind::Binary) {
          *err = "binary value expected";
          return false;
        }
        platform::MemoryStream bytes(v.Bytes);
        auto& s = static_cast<TKelStoredStream&>(c);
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
