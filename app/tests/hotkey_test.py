#!/usr/bin/python3
"""End to end: the application's global hot key, Alt+Shift+3, pressed with xdotool under the X
server of scripts/test. Each press runs the capture tool once, and the link reaches the clipboard.
The hot key can be changed in the setup window, at once and for later runs.
(bench/hotkey_latency measures how long a press takes to start the tool.)"""

import base64
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vemo_harness as harness  # noqa: E402
from vemo_harness import Vemo, wait_for  # noqa: E402


def xdotool(*arguments):
    return subprocess.run(["timeout", "10", "xdotool", *arguments], check=True, capture_output=True).stdout.decode()


def open_setup_window(test_case, vemo):
    """Opens the setup window and gives it the keyboard focus; its Dropbox folder field has it."""
    test_case.assertEqual(vemo.command("setup"), (0, ""))
    window = xdotool("search", "--sync", "--name", "^Vemo Setup$").split()[0]
    xdotool("windowfocus", "--sync", window)
    # The server has moved the focus; the application takes it in with its next events.
    time.sleep(0.5)


def stored_shortcut(vemo):
    """The capture shortcut's archive in the settings file, as (key code, modifier flags); None
    when there is none stored, () for an archive of nothing."""
    path = os.path.join(vemo.env["XDG_CONFIG_HOME"], "org.vemo.Vemo", "settings.json")
    with open(path, encoding="utf-8") as file:
        value = json.load(file).get("captureShortcutKey")
    if value is None:
        return None
    archive = json.loads(base64.b64decode(value["$data"]))
    return tuple(find_entries(archive, ("KeyCode", "ModifierFlags")))


def shortcut_setting(key_code, flags):
    """The settings value of a shortcut: its keyed archive, as the application writes it."""
    archive = {"format": "vemo.keyed-archive", "version": 1,
               "root": {"object": {"class": "MASShortcut", "entries": {
                   "KeyCode": {"integer": key_code}, "ModifierFlags": {"integer": flags}}}}}
    return {"$data": base64.b64encode(json.dumps(archive).encode()).decode()}


def find_entries(node, names):
    """The values of the named integer entries ({"integer": n}) anywhere in a decoded archive, in
    the order of names."""
    found = {}
    pending = [node]
    while pending:
        item = pending.pop()
        if isinstance(item, dict):
            for key, value in item.items():
                if key in names and isinstance(value, dict) and isinstance(value.get("integer"), int):
                    found[key] = value["integer"]
                else:
                    pending.append(value)
        elif isinstance(item, list):
            pending.extend(item)
    return [found[name] for name in names if name in found]


