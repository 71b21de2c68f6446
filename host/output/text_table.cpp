/*
 * Measures UTF-8 text in terminal columns and pads table cells by that measure, so that rows with
 * East Asian characters still line up.
 */
#include "host/output/text_table.h"

#include <algorithm>

namespace host {

std::size_t DisplayWidth(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's own bits: for length 3 it is 0x3F >> 2 = 0x0F. The bytes
        // E4 B8 AD start with 4 and add 6 bits each, giving 0x4E2D, which counts as two columns.
        char32_t code = length == 1 ? byte : byte & (0x3F >> (length - 1));
        // The check on i + k stops at the end of a text cut off within a character.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        const bool wide =
            (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
            (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
            (code >= 0xFFE0 && code <= 0xFFE6);
        width += wide ? 2 : 1;
        i += length;
    }
    return width;
}

std::string FormatColumns(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    std::string text;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c + 1 < row.size(); ++c) {
            const std::size_t used = DisplayWidth(row[c]);
            // Pads to two past the widest cell: with a widest of 7, a cell of 4 gets 5 spaces. The
            // last cell gets none, so lines carry no padding at their end.
            text += row[c] + std::string(widths[c] + 2 - used, ' ');
        }
        if (!row.empty()) text += row.back();
        text += '\n';
    }
    return text;
}

}  // namespace host
