# Sourced first by the tests that start a JACK server: the test runs again with a /dev/shm of its
# own (a private mount namespace). JACK registers its servers machine-wide in /dev/shm, at most
# eight, and a server that ended without unregistering keeps its slot for good, so on a machine
# that has run many tests a new server may find no slot ("Too many servers already active").
# Where a private namespace cannot be made the test runs as it is.
if [ -z "${VNX_PRIVATE_SHM:-}" ]; then
    export VNX_PRIVATE_SHM=1
    if unshare --mount --propagation private true 2>/dev/null; then
        exec unshare --mount --propagation private bash -c \
            'mount -t tmpfs -o size=1g,mode=1777 vornex-shm /dev/shm && exec bash "$@"' bash "$0" "$@"
    fi
    echo "NOTE: no private /dev/shm (unshare not permitted): JACK uses the machine's registry"
fi
