/*
 * Holds a driver's last status code and turns it into text, from customText or the status table.
 */
#include "driver/driver_status.h"

#include "torvane/driver_interface.h"

int DriverStatus::Set(std::int32_t newCode) {
    if (newCode == ST_CUSTOM) return 0;
    code = newCode;
    return 1;
}

const char* DriverStatus::Text(int reset) {
    const char* text;
    if (code == ST_CUSTOM)
        text = customText.c_str();
    else if (code >= 0 && code < kStatusTextCount)
        text = kStatusTexts[code];
    else
        text = kStatusTexts[ST_UNKNOWN];  // never outside the table
    // The text is already chosen, so the caller still gets the one of the old code.
    if (reset) code = ST_OK;
    return text;
}
