// Fixed identifiers of the COM class; the type library and the registry carry the same values.
#pragma once

#include "torvane/com_abi.h"

// Coclass ModbusRtuDEC {BF220FF8-BAB0-4C05-9179-9CFB05E5B963}.
inline constexpr CLSID CLSID_ModbusRtuDEC = {
    0xBF220FF8, 0xBAB0, 0x4C05, {0x91, 0x79, 0x9C, 0xFB, 0x05, 0xE5, 0xB9, 0x63}};
// Type library Torvane 1.0 {D11064DB-71D9-4BBB-A780-48239A116609}.
inline constexpr GUID LIBID_Torvane = {
    0xD11064DB, 0x71D9, 0x4BBB, {0xA7, 0x80, 0x48, 0x23, 0x9A, 0x11, 0x66, 0x09}};
// Dispinterface IModbusRtuDEC {301E4083-2F18-4231-916D-A0D093AAB801}.
inline constexpr IID IID_IModbusRtuDEC = {
    0x301E4083, 0x2F18, 0x4231, {0x91, 0x6D, 0xA0, 0xD0, 0x93, 0xAA, 0xB8, 0x01}};

inline constexpr char kProgId[] = "Torvane.ModbusRtuDEC";
