// The common control properties every QWidget takes from a description (position, size,
// visibility, hints, cursor, Align/Anchors, colours, fonts, tab order), and the colour
// tables behind Color and Font.Color.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>
#include <map>

#include "support/gui/Cursors.h"
#include "support/gui/toolkit/Controls.h"

namespace {

// Set by ShowHint; a control without it reads as false, so hints show until they are switched off.
const char* kNoHintProp = "_kelNoHint";
// Written by SetTabOrder and read by ApplyTabOrders, which leaves a control without it out of the
// chain.
const char* kTabOrderProp = "_kelTabOrder";

// Gives the position of an exact, case-sensitive match. Callers turn that position into a value,
// so the order of the names they pass matters. On no match the index is left as it was.
bool IdentIn(const std::string& v, std::initializer_list<const char*> names, int* index) {
  int i = 0;
  for (const char* n : names) {
    if (v == n) {
      *index = i;
      return true;
    }
    ++i;
  }
  return false;
}

// ---- colours ------------------------------------------------------------------------

bool ColorFromIdent(const std::string& ident, QColor* out) {
  static const std::map<std::string, QColor> named = {
      {"clBlack", QColor(0, 0, 0)},       {"clMaroon", QColor(128, 0, 0)},         {"clGreen", QColor(0, 128, 0)},
      {"clOlive", QColor(128, 128, 0)},   {"clNavy", QColor(0, 0, 128)},           {"clPurple", QColor(128, 0, 128)},
      {"clTeal", QColor(0, 128, 128)},    {"clGray", QColor(128, 128, 128)},       {"clSilver", QColor(192, 192, 192)},
      {"clRed", QColor(255, 0, 0)},       {"clLime", QColor(0, 255, 0)},           {"clYellow", QColor(255, 255, 0)},
      {"clBlue", QColor(0, 0, 255)},      {"clFuchsia", QColor(255, 0, 255)},      {"clAqua", QColor(0, 255, 255)},
      {"clWhite", QColor(255, 255, 255)}, {"clMoneyGreen", QColor(192, 220, 192)}, {"clSkyBlue", QColor(166, 202, 240)},
      {"clCream", QColor(255, 251, 240)}, {"clMedGray", QColor(160, 160, 164)},
  };
  // Fixed colours come first; they do not depend on the palette.
  auto it = named.find(ident);
  if (it != named.end()) {
    *out = it->second;
    return true;
  }
  // Read at each call, while the static table below holds only roles, so a later call follows a
  // changed application palette.
  QPalette pal = QApplication::palette();
  static const std::map<std::string, QPalette::ColorRole> roles = {
      {"clBtnFace", QPalette::Button},           {"clWindow", QPalette::Base},
      {"clWindowText", QPalette::Text},          {"clBtnText", QPalette::ButtonText},
      {"clHighlight", QPalette::Highlight},      {"clHighlightText", QPalette::HighlightedText},
      {"clInfoBk", QPalette::ToolTipBase},       {"clInfoText", QPalette::ToolTipText},
      {"clBtnShadow", QPalette::Dark},           {"clBtnHighlight", QPalette::Light},
      {"cl3DDkShadow", QPalette::Shadow},        {"cl3DLight", QPalette::Midlight},
      {"clGrayText", QPalette::PlaceholderText}, {"clCaptionText", QPalette::WindowText},
  };
  auto r = roles.find(ident);
  if (r != roles.end()) {
    *out = pal.color(r->second);
    return true;
  }
  // These two succeed with an invalid QColor, which SetControlColor takes as a control with no
  // background of its own.
  if (ident == "clNone" || ident == "clDefault") {
    *out = QColor();
    return true;
  }
  return false;
}

// Red sits in the lowest byte: 0x00F0CAA6 gives red 0xA6 (166), green 0xCA (202) and blue 0xF0
// (240), the same as clSkyBlue.
QColor ColorFromValue(int64_t value) {
  // Only the low 32 bits are kept, so a small negative number such as -1 becomes 0xFFFFFFFF and
  // takes the system colour branch.
  uint32_t v = static_cast<uint32_t>(value);
  if (v & 0xFF000000u) {  // system colour numbers: take the button face
    return QApplication::palette().color(QPalette::Button);
  }
  return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

}  // namespace

// Takes a number or a colour name. For another kind or an unknown name it returns false and leaves
// the output untouched, so callers must check the result first.
bool ColorFromFormValue(const FormValue& v, QColor* out) {
  if (v.kind == FormValue::Kind::Int) {
    *out = ColorFromValue(v.Int);
    return true;
  }
  return v.kind == FormValue::Kind::Ident && ColorFromIdent(v.Text, out);
}

void SetControlColor(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  // Leaves before the palette is written; the widget merely stops filling its background before it
  // paints.
  if (!c.isValid()) {
    w->setAutoFillBackground(false);
    return;
  }
  pal.setColor(QPalette::Window, c);
  // These classes paint their field with Base, so setting Window alone would not colour it.
  if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QPlainTextEdit*>(w))
    pal.setColor(QPalette::Base, c);
  w->setPalette(pal);
  // Filling is what makes a plain widget show its Window colour. A control marked Transparent
  // keeps the colour in its palette but is not switched to filling; a missing property counts as
  // not transparent.
  QVariant transparent = w->property("Transparent");
  if (!(transparent.isValid() && transparent.toBool())) w->setAutoFillBackground(true);
}

