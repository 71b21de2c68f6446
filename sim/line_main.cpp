// torvane-line: a virtual serial line between two ptys, paced like a real line, with a frame
// log and fault injection.
#include <fcntl.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "sim/cli.h"
#include "sim/control_server.h"
#include "sim/end_watch.h"
#include "sim/frame_log.h"
#include "sim/line_faults.h"
#include "sim/line_options.h"
#include "sim/line_pacer.h"
#include "sim/pty.h"
#include "sim/stop_signals.h"

namespace torvane::sim {
namespace {

int Run(int argc, char** argv) {
    const LineOptions o = ParseLineOptions(argc, argv);
    StopSignals stop;  // before any thread starts, so that all of them block the signals
    // The control socket first: a line refused there leaves the ends of a running one alone.
    FaultBox towardB;
    FaultBox towardA;
    std::unique_ptr<ControlServer> control;
    if (!o.controlPath.empty()) {
        control = std::make_unique<ControlServer>(o.controlPath, [&](std::string_view line) {
            return RunControlCommand(line, towardB, towardA);
        });
    }
    Pty a;
    Pty b;
    for (const int fd : {a.Master(), b.Master(), a.Slave(), b.Slave()}) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    std::optional<Symlink> linkA;
    std::optional<Symlink> linkB;
    if (!o.linkA.empty()) {
        linkA.emplace(o.linkA, a.Path());
    }
    if (!o.linkB.empty()) {
        linkB.emplace(o.linkB, b.Path());
    }
    std::unique_ptr<FrameLog> log;
    if (!o.logPath.empty()) {
        log = std::make_unique<FrameLog>(o.logPath);
    }
    EndWatch watchA(a.Path(), a.Slave());
    EndWatch watchB(b.Path(), b.Slave());
    std::optional<UartDecoder> readByB;
    std::optional<UartDecoder> readByA;
    if (o.Mismatched()) {
        readByB.emplace(o.A(), o.B());
        readByA.emplace(o.B(), o.A());
    }
    FrameRecorder recordAB(log.get(), "A>B", CharNs(o.A()));
    FrameRecorder recordBA(log.get(), "B>A", CharNs(o.B()));
    Pacer ab(a.Master(), b.Master(), watchB, CharNs(o.A()), towardB, recordAB, o.seed,
             readByB ? &*readByB : nullptr);
    Pacer ba(b.Master(), a.Master(), watchA, CharNs(o.B()), towardA, recordBA, o.seed + 1,
             readByA ? &*readByA : nullptr);
    {
        std::jthread runAB([&] { ab.Run(); });
        std::jthread runBA([&] { ba.Run(); });
        std::jthread runControl;
        if (control) {
            runControl = std::jthread([&] { control->Run(); });
        }
        std::printf("a %s\nb %s\n", a.Path().c_str(), b.Path().c_str());
        std::fflush(stdout);
        stop.Wait();
        ab.Stop();
        ba.Stop();
        if (control) {
            control->Stop();
        }
    }
    return 0;
}

}  // namespace
}  // namespace torvane::sim

int main(int argc, char** argv) {
    return torvane::sim::RunTool("torvane-line", [&] { return torvane::sim::Run(argc, argv); });
}
