// The host's driver interface and the binary records that cross it.
//
// Results: every IDeviceDriver method returns 1 for success and 0 for failure (Reserved and
// CloseDevice always 1). The StatusCode below is no return value: after a 0, GetErrorText()
// gives the text of the reason. Check `== 1`, never `== ST_OK`.
//
// Call order on one driver object:
//   1. Create the object and query it for IDeviceDriver (see module_entries.h / module_ids.h).
//      GetRegisterAreas may be called at any time, with or without an open port.
//   2. ParseStationAddress("1", &station): decimal 1..254. Keep station; ReadTag and WriteTag
//      take a pointer to it.
//   3. Per tag: set TagAddress.dataType first, then ParseTagAddress("4x100", &tag). Keep the
//      filled record and pass it unchanged to ReadTag and WriteTag.
//   4. OpenDevice(&config) before the first ReadTag or WriteTag.
//   5. ReadTag / WriteTag as often as needed. The first ReadTag of an address never read
//      before only registers it: it returns 1 with the value 0 and sends nothing. Values come
//      from the next read on.
//   6. CloseDevice(0), then Release().
//
// The poll cache. ReadTag answers from a cache per station, area and width (16-bit and 32-bit
// register values apart), not straight from the line:
//   - The first ReadTag of an address registers it and returns 1 with the value 0; nothing is
//     sent.
//   - Registered addresses are grouped into blocks (with the described plan up to 33 register
//     or 129 bit addresses). A ReadTag whose address holds no value polls the address's whole
//     block in one request and keeps the values of every registered address the reply covers,
//     16-bit and 32-bit alike; a ReadTag of one of them is then answered without a request.
//   - Each value is handed out once: the next ReadTag of the same address polls again. So in
//     a scan the first tag of a block read polls it and the others are served from that poll.
//   - A tag with a length (4x2,4) polls its own range as written (never split) and ReadTag
//     returns its first item (4x2); the other items are kept for ReadTag of their own single
//     addresses (4x3, 4x4, 4x5) when those are registered.
//   - WriteTag puts the value into the cache before it sends, as the 16-bit (or bit) entry of
//     the address; a 32-bit value is kept there whole, so a 16-bit read of the address gives
//     its low half. The next such ReadTag returns that value without a request: to see what
//     the device holds, read the address once more. A write the device did not confirm drops
//     the value, so the next read polls.
//
// Ownership: PortSettings, DeviceConfig, TagAddress and TagValue belong to the caller and are
// only read or filled during the call. The AreaDescriptor table and the GetErrorText() texts
// belong to the driver: the table lives as long as the object, a text until the next call on
// that object. Free neither.
//
// Threading (libtorvane.so and Torvane.dll alike): every call blocks the calling thread for its
// whole exchange.
// - May run at once, from any threads: any calls on driver objects of different ports (one
//   thread per port, or a pool), including OpenDevice and CloseDevice, and object creation and
//   release. What the objects share (the table of open ports, the shared ports' events, the
//   port handles of the Linux build, settings, the trace log) takes a lock of its own at open,
//   close and handle look-up only, never while an exchange waits on its line.
// - Must not overlap: calls on one driver object, nor calls on driver objects that share a port
//   (DeviceConfig.sharedPortHandle), nor the ITorvaneDiagnostics calls of those objects with
//   either. The host must not change the process environment while a call runs.
// - The module starts no thread for a serial port; a port mapped to a device server has one
//   reader thread in Torvane.dll (none in libtorvane.so).
// GetErrorText must follow the failed call on the same object before another call replaces the
// status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "torvane/com_abi.h"

// TagAddress.dataType. Bit areas (0x, 1x) take DT_BIT; register areas (3x, 4x) the others.
enum DataType : std::int16_t {
    DT_BIT = 1,      // one coil or discrete input
    DT_SHORT = 4,    // signed 16 bits, one register
    DT_USHORT = 8,   // unsigned 16 bits, one register
    DT_BCD = 16,     // four BCD digits 0..9999, one register
    DT_LONG = 32,    // 32 bits, two registers
    DT_FLOAT = 128,  // IEEE 754 single, two registers
};

// TagAddress.area as ParseTagAddress sets it from the address prefix.
enum AreaIndex : std::int16_t {
    AREA_COILS = 0,         // "0x": coils, read and write
    AREA_INPUTS = 1,        // "1x": discrete inputs, read only
    AREA_INPUT_REGS = 2,    // "3x": input registers, read only
    AREA_HOLDING_REGS = 3,  // "4x": holding registers, read and write
};

