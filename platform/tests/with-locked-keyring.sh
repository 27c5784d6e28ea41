#!/usr/bin/env bash
# Runs a command against a keyring whose only collection holds an item and is locked, on a
# private session bus with no display, so that unlocking would need a prompt nobody can answer.
# The item is a generic password of service "locked-test" and account VEMO_LOCKED_ACCOUNT ("a").
set -euo pipefail
scratch=$(mktemp -d)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
pids+=("$(sed -n 2p <<<"$bus")")
printf 'vemo-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done
printf 'secret' | secret-tool store --label=locked xdg:schema org.vemo.Vemo.Password class generic service locked-test account "${VEMO_LOCKED_ACCOUNT:-a}"
dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null

VEMO_TEST_LOCKED_KEYRING=1 "$@"
