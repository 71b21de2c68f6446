# What the package checks share: steps, failures, and torvane-sim on a pty of its own (stopped
# when the script ends).
step() { echo "== $*"; }
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# start_sim SIM LINK: torvane-sim with its fixed map on a new pty linked at LINK.
start_sim() {
    # A new file: the last sim's "pty" line must not pass for this one's before it has started.
    rm -f "$2.out"
    "$1" --quiet --fixed --link "$2" >"$2.out" 2>/dev/null &
    sim_pid=$!
    tries=0
    until grep -q '^pty ' "$2.out" 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || fail "torvane-sim did not start"
        sleep 0.1
    done
}

stop_sim() {
    if [ -n "${sim_pid:-}" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=""
    fi
}

trap stop_sim EXIT
