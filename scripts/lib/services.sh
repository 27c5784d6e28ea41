# Starts and stops the desktop services that Vemo's tests talk to: an X server, a private session
# bus and an unlocked keyring on it. Sourced by scripts/test; everything started here is recorded
# by process id and stopped by stop_services.
#
# Each service gets a scratch HOME and runtime directory so that nothing of the real user's
# desktop (keyrings, settings, a running bus) is touched or relied upon.

service_pids=()
service_root=""
_services_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

_wait_for() { # seconds, then a command that succeeds when ready
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

start_services() {
  service_root=$(mktemp -d "${TMPDIR:-/tmp}/vemo-test.XXXXXX")
  export HOME="$service_root/home" XDG_RUNTIME_DIR="$service_root/runtime"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

  # Certificates of the loopback HTTPS test servers (a test CA and its leaves), made afresh for
  # the run; the network tests skip their HTTPS cases when VEMO_TEST_CERTS is not set.
  export VEMO_TEST_CERTS="$service_root/certs"
  "$_services_root/testing/make_test_certs.sh" "$VEMO_TEST_CERTS" ||
    { echo "the test certificates could not be made" >&2; return 1; }

  # X server: -displayfd picks a free display number and tells us which.
  local fifo="$service_root/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >"$service_root/xvfb.log" 2>&1 &
  service_pids+=($!)
  local display
  read -r -t 20 display <"$fifo" || { echo "Xvfb did not start" >&2; cat "$service_root/xvfb.log" >&2; return 1; }
  export DISPLAY=":$display"

  # Private session bus.
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  service_pids+=("$(sed -n 2p <<<"$bus")")

  # Keyring on that bus, unlocked with a throwaway password. It must run without DISPLAY, or a
  # locked collection would open a prompt and hang whoever asks.
  printf 'vemo-test' | env -u DISPLAY gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$service_root/keyring.log" 2>&1 &
  service_pids+=($!)
  # Ask whether the name has an owner; introspecting it instead would D-Bus-activate a second,
  # locked daemon.
  _wait_for 20 _bus_name_owned org.freedesktop.secrets ||
    { echo "gnome-keyring did not take org.freedesktop.secrets" >&2; cat "$service_root/keyring.log" >&2; return 1; }

  # A notification server that records every notification (one JSON object per line) instead of
  # showing it, and a tray host (StatusNotifierWatcher) that makes tray icons available under Xvfb.
  export VEMO_TEST_NOTIFICATIONS_LOG="$service_root/notifications.jsonl"
  /usr/bin/python3 "$_services_root/testing/fake_notification_server.py" "$VEMO_TEST_NOTIFICATIONS_LOG" \
    >"$service_root/notifications.log" 2>&1 &
  service_pids+=($!)
  /usr/bin/python3 "$_services_root/testing/fake_status_notifier_watcher.py" >"$service_root/tray.log" 2>&1 &
  service_pids+=($!)
  _wait_for 20 _bus_name_owned org.freedesktop.Notifications ||
    { echo "the fake notification server did not start" >&2; cat "$service_root/notifications.log" >&2; return 1; }
  _wait_for 20 _bus_name_owned org.kde.StatusNotifierWatcher ||
    { echo "the fake tray host did not start" >&2; cat "$service_root/tray.log" >&2; return 1; }
}

_bus_name_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

stop_services() {
  local pid
  for pid in "${service_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${service_pids[@]}"; do
    # Not our children in every case (dbus-daemon forks), so poll instead of wait.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  service_pids=()
  [ -n "$service_root" ] && rm -rf "$service_root"
  service_root=""
}
