// Start-up of the GUI half of the support library.
#pragma once

// Sets up the GUI half of the support library, after QApplication exists and before any
// form: cursors, fonts, MessageBoxProc := ShowButtonDialog, the GUI message pump. Calling
// it again does nothing.
void InitSupportGui();
