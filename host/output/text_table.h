// Plain-text tables for the terminal: columns padded to their widest cell.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// Terminal columns of UTF-8 text: East Asian wide characters take two.
std::size_t DisplayWidth(const std::string& text);

// One line per row, each cell but the last padded to its column's width plus two spaces.
std::string FormatColumns(const std::vector<std::vector<std::string>>& rows);

}  // namespace host
