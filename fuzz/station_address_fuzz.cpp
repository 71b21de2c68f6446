// The Modbus driver's ParseStationAddress on random text: 1..254 or refused, output untouched.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "tests/unit/modbus/test_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    TestDriver driver;
    // The output starts from a fuzzed value rather than a fixed one, so a write on the refusing
    // path shows up as a difference.
    const std::int32_t sentinel = in.ConsumeIntegral<std::int32_t>();
    const std::string text = in.ConsumeRemainingBytesAsString();
    std::int32_t station = sentinel;
    const std::int32_t result = driver.ParseStationAddress(text.c_str(), &station);
    // A result other than 0 or 1 fails too, since the second branch demands exactly 0.
    const bool ok =
        result == 1 ? driver.status.code == ST_OK && station >= 1 && station <= 254
                    : result == 0 && driver.status.code == ST_BAD_STATION && station == sentinel;
    if (!ok) __builtin_trap();
    return 0;
}
