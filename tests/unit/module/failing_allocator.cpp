/*
 * Counts live heap blocks and makes operator new throw std::bad_alloc once the set number of
 * allocations is used up.
 */
#include "tests/unit/module/failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {

long allocationsBeforeFailure = -1;
long liveAllocations = 0;

void FreeTracked(void* memory) {
    if (memory == nullptr) return;
    --liveAllocations;
    std::free(memory);
}

}  // namespace

void FailAllocationsAfter(long allocations) { allocationsBeforeFailure = allocations; }

long LiveAllocations() { return liveAllocations; }

void* operator new(std::size_t size) {
    // Zero is not counted down, so failures continue until the next FailAllocationsAfter.
    if (allocationsBeforeFailure == 0) throw std::bad_alloc();
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    // malloc(0) may return null, which would look like exhaustion.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    ++liveAllocations;
    return memory;
}

void operator delete(void* memory) noexcept { FreeTracked(memory); }

void operator delete(void* memory, std::size_t) noexcept { FreeTracked(memory); }
