// The host's driver interface and the binary records that cross it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "torvane/com_abi.h"

// The codes are single bits, not consecutive numbers, so they cannot index an array. The code also
// decides which TagValue slot holds the value.
enum DataType : std::int16_t {
    DT_BIT = 1,
    DT_SHORT = 4,
    DT_USHORT = 8,
    DT_BCD = 16,
    DT_LONG = 32,
    DT_FLOAT = 128,
};

// The first two areas hold bits and the last two 16-bit registers; IsBitArea and IsRegisterArea in
// modbus/areas.h rest on this split.
enum AreaIndex : std::int16_t {
    AREA_COILS = 0,
    AREA_INPUTS = 1,
    AREA_INPUT_REGS = 2,
    AREA_HOLDING_REGS = 3,
};

// Codes 0 to 8 are also the positions in kStatusTexts, so a new code in between would shift the
// texts. ST_CUSTOM lies past the table and must not be used as an index.
enum StatusCode : std::int32_t {
    ST_OK = 0,
    ST_INIT_FAILED = 1,
    ST_BAD_STATION = 2,
    ST_BAD_REGISTER = 3,
    ST_BAD_TYPE = 4,
    ST_READ_FAILED = 5,
    ST_WRITE_FAILED = 6,
    ST_TIMEOUT = 7,
    ST_UNKNOWN = 8,
    ST_CUSTOM = 9,
};

// Table texts of codes 0..8, GBK-encoded (code page 936).
inline constexpr const char* kStatusTexts[] = {
    "OK",
    "\xB3\xF5\xCA\xBC\xBB\xAF\xC9\xE8\xB1\xB8\xB4\xED\xCE\xF3!",  // 初始化设备错误!
    "\xB4\xED\xCE\xF3\xB5\xC4\xC9\xE8\xB1\xB8\xB5\xD8\xD6\xB7!",  // 错误的设备地址!
    "\xB2\xBB\xD6\xA7\xB3\xD6\xB8\xC3\xBC\xC4\xB4\xE6\xC6\xF7!",  // 不支持该寄存器!
    "\xB4\xED\xCE\xF3\xB5\xC4\xCA\xFD\xBE\xDD\xC0\xE0\xD0\xCD!",  // 错误的数据类型!
    "\xB6\xC1\xC9\xE8\xB1\xB8\xB4\xED\xCE\xF3!",                  // 读设备错误!
    "\xD0\xB4\xC9\xE8\xB1\xB8\xB4\xED\xCE\xF3!",                  // 写设备错误!
    "\xC9\xE8\xB1\xB8\xB3\xAC\xCA\xB1\xB2\xBB\xCF\xEC\xD3\xA6!",  // 设备超时不响应!
    "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3!",                          // 未知错误!
};
// Comes to 9 and follows the table when it grows; a code has a table text only if it is at least 0
// and below this count.
inline constexpr int kStatusTextCount = sizeof(kStatusTexts) / sizeof(kStatusTexts[0]);

// Line settings of a device; the driver reads the first 20 bytes.
struct PortSettings {
    std::int16_t portIndex;  // 0 is COM1
    // Holds the place that keeps baudIndex at offset 4.
    std::uint16_t unused0;
    std::uint32_t baudIndex;
    std::uint16_t dataBits8;
    std::uint16_t twoStopBits;
    std::int16_t parityIndex;
    std::int16_t portMode;  // 1 or 2: RTS raised around every send
    std::uint32_t timeoutMs;
};

// Handed to OpenDevice; the driver uses the settings pointer and the shared handle.
struct DeviceConfig {
    PortSettings* portSettings;
    // Shrinks as the pointer grows, 68 bytes with 4-byte pointers and 64 with 8-byte ones, so
    // sharedPortHandle stays at offset 72 in both.
    std::uint8_t unused0[72 - sizeof(PortSettings*)];
    HANDLE sharedPortHandle;
};

// Binary record shared by host and driver: fields may not be moved or resized, and the unused
// members must stay because they hold the offsets asserted below.
struct TagAddress {
    std::int16_t area;
    std::uint16_t unused0;
    std::int32_t address;
    std::int16_t length;
    std::uint16_t extra1;
    std::uint16_t extra2;
    // Covers offsets 14 to 23, which puts dataType at 24.
    std::uint8_t unused1[10];
    std::int16_t dataType;
};

