#include "host/tags/tag_file.h"

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace host {
namespace {

std::string Trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

// The separator of a file, from its first line: ';' (spreadsheets where ',' is the decimal
// mark) when it has more ';' than ',' outside quotes, else ','.
char Separator(std::string_view line) {
    int commas = 0;
    int semicolons = 0;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        commas += c == ',';
        semicolons += c == ';';
    }
    return semicolons > commas ? ';' : ',';
}

std::vector<std::string> SplitCsvLine(std::string_view line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    bool wasQuoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && Trim(field).empty()) {
            quoted = wasQuoted = true;
            field.clear();
        } else if (c == separator) {
            fields.push_back(wasQuoted ? field : Trim(field));
            field.clear();
            wasQuoted = false;
        } else if (!wasQuoted || !std::isspace(static_cast<unsigned char>(c))) {
            if (wasQuoted) throw TextError{"text after a closing quote"};
            field += c;
        }
    }
    if (quoted) throw TextError{"unterminated quote"};
    fields.push_back(wasQuoted ? field : Trim(field));
    return fields;
}

}  // namespace

std::vector<TagEntry> ParseTagFile(std::string_view content, const std::string& fileName) {
    std::vector<TagEntry> tags;
    // Spreadsheets save "CSV UTF-8" with a byte-order mark in front of the header.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (content.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        content.remove_prefix(kByteOrderMark.size());
    }
    std::istringstream stream{std::string(content)};
    std::string line;
    char separator = 0;
    std::map<std::string, int> lineOfName;
    for (int number = 1; std::getline(stream, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        if (separator == 0) separator = Separator(line);
        try {
            const std::vector<std::string> fields = SplitCsvLine(line, separator);
            if (fields.size() != 4) {
                throw TextError{"expected 4 columns (name, station, address, type), found " +
                                std::to_string(fields.size())};
            }
            if (tags.empty() && fields[0] == "name") continue;
            if (fields[0].empty()) throw TextError{"empty name"};
            if (const auto [seen, fresh] = lineOfName.emplace(fields[0], number); !fresh) {
                throw TextError{"tag name '" + fields[0] + "' is already on line " +
                                std::to_string(seen->second)};
            }
            tags.push_back(MakeTagEntry(fields[0], fields[1], fields[2], fields[3]));
            tags.back().where = fileName + ":" + std::to_string(number);
        } catch (const TextError& error) {
            throw TextError{fileName + ":" + std::to_string(number) + ": " + error.message};
        }
    }
    if (tags.empty()) throw TextError{fileName + ": no tags"};
    return tags;
}

std::vector<TagEntry> ReadTagFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw TextError{path + ": cannot be read"};
    std::ostringstream content;
    content << file.rdbuf();
    return ParseTagFile(content.str(), path);
}

}  // namespace host
