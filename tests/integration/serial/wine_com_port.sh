#!/bin/sh
# Runs the Wine port test on COM5, which a private Wine prefix maps to a pty whose far end
# (socat) echoes every byte. Usage: wine_com_port.sh TEST_EXE SOURCE_WINEPREFIX
set -eu
exe=$1
. "$(dirname "$0")/../../support/wine_ports.sh"
wine_ports_begin "$2"

socat PTY,link="$dir/com5",rawer EXEC:cat &
peers=$!
tries=0
while [ ! -e "$dir/com5" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { echo "socat made no pty" >&2; exit 1; }
    sleep 0.05
done
wine_ports_map "COM5=$dir/com5"

# Bounded below the ctest time-out, so that a hang still ends here with the clean-up.
timeout 90 wine "$exe" '\\.\COM5' --gtest_brief=1
[ "$(readlink "$WINEPREFIX/dosdevices/com5")" = "$dir/com5" ] ||
    { echo "COM5 was not mapped to the pty" >&2; exit 1; }
