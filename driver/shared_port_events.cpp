#include "driver/shared_port_events.h"

namespace {

HANDLE slots[SharedPortEvents::kSlotCount] = {};

}  // namespace

HANDLE SharedPortEvents::Get(std::int32_t portIndex) {
    return HasSlot(portIndex) ? slots[portIndex] : nullptr;
}

void SharedPortEvents::Publish(std::int32_t portIndex, HANDLE event) {
    if (HasSlot(portIndex)) slots[portIndex] = event;
}
