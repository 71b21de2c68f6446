#!/bin/sh
# Runs the Wine test of one thread per port: COM11..COM18 of a private Wine prefix mapped to the
# ptys of eight torvane-sim slaves (a native build's). Exit 77 (skipped) without torvane-sim.
# Usage: port_threads_wine.sh TEST_EXE TORVANE_SIM SOURCE_WINEPREFIX [TEST_ARGS...]
set -eu
exe=$1
sim=$2
[ -x "$sim" ] || { echo "no native torvane-sim at $sim" >&2; exit 77; }
. "$(dirname "$0")/../support/wine_ports.sh"
wine_ports_begin "$3"
shift 3

ports="11 12 13 14 15 16 17 18"
mappings=
for n in $ports; do
    "$sim" --link "$dir/com$n" --baud 38400 --fixed --quiet >/dev/null &
    peers="$peers $!"
    mappings="$mappings COM$n=$dir/com$n"
done
for n in $ports; do
    tries=0
    while [ ! -e "$dir/com$n" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 200 ] || { echo "torvane-sim made no pty for COM$n" >&2; exit 1; }
        sleep 0.05
    done
done
# shellcheck disable=SC2086
wine_ports_map $mappings

# Bounded below the ctest time-out, so that a hang still ends here with the clean-up.
timeout "${TORVANE_WINE_TIMEOUT:-240}" wine "$exe" --gtest_brief=1 "$@"
