// Station texts under random radix and range.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "driver/address_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    AddressRules rules;
    // The two bounds are drawn independently, so the minimum can lie above the maximum and either
    // can be negative.
    rules.SetRange(in.PickValueInArray({-1, 2, 8, 10, 16, 36}), in.ConsumeIntegral<std::int32_t>(),
                   in.ConsumeIntegral<std::int32_t>());
    const std::string text = in.ConsumeRemainingBytesAsString();
    std::int32_t station = 0;
    // Only accepted texts are judged, against the bounds that rules holds after SetRange.
    if (rules.ParseStation(text.c_str(), &station) &&
        (station < rules.stationMin || station > rules.stationMax))
        __builtin_trap();
    return 0;
}