// The reason a driver object keeps for its last call; the caller sees only its text, through
// GetErrorText(), which then resets it to ST_OK. Not a return value.
enum StatusCode : std::int32_t {
    ST_OK = 0,            // the last call succeeded
    ST_INIT_FAILED = 1,   // OpenDevice: port index outside 0..63, no such port, bad settings
    ST_BAD_STATION = 2,   // ParseStationAddress: not a decimal number 1..254
    ST_BAD_REGISTER = 3,  // ParseTagAddress: unknown prefix, number or array length
    ST_BAD_TYPE = 4,      // ParseTagAddress: the area does not take TagAddress.dataType
    ST_READ_FAILED = 5,   // ReadTag: no port, no reply, a bad reply or an exception reply
    ST_WRITE_FAILED = 6,  // WriteTag: no port, no valid confirmation, an exception reply, or a
                          // read-only area (nothing sent)
    ST_TIMEOUT = 7,       // set by no call of this module; in the table for completeness
    ST_UNKNOWN = 8,       // set by no call of this module
    ST_CUSTOM = 9,        // set by no call of this module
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

// Line settings of a device; the driver reads the first 20 bytes. The fields are indexes, not
// values:
//   baudIndex    0 110     1 300     2 600     3 1200    4 2400    5 4800    6 9600   7 14400
//                8 19200   9 38400  10 56000  11 57600  12 115200 13 128000 14 256000
//                (Linux serial ports have no 14400, 56000, 128000 or 256000)
//   dataBits8    nonzero 8 data bits, 0 7 data bits
//   twoStopBits  nonzero 2 stop bits, 0 1 stop bit
//   parityIndex  0 odd, 1 even, 2 none, 3 mark, 4 space
// So 9600 8N1 is {baudIndex 6, dataBits8 1, twoStopBits 0, parityIndex 2}.
struct PortSettings {
    std::int16_t portIndex;  // 0 is COM1 .. 63 is COM64
    std::uint16_t unused0;
    std::uint32_t baudIndex;
    std::uint16_t dataBits8;
    std::uint16_t twoStopBits;
    std::int16_t parityIndex;
    std::int16_t portMode;    // 1 or 2: RTS raised around every send (RS-485); else left alone
    std::uint32_t timeoutMs;  // response time-out
};

// Handed to OpenDevice; the driver uses the settings pointer and the shared handle. Zero the
// record and set portSettings. sharedPortHandle: 0 to open the port; after a successful open
// the driver writes the port's handle here. A second driver object on the same port gets a
// DeviceConfig with that handle and shares the open port instead of opening it again.
struct DeviceConfig {
    PortSettings* portSettings;
    // Shrinks as the pointer grows, 68 bytes with 4-byte pointers and 64 with 8-byte ones, so
    // sharedPortHandle stays at offset 72 in both.
    std::uint8_t unused0[72 - sizeof(PortSettings*)];
    HANDLE sharedPortHandle;
};

// One tag's address. The caller zeroes it and sets dataType; ParseTagAddress fills area,
// address and length from a text "<prefix><number>[,<length>]" (e.g. "4x100", "0x5,16"): the
// prefix in any letter case, the number 1..65534, after the first ',' the length (1..128 bits,
// 1..32 registers). It reads the digit runs it needs and ignores what follows them: "4x5junk"
// is 4x5 and "4x5,2,3" is 4x5,2.
struct TagAddress {
    std::int16_t area;  // AreaIndex
    std::uint16_t unused0;
    std::int32_t address;  // as written, counted from 1
    std::int16_t length;   // 0: one item, else the array length
    std::uint16_t extra1;
    std::uint16_t extra2;
    std::uint8_t unused1[10];
    std::int16_t dataType;  // DataType; set by the caller before ParseTagAddress
};

// One tag's value: one slot per data type. ReadTag fills, WriteTag reads, the slot of the
// tag's dataType:
//   DT_BIT     bitValue     1 on, 0 off; a write switches on only for exactly 1
//   DT_SHORT   shortValue   the register sign-extended
//   DT_USHORT  ushortValue
//   DT_BCD     bcdValue     the number the register's four BCD digits spell (0 if not BCD)
//   DT_LONG    longValue    two registers; unsigned here, cast to std::int32_t for signed
//   DT_FLOAT   floatValue   the same 32 bits as longValue, taken as a float
// A read of a 16-bit type fills shortValue, ushortValue and bcdValue together; a read of a
// 32-bit type fills longValue and floatValue together. A read or write of an array tag reads or
// writes its first item only (see the poll cache above for the others).
// Word order: a read takes the register at the address as the low 16 bits and the next one as
// the high 16 bits; a write sends the high 16 bits first. A 32-bit value written and read back
// therefore comes back with its halves exchanged (0x12345678 reads back as 0x56781234).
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

// One entry of the driver's table from GetRegisterAreas; its position is its AreaIndex.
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

// The twelve slots, in order; standard call on 32-bit Windows. Results as at the top of this file.
struct IDeviceDriver : IUnknown {
    virtual std::int32_t STDMETHODCALLTYPE Reserved(std::uint32_t value) = 0;  // does nothing
    virtual std::int32_t STDMETHODCALLTYPE OpenDevice(DeviceConfig* config) = 0;
    virtual std::int32_t STDMETHODCALLTYPE GetRegisterAreas(AreaDescriptor** table,
                                                            std::int16_t* count) = 0;
    virtual std::int32_t STDMETHODCALLTYPE ParseTagAddress(const char* text, TagAddress* tag) = 0;
    virtual std::int32_t STDMETHODCALLTYPE ParseStationAddress(const char* text,
                                                               std::int32_t* station) = 0;
    virtual std::int32_t STDMETHODCALLTYPE ReadTag(const std::int32_t* station, TagAddress* tag,
                                                   TagValue* value) = 0;
    virtual std::int32_t STDMETHODCALLTYPE WriteTag(const std::int32_t* station, TagAddress* tag,
                                                    TagValue* value) = 0;
    virtual std::int32_t STDMETHODCALLTYPE CloseDevice(std::uint32_t value) = 0;
    // The text of the current status (GBK, see kStatusTexts), then the status is ST_OK again.
    virtual const char* STDMETHODCALLTYPE GetErrorText() = 0;
};

// IID of the host's driver interface {BA513D46-3F6F-4F8C-8598-EFA23D8796DB}.
inline constexpr IID IID_IDeviceDriver = {
    0xBA513D46, 0x3F6F, 0x4F8C, {0x85, 0x98, 0xEF, 0xA2, 0x3D, 0x87, 0x96, 0xDB}};
