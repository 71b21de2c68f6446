// The class factory of CModbusRtuDEC and the lookup behind DllGetClassObject.
#pragma once

#include "platform/com_types.h"

// DllGetClassObject: the factory for CLSID_ModbusRtuDEC, asked for riid; any other class gives
// CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetModuleClassObject(REFCLSID clsid, REFIID riid, void** object);
