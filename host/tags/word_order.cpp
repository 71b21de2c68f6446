#include "host/tags/word_order.h"

#include <bit>

namespace host {
namespace {

// The two 16-bit halves of a 32-bit slot exchanged; other types as they are.
TagValue Exchanged(std::int16_t dataType, TagValue value) {
    const auto swap = [](std::uint32_t bits) { return (bits << 16) | (bits >> 16); };
    if (dataType == DT_LONG) value.longValue = swap(value.longValue);
    if (dataType == DT_FLOAT)
        value.floatValue =
            std::bit_cast<float>(swap(std::bit_cast<std::uint32_t>(value.floatValue)));
    return value;
}

}  // namespace

TagValue FromModule(std::int16_t dataType, const TagValue& value, WordOrder order) {
    return order == WordOrder::HighFirst ? Exchanged(dataType, value) : value;
}

TagValue ToModule(std::int16_t dataType, const TagValue& value, WordOrder order) {
    return order == WordOrder::LowFirst ? Exchanged(dataType, value) : value;
}

}  // namespace host
