#include "driver/shared_port_events.h"

#include <mutex>

namespace {

std::mutex slotLock;  // guards the three tables

HANDLE slots[SharedPortEvents::kSlotCount] = {};
ReplyEnd replyEnds[SharedPortEvents::kSlotCount] = {};
bool echoes[SharedPortEvents::kSlotCount] = {};

}  // namespace

HANDLE SharedPortEvents::Get(std::int32_t portIndex) {
    const std::lock_guard lock(slotLock);
    return HasSlot(portIndex) ? slots[portIndex] : nullptr;
}

ReplyEnd SharedPortEvents::ReplyEndOf(std::int32_t portIndex) {
    const std::lock_guard lock(slotLock);
    return HasSlot(portIndex) ? replyEnds[portIndex] : ReplyEnd::Silence;
}

bool SharedPortEvents::EchoOf(std::int32_t portIndex) {
    const std::lock_guard lock(slotLock);
    return HasSlot(portIndex) && echoes[portIndex];
}

void SharedPortEvents::Publish(std::int32_t portIndex, HANDLE event, ReplyEnd replyEnd,
                               bool echo) {
    if (!HasSlot(portIndex)) return;
    const std::lock_guard lock(slotLock);
    slots[portIndex] = event;
    replyEnds[portIndex] = replyEnd;
    echoes[portIndex] = echo;
}
