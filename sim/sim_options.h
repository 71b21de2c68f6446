#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace torvane::sim {

// A mapped range of one table: wire addresses start .. start + count - 1.
struct TableRange {
    int start = 0;
    int count = 0;
};

struct SimOptions {
    std::string device;  // serve this device; empty: a new pty
    std::string link;    // symbolic link to the new pty
    int tcpPort = 0;     // also serve RTU over TCP on 127.0.0.1:tcpPort (0: no)
    int station = 1;
    int baud = 9600;
    char parity = 'N';
    int dataBits = 8;
    int stopBits = 1;
    TableRange coils{0, 200};
    TableRange inputs{0, 100};
    TableRange inputRegs{0, 200};
    TableRange holdingRegs{0, 500};
    bool fixed = false;
    int tickMs = 1000;
    bool quiet = false;
    std::vector<int> holes;          // wire addresses no table has
    int maxQuantity = 0;             // reads of more items get exception 3; 0: no limit
    std::map<long, int> refuseOnce;  // read request number (from 1) -> its exception code
    int dropPercent = 0;             // share of requests left unanswered
    uint32_t seed = 1;               // of the lost replies
};

// Parses the command line of torvane-sim; prints the help and exits on --help. Throws
// UsageError on a bad argument.
SimOptions ParseSimOptions(int argc, char** argv);

}  // namespace torvane::sim
