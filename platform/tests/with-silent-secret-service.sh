#!/usr/bin/env bash
# Runs a command on a private session bus where org.freedesktop.secrets is owned by a process that
# never answers, as a hung keyring daemon would be.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY VEMO_KEYCHAIN

bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
pids+=("$(sed -n 2p <<<"$bus")")
coproc silent { exec /usr/bin/python3 "$here/silent_secret_service.py"; }
pids+=("$silent_PID")
read -r -t 20 ready <&"${silent[0]}"
[ "$ready" = ready ] || { echo "the silent Secret Service did not start" >&2; exit 1; }

VEMO_TEST_SILENT_SECRET_SERVICE=1 "$@"
