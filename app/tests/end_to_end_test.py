#!/usr/bin/python3
"""End to end: the built application driven with `vemo capture|link|quit` under a real X server
and session bus; the file, the clipboard (read with xclip) and the notification (recorded by the
fake notification server) are checked from outside."""

import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vemo_harness as harness  # noqa: E402
from vemo_harness import Vemo, wait_for  # noqa: E402


class CaptureFlow(unittest.TestCase):
    def setUp(self):
        harness.require_desktop(self)

    def check_link_created(self, vemo, seen_notifications):
        """The one new capture: its file, its link on the clipboard and one notification."""
        files = wait_for(lambda: vemo.captures(), timeout=15)
        self.assertTrue(files, vemo.log())
        self.assertEqual(len(files), 1)
        name = files[0]
        self.assertRegex(name, r"^[A-Za-z0-9]{6}\.png$")
        link = vemo.link_for(name)
        self.assertEqual(wait_for(lambda: harness.clipboard() == link and link), link, vemo.log())
        new = wait_for(lambda: harness.notifications()[seen_notifications:], timeout=10)
        self.assertEqual(len(new or []), 1, vemo.log())
        self.assertEqual(new[0]["summary"], "Vemo link created")
        self.assertEqual(new[0]["body"], link)
        self.assertEqual(new[0]["hints"]["image-path"], "file://" + os.path.join(vemo.folder, name))
        return name, link

    def test_capture_then_cancel_then_link_again(self):
        # Writes a picture unless told to cancel; counts its runs either way.
        vemo = Vemo(self, tool=f"""echo "$*" >> "$HOME/tool-runs"
[ -e "$HOME/cancel" ] && exit 1
printf '{harness.PNG_BYTES}' > "$2" """).start()
        seen = len(harness.notifications())

        self.assertEqual(vemo.command("capture"), (0, ""))
        name, link = self.check_link_created(vemo, seen)
        with open(os.path.join(vemo.home, "tool-runs"), encoding="utf-8") as runs:
            self.assertEqual(runs.read(), f"-i {os.path.join(vemo.folder, name)}\n")
        self.assertIn(f"Link {link} copied ", vemo.log())

        # A cancelled selection changes nothing: no file, same clipboard, no notification.
        open(os.path.join(vemo.home, "cancel"), "w").close()
        self.assertEqual(vemo.command("capture"), (0, ""))
        self.assertTrue(wait_for(lambda: "Capture cancelled" in vemo.log()), vemo.log())
        self.assertEqual(vemo.captures(), [name])
        self.assertEqual(harness.clipboard(), link)
        self.assertEqual(len(harness.notifications()), seen + 1)

        # The link action copies and shows the same link again.
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], check=True, timeout=10)
        self.assertEqual(vemo.command("link"), (0, ""))
        self.assertEqual(wait_for(lambda: harness.clipboard() == link and link), link)
        new = wait_for(lambda: harness.notifications()[seen + 1:])
        self.assertEqual([(n["summary"], n["body"]) for n in new or []], [("Vemo link created", link)])

        vemo.quit()

    def test_real_capture_tool_with_scrot(self):
        # Only scrot on the path, so vemo-screencapture picks it whatever else is installed.
        bin_dir = tempfile.mkdtemp(prefix="vemo-scrot-bin.")
        self.addCleanup(shutil.rmtree, bin_dir, True)
        scrot = subprocess.run(["sh", "-c", "command -v scrot"], capture_output=True, text=True).stdout.strip()
        self.assertTrue(scrot, "scrot is not installed (scripts/setup installs it)")
        os.symlink(scrot, os.path.join(bin_dir, "scrot"))
        vemo = Vemo(self, path=bin_dir)
        vemo.start()
        seen = len(harness.notifications())

        def scrot_pid():
            return next((p for p in harness.descendants(vemo.process.pid) if harness.process_name(p) == "scrot"), None)

        self.assertEqual(vemo.command("capture"), (0, ""))
        self.assertTrue(wait_for(scrot_pid), vemo.log())
        # scrot takes the pointer a moment after it starts; a drag before that reaches the root
        # window and is lost, so drag again until the picture is there.
        time.sleep(0.2)
        for _ in range(10):
            subprocess.run(["timeout", "10", "xdotool", "mousemove", "100", "100", "mousedown", "1",
                            "mousemove", "200", "180", "mousemove", "300", "260", "mouseup", "1"], check=True)
            if wait_for(vemo.captures, timeout=1.0):
                break
        name, _ = self.check_link_created(vemo, seen)
        self.assertEqual(harness.png_size(os.path.join(vemo.folder, name)), (200, 160))

        # Escape cancels the selection: nothing new anywhere.
        self.assertEqual(vemo.command("capture"), (0, ""))
        self.assertTrue(wait_for(scrot_pid), vemo.log())
        for _ in range(20):
            subprocess.run(["timeout", "10", "xdotool", "key", "Escape"], check=True)
            if wait_for(lambda: "Capture cancelled" in vemo.log(), timeout=0.5):
                break
        self.assertIn("Capture cancelled", vemo.log())
        self.assertEqual(vemo.captures(), [name])
        self.assertEqual(len(harness.notifications()), seen + 1)

        vemo.quit()

    def test_command_starts_the_application_when_none_runs(self):
        vemo = Vemo(self)
        self.assertIsNone(vemo.owner())
        self.assertEqual(vemo.command("quit"), (0, ""))  # nothing to quit is fine

        self.assertEqual(vemo.command("setup"), (0, ""))
        owner = vemo.owner()
        self.assertTrue(owner)
        pid = vemo.adopt(owner)

        self.assertEqual(vemo.command("quit"), (0, ""))
        self.assertTrue(wait_for(lambda: vemo.owner() is None and not os.path.exists(f"/proc/{pid}/comm"),
                                 timeout=15))

    def test_second_instance_leaves_the_first_running(self):
        vemo = Vemo(self).start()
        second = subprocess.run([harness.options.vemo], env=vemo.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assertIn("Vemo is already running", second.stderr.decode())
        self.assertIsNone(vemo.process.poll())
        vemo.quit()

    def test_history_from_the_command_line(self):
        vemo = Vemo(self, tool=f"printf '{harness.PNG_BYTES}' > \"$2\"")
        # Before any capture, and without a running Vemo: an empty history.
        self.assertEqual(vemo.history("--json"), {"entries": []})
        vemo.start()
        names = []
        for count in range(1, 4):
            self.assertEqual(vemo.command("capture"), (0, ""))
            files = wait_for(lambda: len(vemo.captures()) == count and vemo.captures(), timeout=15)
            self.assertTrue(files, vemo.log())
            names += [name for name in files if name not in names]
        path = os.path.join(vemo.home, ".local", "share", "org.vemo.Vemo", "history.json")
        self.assertTrue(wait_for(lambda: os.path.exists(path) and len(vemo.history("--json")["entries"]) == 3),
                        vemo.log())
        entries = vemo.history("--json")["entries"]
        self.assertEqual([(e["file"], e["link"]) for e in entries],
                         [(os.path.join(vemo.folder, n), vemo.link_for(n)) for n in names])
        self.assertEqual(vemo.history("--json", "-n", "2")["entries"], entries[1:])
        self.assertEqual(vemo.history("-n", "0"), "")
        lines = vemo.history("-n", "1").splitlines()
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].endswith(f"  {vemo.link_for(names[2])}  {os.path.join(vemo.folder, names[2])}"))
        vemo.quit()

        # What cannot be done is refused as a usage error.
        for arguments in (["-n"], ["-n", "x"], ["-n", "-1"], ["--csv"]):
            result = subprocess.run([harness.options.vemo, "history", *arguments], env=vemo.env,
                                    capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 64, arguments)
            self.assertEqual(result.stdout, b"")

        # A history that cannot be parsed is set aside and a new one started.
        with open(path, "w", encoding="utf-8") as broken:
            broken.write("{")
        self.assertEqual(vemo.history("--json"), {"entries": []})
        self.assertEqual(len([n for n in os.listdir(os.path.dirname(path)) if n.startswith("history.json.unreadable-")]), 1)

    def test_another_folder_and_back_to_dropbox(self):
        vemo = Vemo(self, tool=f"printf '{harness.PNG_BYTES}' > \"$2\"")
        shots = os.path.join(vemo.home, "www", "shots")
        os.makedirs(shots)

        def use(settings):
            with open(vemo.settings_path, encoding="utf-8") as file:
                values = json.load(file)
            values.update(settings)
            with open(vemo.settings_path, "w", encoding="utf-8") as file:
                json.dump(values, file)

        use({"destinationKey": "folder", "otherFolderKey": "~/www/shots",
             "linkTemplateKey": "https://shots.example.org/~{user}/{folder}/{name}"})
        vemo.start()
        self.assertEqual(vemo.command("capture"), (0, ""))
        files = wait_for(lambda: os.listdir(shots), timeout=15)
        self.assertTrue(files, vemo.log())
        user = vemo.env.get("USER") or pwd.getpwuid(os.getuid()).pw_name
        link = f"https://shots.example.org/~{user}/shots/{files[0]}"
        self.assertEqual(wait_for(lambda: harness.clipboard() == link and link), link, vemo.log())
        self.assertEqual(vemo.captures(), [])
        vemo.quit()

        # A template that cannot make links is refused, with the reason.
        use({"linkTemplateKey": "https://shots.example.org/"})
        vemo.start()
        self.assertEqual(vemo.command("capture"), (1, "vemo: The link template must contain {name}, the file's name. "
                                                      "Open Setup to correct it.\n"))
        vemo.quit()

        # Back to Dropbox: the Dropbox public folder and its link again.
        use({"destinationKey": "dropbox"})
        vemo.start()
        self.assertEqual(vemo.command("capture"), (0, ""))
        names = wait_for(vemo.captures, timeout=15)
        self.assertTrue(names, vemo.log())
        link = vemo.link_for(names[0])
        self.assertEqual(wait_for(lambda: harness.clipboard() == link and link), link, vemo.log())
        self.assertEqual(len(os.listdir(shots)), 1)
        vemo.quit()

    def test_usage(self):
        vemo = Vemo(self)
        result = subprocess.run([harness.options.vemo, "snap"], env=vemo.env, capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 64)
        self.assertTrue(result.stderr.decode().startswith("usage: vemo [capture | link | setup | quit | delete-last]\n"))


