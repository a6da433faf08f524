// The message dialog of the system: built on the fly from the text, the caption, an icon
// and a row of buttons, laid out in units of the message font.
#pragma once

#include <cstdint>
#include <string>

#include "support/MessageBox.h"

// Shows the dialog modally and returns the ModalResult of the button pressed, 2 when it is
// closed with its close box. Controls: "IconImage" (with an icon), "MessageLabel",
// "Button0", "Button1", ... The other windows of the program are disabled while it shows
// and enabled again afterwards, also when something raises.
int32_t ShowButtonDialog(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                         const MsgButtons& buttons);

// The same dialog without waiting (MessageAskProc): shown modal for input, answered through
// the caller's own message processing.
MsgWithdraw AskButtonDialog(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                                const MsgButtons& buttons, MsgAnswer answer);

// MessageBoxProc := ShowButtonDialog, MessageAskProc := AskButtonDialog.
void InstallButtonDialog();

// Rounds a * b / c to the nearest integer (halves away from zero).
int MulDiv(int a, int b, int c);
