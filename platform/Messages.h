// The process-wide "let the user interface process its pending messages" hook.
// Long loops call ProcessMessages(); the GUI and the CLI install their own pumps.
#pragma once

#include <functional>

namespace platform {

using MessagePump = std::function<void()>;

// Runs the installed pump; does nothing while none is installed.
void ProcessMessages();
// Installs a pump (an empty function removes it) and returns the previous one.
MessagePump SetMessagePump(MessagePump pump);

}  // namespace platform
