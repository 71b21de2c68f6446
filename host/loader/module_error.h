// Why the module could not be loaded or could not make a driver object.
#pragma once

#include <string>

namespace host {

struct ModuleError {
    std::string message;
};

}  // namespace host
