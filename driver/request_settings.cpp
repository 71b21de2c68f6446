/*
 * Builds one port's RequestSettings by laying the valid set values over the defaults. The numeric
 * settings run through a table of name, range and member pointer, so one loop reads, checks and
 * stores them all. The rows in origins carry the value in force, not the text that was refused.
 */
#include "driver/request_settings.h"

#include <cctype>
#include <charconv>

#include "settings/module_settings.h"

namespace {

struct SettingRow {
    const char* name;
    std::uint32_t minimum;
    std::uint32_t maximum;
    std::uint32_t RequestSettings::*field;
};

constexpr SettingRow kNumbers[] = {
    {"MaxRegisters", 1, RequestSettings::kModbusMaxRegisters, &RequestSettings::maxRegisters},
    {"MaxBits", 1, RequestSettings::kModbusMaxBits, &RequestSettings::maxBits},
    {"Retries", 0, 5, &RequestSettings::retries},
    {"RequestGapMs", 0, 1000, &RequestSettings::requestGapMs},
};

bool ParseNumber(const std::string& text, const SettingRow& row, std::uint32_t& number) {
    std::uint32_t parsed = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, parsed);
    // The end check refuses trailing text: "5x" parses as 5 but stops short of last. Empty text, a
    // minus sign and a number past 32 bits already fail in from_chars; "6" for Retries fails on
    // the range.
    if (error != std::errc{} || end != last || parsed < row.minimum || parsed > row.maximum)
        return false;
    number = parsed;
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

const char* BlockPlanName(BlockPlan plan) { return plan == BlockPlan::Wire ? "wire" : "described"; }

RequestSettings ReadRequestSettings(int portIndex, std::vector<RequestSettingOrigin>* origins) {
    RequestSettings result;
    const auto note = [origins](const char* name, std::string value,
                                const settings::Setting& setting, bool known) {
        if (origins == nullptr) return;
        origins->push_back({name, std::move(value), setting.origin, known});
    };

    const settings::Setting plan = settings::ReadSetting("BlockPlan", portIndex);
    const std::string planValue = Lower(plan.value);
    // An unset plan counts as known, so only a set value can be reported as unknown.
    const bool planKnown = !plan.Found() || planValue == "described" || planValue == "wire";
    if (planValue == "wire") result.blockPlan = BlockPlan::Wire;
    note("BlockPlan", BlockPlanName(result.blockPlan), plan, planKnown);

    for (const SettingRow& row : kNumbers) {
        const settings::Setting setting = settings::ReadSetting(row.name, portIndex);
        // ParseNumber writes the field only on success, so a refused value leaves the default
        // there for the note below.
        const bool known = !setting.Found() || ParseNumber(setting.value, row, result.*row.field);
        note(row.name, std::to_string(result.*row.field), setting, known);
    }
    return result;
}
