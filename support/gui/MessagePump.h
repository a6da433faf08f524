// The GUI's pump behind platform::ProcessMessages: cheap when called often, it runs Qt's
// event loop only when a few milliseconds have passed since it last did.
#pragma once

// Installs the pump (interval in milliseconds). Calls from other threads than the GUI
// thread do nothing.
void InstallGuiMessagePump(int intervalMs = 5);
// Runs pending events now, whatever the interval (for code that must see the screen
// change at once).
void ProcessGuiMessagesNow();
