#!/usr/bin/python3
"""A stand-in for the desktop's notification server (org.freedesktop.Notifications) that shows
nothing and appends every Notify call to a file, one JSON object per line:

    {"id": ..., "app_name": ..., "replaces_id": ..., "app_icon": ..., "summary": ..., "body": ...,
     "actions": [...], "hints": {...}, "expire_timeout": ...}

It lists the "actions" capability (buttons on notifications) when VEMO_FAKE_NOTIFICATIONS_ACTIONS
is 1, or after SetActionsSupported(true) on the control interface org.vemo.Testing.Notifications
(same object); InvokeAction(id, key) there makes it emit ActionInvoked as if the user had pressed
the button.

Usage: fake_notification_server.py LOG_FILE   (on the session bus of the environment)
"""

import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

from dbus_values import plain

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL = "org.vemo.Testing.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, PATH)
        self.log_path = log_path
        self.next_id = 1
        self.actions_supported = os.environ.get("VEMO_FAKE_NOTIFICATIONS_ACTIONS") == "1"

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        notification_id = self.next_id
        self.next_id += 1
        record = {
            "id": notification_id,
            "app_name": plain(app_name),
            "replaces_id": plain(replaces_id),
            "app_icon": plain(app_icon),
            "summary": plain(summary),
            "body": plain(body),
            "actions": plain(actions),
            "hints": plain(hints),
            "expire_timeout": plain(expire_timeout),
        }
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")
        return dbus.UInt32(notification_id)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, 3)

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "body-hyperlinks", "body-images"] + (["actions"] if self.actions_supported else [])

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("vemo-test-notifications", "Vemo", "1.0", "1.2")

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def SetActionsSupported(self, supported):
        self.actions_supported = bool(supported)

    @dbus.service.method(CONTROL, in_signature="us", out_signature="")
    def InvokeAction(self, notification_id, action_key):
        self.ActionInvoked(notification_id, action_key)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Notifications(bus, sys.argv[1])
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del server, name


if __name__ == "__main__":
    main()