// Widget classes draw their text with different roles (labels WindowText, entry fields Text,
// buttons ButtonText), so all three are set and the caller need not know the class. FontColor
// reads back just the first.
void SetFontColor(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, c);
  pal.setColor(QPalette::Text, c);
  pal.setColor(QPalette::ButtonText, c);
  w->setPalette(pal);
}

QColor FontColor(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// Turns a caption with shortcut marks into plain text: "Save && E&xit" becomes "Save & Exit". A
// single mark is dropped, also at the very end.
QString StripAccelChars(const QString& caption) {
  QString out;
  out.reserve(caption.size());
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        out += '&';
        // Steps over the second mark of the pair; otherwise it would be read as the start of
        // another one.
        ++i;
      }
      continue;
    }
    out += caption[i];
  }
  return out;
}

// ---- common control properties ----------------------------------------------------

namespace {

// Bad is a known property whose value was refused, with an error text; NotMine is a name not
// handled here, and leaves the error empty.
enum class Handled { Yes, Bad, NotMine };

// Changes a copy of the widget's font and sets it at the end, so a refused value returns with the
// control's font unchanged. The name comes without its "Font." prefix.
Handled FontProperty(QWidget* w, const std::string& sub, const FormValue& v, std::string* error) {
  using K = FormValue::Kind;
  QFont f = w->font();
  if (sub == "Name") {
    // The comma operator stores the message first and then returns Bad; the same form is used
    // below.
    if (v.kind != K::String) return *error = "string expected", Handled::Bad;
    f.setFamily(QString::fromStdString(v.Text));
  } else if (sub == "Size") {
    if (v.kind != K::Int || v.Int <= 0 || v.Int > 1000) return *error = "size expected", Handled::Bad;
    f.setPointSize(static_cast<int>(v.Int));
  } else if (sub == "Height") {
    if (v.kind != K::Int || v.Int == 0 || v.Int < -1000 || v.Int > 1000)
      return *error = "height expected", Handled::Bad;
    // A negative height is the character height itself: -13 gives 13 pixels. A positive one is
    // scaled: 16 gives 16 * 8 / 10 = 12. A height of 1 would come to 0, which Qt does not accept
    // as a pixel size, hence the minimum of 1.
    if (v.Int < 0) {
      f.setPixelSize(static_cast<int>(-v.Int));
    } else {
      f.setPixelSize(std::max(1, static_cast<int>(v.Int * 8 / 10)));  // cell height: leave the leading out
    }
  } else if (sub == "Style") {
    if (v.kind != K::Set) return *error = "set expected", Handled::Bad;
    // The set replaces the whole style, so the four flags are cleared first and an empty set gives
    // plain text.
    f.setBold(false);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    for (const auto& s : v.Set) {
      if (s == "fsBold") f.setBold(true);
      else if (s == "fsItalic") f.setItalic(true);
      else if (s == "fsUnderline") f.setUnderline(true);
      else if (s == "fsStrikeOut") f.setStrikeOut(true);
      else return *error = "unknown font style " + s, Handled::Bad;
    }
  } else if (sub == "Color") {
    QColor c;
    if (!ColorFromFormValue(v, &c)) return *error = "colour expected", Handled::Bad;
    // The colour lives in the palette and not in the QFont, so this branch returns without setting
    // the font.
    SetFontColor(w, c);
    return Handled::Yes;
  } else if (sub == "Charset" || sub == "Pitch") {
    return Handled::Yes;  // one character set and the font's own pitch here
  } else {
    return *error = "unknown font property", Handled::Bad;
  }
  w->setFont(f);
  // Must follow setFont, so that the label already has its new font here.
  if (auto* l = qobject_cast<Label*>(w)) l->AdjustBounds();
  return Handled::Yes;
}

Handled Bad(std::string* error, const std::string& why) {
  *error = why;
  return Handled::Bad;
}

// The range also keeps the 64-bit value within an int, which the casts in the setters rely on.
bool IsInt(const FormValue& value) {
  return value.kind == FormValue::Kind::Int && value.Int >= -100000 && value.Int <= 100000;
}
bool IsBool(const FormValue& value) { return value.kind == FormValue::Kind::Bool; }

// One common property: the control, the property name (for handlers of several) and value.
using PropertySetter = Handled (*)(QWidget* widget, const std::string& name, const FormValue& value,
                                   std::string* error);

// Serves Left and Top: the coordinate not named is passed back as it is.
Handled SetPosition(QWidget* widget, const std::string& name, const FormValue& value, std::string* error) {
  if (!IsInt(value)) return Bad(error, "integer expected");
  if (name == "Left") widget->move(static_cast<int>(value.Int), widget->y());
  else widget->move(widget->x(), static_cast<int>(value.Int));
  return Handled::Yes;
}

// Serves Width and Height: the dimension not named keeps its present value. For a Form the number
// is the size of its client area, so it goes through the form's own methods.
Handled SetSize(QWidget* widget, const std::string& name, const FormValue& value, std::string* error) {
  if (!IsInt(value) || value.Int < 0) return Bad(error, "size expected");
  const int width = name == "Width" ? static_cast<int>(value.Int) : widget->width();
  const int height = name == "Height" ? static_cast<int>(value.Int) : widget->height();
  if (auto* form = qobject_cast<Form*>(widget)) {
    if (name == "Width") form->SetClientWidth(width);
    else form->SetClientHeight(height);
  } else {
    widget->resize(width, height);
    // A hidden widget gets its resize event only when shown, so the children are laid out here
    // directly.
    RealignControls(widget);
    // An aligned control's size moves its siblings: if an alTop control grows from 20 to 30, those
    // stacked below it must move down by 10.
    if (widget->parentWidget() && ControlAlign(widget) != AlignMode::alNone) RealignControls(widget->parentWidget());
  }
  return Handled::Yes;
}

Handled SetVisible(QWidget* widget, const std::string&, const FormValue& value, std::string* error) {
  if (!IsBool(value)) return Bad(error, "Boolean expected");
  if (!widget->isWindow()) widget->setVisible(value.Bool);  // a window is shown by its code
  return Handled::Yes;
}

Handled SetEnabled(QWidget* widget, const std::string&, const FormValue& value, std::string* error) {
  if (!IsBool(value)) return Bad(error, "Boolean expected");
  widget->setEnabled(value.Bool);
  return Handled::Yes;
}

// The text is stored even while hints are off, so that SetShowHint can bring it up later. Hint and
// ShowHint may therefore come in either order with the same result.
Handled SetHint(QWidget* widget, const std::string&, const FormValue& value, std::string* error) {
  if (value.kind != FormValue::Kind::String) return Bad(error, "string expected");
  widget->setProperty("Hint", QString::fromStdString(value.Text));
  if (!widget->property(kNoHintProp).toBool()) widget->setToolTip(QString::fromStdString(value.Text));
  return Handled::Yes;
}

Handled SetShowHint(QWidget* widget, const std::string&, const FormValue& value, std::string* error) {
  if (!IsBool(value)) return Bad(error, "Boolean expected");
  widget->setProperty(kNoHintProp, !value.Bool);
  widget->setToolTip(value.Bool ? widget->property("Hint").toString() : QString());
  return Handled::Yes;
}

// ParentFont, ParentColor ...: the values are inherited by Qt's own propagation.
Handled TakeInherited(QWidget*, const std::string&, const FormValue& value, std::string* error) {
  return IsBool(value) ? Handled::Yes : Bad(error, "Boolean expected");
}

Handled SetCursorProperty(QWidget* widget, const std::string&, const FormValue& value, std::string* error) {
  int id = 0;
  if (value.kind == FormValue::Kind::Int) id = static_cast<int>(value.Int);
  else if (value.kind != FormValue::Kind::Ident || !CursorFromIdent(value.Text, &id))
    return Bad(error, "cursor expected");
  // The default means no cursor of its own: the widget then shows its parent's.
  if (id == crDefault) widget->unsetCursor();
  else widget->setCursor(ScreenCursor(id));
  // Keeps the number; QWidget's own lower-case cursor property holds a QCursor instead.
  widget->setProperty("Cursor", id);
  return Handled::Yes;
}

Handled SetAlign(QWidget* widget, const std::string&, const FormValue& value, std::string* error) {
  int index = 0;
  if (value.kind != FormValue::Kind::Ident ||
      !IdentIn(value.Text, {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"}, &index))
    return Bad(error, "alignment expected");
  SetControlAlign(widget, static_cast<AlignMode>(index));
  return Handled::Yes;
}

// Each name sets the bit of its position in the list: akLeft and akBottom give 1 | 8 = 9. The
// order must match the ak constants the layout tests. An unknown name returns before anything is
// applied, so the earlier anchors stay.
Handled SetAnchors(QWidget* widget, const std::string&, const FormValue& value, std::string* error) {
  if (value.kind != FormValue::Kind::Set) return Bad(error, "set expected");
  int anchors = 0;
  for (const auto& kind : value.Set) {
    int index = 0;
    if (!IdentIn(kind, {"akLeft", "akTop", "akRight", "akBottom"}, &index)) return Bad(error, "unknown anchor " + kind);
    anchors |= 1 << index;
  }
  // This also records the distances to the parent's right and bottom edges from the geometry the
  // control has now.
  SetControlAnchors(widget, anchors);
  return Handled::Yes;
}

Handled SetColorProperty(QWidget* widget, const std::string&, const FormValue& value, std::string* error) {
  QColor color;
  if (!ColorFromFormValue(value, &color)) return Bad(error, "colour expected");
  SetControlColor(widget, color);
  return Handled::Yes;
}

// Only notes the number. The chain needs the siblings to exist, so it takes effect when
// ApplyTabOrders is run on an ancestor.
Handled SetTabOrder(QWidget* widget, const std::string&, const FormValue& value, std::string* error) {
  if (!IsInt(value)) return Bad(error, "integer expected");
  widget->setProperty(kTabOrderProp, static_cast<int>(value.Int));
  return Handled::Yes;
}

Handled SetTabStop(QWidget* widget, const std::string&, const FormValue& value, std::string* error) {
  if (!IsBool(value)) return Bad(error, "Boolean expected");
  // Without a tab stop the control can still be focused by a click, except for a label, which then
  // takes no focus at all.
  widget->setFocusPolicy(value.Bool ? Qt::StrongFocus : Qt::ClickFocus);
  if (!value.Bool && qobject_cast<QLabel*>(widget)) widget->setFocusPolicy(Qt::NoFocus);
  return Handled::Yes;
}

Handled SetTag(QWidget* widget, const std::string&, const FormValue& value, std::string* error) {
  if (!IsInt(value)) return Bad(error, "integer expected");
  widget->setProperty("Tag", static_cast<qlonglong>(value.Int));
  return Handled::Yes;
}

// Looks the setter up by name and passes the name on, since SetPosition and SetSize each serve two
// properties.
Handled ControlProperty(QWidget* widget, const FormProperty& prop, std::string* error) {
  static const std::map<std::string, PropertySetter> setters = {
      {"Left", SetPosition},
      {"Top", SetPosition},
      {"Width", SetSize},
      {"Height", SetSize},
      {"Visible", SetVisible},
      {"Enabled", SetEnabled},
      {"Hint", SetHint},
      {"ShowHint", SetShowHint},
      {"ParentShowHint", TakeInherited},
      {"ParentFont", TakeInherited},
      {"ParentColor", TakeInherited},
      {"ParentBackground", TakeInherited},
      {"ParentBiDiMode", TakeInherited},
      {"ParentCtl3D", TakeInherited},
      {"Cursor", SetCursorProperty},
      {"Align", SetAlign},
      {"Anchors", SetAnchors},
      {"Color", SetColorProperty},
      {"TabOrder", SetTabOrder},
      {"TabStop", SetTabStop},
      {"Tag", SetTag},
  };
  const std::string& name = prop.Name;
  // A prefix test, made before the table lookup: every name beginning with "Font." ends in
  // FontProperty, so an unknown one is Bad and not NotMine.
  if (name.rfind("Font.", 0) == 0) return FontProperty(widget, name.substr(5), prop.Value, error);
  auto setter = setters.find(name);
  return setter == setters.end() ? Handled::NotMine : setter->second(widget, name, prop.Value, error);
}

}  // namespace

// Works from the innermost level outwards and links only the children of one parent with each
// other. Call it once the controls have their tab order numbers.
void ApplyTabOrders(QWidget* root) {
  std::vector<QWidget*> kids;
  for (QObject* o : root->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // A child window is skipped together with everything inside it.
    if (!w || w->isWindow()) continue;
    ApplyTabOrders(w);
    if (w->property(kTabOrderProp).isValid()) kids.push_back(w);
  }
  // Stable, so controls with equal numbers keep their order among the parent's children.
  std::stable_sort(kids.begin(), kids.end(), [](QWidget* a, QWidget* b) {
    return a->property(kTabOrderProp).toInt() < b->property(kTabOrderProp).toInt();
  });
  // Links neighbours in sorted order: numbers 2, 0, 1 give 0 to 1, then 1 to 2. Each call puts the
  // second widget after the first, so the pairs must run from front to back. With fewer than two
  // controls nothing happens.
  for (size_t i = 1; i < kids.size(); ++i) QWidget::setTabOrder(kids[i - 1], kids[i]);
}

// On false, an empty error means the name is not a common property, and a text means its value was
// refused, so a caller can go on to try the control's own properties. A null error pointer is
// allowed, but then the two cases look alike.
bool SetControlProperty(QWidget* w, const FormProperty& prop, std::string* error) {
  std::string local;
  if (!error) error = &local;
  error->clear();
  return ControlProperty(w, prop, error) == Handled::Yes;
}
