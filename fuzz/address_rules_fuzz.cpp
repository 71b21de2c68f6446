// Random pattern tables within their documented bounds, then a random address text.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "driver/address_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    AddressRules rules;
    const int patternCount = in.ConsumeIntegralInRange(0, 4);
    for (int p = 0; p < patternCount; ++p) {
        const std::string prefix = in.ConsumeRandomLengthString(6);
        std::vector<TypeSyntax> syntaxes(in.ConsumeIntegralInRange(0, 3));
        for (TypeSyntax& s : syntaxes) {
            s = TypeSyntax{};
            s.dataType = in.PickValueInArray<std::uint16_t>({1, 4, 8, 16, 32, 128});
            s.fieldCount = in.ConsumeIntegralInRange(0, 4);
            s.separator[0] = in.ConsumeIntegral<char>();
            // All four slots are filled whatever fieldCount says, and a minimum may exceed its
            // maximum.
            for (int i = 0; i < 4; ++i) {
                s.minValue[i] = in.ConsumeIntegral<std::int32_t>();
                s.maxValue[i] = in.ConsumeIntegral<std::int32_t>();
                s.digits[i] = in.ConsumeIntegralInRange(0, 12);
            }
            s.radix = in.PickValueInArray({2, 8, 10, 16});
        }
        // A zero byte drawn into the prefix ends it early here, so shorter and empty prefixes
        // occur too.
        rules.AddPattern(prefix.c_str(), syntaxes.data(), static_cast<std::uint16_t>(syntaxes.size()));
    }
    TagAddress tag{};
    // 2 and 64 are never given to a syntax above, so some tags ask for a type that no pattern
    // offers.
    tag.dataType = in.PickValueInArray<std::int16_t>({1, 2, 4, 8, 16, 32, 64, 128});
    const std::string text = in.ConsumeRemainingBytesAsString();
    // The result is ignored because accepting and rejecting are both valid outcomes; only a crash
    // or a sanitizer report fails the run.
    rules.ParseAddress(text.c_str(), &tag);
    return 0;
}
