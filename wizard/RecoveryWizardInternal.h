// What the recovery wizard's page files share: the text helpers and the warning box.
#pragma once

#include <QString>

#include <string>

#include "support/Language.h"
#include "support/MessageBox.h"

namespace wizard {

// The program's version, in the window's title and on the About page.
inline constexpr const char* kVersion = "2.0";

inline QString Tr(const char* key) { return QString::fromStdString(Language.Translate(key)); }
inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

// A button's caption with its access key (Alt and the key) on its first letter, unless the
// text marks one itself; a literal "&" is doubled.
inline QString AccessKey(const QString& caption) {
  QString text = caption;
  if (text.contains('&')) return text;
  for (int i = 0; i < text.size(); ++i)
    if (text[i].isLetterOrNumber()) return text.insert(i, '&');
  return text;
}

// A message box button with its access key.
inline MsgButton Answer(const char* key, int32_t result) { return {S(AccessKey(Tr(key))), result}; }
// Yes and No with their access keys (Alt+Y, Alt+N).
inline MsgButtons YesNoButtons() { return {Answer("CapYes", ModalYes), Answer("CapNo", ModalNo)}; }

// An empty caption shows the application title.
inline void WarningBox(const std::string& text) { MessageBoxProc(text, "", IconExclamation, 0, BtnOK); }

}  // namespace wizard
