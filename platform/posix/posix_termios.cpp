/*
 * Translates between Win32 line settings and Linux termios, and turns errno values into Win32
 * error codes. MakeRaw puts a terminal in raw mode; Apply then changes the line format, flow
 * control and parity checking on top of the flags it finds, so raw mode survives it. Describe goes
 * the other way and rebuilds a DCB from the terminal. Both directions of the baud rate go through
 * one table. No state is kept here: the settings live in the terminal behind the descriptor.
 */
#include "platform/posix/posix_termios.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

namespace PosixTermios {
namespace {

struct Rate {
    DWORD baud;
    speed_t code;
};

// The Bxxx constants are codes that need not equal the rate, hence the table. A rate without a row
// is refused by Apply; a new row serves both directions.
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Leaves `code` untouched when the rate is not listed, so the result must be checked before `code`
// is used.
bool ToCode(DWORD baud, speed_t& code) {
    for (const Rate& r : kRates) {
        if (r.baud == baud) {
            code = r.code;
            return true;
        }
    }
    return false;
}

DWORD ToBaud(speed_t code) {
    for (const Rate& r : kRates)
        if (r.code == code) return r.baud;
    // A speed without a row is described as 9600 baud.
    return 9600;
}

}  // namespace

DWORD FromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        // A device that is busy or locked counts as access denied, which is also what Win32
        // reports for a COM port that is already open.
        case EACCES:
        case EPERM:
        case EBUSY:
        // EAGAIN has the same value on Linux, so adding it as a case of its own would not compile.
        case EWOULDBLOCK:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL:
        case ENOTTY:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_GEN_FAILURE;
    }
}

bool MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    // CLOCAL ignores the carrier-detect line, so a cable without it still works; CREAD turns the
    // receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    // With VMIN and VTIME both 0, read() returns at once with what has arrived, or 0 bytes. This
    // has to follow cfmakeraw, which in glibc sets VMIN to 1.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

DCB Describe(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = ToBaud(cfgetospeed(&t));
    dcb.fBinary = 1;
    dcb.fParity = (t.c_iflag & INPCK) ? 1 : 0;
    // One termios flag covers both directions of hardware flow control, so it fills both the CTS
    // and the RTS field.
    const bool ctsRts = (t.c_cflag & CRTSCTS) != 0;
    dcb.fOutxCtsFlow = ctsRts ? 1 : 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = ctsRts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = (t.c_iflag & IXON) ? 1 : 0;
    dcb.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            dcb.ByteSize = 5;
            break;
        case CS6:
            dcb.ByteSize = 6;
            break;
        case CS7:
            dcb.ByteSize = 7;
            break;
        default:
            dcb.ByteSize = 8;
            break;
    }
    if (t.c_cflag & PARENB) {
        const bool odd = (t.c_cflag & PARODD) != 0;
        // CMSPAR makes the parity bit constant; PARODD then selects mark (1) or space (0) instead
        // of odd or even.
        if (t.c_cflag & CMSPAR)
            dcb.Parity = odd ? MARKPARITY : SPACEPARITY;
        else
            dcb.Parity = odd ? ODDPARITY : EVENPARITY;
    }
    // Needs ByteSize from the switch above: CSTOPB means 1.5 stop bits with 5 data bits and 2 with
    // more.
    if (t.c_cflag & CSTOPB) dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return dcb;
}

// Checks the whole format before reading or writing the terminal, so a refused DCB leaves the port
// as it was.
DWORD Apply(int fd, const DCB& dcb) {
    speed_t code;
    if (!ToCode(dcb.BaudRate, code)) return ERROR_INVALID_PARAMETER;
    tcflag_t size;
    switch (dcb.ByteSize) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return ERROR_INVALID_PARAMETER;
    }
    tcflag_t parity;
    switch (dcb.Parity) {
        case NOPARITY:
            parity = 0;
            break;
        case ODDPARITY:
            parity = PARENB | PARODD;
            break;
        case EVENPARITY:
            parity = PARENB;
            break;
        case MARKPARITY:
            parity = PARENB | PARODD | CMSPAR;
            break;
        case SPACEPARITY:
            parity = PARENB | CMSPAR;
            break;
        default:
            return ERROR_INVALID_PARAMETER;
    }
    // 1.5 stop bits exist only with 5 data bits (where the UART gives them for CSTOPB), and
    // 2 stop bits only with 6 to 8.
    const bool five = dcb.ByteSize == 5;
    if (dcb.StopBits > TWOSTOPBITS || (dcb.StopBits == ONE5STOPBITS && !five) ||
        (dcb.StopBits == TWOSTOPBITS && five))
        return ERROR_INVALID_PARAMETER;

    termios t{};
    if (tcgetattr(fd, &t) != 0) return FromErrno(errno);
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    // The old bits have to go first: CSIZE is a field of several bits, and CS7 ORed onto an old
    // CS8 would still read as CS8.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= size | parity | CLOCAL | CREAD;
    if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    // Either DCB field turns on the shared flag, and with it flow control in both directions.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    // ISTRIP would cut the eighth bit off every received byte.
    t.c_iflag &= ~(INPCK | IXON | IXOFF | ISTRIP);
    if (dcb.fParity) t.c_iflag |= INPCK;
    if (dcb.fOutX) t.c_iflag |= IXON;
    if (dcb.fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return FromErrno(errno);
    return 0;
}

DWORD SetModemLine(int fd, int line, bool on) {
    // TIOCMBIS and TIOCMBIC set or clear just the bits in `line`; the other modem lines keep their
    // state.
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) != 0) return FromErrno(errno);
    return 0;
}

std::int64_t CharNanos(const DCB& dcb) {
    // Start bit, data bits, parity bit if used, and stop bits, with 1.5 counted as 2. 9600 baud
    // with 8 data bits, no parity and 1 stop bit gives 10 bits, or 1,041,666 ns.
    const std::int64_t bits =
        1 + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1 : 0) + (dcb.StopBits == ONESTOPBIT ? 1 : 2);
    // A DCB without a rate is timed as 9600 baud, which also avoids dividing by zero.
    const std::int64_t baud = dcb.BaudRate != 0 ? dcb.BaudRate : 9600;
    return bits * 1'000'000'000 / baud;
}

}  // namespace PosixTermios
