#pragma once

#include <signal.h>

namespace torvane::sim {

// SIGINT and SIGTERM as a stop request. While this object lives both are blocked in the
// creating thread and in every thread it starts afterwards; they are taken either inside
// ppoll(..., UnblockedMask()) or by Wait().
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();

    bool Raised() const;
    const sigset_t* UnblockedMask() const { return &unblocked_; }
    void Wait();

private:
    sigset_t previous_{};
    sigset_t unblocked_{};
};

}  // namespace torvane::sim
