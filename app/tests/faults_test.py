#!/usr/bin/python3
"""End to end: the built application meeting faults a user can run into: a settings file that
cannot be read, and a capture that hangs or still runs when Vemo quits."""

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

# The tool of a capture that hangs: it starts a helper, leaves a partial file and waits.
HANGING_TOOL = """sleep 1000 &
echo $! > "$HOME/helper-pid"
printf partial > "$2"
touch "$HOME/tool-ready"
wait"""


def gone(pid):
    """Whether the process has ended (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as process:
            return process.read().rpartition(")")[2].split()[0] == "Z"
    except OSError:
        return True


class SettingsFile(unittest.TestCase):
    def setUp(self):
        harness.require_desktop(self)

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
