#!/usr/bin/python3
"""Asks the desktop's screen-cast portal for a cast of a monitor, as a program would.

    screencast_client.py [--restore-token TOKEN] [--hold]

On the session bus of $DBUS_SESSION_BUS_ADDRESS: CreateSession, SelectSources (monitors, cursor
embedded, persist mode 2, the restore token when given), Start and OpenPipeWireRemote. Prints one
line per fact, "node ID", "size W H", "restore_token TOKEN" (when the portal gave one) and
"remote_fd ok" once the PipeWire remote is open; "error STEP RESPONSE" and exit status 1 when the
portal refuses a step. With --hold it keeps the session open until its standard input closes, so a
test can look at the stream meanwhile; without, it closes the session and ends.
"""
import argparse
import os
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
REQUEST = "org.freedesktop.portal.Request"
SOURCE_MONITOR = 1
CURSOR_EMBEDDED = 2
PERSIST_UNTIL_REVOKED = 2


def say(*words):
    print(*words, flush=True)


class Client:
    def __init__(self, bus, args):
        self.bus = bus
        self.args = args
        self.portal = bus.get_object(PORTAL, PATH)
        self.cast = dbus.Interface(self.portal, SCREENCAST)
        self.sender = bus.get_unique_name()[1:].replace(".", "_")
        self.counter = 0
        self.session = None
        self.status = 0
        self.loop = GLib.MainLoop()

    def request(self, method, step, *args):
        """Calls a method that answers through a Request object's Response signal."""
        self.counter += 1
        token = "airhop%d" % self.counter
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (self.sender, token)
        # Subscribed before the call, so that a quick answer is not missed.
        self.bus.add_signal_receiver(lambda response, results: self.answer(step, response, results),
                                     signal_name="Response", dbus_interface=REQUEST, path=path)
        options = args[-1]
        options["handle_token"] = token
        try:
            method(*args)
        except dbus.DBusException as e:
            say("error", method._method_name, e.get_dbus_name(), e.get_dbus_message())
            self.status = 1
            self.loop.quit()

    def answer(self, step, response, results):
        try:
            step(response, results)
        except dbus.DBusException as e:
            say("error", step.__name__, e.get_dbus_name(), e.get_dbus_message())
            self.status = 1
            self.loop.quit()

    def fail(self, step, response):
        say("error", step, int(response))
        self.status = 1
        self.loop.quit()

    def run(self):
        self.request(self.cast.CreateSession, self.created,
                     {"session_handle_token": "airhop"})
        self.loop.run()
        return self.status

    def created(self, response, results):
        if response != 0:
            return self.fail("CreateSession", response)
        self.session = results["session_handle"]
        options = {"types": dbus.UInt32(SOURCE_MONITOR), "multiple": False,
                   "cursor_mode": dbus.UInt32(CURSOR_EMBEDDED),
                   "persist_mode": dbus.UInt32(PERSIST_UNTIL_REVOKED)}
        if self.args.restore_token:
            options["restore_token"] = self.args.restore_token
        self.request(self.cast.SelectSources, self.selected, self.session, options)

    def selected(self, response, results):
        if response != 0:
            return self.fail("SelectSources", response)
        self.request(self.cast.Start, self.started, self.session, "", {})

    def started(self, response, results):
        if response != 0:
            return self.fail("Start", response)
        for node, properties in results.get("streams", []):
            say("node", int(node))
            if "size" in properties:
                say("size", int(properties["size"][0]), int(properties["size"][1]))
        if "restore_token" in results:
            say("restore_token", str(results["restore_token"]))
        fd = self.cast.OpenPipeWireRemote(self.session, {})
        os.close(fd.take())
        say("remote_fd ok")
        if self.args.hold:
            GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, self.stdin_ready)
        else:
            self.close()

    def stdin_ready(self, fd, condition):
        if os.read(fd, 4096):
            return True
        self.close()
        return False

    def close(self):
        # Ends whatever the portal answers: a client that stays would hold the test up.
        try:
            session = self.bus.get_object(PORTAL, self.session)
            dbus.Interface(session, "org.freedesktop.portal.Session").Close()
        except dbus.DBusException as e:
            say("error", "Close", e.get_dbus_name(), e.get_dbus_message())
            self.status = 1
        self.loop.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--restore-token")
    parser.add_argument("--hold", action="store_true")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    try:
        return Client(dbus.SessionBus(), args).run()
    except dbus.DBusException as e:
        say("error", "dbus", e.get_dbus_name())
        return 1


if __name__ == "__main__":
    sys.exit(main())
