// The global operator new and delete of a test executable, replaced so that a test can read the
// bytes and blocks still allocated through them.
#pragma once

#include <cstddef>

struct HeapUse {
    std::size_t bytes;
    std::size_t blocks;
};

HeapUse LiveHeap();
