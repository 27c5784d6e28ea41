#!/usr/bin/python3
"""End to end: the built application meeting faults a user can run into: no display, no usable
session bus, a settings file that cannot be read or would block, termination signals while a call
blocks, and a capture that hangs or still runs when Vemo quits."""

import fcntl
import json
import os
import pwd
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vemo_harness as harness  # noqa: E402
from vemo_harness import Vemo, wait_for  # noqa: E402

NO_DISPLAY = ("vemo: no graphical session found: neither DISPLAY nor WAYLAND_DISPLAY is set "
              "(start Vemo from your desktop session)\n")
# The tool of a capture that hangs: it starts a helper, leaves a partial file and waits.
HANGING_TOOL = """sleep 1000 &
echo $! > "$HOME/helper-pid"
printf partial > "$2"
touch "$HOME/tool-ready"
wait"""


def without(env, *names):
    return {name: value for name, value in env.items() if name not in names}


def free_display():
    """A display that no X server offers."""
    number = 977
    while os.path.exists(f"/tmp/.X11-unix/X{number}"):
        number += 1
    return f":{number}"


def has_open(pid, path):
    """Whether the process has the file open."""
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == path for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def processes_with(variable, value):
    """The processes whose environment holds variable=value."""
    needle = f"{variable}={value}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    if needle in environ.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
    return found


