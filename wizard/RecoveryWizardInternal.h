// What the recovery wizard's page files share: the text helpers and the warning box.
#pragma once

#include <QString>

#include <string>

#include "support/Language.h"
#include "support/MessageBox.h"

namespace wizard {

inline QString Tr(const char* key) { return QString::fromStdString(Language.Translate(key)); }
inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

// An empty caption shows the application title.
inline void WarningBox(const std::string& text) { MessageBoxProc(text, "", IconExclamation, 0, BtnOK); }

}  // namespace wizard
