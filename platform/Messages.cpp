/*
 * Keeps the pump in a function-local static, so it is constructed on first use, whichever caller
 * comes first.
 */
#include "platform/Messages.h"

#include <utility>

namespace platform {
namespace {
MessagePump& Pump() {
  static MessagePump pump;
  return pump;
}
}  // namespace

void ProcessMessages() {
  MessagePump& p = Pump();
  if (p) p();
}

MessagePump SetMessagePump(MessagePump pump) { return std::exchange(Pump(), std::move(pump)); }

}  // namespace platform
