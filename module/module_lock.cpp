/*
 * Keeps one atomic lock count for the module and allows unloading only at zero.
 */
#include "module/module_lock.h"

#include <atomic>

namespace {

std::atomic<long> moduleLocks{0};

}  // namespace

void LockModule() { moduleLocks.fetch_add(1); }

void UnlockModule() { moduleLocks.fetch_sub(1); }

HRESULT CanUnloadModule() { return moduleLocks.load() == 0 ? S_OK : S_FALSE; }
