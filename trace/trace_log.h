// The module's optional trace log.
//
// TORVANE_TRACE unset: nothing is written. "-": the lines go to standard error. Any other value:
// a file that the lines are appended to. The variable is read once, at the first line; each line
// starts with the UTC time, then names the port it is about ("COM3", or the device server's
// address). Lines from threads that trace at once never mix: each is written whole.
#pragma once

#include <string>
#include <string_view>

namespace trace {

bool Enabled();
// Writes one line: the time, a blank, the text (which names its port itself).
void Line(const std::string& text);
// Writes one line: the time, the port, the text.
void Line(std::string_view port, std::string_view text);

}  // namespace trace
