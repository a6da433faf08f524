// Form descriptions: the toolkit's text form of a component ("object Name: TClass",
// "Prop = value", nested objects, "end"), its binary form, and ReadComponentText, which
// applies a description to a live component over Qt's meta-object system.
//
// Properties are set through Q_PROPERTY (class-specific ones first), then through the
// common control properties every QWidget understands (Left, Top, Width, Height, Visible,
// Enabled, Align, Anchors, Font.*, Color, Hint, Cursor ... see Controls.h). An event
// property ("OnClick = NextBtnClick") names a signal of the component with the same name
// ("OnClick"); the handler is a slot or Q_INVOKABLE method of the owner with that name.
// Nested objects are created by class name through the class registry below. Components
// that are not QObjects (stored streams, drive readers) sit in a ComponentHolder.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Stream.h"
#include "support/gui/forms/FormValues.h"

// The memory stream in which ReadComponentText holds the converted description.
class SkinStream : public platform::MemoryStream {};

// A description that is not a component description, or that names a class nobody
// registered. Property errors never raise; they are skipped.
class EFormReadError : public std::runtime_error {
 public:
  explicit EFormReadError(const std::string& message) : std::runtime_error(message) {}
};

// Text form -> binary form. Raises EFormReadError (with the line number) on bad text.
void ObjectTextToBinary(const std::string& text, platform::ByteStream& out);
// Binary form -> text form (for tools and diagnostics). Raises EFormReadError.
std::string ObjectBinaryToText(platform::ByteStream& in);

// Applies the description to component (the root of the reading: its own class and name
// in the text are not checked; the root takes the name). Nested objects are created, named
// and parented to the object that encloses them. Event handlers are looked up among the
// methods of the owner: the first of component, its parents, that is a window (a form),
// or component itself when none is. Property errors are skipped (and, when skipped is
// given, listed there as "Name.Prop: reason"); other errors raise EFormReadError.
// Returns component.
QObject* ReadComponentText(const std::string& text, QObject* component, std::vector<std::string>* skipped = nullptr);
// The same from a binary form at the stream's position.
QObject* ReadComponentBinary(platform::ByteStream& binary, QObject* component,
                             std::vector<std::string>* skipped = nullptr);

// Sets one property on a live object the way the reader does; false with a reason when the
// object does not take it. Used by the reader and by holder classes.
bool SetComponentProperty(QObject* object, const FormProperty& prop, QObject* methodOwner,
                          std::string* error = nullptr);

// --- class registry -----------------------------------------------------------------

// Creates a component of a registered class; parent is the enclosing object (a QWidget for
// visual classes; may be null). The reader names and places the result.
using ComponentFactory = std::function<QObject*(QObject* parent)>;

void RegisterComponentClass(const std::string& className, ComponentFactory factory);
// For a QWidget class T constructible from QWidget* parent.
template <class T>
void RegisterWidgetClass(const std::string& className) {
  RegisterComponentClass(className, [](QObject* parent) -> QObject* { return new T(qobject_cast<QWidget*>(parent)); });
}
// Null when the class is not registered.
QObject* CreateComponent(const std::string& className, QObject* parent);

// --- holders for components that are not QObjects -------------------------------------

// Sets one property of a held component; returns false (with a reason) to have the
// property skipped as a bad value.
using HolderSetter =
    std::function<bool(platform::Component& component, const FormValue& value, std::string* error)>;

struct HolderClass {
  std::function<std::unique_ptr<platform::Component>()> Create;
  std::map<std::string, HolderSetter> Properties;  // by property name ("Data", "CData", ...)
};

// A QObject that owns one platform::Component, so that it can be named in a form,
// found by name and freed with the form.
class ComponentHolder : public QObject {
  Q_OBJECT
 public:
  ComponentHolder(std::string className, std::unique_ptr<platform::Component> component, QObject* parent);
  ~ComponentHolder() override;
  const std::string& ClassName() const { return className_; }
  platform::Component* Component() const { return component_.get(); }
  // Applies one property through the class's setters ("Left"/"Top" design positions are
  // taken and ignored).
  bool SetHeldProperty(const FormProperty& prop, std::string* error);

 private:
  std::string className_;
  std::unique_ptr<platform::Component> component_;
};

// Registers a holder class: "object lgStream: StoredStream" then creates a holder.
void RegisterHolderClass(const std::string& className, HolderClass cls);

// Registers StoredStream (Compressed, Data, CData) and the standard toolkit classes.
// ReadComponentText calls this itself; calling it again does nothing.
void RegisterSupportClasses();

// --- finding components ----------------------------------------------------------------

// The object of that name below root (any depth), of class T, or null.
template <class T>
T* FindComponent(const QObject* root, const QString& name) {
  return root->findChild<T*>(name);
}
// The same, but raises EFormReadError when it is missing or of another class: a form
// calls this for the components its code needs right after reading its description.
template <class T>
T* RequireComponent(const QObject* root, const QString& name) {
  T* c = root->findChild<T*>(name);
  if (!c) throw EFormReadError("Component " + name.toStdString() + " missing or of another class");
  return c;
}
// The held component of that name and class below root, or null.
template <class T>
T* FindHeldComponent(const QObject* root, const QString& name) {
  auto* h = root->findChild<ComponentHolder*>(name);
  return h ? dynamic_cast<T*>(h->Component()) : nullptr;
}
template <class T>
T* RequireHeldComponent(const QObject* root, const QString& name) {
  T* c = FindHeldComponent<T>(root, name);
  if (!c) throw EFormReadError("Component " + name.toStdString() + " missing or of another class");
  return c;
}

// The text of an embedded form description (bytes and size from snw_embed).
inline std::string FormText(const unsigned char* data, unsigned long size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}
