// The module's optional trace log.
//
// TORVANE_TRACE unset: nothing is written. "-": the lines go to standard error. Any other value:
// a file that the lines are appended to. The variable is read once, at the first line; each line
// starts with the UTC time.
#pragma once

#include <string>

namespace trace {

bool Enabled();
// Writes one line: the time, a blank, the text.
void Line(const std::string& text);

}  // namespace trace
