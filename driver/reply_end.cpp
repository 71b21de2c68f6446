/*
 * Turns the ReplyEnd setting into a mode and the text that describes it.
 */
#include "driver/reply_end.h"

#include "settings/module_settings.h"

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
    // An unknown value such as "fast" keeps the default Silence and only clears known, which makes
    // Describe quote the value.
    if (setting.Is("frame"))
        choice.mode = ReplyEnd::Frame;
    else
        choice.known = setting.Is("silence");
    return choice;
}
