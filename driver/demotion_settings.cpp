/*
 * Reads a port's two demotion numbers over their defaults.
 */
#include "driver/demotion_settings.h"

#include <charconv>

#include "settings/module_settings.h"

namespace {

void ReadNumber(const char* name, int portIndex, std::uint32_t& number) {
    const settings::Setting setting = settings::ReadSetting(name, portIndex);
    const char* first = setting.value.data();
    const char* last = first + setting.value.size();
    std::uint32_t parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed);
    // Parsing goes to a separate variable and must use up the whole text, so an empty value,
    // "50ms" or 4294967296 leaves number as it was.
    if (setting.Found() && error == std::errc{} && end == last) number = parsed;
}

}  // namespace

DemotionSettings ReadDemotionSettings(int portIndex) {
    DemotionSettings demotion;
    ReadNumber("DemoteAfter", portIndex, demotion.after);
    ReadNumber("DemoteForMs", portIndex, demotion.forMs);
    return demotion;
}
