// Module lock counting: what keeps the module from being unloaded.
#pragma once

#include "platform/com_types.h"

// Every live COM object holds one lock, and so does every outstanding class-factory reference
// and every LockServer(TRUE).
void LockModule();
void UnlockModule();

// DllCanUnloadNow: S_OK when no lock is held, else S_FALSE.
HRESULT CanUnloadModule();
