#!/bin/sh
# The win32 zip unpacked into a Wine prefix of its own: register.cmd, tags read through
# torvane-scan.exe (the class created by ProgID) from torvane-sim on a pty, the zip's Windows
# example built from the zip and reading the same way, unregister.cmd
# leaving none of the module's keys, and register.cmd refused the registry.
#   win32_zip.sh ZIP WORK   (TORVANE_PACKAGE_VERSION from check; the sim from the .deb root
#                            WORK/root, the blocking helper from build/win32/tests)
set -eu
zip=$1 work=$2 version=$TORVANE_PACKAGE_VERSION
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
block="$root/build/win32/tests/block_registration.exe"
. "$here/lib.sh"
[ -f "$block" ] || fail "no $block (build the win32 preset)"

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$root/host/wine-prefix" "$WINEPREFIX" --port "COM1=$work/sim.pty"
wineserver -p 2>/dev/null  # one server for the whole check: it also holds the volatile key below
unzip -q "$zip" -d "$WINEPREFIX/drive_c"
folder="C:\\torvane-$version-win32"

# run PROGRAM ARGS...: its standard output (no carriage returns) in $out, errors in
# WORK/stderr, its exit code in $code.
run() {
    code=0
    out=$(wine "$@" 2>"$work/stderr") || code=$?
    out=$(printf '%s\n' "$out" | tr -d '\r')
}
# The module's identifiers anywhere under HKEY_CLASSES_ROOT: ProgID, CLSID, LIBID, IIDs.
module_keys() {
    wine reg export HKEY_CLASSES_ROOT "C:\\classes.reg" /y >/dev/null 2>&1 ||
        fail "reg export"
    iconv -f UTF-16LE -t UTF-8 "$WINEPREFIX/drive_c/classes.reg" | tr -d '\r' |
        grep -i -e 'Torvane\.ModbusRtuDEC' -e 'BF220FF8-BAB0-4C05-9179-9CFB05E5B963' \
            -e 'D11064DB-71D9-4BBB-A780-48239A116609' -e '301E4083-2F18-4231-916D-A0D093AAB801' \
            -e 'BA513D46-3F6F-4F8C-8598-EFA23D8796DB' -e 'B4371604-6F21-4676-8559-4830294B85C5' ||
        true
}

step "the zip's tools answer --version and --help"
run "$folder\\torvane-scan.exe" --version
[ "$code" -eq 0 ] && [ "$out" = "torvane-scan $version" ] || fail "torvane-scan.exe --version: $out"
run "$folder\\torvane-scan.exe" --help
[ "$code" -eq 0 ] || fail "torvane-scan.exe --help exit code $code"

step "register.cmd"
[ -z "$(module_keys)" ] || fail "the fresh prefix holds keys of the module already"
run cmd /c "$folder\\register.cmd"
[ "$code" -eq 0 ] || fail "register.cmd exit code $code: $out $(cat "$work/stderr")"
module_keys | grep -q 'InprocServer32' || fail "no InprocServer32 key after register.cmd"

step "torvane-scan.exe reads through the class created by ProgID"
run "$folder\\torvane-scan.exe" --info
echo "$out" | grep -q "COM, ProgID Torvane.ModbusRtuDEC" || fail "not created by ProgID: $out"
start_sim "$work/root/usr/bin/torvane-sim" "$work/sim.pty"
run "$folder\\torvane-scan.exe" COM1 -b 9600 -P none -c 1 -i 0 --json 4x11 3x2:short
stop_sim
[ "$code" -eq 0 ] || fail "torvane-scan.exe exit code $code: $(cat "$work/stderr")"
scan=$(echo "$out" | grep '^{"scan":1,')
echo "$scan" | grep -q '"name":"4x11",[^}]*"value":10,' || fail "4x11 in $scan"
echo "$scan" | grep -q '"name":"3x2:short",[^}]*"value":1001,' || fail "3x2 in $scan"

step "the zip's Windows example builds from the zip and reads through COM"
unpacked="$WINEPREFIX/drive_c/torvane-$version-win32"
i686-w64-mingw32-g++-posix -std=c++17 -Wall -Wextra -Werror -I"$unpacked/include" \
    "$unpacked/examples/windows/read_tags_com.cpp" -o "$unpacked/read_tags_com.exe" \
    -lole32 -luuid -static || fail "building examples/windows/read_tags_com.cpp"
start_sim "$work/root/usr/bin/torvane-sim" "$work/sim.pty"
run "$folder\\read_tags_com.exe" COM1
stop_sim
expected=$(printf '4x11 = 10\n3x2 = 1001\nstation 1: 2 requests, 2 good')
[ "$code" -eq 0 ] && [ "$out" = "$expected" ] ||
    fail "read_tags_com.exe exit code $code: $out $(cat "$work/stderr")"
# A port with nothing behind it: the module's GBK status text, as UTF-8 on a redirected stream.
run "$folder\\read_tags_com.exe" COM9
grep -q "OpenDevice: 初始化设备错误!" "$work/stderr" ||
    fail "read_tags_com.exe COM9 exit code $code: $(cat "$work/stderr")"

step "unregister.cmd leaves none of the module's keys"
run cmd /c "$folder\\unregister.cmd"
[ "$code" -eq 0 ] || fail "unregister.cmd exit code $code: $out"
left=$(module_keys)
[ -z "$left" ] || fail "left behind: $left"

step "register.cmd without the right to write the keys"
wine "$block" || fail "block_registration"
run cmd /c "$folder\\register.cmd"
[ "$code" -ne 0 ] || fail "register.cmd answered 0 with the keys blocked"
grep -q 'SELFREG_E_CLASS (0x80040201)' "$work/stderr" ||
    fail "register.cmd did not report the failure: $(cat "$work/stderr")"
module_keys | grep -q 'InprocServer32' && fail "a refused registration left keys"
true
