/*
 * Replaces the global new and delete operators with versions that count the live heap, which
 * LiveHeap reports. Allocate stores the requested size in front of the block, and Free steps back
 * to that header to subtract the same amount. Both sides must therefore stay paired.
 */
#include "tests/reliability/counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> liveBlocks{0};

// Each block carries its size in front, padded to the strictest fundamental alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Where kHeader is 16, a request for 40 bytes takes 56 from malloc but counts as 40.
void* Allocate(std::size_t size) {
    void* raw = std::malloc(size + kHeader);
    if (raw == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = size;
    liveBytes += size;
    ++liveBlocks;
    return static_cast<char*>(raw) + kHeader;
}

void Free(void* block) {
    if (block == nullptr) return;
    void* raw = static_cast<char*>(block) - kHeader;
    liveBytes -= *static_cast<std::size_t*>(raw);
    --liveBlocks;
    std::free(raw);
}

}  // namespace

// The two loads are separate, so the pair matches only while no other thread allocates or frees.
HeapUse LiveHeap() { return {liveBytes.load(), liveBlocks.load()}; }

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
// The size argument is ignored; the header already holds it.
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }
