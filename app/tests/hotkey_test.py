#!/usr/bin/python3
"""End to end: the application's global hot key, Alt+Shift+3, pressed with xdotool under the X
server of scripts/test. Each press runs the capture tool once, and the link reaches the clipboard.
(bench/hotkey_latency measures how long a press takes to start the tool.)"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vemo_harness as harness  # noqa: E402
from vemo_harness import Vemo, wait_for  # noqa: E402


def xdotool(*arguments):
    subprocess.run(["timeout", "10", "xdotool", *arguments], check=True)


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


if __name__ == "__main__":
    harness.main()
