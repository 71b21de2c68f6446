#!/bin/sh
# Compares the export table of the module library with the expected names.
# Usage: check_exports.sh pe|elf TOOL LIBRARY NAME...
#   pe:  TOOL is objdump; the names of the PE export table
#   elf: TOOL is nm; the defined dynamic symbols
set -eu
kind=$1 tool=$2 library=$3
shift 3

case $kind in
pe) actual=$("$tool" -p "$library" |
        sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p') ;;
elf) actual=$("$tool" -D --defined-only "$library" | awk '{ print $NF }') ;;
*) echo "unknown kind $kind" >&2; exit 2 ;;
esac

actual=$(printf '%s\n' "$actual" | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$actual" != "$expected" ]; then
    printf 'exports of %s:\n%s\nexpected:\n%s\n' "$library" "$actual" "$expected" >&2
    exit 1
fi
printf 'exports of %s as expected:\n%s\n' "$library" "$actual"