class NotificationActions(unittest.TestCase):
    """The buttons of a link's notification, where the notification server shows buttons."""

    def setUp(self):
        harness.require_desktop(self)
        self.server = dbus.SessionBus().get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")

    def actions_supported(self, supported):
        self.server.SetActionsSupported(supported, dbus_interface=harness.NOTIFICATIONS_CONTROL)

    def capture(self, vemo):
        seen = len(harness.notifications())
        self.assertEqual(vemo.command("capture"), (0, ""))
        new = wait_for(lambda: harness.notifications()[seen:], timeout=15)
        self.assertEqual(len(new or []), 1, vemo.log())
        return new[0]

    def test_copy_link_and_open_from_the_notification(self):
        # A stand-in for the desktop's opener that records what it was asked to open.
        bin_dir = tempfile.mkdtemp(prefix="vemo-opener-bin.")
        self.addCleanup(shutil.rmtree, bin_dir, True)
        harness.write_script(os.path.join(bin_dir, "xdg-open"), 'printf "%s\\n" "$@" >> "$HOME/opened"')
        vemo = Vemo(self, tool=f"printf '{harness.PNG_BYTES}' > \"$2\"",
                    path=bin_dir + os.pathsep + os.environ["PATH"]).start()

        # Without the "actions" capability the notification stays plain.
        plain = self.capture(vemo)
        self.assertEqual(plain["actions"], [])

        self.actions_supported(True)
        self.addCleanup(self.actions_supported, False)
        created = self.capture(vemo)
        self.assertEqual(created["summary"], "Vemo link created")
        self.assertEqual(created["actions"], ["copy-link", "Copy link", "open", "Open", "delete", "Delete"])
        name = os.path.basename(created["hints"]["image-path"])
        link = vemo.link_for(name)

        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], check=True, timeout=10)
        seen = len(harness.notifications())
        self.server.InvokeAction(created["id"], "copy-link", dbus_interface=harness.NOTIFICATIONS_CONTROL)
        self.assertEqual(wait_for(lambda: harness.clipboard() == link and link), link, vemo.log())
        new = wait_for(lambda: harness.notifications()[seen:])
        self.assertEqual([(n["summary"], n["body"]) for n in new or []], [("Vemo link copied", link)])

        opened = os.path.join(vemo.home, "opened")
        self.server.InvokeAction(created["id"], "open", dbus_interface=harness.NOTIFICATIONS_CONTROL)
        self.assertTrue(wait_for(lambda: os.path.exists(opened)), vemo.log())
        with open(opened, encoding="utf-8") as record:
            self.assertEqual(record.read(), f"file://{os.path.join(vemo.folder, name)}\n")

        # Another application's notification, or a button never offered, does nothing.
        seen = len(harness.notifications())
        self.server.InvokeAction(created["id"] + 1000, "copy-link", dbus_interface=harness.NOTIFICATIONS_CONTROL)
        self.server.InvokeAction(created["id"], "default", dbus_interface=harness.NOTIFICATIONS_CONTROL)

        # "Delete": into the trash of the home directory, out of the history, off the clipboard.
        self.server.InvokeAction(created["id"], "delete", dbus_interface=harness.NOTIFICATIONS_CONTROL)
        self.assertTrue(wait_for(lambda: vemo.in_trash(name)), vemo.log())
        self.assertNotIn(name, vemo.captures())
        self.assertEqual(wait_for(lambda: harness.clipboard() in (None, "")), True, harness.clipboard())
        new = wait_for(lambda: harness.notifications()[seen:])
        self.assertEqual([n["summary"] for n in new or []], ["Vemo capture moved to the trash"])
        self.assertEqual([os.path.basename(e["file"]) for e in vemo.history("--json")["entries"]],
                         [os.path.basename(plain["hints"]["image-path"])])
        vemo.quit()

    def test_delete_last_from_the_command_line(self):
        vemo = Vemo(self, tool=f"printf '{harness.PNG_BYTES}' > \"$2\"").start()
        names = []
        for count in (1, 2):
            self.assertEqual(vemo.command("capture"), (0, ""))
            files = wait_for(lambda: len(vemo.captures()) == count and vemo.captures(), timeout=15)
            self.assertTrue(files, vemo.log())
            names += [name for name in files if name not in names]
        link = vemo.link_for(names[1])
        self.assertEqual(wait_for(lambda: harness.clipboard() == link and link), link, vemo.log())

        for name in reversed(names):
            self.assertEqual(vemo.command("delete-last"), (0, ""))
            self.assertTrue(vemo.in_trash(name), vemo.log())
        self.assertEqual(vemo.captures(), [])
        self.assertEqual(vemo.history("--json"), {"entries": []})
        self.assertIn(harness.clipboard(), (None, ""))
        self.assertEqual(vemo.command("delete-last"), (1, "vemo: There is no capture to delete.\n"))
        vemo.quit()


class WithoutNotificationServer(unittest.TestCase):
    """A session bus where nobody shows notifications: the link still reaches the clipboard and
    the missing notification costs a log line."""

    def setUp(self):
        harness.require_desktop(self)
        self.bus_address = harness.private_bus(self)

    def test_capture_is_logged_instead_of_shown(self):
        vemo = Vemo(self, bus_address=self.bus_address, tool=f"printf '{harness.PNG_BYTES}' > \"$2\"").start()

        self.assertEqual(vemo.command("capture"), (0, ""))
        files = wait_for(vemo.captures, timeout=15)
        self.assertTrue(files, vemo.log())
        link = vemo.link_for(files[0])
        self.assertEqual(wait_for(lambda: harness.clipboard() == link and link), link)
        self.assertTrue(wait_for(lambda: 'Notification "Vemo link created" not shown' in vemo.log()), vemo.log())
        self.assertIn(link, vemo.log())
        vemo.quit()


if __name__ == "__main__":
    harness.main()
