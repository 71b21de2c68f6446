#!/bin/sh
# Runs the Wine test of one thread per port: COM11..COM18 of a private Wine prefix mapped to the
# ptys of eight torvane-sim slaves (a native build's). Exit 77 (skipped) without torvane-sim.
# Usage: port_threads_wine.sh TEST_EXE TORVANE_SIM SOURCE_WINEPREFIX
set -eu
exe=$1
sim=$2
source_prefix=$3
[ -x "$sim" ] || { echo "no native torvane-sim at $sim" >&2; exit 77; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/torvane-wine-threads.XXXXXX")
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
sims=
cleanup() {
    status=$?
    set +e
    for pid in $sims; do kill "$pid" 2>/dev/null; done
    for pid in $sims; do wait "$pid" 2>/dev/null; done
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k >/dev/null 2>&1
        wineserver -w >/dev/null 2>&1
    fi
    rm -rf "$dir"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

cp -a "$source_prefix" "$WINEPREFIX"

printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n' >"$dir/ports.reg"
for n in 11 12 13 14 15 16 17 18; do
    "$sim" --link "$dir/com$n" --baud 38400 --fixed --quiet >/dev/null &
    sims="$sims $!"
    printf '"COM%s"="%s"\n' "$n" "$dir/com$n" >>"$dir/ports.reg"
done
for n in 11 12 13 14 15 16 17 18; do
    tries=0
    while [ ! -e "$dir/com$n" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 200 ] || { echo "torvane-sim made no pty for COM$n" >&2; exit 1; }
        sleep 0.05
    done
done

wine regedit "$dir/ports.reg" >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p >/dev/null 2>&1  # this prefix's server, quiet, until the clean-up stops it

# Bounded below the ctest time-out, so that a hang still ends here with the clean-up.
timeout 240 wine "$exe" --gtest_brief=1
