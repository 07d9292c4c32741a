"""Runs a stand-in service on the private session bus whose address is the
first argument: makes its object, owns its name, prints "ready", then serves."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib


def serve(make_object, name):
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    served = make_object(bus)
    owned = dbus.service.BusName(name, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    return served, owned
