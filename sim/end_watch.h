#pragma once

#include <string>

#include "sim/unique_fd.h"

namespace torvane::sim {

// Whether anyone besides us has a pty end open, counted from the inotify open and close events
// of its path. A line end that no one has open is like a closed port: what comes down the line
// is lost, and when the last user closes it, what it left unread goes too.
class EndWatch {
public:
    // `held` is our own descriptor of the end, through which unread input is discarded.
    EndWatch(const std::string& path, int held);  // throws std::runtime_error

    int Fd() const { return inotify_.Get(); }  // readable when an open or close waits
    // Takes the waiting events; true while someone has the end open.
    bool InUse();

private:
    void DiscardInput() const;

    UniqueFd inotify_;
    int held_;
    int users_ = 0;
};

}  // namespace torvane::sim
