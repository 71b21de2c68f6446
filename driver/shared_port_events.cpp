/*
 * Keeps, per port index, the event and reply end published last; the handles are stored here but
 * not closed.
 */
#include "driver/shared_port_events.h"

namespace {

// Both arrays start zeroed, so an unpublished slot reads as null and Silence.
HANDLE slots[SharedPortEvents::kSlotCount] = {};
ReplyEnd replyEnds[SharedPortEvents::kSlotCount] = {};

}  // namespace

HANDLE SharedPortEvents::Get(std::int32_t portIndex) {
    return HasSlot(portIndex) ? slots[portIndex] : nullptr;
}

ReplyEnd SharedPortEvents::ReplyEndOf(std::int32_t portIndex) {
    return HasSlot(portIndex) ? replyEnds[portIndex] : ReplyEnd::Silence;
}

void SharedPortEvents::Publish(std::int32_t portIndex, HANDLE event, ReplyEnd replyEnd) {
    if (!HasSlot(portIndex)) return;
    slots[portIndex] = event;
    replyEnds[portIndex] = replyEnd;
}
