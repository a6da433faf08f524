// Start-up of the GUI half of the support library.
#pragma once

#include <QIcon>
#include <QStyle>

#include <initializer_list>

// Sets up the GUI half of the support library, after QApplication exists and before any
// form: cursors, fonts, icon themes, MessageBoxProc := ShowButtonDialog, the GUI message
// pump. Calling it again does nothing.
void InitSupportGui();

// An icon of the desktop's icon theme (the first of the names it has), which comes in many
// sizes or as a drawing and so stays sharp at any scale; the style's own icon where the
// theme has none of them.
QIcon DesktopIcon(std::initializer_list<const char*> names, QStyle::StandardPixmap fallback);
