// The text of --help, laid out so that help2man makes the manual page's SYNOPSIS, OPTIONS and
// EXAMPLES of it.
#include <string>

#include "host/command_line/line_format.h"
#include "host/command_line/options.h"

namespace host {

// Nothing ties this text to the parser except the baud rates, which come from SupportedBaudRates.
// The other ranges and defaults are typed in by hand and have to be changed together with the
// code: "1..125" for --max-registers repeats the bounds in OptionTable, "default 1000" for -t
// repeats Options::timeoutMs, and the 100 ms of a station search repeats the value ParseOptions
// sets. A new option needs its entry in the table and its lines here; with only the former it
// works but does not show in --help, and with only the latter it is refused as unknown.
const char* UsageText() {
    // Put together at the first call and kept, since the rate list is only known at run time. The
    // raw literals print exactly as laid out, line breaks and leading blanks included, and their
    // quotes need no escapes; a closing parenthesis directly followed by a double quote would end
    // the literal early. The text is cut in two at the baud rates: the std::string in the middle
    // makes the + work between literals, and the second one starts with the line break that ends
    // the rate line. That line differs by platform: 14400, for one, is listed on Windows but not
    // on Linux.
    static const std::string text = R"(Usage: torvane-scan [options] PORT [TAG...]
  or:  torvane-scan [options] --find-stations FIRST:LAST PORT
  or:  torvane-scan [options] --plan PORT TAG...
  or:  torvane-scan --info [PORT] [--module PATH]

Drives the Torvane module the way a host does and shows the tag values it reads.

Arguments:
  PORT   A port index (0 is COM1) or COMn; on Linux also a device path such as
         /dev/ttyUSB0. A serial device server: tcp://HOST:PORT (RTU over TCP) or
         rfc2217://HOST:PORT.
  TAG    [station/]address[,length][:type], e.g. 4x10:float, 2/0x1, 3x5,4:short.
         Areas: 0x coils, 1x inputs, 3x input registers, 4x holding registers, numbers
         1..65534. Types: bit, short, ushort, bcd, long, float (default bit for 0x and 1x,
         ushort for 3x and 4x); slong shows a long signed; :hex after a type (or alone)
         shows the register bits. Arrays: 1..128 bits, 1..32 16-bit registers or 1..16
         32-bit values, two registers each (4x1,4:long is 4x1, 4x3, 4x5, 4x7).

Options:
  -b, --baud N         baud rate (default 19200): )" +
                                    SupportedBaudRates() +
                                    R"(
  -P, --parity P       none, even, odd, mark or space (default even)
  -d, --data-bits N    7 or 8 (default 8); 7 data bits need parity or 2 stop bits
  -s, --stop-bits N    1 or 2 (default 1)
      --rs485          raise RTS around every send (RS-485 direction control)
  -t, --timeout MS     response time-out (default 1000)
  -a, --station N      station of tags without one (default 1)
      --tags FILE      CSV tag file: name, station, address, type (station and type may be
                       empty), separated by ',' or ';'
  -w, --write T=V      write V to tag T once, e.g. 4x2:bcd=1234 (repeatable); an array takes
                       one value per item, written one after the other: -w 4x10,3=1,2,3;
                       the scan after the writes reads the tags back from the device
  -c, --count N        number of scans (default 0: until interrupted; 1 with --write)
  -i, --interval MS    time from the start of one scan to the next (default 1000)
  -B, --high-word-first
                       the same as --word-order high (as mbpoll -B)
      --word-order W   the device's order of the two registers of a long or float: high (the
                       register at the address holds the high half) or low; reads and writes
                       are shown and sent in that order (default: as the module reads, low
                       half first, and writes, high half first)
      --no-reopen      exit (code 3) when the port is lost instead of reopening it
      --json           one JSON object per scan
      --trace          log every frame on standard error (TORVANE_TRACE=-)
      --stats          the module's line counters per station after the scans (live with
                       the table on a terminal; one {"stats":[...]} object with --json)
      --demote-after N demote a station after N failed exchanges in a row (0 never, the
                       module's default; sets TORVANE_DEMOTE_AFTER)
      --demote-for MS  leave a demoted station alone for MS before probing it again
                       (default 5000; sets TORVANE_DEMOTE_FOR_MS)
      --reply-end E    how the module ends a reply: silence (the described loop) or frame
                       (as soon as it is complete); sets TORVANE_REPLY_END for the module
      --block-plan P   how the module groups tags into reads: described (the default) or
                       wire (least line time; learns holes); sets TORVANE_BLOCK_PLAN
      --max-registers N  registers per read with the wire plan, 1..125 (TORVANE_MAX_REGISTERS)
      --max-bits N     bits per read with the wire plan, 1..2000 (TORVANE_MAX_BITS)
      --retries N      repeat an exchange that failed on the line up to N times, 0..5
                       (TORVANE_RETRIES)
      --request-gap MS silence before each request on top of t3.5, 0..1000
                       (TORVANE_REQUEST_GAP_MS)
      --echo on|off    on: the adapter echoes each request, which the module takes off the
                       line and checks; sets TORVANE_ECHO for the module
      --module PATH    load the module from PATH
      --find-stations FIRST:LAST
                       list the stations in FIRST..LAST (1..254) that answer a read of 4x1,
                       with their exception if any; time-out 100 ms unless -t is given, and
                       a silent station costs no more than the time-out
      --info           print the module and device descriptors, the module settings in
                       force with where each came from (for PORT when given: its own
                       registry subkeys and what it is mapped to) and the register areas
      --plan           print the blocks each block plan (described, wire) would poll for the
                       tags at the line settings given, with the requests per scan and their
                       line time by the wire plan's cost model; sends nothing. With -c N: after
                       the N scans, the blocks the module polls now, what the wire plan learned
                       from the device (cuts, sizes) and the scan at which each is re-probed
  -h, --help           this text
      --version        the release version of the tool

The module: on Linux libtorvane.so beside the executable, else ../lib/libtorvane.so.1 from it
(the installed layout); on Windows the class registered for the ProgID Torvane.ModbusRtuDEC,
else Torvane.dll beside the executable; or --module PATH.

The first scan (scan 0) only registers the tags with the module (its first reads answer 0);
it shows no values (JSON: "value":null,"registered":true) and is not counted in --count.
Writes are sent once, after the registration scan; scan 1 then reads the tags back from the
device, not from the module's cache of the written values (JSON: "read_back":true).

Ctrl-C or SIGTERM (Ctrl-Break on Windows) ends the run once the module call in progress is
done, closes the port and prints a summary on standard error; a second one ends it at once.
A lost port is reported once and reopened with back-off until it is back.

Exit codes: 0 the last scan read every tag and every write was confirmed; 1 a read or write
failed, or the module could not be loaded; 2 bad arguments; 3 the port cannot be opened, or
was lost with --no-reopen.
)";
    // The pointer leads into the static string, so it stays valid after the return, every call
    // gives the same one, and the caller must not free it. With a local string that is not static
    // it would dangle as soon as the function returned. The same holds for changing the string
    // later: it is const, so no reallocation can move the characters under a pointer already
    // handed out. The text begins directly with "Usage:" and already ends with a line break,
    // because the closing delimiter stands on a line of its own; a caller that adds another prints
    // an empty line.
    return text.c_str();
}

}  // namespace host
