/*
 * Reads the ReplyEnd setting, matches it without regard to letter case, and can describe the
 * resulting mode together with its origin.
 */
#include "driver/reply_end.h"

#include <cctype>

#include "platform/module_settings.h"

namespace {

bool SameLetters(const std::string& text, const char* name) {
    std::size_t i = 0;
    for (; i < text.size() && name[i] != '\0'; ++i) {
        // Just the text is lowered, so name must be given in lower case.
        if (std::tolower(static_cast<unsigned char>(text[i])) != name[i]) return false;
    }
    // Both must end together, so neither "fram" nor "frames" matches "frame".
    return i == text.size() && name[i] == '\0';
}

}  // namespace

const char* ReplyEndName(ReplyEnd mode) { return mode == ReplyEnd::Frame ? "frame" : "silence"; }

std::string ReplyEndChoice::Describe() const {
    std::string text = ReplyEndName(mode);
    if (!known) text += ": unknown value '" + value + "'";
    return text + " (" + origin + ")";
}

ReplyEndChoice ReadReplyEnd(int portIndex) {
    const settings::Setting setting = settings::ReadSetting("ReplyEnd", portIndex);
    ReplyEndChoice choice;
    choice.value = setting.value;
    choice.origin = setting.origin;
    choice.set = setting.Found();
    if (!choice.set) return choice;
    // An unrecognised value clears known and keeps the default mode, which lets Describe name the
    // bad value.
    if (SameLetters(setting.value, "frame"))
        choice.mode = ReplyEnd::Frame;
    else
        choice.known = SameLetters(setting.value, "silence");
    return choice;
}
