// A process-wide environment variable for the life of one object; what it found comes back.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

class ScopedVariable {
public:
    // value nullptr unsets the variable for the object's life.
    ScopedVariable(const char* name, const char* value) : name_(name), before_(Get(name)) {
        Set(value);
    }
    ~ScopedVariable() { Set(before_ ? before_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    static std::optional<std::string> Get(const char* name) {
#ifdef _WIN32
        const DWORD length = GetEnvironmentVariableA(name, nullptr, 0);
        if (length == 0) return std::nullopt;
        std::string value(length, '\0');
        value.resize(GetEnvironmentVariableA(name, value.data(), length));
        return value;
#else
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
#endif
    }
    void Set(const char* value) {
#ifdef _WIN32
        // The C runtime's copy first (getenv reads it; "" removes), then the process's own.
        _putenv_s(name_.c_str(), value != nullptr ? value : "");
        SetEnvironmentVariableA(name_.c_str(), value);
#else
        if (value != nullptr) {
            setenv(name_.c_str(), value, 1);
        } else {
            unsetenv(name_.c_str());
        }
#endif
    }
    std::string name_;
    std::optional<std::string> before_;
};
