"""Runs the built Vemo application for end-to-end tests: a scratch home with its own settings,
the X server and session bus of the environment (scripts/test provides both, and the fake
notification server whose record VEMO_TEST_NOTIFICATIONS_LOG names), and helpers to read the
clipboard and the notifications.

Every process started here is stopped again by its process id.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

SERVICE = "org.vemo.Vemo"
# The fake notification server's control interface: SetActionsSupported(b), InvokeAction(u, s).
NOTIFICATIONS_CONTROL = "org.vemo.Testing.Notifications"
# The first bytes of a PNG file; the application never decodes the picture.
PNG_BYTES = "\\211PNG\\r\\n\\032\\n"

options = None


def parse_arguments():
    """Takes --vemo (the built application) off the command line, leaving unittest's."""
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--vemo", required=True)
    options, rest = parser.parse_known_args()
    options.vemo = os.path.abspath(options.vemo)
    sys.argv[1:] = rest
    return options


def require_desktop(test_case):
    """The X server, session bus and fake notification server of scripts/test."""
    for variable in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "VEMO_TEST_NOTIFICATIONS_LOG"):
        if not os.environ.get(variable):
            test_case.fail(f"{variable} is not set: run the end-to-end tests through scripts/test")


def private_bus(test_case):
    """Starts a session bus of the test's own, stopped again after the test; returns its address."""
    started = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1",
                              "--nopidfile"], capture_output=True, text=True, check=True, timeout=30)
    address, pid = started.stdout.split("\n")[:2]
    test_case.addCleanup(os.kill, int(pid), signal.SIGTERM)
    return address


def wait_for(condition, timeout=10.0, interval=0.05):
    """Polls until condition() returns something true and returns it; None after the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            return None
        time.sleep(interval)


def clipboard(env=None):
    """The text of the CLIPBOARD selection, or None when nobody owns it."""
    result = subprocess.run(["timeout", "5", "xclip", "-o", "-selection", "clipboard"], env=env,
                            capture_output=True)
    return result.stdout.decode() if result.returncode == 0 else None


def notifications(log_path=None):
    """Every Notify call the fake notification server has recorded so far."""
    path = log_path or os.environ["VEMO_TEST_NOTIFICATIONS_LOG"]
    try:
        with open(path, encoding="utf-8") as log:
            return [json.loads(line) for line in log if line.strip()]
    except FileNotFoundError:
        return []


def descendants(pid):
    """The process ids below pid, children first."""
    found = []
    pending = [pid]
    while pending:
        parent = pending.pop(0)
        try:
            with open(f"/proc/{parent}/task/{parent}/children", encoding="ascii") as children:
                kids = [int(p) for p in children.read().split()]
        except OSError:
            kids = []
        found.extend(kids)
        pending.extend(kids)
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as comm:
            return comm.read().strip()
    except OSError:
        return None


def png_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def write_script(path, body):
    with open(path, "w", encoding="utf-8") as script:
        script.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


class Vemo:
    """One instance of the application with a scratch home and its own settings."""

    def __init__(self, test_case, tool=None, path=None, bus_address=None, settings=None):
        """tool: the body of a shell script that replaces the capture tool ($2 is the file);
        settings: further values of the settings file."""
        self.test_case = test_case
        self.home = tempfile.mkdtemp(prefix="vemo-e2e.")
        test_case.addCleanup(shutil.rmtree, self.home, True)
        self.dropbox = os.path.join(self.home, "Dropbox")
        self.folder = os.path.join(self.dropbox, "Public", "Vemo")
        os.makedirs(self.folder)
        config = os.path.join(self.home, ".config")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=config,
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"))
        if path is not None:
            self.env["PATH"] = path
        if bus_address is not None:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime
        values = {"versionKey": 2, "dropboxPathKey": self.dropbox, "dropboxUserKey": "12345"}
        if tool is not None:
            values["screenCaptureToolKey"] = os.path.join(self.home, "capture-tool")
            write_script(values["screenCaptureToolKey"], tool)
        values.update(settings or {})
        os.makedirs(os.path.join(config, "org.vemo.Vemo"))
        self.settings_path = os.path.join(config, "org.vemo.Vemo", "settings.json")
        with open(self.settings_path, "w", encoding="utf-8") as file:
            json.dump(values, file)
        self.log_path = os.path.join(self.home, "vemo.log")
        self.process = None
        self._bus = None

    @property
    def bus(self):
        """The session bus of the application's environment, connected on first use."""
        if self._bus is None:
            self._bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        return self._bus

    def start(self, ready=None):
        """Starts the application and waits until it is ready: by default until it has taken its
        bus name, else until ready() holds."""
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen([options.vemo], env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log)
        self.test_case.addCleanup(self.kill)
        if ready is None:
            owner = wait_for(self.owner, timeout=20)
            self.test_case.assertTrue(owner, "vemo did not take its bus name:\n" + self.log())
        else:
            self.test_case.assertTrue(wait_for(ready, timeout=20), "vemo did not get ready:\n" + self.log())
        return self

    def owner(self):
        """The unique bus name of whoever offers the application's actions, or None."""
        try:
            return str(self.bus.get_name_owner(SERVICE))
        except dbus.exceptions.DBusException:
            return None

    def adopt(self, owner):
        """Takes charge of an instance that was started by a command rather than by start()."""
        pid = int(self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "GetConnectionUnixProcessID", "s", (owner,)))

        def stop():
            if os.path.exists(f"/proc/{pid}") and process_name(pid) == "vemo":
                os.kill(pid, signal.SIGTERM)
        self.test_case.addCleanup(stop)
        return pid

    def command(self, word, timeout=30):
        result = subprocess.run([options.vemo, word], env=self.env, capture_output=True, timeout=timeout)
        return result.returncode, result.stderr.decode()

    def history(self, *arguments):
        """The output of `vemo history`: parsed when --json is among the arguments."""
        result = subprocess.run([options.vemo, "history", *arguments], env=self.env, capture_output=True,
                                timeout=30)
        self.test_case.assertEqual(result.returncode, 0, result.stderr.decode())
        output = result.stdout.decode()
        return json.loads(output) if "--json" in arguments else output

    def in_trash(self, name):
        """Whether the capture `name` is in the trash of the scratch home, with its .trashinfo."""
        trash = os.path.join(self.env["XDG_DATA_HOME"], "Trash")
        info = os.path.join(trash, "info", name + ".trashinfo")
        if not os.path.exists(os.path.join(trash, "files", name)) or not os.path.exists(info):
            return False
        with open(info, encoding="utf-8") as record:
            return f"Path={os.path.join(self.folder, name)}\n" in record.read()

    def quit(self):
        code, errors = self.command("quit")
        self.test_case.assertEqual(code, 0, errors)
        self.test_case.assertEqual(self.process.wait(timeout=15), 0)

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def captures(self):
        return sorted(os.listdir(self.folder))

    def link_for(self, file_name):
        return "https://dl.dropboxusercontent.com/u/12345/Vemo/" + file_name


def main():
    parse_arguments()
    unittest.main(verbosity=2)
