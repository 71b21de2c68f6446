#!/bin/sh
# Torvane.dll registered and used through COM under Wine, in a prefix of its own.
# Usage: com_server.sh DLL TEST_EXE WINEPREFIX_TO_COPY
set -eu
dll=$1 test_exe=$2 base_prefix=$3

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp -a "$base_prefix" "$WINEPREFIX"

TORVANE_DLL=$(winepath -w "$dll")
export TORVANE_DLL
clsid_key='HKCR\CLSID\{BF220FF8-BAB0-4C05-9179-9CFB05E5B963}'
progid_key='HKCR\Torvane.ModbusRtuDEC'

step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

step "regsvr32 /s"
wine regsvr32 /s "$TORVANE_DLL" || fail "regsvr32 /s returned $?"
wine reg query "$progid_key\\CLSID" | grep -q '{BF220FF8-BAB0-4C05-9179-9CFB05E5B963}' ||
    fail "ProgID key without the CLSID"

step "the registered server through COM"
wine "$test_exe" --gtest_brief=1 --gtest_filter=-SelfRegistration.* || fail "COM cases"

step "regsvr32 /u /s"
wine regsvr32 /u /s "$TORVANE_DLL" || fail "regsvr32 /u returned $?"
for key in "$progid_key" "$clsid_key"; do
    if wine reg query "$key" >/dev/null 2>&1; then fail "$key left behind"; fi
done

step "self-registration failures"
wine "$test_exe" --gtest_brief=1 --gtest_filter=SelfRegistration.* || fail "registration cases"
echo "all steps passed"