// A struct with a separate slot for each type, not a union. Reading a slot other than the one of
// the tag's data type does not convert the value.
struct TagValue {
    std::int32_t bitValue;
    std::uint8_t unused0[4];
    // 32 bits wide although the type is a 16-bit short; ParseValue stores -5 here sign-extended,
    // as -5 and not 65531.
    std::int32_t shortValue;
    std::uint16_t ushortValue;
    std::uint16_t unused1;
    std::int32_t bcdValue;
    // Unsigned storage for DT_LONG, so a negative value appears as its two's complement.
    std::uint32_t longValue;
    std::uint8_t unused2[4];
    float floatValue;
};

struct AreaDescriptor {
    // Stored inside the record, not as a pointer, so access starts at offset 40.
    char prefix[40];
    std::int32_t access;  // 3 read and write, 1 read only
    std::int32_t typeMask;
    std::int32_t typeMask2;
};

// Field offsets that do not depend on the pointer size.
static_assert(offsetof(PortSettings, baudIndex) == 4 && offsetof(PortSettings, dataBits8) == 8 &&
              offsetof(PortSettings, twoStopBits) == 10 &&
              offsetof(PortSettings, parityIndex) == 12 && offsetof(PortSettings, portMode) == 14 &&
              offsetof(PortSettings, timeoutMs) == 16 && sizeof(PortSettings) == 20);
// Holds for both pointer sizes, unlike the total size, which is 76 bytes with 4-byte pointers and
// 80 with 8-byte ones.
static_assert(offsetof(DeviceConfig, sharedPortHandle) == 72);
static_assert(offsetof(TagAddress, address) == 4 && offsetof(TagAddress, length) == 8 &&
              offsetof(TagAddress, extra1) == 10 && offsetof(TagAddress, extra2) == 12 &&
              offsetof(TagAddress, dataType) == 24);
static_assert(offsetof(TagValue, shortValue) == 8 && offsetof(TagValue, ushortValue) == 12 &&
              offsetof(TagValue, bcdValue) == 16 && offsetof(TagValue, longValue) == 20 &&
              offsetof(TagValue, floatValue) == 28 && sizeof(TagValue) == 32);
static_assert(offsetof(AreaDescriptor, access) == 40 && offsetof(AreaDescriptor, typeMask) == 44 &&
              offsetof(AreaDescriptor, typeMask2) == 48 && sizeof(AreaDescriptor) == 52);
#if defined(_WIN32) && !defined(_WIN64)
// Checked for 32-bit Windows only, where the pointer and the handle take 4 bytes each.
static_assert(sizeof(void*) == 4 && sizeof(HANDLE) == 4);
static_assert(offsetof(DeviceConfig, portSettings) == 0 && sizeof(DeviceConfig) == 76);
#endif

// The twelve slots, in order; standard call on 32-bit Windows.
struct IDeviceDriver : IUnknown {
    // Takes slot 3, right after the three of IUnknown. It has to stay declared even if nobody
    // calls it, or each later method would move up one slot.
    virtual std::int32_t STDMETHODCALLTYPE Reserved(std::uint32_t value) = 0;
    virtual std::int32_t STDMETHODCALLTYPE OpenDevice(DeviceConfig* config) = 0;
    virtual std::int32_t STDMETHODCALLTYPE GetRegisterAreas(AreaDescriptor** table,
                                                            std::int16_t* count) = 0;
    // Fills the TagAddress that ReadTag and WriteTag take, so a tag's text is parsed before its
    // value is read or written.
    virtual std::int32_t STDMETHODCALLTYPE ParseTagAddress(const char* text, TagAddress* tag) = 0;
    virtual std::int32_t STDMETHODCALLTYPE ParseStationAddress(const char* text,
                                                               std::int32_t* station) = 0;
    // The station goes in by pointer, in the form ParseStationAddress delivers it, and the result
    // comes back through value.
    virtual std::int32_t STDMETHODCALLTYPE ReadTag(const std::int32_t* station, TagAddress* tag,
                                                   TagValue* value) = 0;
    virtual std::int32_t STDMETHODCALLTYPE WriteTag(const std::int32_t* station, TagAddress* tag,
                                                    TagValue* value) = 0;
    virtual std::int32_t STDMETHODCALLTYPE CloseDevice(std::uint32_t value) = 0;
    virtual const char* STDMETHODCALLTYPE GetErrorText() = 0;
};

// IID of the host's driver interface {BA513D46-3F6F-4F8C-8598-EFA23D8796DB}.
inline constexpr IID IID_IDeviceDriver = {
    0xBA513D46, 0x3F6F, 0x4F8C, {0x85, 0x98, 0xEF, 0xA2, 0x3D, 0x87, 0x96, 0xDB}};
