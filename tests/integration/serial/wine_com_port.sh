#!/bin/sh
# Runs the Wine port test on COM5, which a private Wine prefix maps to a pty whose far end
# (socat) echoes every byte. Usage: wine_com_port.sh TEST_EXE SOURCE_WINEPREFIX
set -eu
exe=$1
source_prefix=$2

dir=$(mktemp -d "${TMPDIR:-/tmp}/torvane-wine-com.XXXXXX")
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
peer=
cleanup() {
    status=$?
    set +e
    if [ -n "$peer" ]; then
        kill "$peer" 2>/dev/null
        wait "$peer" 2>/dev/null
    fi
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

socat PTY,link="$dir/com5",rawer EXEC:cat &
peer=$!
tries=0
while [ ! -e "$dir/com5" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { echo "socat made no pty" >&2; exit 1; }
    sleep 0.05
done

printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n"COM5"="%s"\n' "$dir/com5" \
    >"$dir/ports.reg"
wine regedit "$dir/ports.reg" >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p >/dev/null 2>&1  # this prefix's server, quiet, until the clean-up stops it

# Bounded below the ctest time-out, so that a hang still ends here with the clean-up.
timeout 90 wine "$exe" '\\.\COM5' --gtest_brief=1
[ "$(readlink "$WINEPREFIX/dosdevices/com5")" = "$dir/com5" ] ||
    { echo "COM5 was not mapped to the pty" >&2; exit 1; }
