#!/bin/sh
# The .deb unpacked into a throw-away root: the install layout, the same tree as cmake --install
# of build/native-release, the installed torvane-scan finding its library, and the example host
# installed with it built against TorvaneConfig.cmake and against torvane.pc, each reading
# torvane-sim.
#   deb.sh DEB_ROOT WORK   (TORVANE_PACKAGE_VERSION from check)
set -eu
deb_root=$1 work=$2 version=$TORVANE_PACKAGE_VERSION
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
prefix="$deb_root/usr"
examples="$prefix/share/doc/torvane/examples"
. "$here/lib.sh"

step "install layout"
for dir in lib bin include/torvane lib/cmake/Torvane lib/pkgconfig share/man/man1 share/man/man3 \
    share/doc/torvane/examples; do
    [ -d "$prefix/$dir" ] || fail "no $dir/ in the package"
done
cmake --install "$source_root/build/native-release" --prefix "$work/install" >/dev/null
(cd "$work/install" && find . | sort) >"$work/install.list"
(cd "$prefix" && find . | sort) >"$work/deb.list"
diff "$work/install.list" "$work/deb.list" >&2 || fail "cmake --install and the .deb differ"
"$prefix/bin/torvane-scan" --info >/dev/null || fail "the installed torvane-scan finds no module"

step "manual pages"
for page in "$prefix"/share/man/man1/*.1.gz "$prefix"/share/man/man3/*.3.gz; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
scan_page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/torvane-scan.1.gz" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
    printf '%s\n' "$scan_page" | grep -qx "$section" || fail "torvane-scan(1) has no $section"
done

step "the example host against TorvaneConfig.cmake and against torvane.pc"
flags="-Wall -Wextra -Werror"
cmake -S "$examples" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$flags" >/dev/null || fail "configuring the example"
cmake --build "$work/example" >/dev/null || fail "building the example with CMake"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion torvane)" = "$version" ] || fail "torvane.pc version"
# Installed under /usr the header needs no -I; unpacked here, --define-prefix finds it.
[ -z "$(pkg-config --cflags torvane)" ] || fail "torvane.pc --cflags: $(pkg-config --cflags torvane)"
cflags=$(pkg-config --define-prefix --cflags torvane)
# shellcheck disable=SC2086  # the flags are words
c++ -std=c++17 $flags $cflags "$examples/read_tags.cpp" \
    -o "$work/read_tags_pc" -ldl || fail "building the example with pkg-config"
module="$(pkg-config --define-prefix --variable=module torvane)"
printf '#include <torvane/torvane.h>\n#include <cstdio>\nint main() { std::puts(TORVANE_VERSION); }\n' \
    >"$work/version.cpp"
# shellcheck disable=SC2086
c++ -std=c++17 $flags $cflags "$work/version.cpp" -o "$work/version" || fail "TORVANE_VERSION"
[ "$("$work/version")" = "$version" ] || fail "torvane.h gives TORVANE_VERSION $("$work/version")"
[ -f "$module" ] || fail "torvane.pc names the module $module"

start_sim "$prefix/bin/torvane-sim" "$work/sim.pty"
expected=$(printf '4x11 = 10\n3x2 = 1001')
for host in "$work/example/read_tags" "$work/read_tags_pc"; do
    out=$("$host" "$module" "$work/sim.pty") || fail "$host exit code"
    [ "$out" = "$expected" ] || fail "$host printed: $out"
done
