#!/usr/bin/python3
"""The tray icon under a fake StatusNotifierWatcher (started by scripts/test): the application
registers its icon with the watcher, and its menu, driven through DBusMenu, runs a capture."""

import os
import sys
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vemo_harness as harness  # noqa: E402
from vemo_harness import Vemo, wait_for  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"


class TrayMenu(unittest.TestCase):
    def setUp(self):
        harness.require_desktop(self)
        self.bus = dbus.SessionBus()
        if not self.bus.name_has_owner(WATCHER):
            self.fail("no StatusNotifierWatcher on the bus: run the tray test through scripts/test")

    def registered_item(self, pid):
        """(service, object path) of the item the watcher lists for this process (Qt registers the
        icon over a bus connection of its own, so the process, not the connection, tells)."""
        watcher = self.bus.get_object(WATCHER, "/StatusNotifierWatcher")
        for item in watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPERTIES):
            service, _, path = str(item).partition("/")
            try:
                item_pid = self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s",
                                                  (service,))
            except dbus.exceptions.DBusException:
                continue
            if int(item_pid) == pid:
                return service, "/" + path if path else "/StatusNotifierItem"
        return None

    def menu_entries(self, menu, parent=0):
        """{label: id} of the entries the user sees in the menu's top level (or in the submenu
        `parent`), separators left out."""
        menu.AboutToShow(parent, dbus_interface=MENU)
        _, layout = menu.GetLayout(parent, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        entries = {}
        for child in layout[2]:
            item_id, properties = int(child[0]), child[1]
            if properties.get("type") != "separator" and properties.get("visible", True):
                entries[str(properties.get("label", ""))] = item_id
        return entries

    def click(self, menu, item_id):
        menu.Event(item_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())),
                   dbus_interface=MENU)

    def tray_menu(self, vemo):
        item = wait_for(lambda: self.registered_item(vemo.process.pid), timeout=15)
        self.assertTrue(item, "the tray icon was not registered:\n" + vemo.log())
        status_item = self.bus.get_object(*item)
        return self.bus.get_object(item[0], status_item.Get(ITEM, "Menu", dbus_interface=PROPERTIES))

    def test_recent_lists_the_last_links_newest_first_and_copies_one_again(self):
        vemo = Vemo(self, tool=f"printf '{harness.PNG_BYTES}' > \"$2\"").start()
        menu = self.tray_menu(vemo)
        self.assertNotIn("Recent", self.menu_entries(menu))

        names = []
        for count in range(1, 4):
            self.click(menu, self.menu_entries(menu)["Capture"])
            files = wait_for(lambda: len(vemo.captures()) == count and vemo.captures(), timeout=15)
            self.assertTrue(files, vemo.log())
            names += [name for name in files if name not in names]
            link = vemo.link_for(names[-1])
            self.assertEqual(wait_for(lambda: harness.clipboard() == link and link), link, vemo.log())
        entries = self.menu_entries(menu)
        self.assertEqual(list(entries), ["Capture", "Copy Last Link", "Recent", "Setup…", "Quit Vemo"])
        recent = self.menu_entries(menu, entries["Recent"])
        self.assertEqual([label.split()[-1] for label in recent], names[::-1])

        def entry_menu(name):
            """The submenu of the "Recent" entry for the capture `name`."""
            recent = self.menu_entries(menu, self.menu_entries(menu)["Recent"])
            return self.menu_entries(menu, next(item_id for label, item_id in recent.items() if label.endswith(name)))

        seen = len(harness.notifications())
        first = entry_menu(names[0])
        self.assertEqual(list(first), ["Copy Link", "Open", "Delete"])
        self.click(menu, first["Copy Link"])
        link = vemo.link_for(names[0])
        self.assertEqual(wait_for(lambda: harness.clipboard() == link and link), link, vemo.log())
        new = wait_for(lambda: harness.notifications()[seen:])
        self.assertEqual([(n["summary"], n["body"]) for n in new or []], [("Vemo link copied", link)])

        # A file removed since is left out.
        os.remove(os.path.join(vemo.folder, names[1]))
        recent = self.menu_entries(menu, self.menu_entries(menu)["Recent"])
        self.assertEqual([label.split()[-1] for label in recent], [names[2], names[0]])

        # "Delete" moves the file to the trash and the entry out of the menu; the clipboard, which
        # held its link, is cleared.
        self.click(menu, entry_menu(names[0])["Delete"])
        self.assertTrue(wait_for(lambda: vemo.in_trash(names[0])), vemo.log())
        self.assertIn(wait_for(lambda: harness.clipboard() in (None, "") and "cleared"), ("cleared",))
        recent = self.menu_entries(menu, self.menu_entries(menu)["Recent"])
        self.assertEqual([label.split()[-1] for label in recent], [names[2]])
        vemo.quit()

    def test_capture_and_quit_from_the_tray_menu(self):
        vemo = Vemo(self, tool=f"printf '{harness.PNG_BYTES}' > \"$2\"").start()
        seen = len(harness.notifications())

        item = wait_for(lambda: self.registered_item(vemo.process.pid), timeout=15)
        self.assertTrue(item, "the tray icon was not registered:\n" + vemo.log())
        self.assertNotIn("No system tray found", vemo.log())
        status_item = self.bus.get_object(*item)
        self.assertEqual(status_item.Get(ITEM, "Status", dbus_interface=PROPERTIES), "Active")
        pixmaps = status_item.Get(ITEM, "IconPixmap", dbus_interface=PROPERTIES)
        self.assertTrue(any(int(p[0]) >= 16 for p in pixmaps), "the icon has no picture")

        menu = self.bus.get_object(item[0], status_item.Get(ITEM, "Menu", dbus_interface=PROPERTIES))
        entries = self.menu_entries(menu)
        self.assertEqual(list(entries), ["Capture", "Copy Last Link", "Setup…", "Quit Vemo"])

        menu.Event(entries["Capture"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())),
                   dbus_interface=MENU)
        files = wait_for(vemo.captures, timeout=15)
        self.assertTrue(files, vemo.log())
        link = vemo.link_for(files[0])
        self.assertEqual(wait_for(lambda: harness.clipboard() == link and link), link, vemo.log())
        new = wait_for(lambda: harness.notifications()[seen:])
        self.assertEqual([(n["summary"], n["body"]) for n in new or []], [("Vemo link created", link)])

        menu.Event(entries["Quit Vemo"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())),
                   dbus_interface=MENU)
        self.assertEqual(vemo.process.wait(timeout=15), 0)


if __name__ == "__main__":
    harness.main()
