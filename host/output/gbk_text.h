// The module's status texts are GBK (code page 936); the tool prints UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Bytes that are no GBK become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

}  // namespace host
