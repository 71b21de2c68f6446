// The global operator new and delete of a test executable, replaced so that a test can make
// allocations fail and count the allocations still alive.
#pragma once

// After `allocations` more successful allocations, every allocation fails; -1: none fails.
void FailAllocationsAfter(long allocations);
long LiveAllocations();
