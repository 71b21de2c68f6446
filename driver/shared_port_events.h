// Process-wide completion events of the ports opened for sharing: one slot per port index
// 0..63 (COM1..COM64). A fresh open publishes its event and its line settings here; sharers take
// them from here. Safe to call from any thread (a lock of its own, taken at open only).
#pragma once

#include <cstdint>

#include "driver/reply_end.h"
#include "platform/win32_types.h"

namespace SharedPortEvents {

inline constexpr std::int32_t kSlotCount = 64;

inline constexpr bool HasSlot(std::int32_t portIndex) {
    return portIndex >= 0 && portIndex < kSlotCount;
}

// The event published for the port index; null when none was or the index has no slot.
HANDLE Get(std::int32_t portIndex);

// The reply end published for the port index; silence when none was.
ReplyEnd ReplyEndOf(std::int32_t portIndex);
// The Echo setting published for the port index; off when none was.
bool EchoOf(std::int32_t portIndex);

// Publishes the event, reply end and Echo setting of a freshly opened port; ignored for an
// index without a slot.
void Publish(std::int32_t portIndex, HANDLE event, ReplyEnd replyEnd, bool echo);

}  // namespace SharedPortEvents
