/*
 * Runs the GUI start-up steps in a fixed order, once per process; a concurrent second caller waits
 * for them.
 */
#include "support/gui/KelSupportGui.h"

#include <mutex>

#include "support/gui/KelButtonDialog.h"
#include "support/gui/KelCursors.h"
#include "support/gui/KelMessagePump.h"

void InitSupportGui() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitCustomCursors();
    InitSystemFonts();
    InstallButtonDialog();
    InstallGuiMessagePump();
  });
}
