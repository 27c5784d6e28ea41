#!/usr/bin/python3
"""End to end on a Wayland session, where the desktop portal stands in for key grabs and region
tools: a fake org.freedesktop.portal.Desktop (testing/fake_desktop_portal.py) on the private bus of
scripts/test binds the capture shortcut and takes the screenshots. WAYLAND_DISPLAY is set for the
application and its capture command; Qt itself still draws through the X server."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vemo_harness as harness  # noqa: E402
from vemo_harness import Vemo, wait_for  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
CONTROL = "org.vemo.test.PortalControl"
FAKE_PORTAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing",
                           "fake_desktop_portal.py")


class Portal(unittest.TestCase):
    def setUp(self):
        harness.require_desktop(self)
        self.bus = dbus.SessionBus()
        self.assertFalse(self.bus.name_has_owner(PORTAL), "another portal is on the test bus")
        self.portal_log = tempfile.mktemp(prefix="vemo-portal.", suffix=".jsonl")
        self.portal = subprocess.Popen(["/usr/bin/python3", FAKE_PORTAL, self.portal_log])
        self.addCleanup(self.stop_portal)
        self.assertTrue(wait_for(lambda: self.bus.name_has_owner(PORTAL), timeout=20), "the fake portal did not start")

    def stop_portal(self):
        self.portal.terminate()
        self.portal.wait(timeout=10)
        wait_for(lambda: not self.bus.name_has_owner(PORTAL), timeout=5)
        if os.path.exists(self.portal_log):
            os.remove(self.portal_log)

    def control(self, method, *arguments):
        portal = self.bus.get_object(PORTAL, PORTAL_PATH)
        return getattr(portal, method)(*arguments, dbus_interface=CONTROL)

    def calls(self, method):
        if not os.path.exists(self.portal_log):
            return []
        with open(self.portal_log, encoding="utf-8") as log:
            records = [json.loads(line) for line in log if line.strip()]
        return [record["arguments"] for record in records if record["method"] == method]

    def wayland_vemo(self, tool=None):
        vemo = Vemo(self, tool=tool)
        vemo.env.update(WAYLAND_DISPLAY="wayland-vemo-test", QT_QPA_PLATFORM="xcb")
        return vemo

    def test_the_capture_shortcut_is_bound_through_the_portal(self):
        vemo = self.wayland_vemo(tool=f"printf '{harness.PNG_BYTES}' > \"$2\"").start()
        bound = wait_for(lambda: self.calls("BindShortcuts"), timeout=20)
        self.assertTrue(bound, vemo.log())
        shortcut_id, properties = bound[0][1][0]
        self.assertEqual(shortcut_id, "capture")
        self.assertEqual(properties["preferred_trigger"], "ALT+SHIFT+3")

        self.assertTrue(self.control("Activate", "capture"))
        files = wait_for(lambda: vemo.captures(), timeout=15)
        self.assertEqual(len(files), 1, vemo.log())
        link = vemo.link_for(files[0])
        self.assertEqual(wait_for(lambda: harness.clipboard() == link and link), link, vemo.log())
        time.sleep(0.5)
        self.assertEqual(len(vemo.captures()), 1, "exactly one capture per activation")
        vemo.quit()

    def test_a_capture_goes_through_the_portal_and_a_cancel_changes_nothing(self):
        vemo = self.wayland_vemo().start()
        self.assertEqual(vemo.command("capture"), (0, ""))
        files = wait_for(lambda: vemo.captures(), timeout=20)
        self.assertEqual(len(files), 1, vemo.log())
        link = vemo.link_for(files[0])
        self.assertEqual(wait_for(lambda: harness.clipboard() == link and link), link, vemo.log())
        self.assertEqual(len(self.calls("Screenshot")), 1)

        self.control("SetScreenshotResponse", dbus.UInt32(1))
        vemo.command("capture")
        self.assertTrue(wait_for(lambda: len(self.calls("Screenshot")) == 2, timeout=20), vemo.log())
        self.assertTrue(wait_for(lambda: "Capture cancelled" in vemo.log(), timeout=10), vemo.log())
        self.assertEqual(vemo.captures(), files)
        self.assertEqual(harness.clipboard(), link)
        vemo.quit()


if __name__ == "__main__":
    harness.main()
