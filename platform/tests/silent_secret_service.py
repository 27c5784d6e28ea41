#!/usr/bin/python3
"""Owns org.freedesktop.secrets on the session bus and never answers: a Secret Service that hangs.

Prints "ready" once the name is taken, then sleeps until killed. Messages pile up unread.
"""
import sys
import time

import dbus

bus = dbus.SessionBus()
bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
print("ready", flush=True)
while True:
    time.sleep(60)
