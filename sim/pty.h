#pragma once

#include <string>

#include "sim/unique_fd.h"

namespace torvane::sim {

// A new pseudo-terminal: we serve its master; clients open the slave path. The slave is held
// open here as well, so a client closing and reopening it never hangs up the master, and the
// slave's settings (raw) survive between clients.
class Pty {
public:
    // Throws std::runtime_error when no pty can be made.
    Pty();

    int Master() const { return master_.Get(); }
    int Slave() const { return slave_.Get(); }
    const std::string& Path() const { return path_; }

private:
    UniqueFd master_;
    UniqueFd slave_;
    std::string path_;
};

// A symbolic link that names a path while this object lives. An existing link at that place is
// replaced; any other file there is an error (std::runtime_error).
class Symlink {
public:
    Symlink(std::string link, std::string target);
    Symlink(const Symlink&) = delete;
    Symlink& operator=(const Symlink&) = delete;
    ~Symlink();

private:
    std::string link_;
    std::string target_;
};

}  // namespace torvane::sim