class HotKey(unittest.TestCase):
    def setUp(self):
        harness.require_desktop(self)

    def test_each_press_captures_once(self):
        vemo = Vemo(self, tool=f"""printf '{harness.PNG_BYTES}' > "$2" """).start()
        # The hot key is registered once the event loop runs; an answered command shows it does.
        self.assertEqual(vemo.command("link"), (0, ""))
        self.assertNotIn("hot key", vemo.log())

        seen = []
        # With Num Lock on for the last press: the grab covers the lock states too.
        for press, locks in enumerate([None, None, None, "Num_Lock"], start=1):
            if locks:
                xdotool("key", locks)
            try:
                xdotool("key", "--delay", "0", "alt+shift+3")
                files = wait_for(lambda: len(vemo.captures()) >= press and vemo.captures(), timeout=15)
            finally:
                if locks:
                    xdotool("key", locks)  # off again: the server is shared with the other tests
            self.assertTrue(files, vemo.log())
            self.assertEqual(len(files), press, vemo.log())
            new = sorted(set(files) - set(seen))
            seen = files
            link = vemo.link_for(new[0])
            self.assertEqual(wait_for(lambda: harness.clipboard() == link and link), link, vemo.log())

        # Exactly one run per press: nothing more arrives later.
        time.sleep(0.5)
        self.assertEqual(len(vemo.captures()), 4)
        vemo.quit()

    def test_a_shortcut_chosen_in_the_setup_window(self):
        vemo = Vemo(self, tool=f"""printf '{harness.PNG_BYTES}' > "$2" """).start()
        self.assertEqual(vemo.command("link"), (0, ""))

        def press_counts(combination):
            before = len(vemo.captures())
            xdotool("key", "--delay", "0", combination)
            if wait_for(lambda: len(vemo.captures()) > before, timeout=3):
                time.sleep(0.3)  # a second capture from one press would show by now
            return len(vemo.captures()) - before

        self.assertEqual(press_counts("alt+shift+3"), 1, vemo.log())

        # The recorder sits after the two text fields; Space starts recording, as a click does.
        open_setup_window(self, vemo)
        xdotool("key", "--delay", "50", "Tab", "Tab", "space")
        # The current combination reaches the recorder instead of capturing.
        xdotool("key", "--delay", "0", "alt+shift+3")
        self.assertEqual(wait_for(lambda: stored_shortcut(vemo)), (20, 0xA0000), vemo.log())
        self.assertEqual(len(vemo.captures()), 1)

        xdotool("key", "--delay", "50", "space")
        xdotool("key", "--delay", "0", "ctrl+alt+8")
        self.assertEqual(wait_for(lambda: stored_shortcut(vemo) == (28, 0xC0000) and stored_shortcut(vemo)),
                         (28, 0xC0000), vemo.log())
        self.assertEqual(press_counts("ctrl+alt+8"), 1, vemo.log())
        self.assertEqual(press_counts("alt+shift+3"), 0, vemo.log())
        vemo.quit()

        # The next run keeps the new combination.
        vemo.start()
        self.assertEqual(vemo.command("link")[0], 0)
        self.assertEqual(press_counts("ctrl+alt+8"), 1, vemo.log())
        self.assertEqual(press_counts("alt+shift+3"), 0, vemo.log())

        # Cleared (Delete while recording): capture is left to the menu and "vemo capture".
        open_setup_window(self, vemo)
        xdotool("key", "--delay", "50", "Tab", "Tab", "space", "BackSpace")
        self.assertEqual(wait_for(lambda: stored_shortcut(vemo) == () and "cleared"), "cleared", vemo.log())
        self.assertEqual(press_counts("ctrl+alt+8"), 0, vemo.log())
        self.assertEqual(vemo.command("capture"), (0, ""))
        self.assertTrue(wait_for(lambda: len(vemo.captures()) == 4), vemo.log())
        vemo.quit()

    def test_a_combination_another_program_holds_is_refused(self):
        # The other program: a second Vemo, on a bus of its own, holding Ctrl+Alt+9. The recorder
        # grabs the keyboard while it records, so the press reaches it rather than the other one.
        other = Vemo(self, bus_address=harness.private_bus(self), tool="exit 1",
                     settings={"captureShortcutKey": shortcut_setting(25, 0xC0000)})
        other.start()
        self.assertEqual(other.command("link")[0], 0)
        self.assertNotIn("hot key", other.log())

        vemo = Vemo(self).start()
        open_setup_window(self, vemo)
        xdotool("key", "--delay", "50", "Tab", "Tab", "space")
        xdotool("key", "--delay", "0", "ctrl+alt+9")
        alert = xdotool("search", "--sync", "--name", "cannot be used$").split()
        self.assertEqual(len(alert), 1, vemo.log())
        # OK closes the alert, nothing is stored, and the recorder still records.
        xdotool("windowfocus", "--sync", alert[0])
        xdotool("key", "Return")
        self.assertTrue(wait_for(lambda: not subprocess.run(
            ["timeout", "5", "xdotool", "search", "--name", "cannot be used"], capture_output=True).stdout))
        self.assertIsNone(stored_shortcut(vemo))
        xdotool("key", "--delay", "0", "ctrl+alt+7")
        self.assertEqual(wait_for(lambda: stored_shortcut(vemo)), (26, 0xC0000), vemo.log())
        vemo.quit()
        other.quit()


if __name__ == "__main__":
    harness.main()
