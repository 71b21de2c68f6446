/*
 * Turns SIGINT and SIGTERM into one process-wide flag, set by the handler during a ppoll with the
 * unblocked mask or by Wait after sigwait; nothing here clears it again.
 */
#include "sim/stop_signals.h"

#include <pthread.h>

namespace torvane::sim {
namespace {

volatile sig_atomic_t stopRaised = 0;

void OnStop(int) { stopRaised = 1; }

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

StopSignals::StopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
    // Both signals are removed explicitly, since the caller's own mask may already block them.
    unblocked_ = previous_;
    sigdelset(&unblocked_, SIGINT);
    sigdelset(&unblocked_, SIGTERM);
}

StopSignals::~StopSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool StopSignals::Raised() const { return stopRaised != 0; }

void StopSignals::Wait() {
    const sigset_t set = StopSet();
    int sig = 0;
    while (!Raised()) {
        // Takes the pending signal without running the handler, so the flag is set by hand.
        if (sigwait(&set, &sig) == 0) {
            stopRaised = 1;
        }
    }
}

}  // namespace torvane::sim
