#!/usr/bin/python3
"""A stand-in for the desktop's secret service on a private session bus, as a
keyring that waits for the user to unlock it: while the file named by the
second argument exists, every call is held until the file goes; then (and at
once when it does not exist) the call is refused, as a keyring that stayed
locked refuses it. Prints "held" each time a call starts to wait, and "ready"
once it owns the service's name."""
import os
import sys

import dbus
import dbus.service
from gi.repository import GLib

from bus_service import serve

SERVICE = "org.freedesktop.Secret.Service"
HOLD_FILE = sys.argv[2]
POLL_MS = 50


class LockedKeyring(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/secrets")

    def refuse_when_unlocked(self, refuse):
        if os.path.exists(HOLD_FILE):
            print("held", flush=True)
            GLib.timeout_add(POLL_MS, lambda: os.path.exists(HOLD_FILE) or refuse() or False)
        else:
            refuse()

    def answer(self, error):
        self.refuse_when_unlocked(lambda: error(dbus.exceptions.DBusException(
            "the keyring stayed locked", name="org.freedesktop.DBus.Error.Failed")))

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo", async_callbacks=("reply", "error"))
    def OpenSession(self, algorithm, value, reply, error):
        self.answer(error)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao", async_callbacks=("reply", "error"))
    def SearchItems(self, attributes, reply, error):
        self.answer(error)


serve(LockedKeyring, "org.freedesktop.secrets")
