#!/bin/sh
# One version in the package metadata, the DLL's version resource, the SONAME and the tools'
# --version; --help answers with 0; the DLL's size and imports.
#   versions.sh ZIP_DIR DEB_ROOT   (TORVANE_PACKAGE_VERSION, TORVANE_DEB from check)
set -eu
zip_dir=$1 deb_root=$2 version=$TORVANE_PACKAGE_VERSION
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

step "version $version everywhere"
[ "$(dpkg-deb -f "$TORVANE_DEB" Version)" = "$version" ] || fail ".deb version"
resource=$("$here/pe_version.py" "$zip_dir/Torvane.dll")
[ "$resource" = "$version" ] || fail "version resource $resource"
library="$deb_root/usr/lib/libtorvane.so.$version"
[ -f "$library" ] || fail "no $library"
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libtorvane.so.${version%%.*}" ] || fail "SONAME $soname"
for tool in torvane-scan torvane-sim torvane-line; do
    answer=$("$deb_root/usr/bin/$tool" --version) || fail "$tool --version exit code"
    [ "$answer" = "$tool $version" ] || fail "$tool --version: $answer"
    "$deb_root/usr/bin/$tool" --help >/dev/null || fail "$tool --help exit code"
done

step "Torvane.dll: size and imports"
size=$(stat -c %s "$zip_dir/Torvane.dll")
echo "sizes: stripped Torvane.dll $((size / 1024)) KB"
[ "$size" -le 614400 ] || fail "Torvane.dll is $size bytes, over 600 KB"
for binary in Torvane.dll torvane-scan.exe; do
    i686-w64-mingw32-objdump -p "$zip_dir/$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' |
        while read -r import; do
            case $(echo "$import" | tr 'A-Z' 'a-z') in
            kernel32.dll | advapi32.dll | msvcrt.dll | ole32.dll | oleaut32.dll | user32.dll | ws2_32.dll) ;;
            *) fail "$binary imports $import" ;;
            esac
        done
done
