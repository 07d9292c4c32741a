#!/usr/bin/python3
"""A stand-in for the desktop's notification service on a private session bus:
answers as a notification server does and prints every notification it is
asked to show as one JSON line {"app", "summary", "body"} on standard output.
Prints "ready" once it owns the service's name."""
import json
import dbus
import dbus.service

from bus_service import serve

SERVICE = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.last_id = 0

    @dbus.service.method(SERVICE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.last_id += 1
        print(json.dumps({"app": str(app), "summary": str(summary), "body": str(body)}), flush=True)
        return self.last_id

    @dbus.service.method(SERVICE, out_signature="as")
    def GetCapabilities(self):
        return ["body", "actions"]

    @dbus.service.method(SERVICE, out_signature="ssss")
    def GetServerInformation(self):
        return ("fake-notifications", "velmo-tests", "1.0", "1.2")

    @dbus.service.method(SERVICE, in_signature="u")
    def CloseNotification(self, notification_id):
        pass


def main():
    serve(Notifications, SERVICE)


if __name__ == "__main__":
    main()
