// ParseTagAddress on random text and data type: it accepts only tags that the areas serve,
// leaves the documented status, and writes no field it does not own.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "fuzz/fuzz_records.h"
#include "modbus/areas.h"
#include "tests/unit/modbus/test_driver.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    TestDriver driver;
    TagAddress before{};
    in.ConsumeData(&before, sizeof before);
    before.dataType = fuzz::DataType(in);
    const std::string text = in.ConsumeRemainingBytesAsString();
    TagAddress tag = before;
    const std::int32_t result = driver.ParseTagAddress(text.c_str(), &tag);

    // Only area, address and length may change.
    TagAddress rest = tag;
    rest.area = before.area;
    rest.address = before.address;
    rest.length = before.length;
    Check(std::memcmp(&rest, &before, sizeof rest) == 0);
    if (result == 1) {
        Check(driver.status.code == ST_OK);
        Check(tag.area >= 0 && tag.area < ModbusRtuDriver::kAreaCount);
        Check((driver.areaTable[tag.area].typeMask & tag.dataType) == tag.dataType &&
              tag.dataType != 0 && (tag.dataType & (tag.dataType - 1)) == 0);
        Check(modbus::IsValidTagAddress(tag.address));
        Check(tag.length >= 0 && tag.length <= modbus::MaxLength(tag.area));
    } else {
        Check(result == 0);
        Check(driver.status.code == ST_BAD_REGISTER || driver.status.code == ST_BAD_TYPE);
    }
    return 0;
}