def gone(pid):
    """Whether the process has ended (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as process:
            return process.read().rpartition(")")[2].split()[0] == "Z"
    except OSError:
        return True


def stop(vemo):
    """Ends the application with SIGTERM and returns its exit status."""
    vemo.process.send_signal(signal.SIGTERM)
    return vemo.process.wait(timeout=30)


class WithoutDisplay(unittest.TestCase):
    def setUp(self):
        harness.require_desktop(self)

    def test_missing_or_unreachable_display_is_said_plainly(self):
        vemo = Vemo(self)
        rows = ((None, NO_DISPLAY),
                (free_display(), "vemo: no graphical session found: could not connect to display {}\n"))
        for display, message in rows:
            with self.subTest(display=display):
                env = without(vemo.env, "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")
                if display:
                    env["DISPLAY"] = display
                result = subprocess.run([harness.options.vemo], env=env, capture_output=True, timeout=30)
                errors = result.stderr.decode()
                self.assertEqual(result.returncode, 1, errors)
                self.assertTrue(errors.endswith(message.format(display)), errors)
                self.assertNotIn("Reinstalling", errors)

    def test_capture_command_tells_why_the_application_did_not_start(self):
        vemo = Vemo(self)
        env = without(vemo.env, "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")
        result = subprocess.run([harness.options.vemo, "capture"], env=env, capture_output=True, timeout=30)
        self.assertEqual((result.returncode, result.stderr.decode()), (1, NO_DISPLAY))
        self.assertIsNone(vemo.owner())


class WithoutSessionBus(unittest.TestCase):
    def setUp(self):
        harness.require_desktop(self)

    def test_one_instance_without_a_usable_bus(self):
        vemo = Vemo(self, bus_address="unix:path=" + os.path.join(tempfile.gettempdir(), "vemo-no-bus-here"))
        vemo.start(ready=lambda: "No session bus" in vemo.log())
        second = subprocess.run([harness.options.vemo], env=vemo.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assertIn("Vemo is already running", second.stderr.decode())
        self.assertIsNone(vemo.process.poll())
        stop(vemo)

    def test_no_bus_is_launched_when_there_is_none(self):
        vemo = Vemo(self)
        del vemo.env["DBUS_SESSION_BUS_ADDRESS"]
        # A bus launched for the application would carry its HOME and outlive it.
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in processes_with("HOME", vemo.home)])
        vemo.start(ready=lambda: "No session bus" in vemo.log())
        stop(vemo)
        self.assertEqual(processes_with("HOME", vemo.home), [])


class SettingsFile(unittest.TestCase):
    def setUp(self):
        harness.require_desktop(self)

    def test_fifo_settings_file_neither_blocks_nor_is_replaced(self):
        vemo = Vemo(self)
        os.unlink(vemo.settings_path)
        os.mkfifo(vemo.settings_path)
        seen = len(harness.notifications())
        vemo.start()
        self.assertIn(f"Could not read the settings file (Not a regular file: {vemo.settings_path})", vemo.log())
        new = wait_for(lambda: harness.notifications()[seen:])
        self.assertEqual([n["summary"] for n in new or []], ["Vemo cannot read its settings"])
        vemo.quit()
        self.assertTrue(stat.S_ISFIFO(os.lstat(vemo.settings_path).st_mode))

    def test_unreadable_settings_file_is_left_alone(self):
        """As an ordinary user, since root reads any file."""
        uid, gid = self.ordinary_user()
        home = tempfile.mkdtemp(prefix="vemo-e2e-user.")
        self.addCleanup(shutil.rmtree, home, True)
        folder = os.path.join(home, ".config", "org.vemo.Vemo")
        os.makedirs(folder)
        os.makedirs(os.path.join(home, "runtime"), mode=0o700)
        settings = os.path.join(folder, "settings.json")
        content = json.dumps({"versionKey": 2, "dropboxPathKey": "/data/Dropbox", "dropboxUserKey": "12345"})
        with open(settings, "w", encoding="utf-8") as file:
            file.write(content)
        for root, folders, files in os.walk(home):
            for name in [root] + [os.path.join(root, entry) for entry in folders + files]:
                os.chown(name, uid, gid)
        os.chmod(settings, 0)
        before = os.stat(settings)
        env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
               "XDG_RUNTIME_DIR": os.path.join(home, "runtime"), "QT_QPA_PLATFORM": "offscreen"}
        log_path = os.path.join(home, "vemo.log")
        with open(log_path, "wb") as log:
            process = subprocess.Popen([harness.options.vemo], env=env, cwd=home, user=uid, group=gid,
                                       extra_groups=[], stdin=subprocess.DEVNULL, stdout=log, stderr=log)

        def logged():
            with open(log_path, encoding="utf-8", errors="replace") as log:
                return log.read()
        try:
            self.assertTrue(wait_for(lambda: 'Notification "Vemo cannot read its settings" not shown' in logged(),
                                     timeout=20), logged())
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=30)
        self.assertEqual(logged().count(f"Could not read the settings file (Permission denied: {settings})"), 1,
                         logged())
        after = os.stat(settings)
        self.assertEqual((after.st_ino, stat.S_IMODE(after.st_mode)), (before.st_ino, 0))
        with open(settings, encoding="utf-8") as file:
            self.assertEqual(file.read(), content)

    def ordinary_user(self):
        if os.geteuid() != 0:
            return os.geteuid(), os.getegid()
        name = os.environ.get("VEMO_TEST_USER") or "vemo-test"
        try:
            entry = pwd.getpwnam(name)
        except KeyError:
            self.skipTest(f'no ordinary user "{name}" to run as (root ignores file permissions): scripts/test '
                          "creates it through scripts/lib/test_user.sh, or set VEMO_TEST_USER to one")
        return entry.pw_uid, entry.pw_gid


class TerminationSignals(unittest.TestCase):
    """SIGTERM ends the application promptly even while its main thread waits in a call: here
    for the settings file's lock, which another process holds."""

    def setUp(self):
        harness.require_desktop(self)

    def hold_settings_lock(self, vemo):
        path = vemo.settings_path + ".lock"
        lock = open(path, "a", encoding="utf-8")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        return path

    def test_during_start_up(self):
        vemo = Vemo(self)
        # Without a settings version, start-up writes one.
        with open(vemo.settings_path, "w", encoding="utf-8") as file:
            json.dump({"dropboxPathKey": vemo.dropbox, "dropboxUserKey": "12345"}, file)
        lock = self.hold_settings_lock(vemo)
        vemo.start(ready=lambda: has_open(vemo.process.pid, lock))
        self.assertEqual(stop(vemo), 128 + signal.SIGTERM)

    def test_while_the_event_loop_runs(self):
        vemo = Vemo(self).start()
        lock = self.hold_settings_lock(vemo)
        self.assertEqual(vemo.command("setup"), (0, ""))
        # Return in the setup window stores the settings, which waits for the lock.
        search = ["timeout", "10", "xdotool", "search", "--onlyvisible", "--name", "^Vemo Setup$"]
        window = wait_for(lambda: subprocess.run(search, capture_output=True, text=True).stdout.split())
        self.assertTrue(window, vemo.log())
        subprocess.run(["timeout", "10", "xdotool", "windowfocus", "--sync", window[0], "key", "Return"], check=True)
        self.assertTrue(wait_for(lambda: has_open(vemo.process.pid, lock)), vemo.log())
        self.assertEqual(stop(vemo), 128 + signal.SIGTERM)


class HungCapture(unittest.TestCase):
    def setUp(self):
        harness.require_desktop(self)

    def test_busy_application_refuses_a_capture_and_quitting_ends_the_running_one(self):
        vemo = Vemo(self, tool=HANGING_TOOL).start()
        self.assertEqual(vemo.command("capture"), (0, ""))
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(vemo.home, "tool-ready"))), vemo.log())
        self.assertEqual(len(vemo.captures()), 1)

        self.assertEqual(vemo.command("capture"),
                         (1, 'vemo: A capture is already running ("Cancel Capture" in the Vemo menu ends it).\n'))

        vemo.quit()
        self.assertEqual(vemo.captures(), [])
        with open(os.path.join(vemo.home, "helper-pid"), encoding="ascii") as helper:
            helper_pid = int(helper.read())
        self.assertTrue(wait_for(lambda: gone(helper_pid)))


if __name__ == "__main__":
    harness.main()
