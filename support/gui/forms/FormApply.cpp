// Applying a description to live components: values converted to the types of Qt
// properties, events connected to the owner's handlers, nested objects created and placed.
#include <QColor>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include "support/gui/forms/Form.h"
#include "support/gui/forms/FormInternal.h"
#include "support/gui/toolkit/Controls.h"

namespace {

using forms::FormObject;

// Lists and collections recurse, so nesting survives as nested variant lists. Nil leaves the
// switch and gives an invalid QVariant, which callers treat as a value without a type.
QVariant ToVariant(const FormValue& v) {
  using K = FormValue::Kind;
  switch (v.kind) {
    case K::Int: return QVariant(static_cast<qlonglong>(v.Int));
    case K::Double: return QVariant(v.Double);
    case K::Bool: return QVariant(v.Bool);
    case K::String:
    case K::Ident: return QVariant(QString::fromStdString(v.Text));
    case K::Set: {
      QStringList l;
      for (const auto& s : v.Set) l << QString::fromStdString(s);
      return QVariant(l);
    }
    case K::Binary:
      return QVariant(
          QByteArray(reinterpret_cast<const char*>(v.Bytes.data()), static_cast<qsizetype>(v.Bytes.size())));
    case K::List: {
      QVariantList l;
      for (const auto& e : v.List) l << ToVariant(e);
      return QVariant(l);
    }
    case K::Collection: {
      QVariantList l;
      for (const auto& item : v.Items) {
        // Each collection item becomes a map, so the order of its properties is lost, and a name
        // given twice keeps its last value.
        QVariantMap m;
        for (const auto& p : item) m.insert(QString::fromStdString(p.Name), ToVariant(p.Value));
        l << QVariant(m);
      }
      return QVariant(l);
    }
    case K::Nil: break;
  }
  return QVariant();
}

// The result is the same false in every case, so a converter can set the reason and leave in one
// statement. A null error pointer drops the reason.
bool Refuse(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// An enumeration or flag set: by number, by key, or (flags) a set of keys.
bool ConvertEnum(const QMetaEnum& meta, const FormValue& value, QVariant* out, std::string* error) {
  using K = FormValue::Kind;
  bool ok = false;
  int number = 0;
  // A number is taken as it stands, without asking whether a key has that value.
  if (value.kind == K::Int) {
    number = static_cast<int>(value.Int);
    ok = true;
  } else if (meta.isFlag() && value.kind == K::Set) {
    ok = true;
    // Keys are joined bit by bit: keys worth 1 and 4 give 5, and an empty set gives 0. One unknown
    // key refuses the whole set, so no partial value is written.
    for (const auto& key : value.Set) {
      bool known = false;
      const int bit = meta.keyToValue(key.c_str(), &known);
      if (!known) return Refuse(error, "unknown value " + key);
      number |= bit;
    }
  } else if (value.kind == K::Ident) {
    number = meta.keyToValue(value.Text.c_str(), &ok);
    if (!ok) return Refuse(error, "unknown value " + value.Text);
  }
  // Reached with ok still false for other kinds, such as a quoted string, or a set given to an
  // enumeration that is not a flag type.
  if (!ok) return Refuse(error, "enumeration value expected");
  *out = QVariant(number);
  return true;
}

// A set of idents or a list of strings.
bool ConvertStringList(const FormValue& value, QVariant* out, std::string* error) {
  using K = FormValue::Kind;
  QStringList list;
  if (value.kind == K::Set) {
    for (const auto& item : value.Set) list << QString::fromStdString(item);
  } else if (value.kind == K::List) {
    for (const auto& item : value.List) {
      if (item.kind != K::String && item.kind != K::Ident) return Refuse(error, "list of strings expected");
      list << QString::fromStdString(item.Text);
    }
  } else {
    return Refuse(error, "list of strings expected");
  }
  *out = QVariant(list);
  return true;
}

// Converts a value to the type of a property; false when it does not fit.
bool ConvertForProperty(const QMetaProperty& mp, const FormValue& v, QVariant* out, std::string* error) {
  using K = FormValue::Kind;
  // This test has to precede the switch. The cases below do not name enumeration types, so these
  // would end in the default branch without the key lookup and its reasons.
  if (mp.isEnumType()) return ConvertEnum(mp.enumerator(), v, out, error);
  const int type = mp.metaType().id();
  switch (type) {
    case QMetaType::Bool:
      if (v.kind != K::Bool) return Refuse(error, "Boolean expected");
      *out = QVariant(v.Bool);
      return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
      if (v.kind != K::Int) return Refuse(error, "integer expected");
      // The value travels on as a 64-bit integer, so 3000000000 for an int property has to be
      // refused here, before the write narrows it.
      if (type == QMetaType::Int && (v.Int < INT32_MIN || v.Int > INT32_MAX))
        return Refuse(error, "integer out of range");
      *out = QVariant(static_cast<qlonglong>(v.Int));
      return true;
    case QMetaType::Double:
    case QMetaType::Float:
      // A whole number also fits a floating-point property: an Int of 12 is passed on as 12.0.
      if (v.kind != K::Int && v.kind != K::Double) return Refuse(error, "number expected");
      *out = QVariant(v.kind == K::Int ? static_cast<double>(v.Int) : v.Double);
      return true;
    case QMetaType::QString:
      if (v.kind != K::String && v.kind != K::Ident) return Refuse(error, "string expected");
      *out = QVariant(QString::fromStdString(v.Text));
      return true;
    case QMetaType::QStringList: return ConvertStringList(v, out, error);
    case QMetaType::QByteArray:
      if (v.kind != K::Binary && v.kind != K::String) return Refuse(error, "binary value expected");
      *out = v.kind == K::Binary ? ToVariant(v) : QVariant(QByteArray::fromStdString(v.Text));
      return true;
    case QMetaType::QColor: {
      QColor color;
      if (!ColorFromFormValue(v, &color)) return Refuse(error, "colour expected");
      *out = QVariant(color);
      return true;
    }
    case QMetaType::QVariantList:
      if (v.kind != K::List && v.kind != K::Collection) return Refuse(error, "list expected");
      *out = ToVariant(v);
      return true;
    case QMetaType::QVariant: *out = ToVariant(v); return true;
    default:
      *out = ToVariant(v);
      // canConvert compares types, not contents, so a value that passes here can still be refused
      // by the write. The invalid variant made from Nil has no type to convert from and is
      // refused.
      if (!out->canConvert(mp.metaType())) return Refuse(error, "value of another type expected");
      return true;
  }
}

// The result and isEvent answer different questions. isEvent says whether the name is a signal at
// all, so that SetComponentProperty can keep the reason given here instead of replacing it with
// "unknown property".
bool ConnectEvent(QObject* object, const std::string& eventName, const FormValue& v, QObject* owner, bool* isEvent,
                  std::string* error) {
  *isEvent = false;
  const QMetaObject* mo = object->metaObject();
  int signalIndex = -1;
  // Method indexes start with the base classes, so among signals of the same name the one declared
  // nearest to QObject is taken.
  for (int i = 0; i < mo->methodCount(); ++i) {
    QMetaMethod m = mo->method(i);
    if (m.methodType() == QMetaMethod::Signal && m.name() == eventName.c_str()) {
      signalIndex = i;
      break;
    }
  }
  if (signalIndex < 0) return false;
  *isEvent = true;
  // A nil handler is accepted and connects nothing. Connections made earlier stay in place.
  if (v.kind == FormValue::Kind::Nil) return true;
  if (v.kind != FormValue::Kind::Ident) {
    if (error) *error = "handler name expected";
    return false;
  }
  if (!owner) {
    if (error) *error = "no owner to hold handler " + v.Text;
    return false;
  }
  QMetaMethod signal = mo->method(signalIndex);
  const QMetaObject* omo = owner->metaObject();
  for (int i = 0; i < omo->methodCount(); ++i) {
    QMetaMethod m = omo->method(i);
    if (m.name() != v.Text.c_str()) continue;
    if (m.methodType() != QMetaMethod::Slot && m.methodType() != QMetaMethod::Method) continue;
    // A handler may take fewer arguments than the signal, but those it takes must match. For a
    // signal OnClick(QObject*), handlers with no argument or with a QObject* fit, and one with an
    // int does not. Overloads that do not fit are passed over and the search goes on.
    if (!QMetaObject::checkConnectArgs(signal, m)) continue;
    // Direct delivery runs the handler before the emit returns. The unique flag keeps a second
    // reading of the same description from making the handler run twice; the result is not looked
    // at, so that repeat still counts as success.
    QMetaObject::connect(object, signalIndex, owner, i,
                         Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    return true;
  }
  if (error) *error = "owner has no handler " + v.Text + " fitting " + signal.methodSignature().toStdString();
  return false;
}

// The walk begins with the component itself. Qt counts a widget without a parent as a window, so
// for a widget it ends at the topmost one at the latest; the fallback serves chains of plain
// QObjects.
QObject* MethodOwnerOf(QObject* component) {
  for (QObject* o = component; o; o = o->parent()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w && w->isWindow()) return o;
  }
  return component;
}

// Holders all share one C++ class, so their registered name is what tells them apart. For other
// objects the meta-object's name must equal the class name in the description, or ApplyObject will
// not recognise an existing child.
std::string ClassNameOf(const QObject* o) {
  if (auto* h = qobject_cast<const ComponentHolder*>(o)) return h->ClassName();
  return o->metaObject()->className();
}

// Properties are applied in the order of the description, and a refused one does not stop those
// after it. An unnamed object is listed under its class name.
void ApplyProps(QObject* target, const FormObject& obj, QObject* owner, std::vector<std::string>* skipped) {
  for (const auto& prop : obj.props) {
    std::string err;
    if (!SetComponentProperty(target, prop, owner, &err) && skipped) {
      std::string who = obj.name.empty() ? obj.className : obj.name;
      skipped->push_back(who + "." + prop.Name + ": " + err);
    }
  }
}

// Works depth first: an object gets its own properties before its children are found or created,
// so a child joins a parent that is already set up.
void ApplyObject(QObject* target, const FormObject& obj, QObject* owner, std::vector<std::string>* skipped) {
  ApplyProps(target, obj, owner, skipped);
  for (const auto& child : obj.children) {
    QObject* c = nullptr;
    if (!child.name.empty()) {
      // A direct child with the same name and class is reused, so objects that are already there
      // are updated instead of doubled. Deeper descendants are not searched, and an unnamed child
      // is created anew each time.
      for (QObject* existing : target->children()) {
        if (existing->objectName() == QString::fromStdString(child.name) && ClassNameOf(existing) == child.className) {
          c = existing;
          break;
        }
      }
    }
    if (!c) {
      // A control needs a control to sit on; a non-visual component is none.
      const bool onControl = target->isWidgetType();
      c = CreateComponent(child.className, onControl ? target : nullptr);
      if (!c) throw EFormReadError("Class " + child.className + " not found");
      // Qt does not allow a widget to have a plain QObject as its parent. The object was created
      // with a null parent, so it has to be deleted here before raising.
      if (!onControl && c->isWidgetType()) {
        delete c;
        throw EFormReadError("Control " + child.className + " has no parent control");
      }
      if (!child.name.empty()) c->setObjectName(QString::fromStdString(child.name));
      // From here on the target owns the child and Qt frees it along with the target.
      if (c->parent() != target) c->setParent(target);
      // A container that takes its children in a way of its own (a notebook its pages).
      const QMetaObject* tmo = target->metaObject();
      // The lookup needs exactly this signature, declared as a slot or Q_INVOKABLE. The container
      // is called when the child has its name but not yet its properties or its own children.
      int insert = tmo->indexOfMethod("InsertComponent(QObject*)");
      if (insert >= 0) tmo->method(insert).invoke(target, Qt::DirectConnection, Q_ARG(QObject*, c));
    }
    // The same owner goes down the whole tree, so handlers of deeply nested objects are also
    // looked up on the outer form.
    ApplyObject(c, child, owner, skipped);
  }
}

}  // namespace

QObject* ReadComponentText(const std::string& text, QObject* component, std::vector<std::string>* skipped) {
  SkinStream stream;
  ObjectTextToBinary(text, stream);
  // Writing leaves the position at the end, and the reader starts at the current position.
  stream.Rewind();
  return ReadComponentBinary(stream, component, skipped);
}

QObject* ReadComponentBinary(platform::ByteStream& binary, QObject* component, std::vector<std::string>* skipped) {
  RegisterSupportClasses();
  // The whole tree is parsed before the component is touched, so a malformed stream changes
  // nothing. An unregistered class is noticed later, in ApplyObject, when earlier parts have
  // already been applied.
  const FormObject root = forms::ParseFormBinary(binary);
  if (!root.name.empty()) component->setObjectName(QString::fromStdString(root.name));
  ApplyObject(component, root, MethodOwnerOf(component), skipped);
  if (auto* w = qobject_cast<QWidget*>(component)) {
    // Both calls wait until the whole tree exists with its properties set.
    RealignControls(w);
    ApplyTabOrders(w);
  }
  return component;
}

// Tries the ways in a fixed order: holder setter, Qt property, control property, dotted path,
// event. The first one that knows the name decides, also when it refuses the value.
bool SetComponentProperty(QObject* object, const FormProperty& prop, QObject* methodOwner, std::string* error) {
  std::string local;
  // Later code writes through error without testing it, so a null pointer is replaced by a local
  // string.
  if (!error) error = &local;
  if (auto* holder = qobject_cast<ComponentHolder*>(object)) return holder->SetHeldProperty(prop, error);

  const QMetaObject* mo = object->metaObject();
  const std::string& name = prop.Name;
  auto setMeta = [&](const QMetaProperty& mp, const FormValue& v) {
    if (!mp.isWritable()) {
      *error = "read-only property";
      return false;
    }
    QVariant value;
    if (!ConvertForProperty(mp, v, &value, error)) return false;
    if (!mp.write(object, value)) {
      *error = "value not taken";
      return false;
    }
    return true;
  };

  if (name.find('.') == std::string::npos) {
    int idx = mo->indexOfProperty(name.c_str());
    if (idx >= 0) return setMeta(mo->property(idx), prop.Value);
  }
  if (auto* w = qobject_cast<QWidget*>(object)) {
    std::string ctlErr;
    if (SetControlProperty(w, prop, &ctlErr)) return true;
    // An empty reason means the name is not a control property, and the search goes on. A filled
    // one means the value was refused, which is final.
    if (!ctlErr.empty()) {
      *error = ctlErr;
      return false;
    }
  }
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    std::string head = name.substr(0, dot), rest = name.substr(dot + 1);
    int idx = mo->indexOfProperty(head.c_str());
    if (idx >= 0) {
      QMetaProperty mp = mo->property(idx);
      // "Items.Strings" is written to the property Items itself, since the last part only names
      // the form of the value.
      if (rest == "Strings" || rest == "Data") return setMeta(mp, prop.Value);
      if (mp.metaType().flags() & QMetaType::PointerToQObject) {
        QObject* sub = mp.read(object).value<QObject*>();
        if (!sub) {
          *error = "no object behind " + head;
          return false;
        }
        // Each round drops the part before the first dot: "A.B.C" sets "B.C" on the object behind
        // A. The owner stays the same, so events of sub-objects still find their handlers.
        return SetComponentProperty(sub, FormProperty{rest, prop.Value}, methodOwner, error);
      }
    }
    *error = "unknown property";
    return false;
  }
  bool isEvent = false;
  if (ConnectEvent(object, name, prop.Value, methodOwner, &isEvent, error)) return true;
  if (!isEvent) *error = "unknown property";
  return false;
}
