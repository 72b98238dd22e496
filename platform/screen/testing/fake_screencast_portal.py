#!/usr/bin/python3
"""A screen-cast portal for tests, on the session bus named by DBUS_SESSION_BUS_ADDRESS.

It answers CreateSession, SelectSources, Start and OpenPipeWireRemote through Request objects and
their Response signals, as the desktop's portal does. Start "asks the person" (counted in the state
file) unless SelectSources brought a restore token it handed out before; each Start hands out a new
token and forgets the one used.

The same object answers the remote-desktop interface, keyboard only: CreateSession, SelectDevices,
Start (counted as "rd_asked") and NotifyKeyboardKeysym (kept as "keysyms": [[keysym, state], ...]).

usage: fake_screencast_portal.py STATEFILE [--response N] [--version N] [--cursor-modes N]
                                 [--rd-response N] [--rd-devices N] [--rd-close-after N]
  --response N  the answer to Start (0 shares, 1 the person cancelled, 2 the desktop ended it)
  --rd-response N, --rd-devices N  the remote-desktop Start's answer and the devices it grants (1 keyboard)
  --rd-close-after N  the desktop closes the remote-desktop session after N key events
The state file holds JSON: {"asked": n, "tokens": [...], "closed": n, "persist_modes": [...]}.
Prints "ready" on stdout once the name is on the bus.
"""
import json
import os
import socket
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'
IFACE = 'org.freedesktop.portal.ScreenCast'
RD_IFACE = 'org.freedesktop.portal.RemoteDesktop'

args = sys.argv[1:]
state_file = args[0]


def option(name, default):
    return int(args[args.index(name) + 1]) if name in args else default


START_RESPONSE = option('--response', 0)
VERSION = option('--version', 4)
CURSOR_MODES = option('--cursor-modes', 3)
RD_RESPONSE = option('--rd-response', 0)
RD_DEVICES = option('--rd-devices', 1)
RD_CLOSE_AFTER = option('--rd-close-after', -1)


def load():
    try:
        with open(state_file) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {'asked': 0, 'tokens': [], 'closed': 0, 'persist_modes': [], 'cursor_modes': []}


def save(state):
    with open(state_file, 'w') as f:
        json.dump(state, f)


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.signal('org.freedesktop.portal.Request', signature='ua{sv}')
    def Response(self, response, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.restore = None

    @dbus.service.method('org.freedesktop.portal.Session', in_signature='', out_signature='')
    def Close(self):
        state = load()
        state['closed'] += 1
        save(state)
        self.remove_from_connection()


    @dbus.service.signal('org.freedesktop.portal.Session', signature='a{sv}')
    def Closed(self, details):
        pass


class RemoteDesktop(dbus.service.Object):
    """The remote-desktop methods; a base class, since ScreenCast has methods of the same names."""

    @dbus.service.method(RD_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        path = '%s/session/%s/%s' % (PATH, sender[1:].replace('.', '_'), options['session_handle_token'])
        self.sessions[path] = Session(self.bus, path)
        return self.request(sender, options, 0, {'session_handle': dbus.ObjectPath(path)})

    @dbus.service.method(RD_IFACE, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
    def SelectDevices(self, session, options, sender=None):
        state = load()
        state.setdefault('rd_types', []).append(int(options.get('types', 0)))
        save(state)
        return self.request(sender, options, 0, {})

    @dbus.service.method(RD_IFACE, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
    def Start(self, session, parent, options, sender=None):
        state = load()
        state['rd_asked'] = state.get('rd_asked', 0) + 1
        save(state)
        return self.request(sender, options, RD_RESPONSE, {'devices': dbus.UInt32(RD_DEVICES)})

    @dbus.service.method(RD_IFACE, in_signature='oa{sv}iu', out_signature='')
    def NotifyKeyboardKeysym(self, session, options, keysym, key_state):
        if str(session) not in self.sessions:
            raise dbus.exceptions.DBusException('no such session', name='org.freedesktop.DBus.Error.AccessDenied')
        state = load()
        state.setdefault('keysyms', []).append([int(keysym), int(key_state)])
        save(state)
        if RD_CLOSE_AFTER >= 0 and len(state['keysyms']) >= RD_CLOSE_AFTER:
            closing = self.sessions.pop(str(session))
            GLib.idle_add(lambda: (closing.Closed(dbus.Dictionary({}, signature='sv')), False)[1])


class Portal(RemoteDesktop):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.sessions = {}
        self.keep = []

    def request(self, sender, options, response, results):
        token = str(options.get('handle_token', 'none'))
        path = '%s/request/%s/%s' % (PATH, sender[1:].replace('.', '_'), token)
        req = Request(self.bus, path)
        self.keep.append(req)
        # The answer comes after the call returned, as from a desktop.
        GLib.idle_add(lambda: (req.Response(dbus.UInt32(response), dbus.Dictionary(results, signature='sv')), False)[1])
        return dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, iface, prop):
        if prop == 'version':
            return dbus.UInt32(VERSION)
        if prop == 'AvailableCursorModes':
            return dbus.UInt32(CURSOR_MODES)
        if prop == 'AvailableSourceTypes':
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException('no property ' + prop, name='org.freedesktop.DBus.Error.UnknownProperty')

    @dbus.service.method(IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        path = '%s/session/%s/%s' % (PATH, sender[1:].replace('.', '_'), options['session_handle_token'])
        self.sessions[path] = Session(self.bus, path)
        return self.request(sender, options, 0, {'session_handle': dbus.String(path)})

    @dbus.service.method(IFACE, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
    def SelectSources(self, session, options, sender=None):
        state = load()
        state['persist_modes'].append(int(options.get('persist_mode', 0)))
        state['cursor_modes'].append(int(options.get('cursor_mode', 0)))
        save(state)
        self.sessions[str(session)].restore = options.get('restore_token')
        return self.request(sender, options, 0, {})

    @dbus.service.method(IFACE, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
    def Start(self, session, parent, options, sender=None):
        state = load()
        restore = self.sessions[str(session)].restore
        if restore is not None and str(restore) in state['tokens']:
            state['tokens'].remove(str(restore))
        else:
            state['asked'] += 1
        results = {}
        if START_RESPONSE == 0:
            state['issued'] = state.get('issued', 0) + 1
            token = 'token%d' % state['issued']
            state['tokens'].append(token)
            results = {
                'streams': dbus.Array([
                    dbus.Struct((dbus.UInt32(57), dbus.Dictionary({
                        'position': dbus.Struct((dbus.Int32(0), dbus.Int32(0)), signature=None),
                        'size': dbus.Struct((dbus.Int32(1280), dbus.Int32(720)), signature=None),
                    }, signature='sv')), signature=None),
                    dbus.Struct((dbus.UInt32(58), dbus.Dictionary({
                        'position': dbus.Struct((dbus.Int32(1280), dbus.Int32(0)), signature=None),
                        'size': dbus.Struct((dbus.Int32(800), dbus.Int32(600)), signature=None),
                    }, signature='sv')), signature=None),
                ], signature='(ua{sv})'),
            }
            if VERSION >= 4:
                results['restore_token'] = dbus.String(token)
        save(state)
        return self.request(sender, options, START_RESPONSE, results)

    @dbus.service.method(IFACE, in_signature='oa{sv}', out_signature='h')
    def OpenPipeWireRemote(self, session, options):
        a, b = socket.socketpair()
        self.keep.append(b)
        return dbus.types.UnixFd(a)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    name = dbus.service.BusName(BUS_NAME, bus)  # kept: the name goes with the object
    save(load())
    print('ready', flush=True)
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
