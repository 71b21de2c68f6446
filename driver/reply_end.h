// The ReplyEnd module setting: how an exchange decides that the reply is over.
//   silence  the described receive loop (the default): the reply ends on the first empty
//            10 ms chunk read
//   frame    the exchange ends as soon as the bytes hold a complete reply to the request
#pragma once

#include <string>

enum class ReplyEnd { Silence, Frame };

struct ReplyEndChoice {
    ReplyEnd mode = ReplyEnd::Silence;
    std::string value;   // as set; empty when set nowhere
    std::string origin;  // where it was set; "default" when nowhere
    bool set = false;    // set anywhere
    bool known = true;   // false: the value names no mode, so the default applies

    // "frame (TORVANE_REPLY_END)", "silence (default)",
    // "silence: unknown value 'fast' (HKLM\Software\Torvane)".
    std::string Describe() const;
};

// ReplyEnd for the 0-based port index (-1: the module-wide value): "silence" or "frame" in any
// letter case; any other value gives the default.
ReplyEndChoice ReadReplyEnd(int portIndex);

const char* ReplyEndName(ReplyEnd mode);
