#!/usr/bin/python3
"""A stand-in for the login manager on a private bus: answers Inhibit by
granting a lock (a pipe end whose closing it can see) or by refusing, and
tells the test what it was asked and whether each lock is still held."""
import os
import select
import sys

import dbus
import dbus.exceptions
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"
PROBE = "org.velmo.test.FakeLogin"


class Manager(dbus.service.Object):
    def __init__(self, bus, grant):
        super().__init__(bus, "/org/freedesktop/login1")
        self.grant = grant
        self.calls = []
        self.lock_ends = []

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        self.calls.append([str(what), str(who), str(why), str(mode)])
        if not self.grant:
            raise dbus.exceptions.DBusException(
                "Permission denied", name="org.freedesktop.DBus.Error.AccessDenied")
        kept_end, given_end = os.pipe()
        self.lock_ends.append(kept_end)
        lock = dbus.types.UnixFd(given_end)
        os.close(given_end)
        return lock

    @dbus.service.method(PROBE, out_signature="aas")
    def Calls(self):
        return self.calls

    @dbus.service.method(PROBE, out_signature="ab")
    def LocksHeld(self):
        # Our end turns readable (at end of file) once every copy of the
        # given end is closed.
        return [not select.select([end], [], [], 0)[0] for end in self.lock_ends]


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    manager = Manager(bus, grant=sys.argv[1] == "grant")
    name = dbus.service.BusName("org.freedesktop.login1", bus)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
