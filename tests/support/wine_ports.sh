# Sourced by the scripts that run a Wine test on COM ports mapped to ptys: a private Wine prefix
# in a temporary folder ($dir), the processes the script starts (their pids in $peers) stopped
# by id at exit, and the port mapping.
#   wine_ports_begin SOURCE_WINEPREFIX   makes $dir and the prefix, installs the clean-up
#   wine_ports_map COMn=PATH...          maps the ports and restarts this prefix's server

wine_ports_cleanup() {
    status=$?
    set +e
    for pid in $peers; do kill "$pid" 2>/dev/null; done
    for pid in $peers; do wait "$pid" 2>/dev/null; done
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k >/dev/null 2>&1
        wineserver -w >/dev/null 2>&1
    fi
    rm -rf "$dir"
    exit "$status"
}

wine_ports_begin() {
    dir=$(mktemp -d "${TMPDIR:-/tmp}/torvane-wine-ports.XXXXXX")
    export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    peers=
    trap wine_ports_cleanup EXIT
    trap 'exit 1' INT TERM
    cp -a "$1" "$WINEPREFIX"
}

wine_ports_map() {
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n' >"$dir/ports.reg"
    for mapping in "$@"; do
        printf '"%s"="%s"\n' "${mapping%%=*}" "${mapping#*=}" >>"$dir/ports.reg"
    done
    wine regedit "$dir/ports.reg" >/dev/null 2>&1
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
    wineserver -p >/dev/null 2>&1  # this prefix's server, quiet, until the clean-up stops it
}
