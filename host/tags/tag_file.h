// CSV tag files: one tag a line, columns name, station, address, type, separated by ',' or,
// when the first line has more of them, by ';'. Tag names are unique.
//
// A UTF-8 byte-order mark at the start is skipped. A first line whose first column is "name"
// is a header. Blank lines and lines starting with
// '#' are skipped. Fields are trimmed; a field in double quotes may hold commas ("3x5,4"), and
// "" inside one stands for a quote. An empty station takes the default station, an empty type
// the area's default type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/tags/tag_entry.h"

namespace host {

// Throws TextError naming the file and line.
std::vector<TagEntry> ParseTagFile(std::string_view content, const std::string& fileName);
std::vector<TagEntry> ReadTagFile(const std::string& path);

}  // namespace host
