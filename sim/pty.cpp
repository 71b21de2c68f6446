/*
 * Sets up one end of the line: a pty pair in raw mode, and a symbolic link that gives its slave a
 * fixed name. Each constructor throws if a step fails. Pty keeps the slave open itself, because
 * reads on a master whose slave no one has open fail with EIO.
 */
#include "sim/pty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace torvane::sim {
namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

Pty::Pty() {
    master_.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_.Valid()) {
        Fail("posix_openpt");
    }
    // The slave cannot be opened until it is unlocked.
    if (grantpt(master_.Get()) != 0 || unlockpt(master_.Get()) != 0) {
        Fail("unlockpt");
    }
    std::array<char, 128> name{};
    if (ptsname_r(master_.Get(), name.data(), name.size()) != 0) {
        Fail("ptsname");
    }
    path_ = name.data();
    slave_.Reset(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave_.Valid()) {
        Fail("open " + path_);
    }
    termios tio{};
    if (tcgetattr(slave_.Get(), &tio) != 0) {
        Fail("tcgetattr " + path_);
    }
    // Raw mode turns off echo, line editing and newline translation, so binary bytes pass
    // unchanged.
    cfmakeraw(&tio);
    if (tcsetattr(slave_.Get(), TCSANOW, &tio) != 0) {
        Fail("tcsetattr " + path_);
    }
}

Symlink::Symlink(std::string link, std::string target)
    : link_(std::move(link)), target_(std::move(target)) {
    struct stat st {};
    // lstat looks at the link itself, so a leftover link whose target is gone is still found and
    // replaced.
    if (lstat(link_.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            throw std::runtime_error(link_ + " exists and is not a symbolic link");
        }
        ::unlink(link_.c_str());
    }
    if (::symlink(target_.c_str(), link_.c_str()) != 0) {
        Fail("symlink " + link_);
    }
}

Symlink::~Symlink() {
    // Leave the link alone if someone else has pointed it elsewhere meanwhile.
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink(link_.c_str(), buf.data(), buf.size() - 1);
    // readlink adds no terminating zero, so n gives the length; it is -1 if the link is already
    // gone.
    if (n >= 0 && target_ == std::string(buf.data(), static_cast<size_t>(n))) {
        ::unlink(link_.c_str());
    }
}

}  // namespace torvane::sim
