#!/usr/bin/python3
"""A stand-in for the desktop portal (org.freedesktop.portal.Desktop) with the two interfaces Vemo
uses on Wayland: Screenshot and GlobalShortcuts. It speaks their D-Bus protocol, each call answered
through a Request object whose Response signal carries the result, and appends every call it
receives to a log, one JSON object per line ({"method": ..., "arguments": [...]}).

A test steers it through org.vemo.test.PortalControl on the same object:
  SetScreenshotResponse(u)  0: the next screenshots succeed (a small PNG written to a temporary
                            file), 1: the user cancels, 2: the portal fails
  Activate(s)               emits Activated for that shortcut id of the last bound session

Usage: fake_desktop_portal.py LOG_FILE   (on the session bus of the environment)
"""

import base64
import json
import os
import sys
import tempfile
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

from dbus_values import plain

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SCREENSHOT = "org.freedesktop.portal.Screenshot"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
CONTROL = "org.vemo.test.PortalControl"

# One transparent pixel.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==")


class Request(dbus.service.Object):
    """One answer in preparation; removed from the bus once its Response has gone out."""

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass

    @dbus.service.method(REQUEST)
    def Close(self):
        self.remove_from_connection()


class Session(dbus.service.Object):
    @dbus.service.method(SESSION)
    def Close(self):
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, PATH)
        self.bus = bus
        self.log_path = log_path
        self.screenshot_response = 0
        self.session = None
        self.shortcuts = []
        self.folder = tempfile.mkdtemp(prefix="fake-portal-")

    def record(self, method, *arguments):
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"method": method, "arguments": [plain(a) for a in arguments]}) + "\n")

    def request_path(self, sender, options):
        token = str(options.get("handle_token", "t%d" % int(time.time() * 1000)))
        return "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)

    def answer(self, path, code, results):
        """Answers on the Request object after the method has returned its handle, as a real
        portal does once the user has acted."""
        request = Request(self.bus, path)

        def respond():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False
        GLib.timeout_add(50, respond)
        return dbus.ObjectPath(path)

    @dbus.service.method(SCREENSHOT, in_signature="sa{sv}", out_signature="o", sender_keyword="sender")
    def Screenshot(self, parent_window, options, sender=None):
        self.record("Screenshot", parent_window, options)
        path = self.request_path(sender, options)
        if self.screenshot_response != 0:
            return self.answer(path, self.screenshot_response, {})
        picture = os.path.join(self.folder, "Screenshot-%d.png" % int(time.time() * 1e6))
        with open(picture, "wb") as out:
            out.write(PNG)
        return self.answer(path, 0, {"uri": "file://" + picture})

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.record("CreateSession", options)
        token = str(options.get("session_handle_token", "s"))
        session_path = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        self.session = Session(self.bus, session_path)
        return self.answer(self.request_path(sender, options), 0, {"session_handle": session_path})

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session_handle, shortcuts, parent_window, options, sender=None):
        self.record("BindShortcuts", session_handle, shortcuts, parent_window, options)
        self.shortcuts = [(str(i), dict(o)) for i, o in shortcuts]
        bound = dbus.Array([dbus.Struct((i, dbus.Dictionary(
            {"description": o.get("description", ""), "trigger_description": o.get("preferred_trigger", "")},
            signature="sv"))) for i, o in self.shortcuts], signature="(sa{sv})")
        return self.answer(self.request_path(sender, options), 0, {"shortcuts": bound})

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.method(CONTROL, in_signature="u")
    def SetScreenshotResponse(self, code):
        self.screenshot_response = int(code)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="b")
    def Activate(self, shortcut_id):
        if self.session is None or shortcut_id not in [i for i, _ in self.shortcuts]:
            return False
        now = dbus.UInt64(int(time.time() * 1000))
        self.Activated(dbus.ObjectPath(self.session.__dbus_object_path__), shortcut_id, now,
                       dbus.Dictionary({}, signature="sv"))
        self.Deactivated(dbus.ObjectPath(self.session.__dbus_object_path__), shortcut_id, now,
                         dbus.Dictionary({}, signature="sv"))
        return True


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, sys.argv[1])
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)  # released when collected
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    main()
