#!/usr/bin/python3
"""NetworkManager's stand-in for tests: python3-dbusmock's NetworkManager template on the system bus
named by DBUS_SYSTEM_BUS_ADDRESS, with the calls the template lacks added through the mock's
AddMethod: AddConnection2 and Update2 (the in-memory flags), Device.Disconnect, RequestScan that
moves LastScan, the Autoconnect property, GetSettings/GetSecrets that keep secrets apart, and an
ActivateConnection that associates only with an access point of the connection's SSID and mode whose
security and key the connection's match.

The test drives it through one extra mock method, Control(command) -> text (see StandIn.control).
Prints "ready" on stdout once everything is in place.

usage: nm_stand_in.py LOGFILE [--started-by-systemd]

With --started-by-systemd it plays systemd's manager as well, and takes NetworkManager's name only
once StartUnit("NetworkManager.service") is called.
"""
import binascii
import shlex
import sys
import time
import ctypes

import dbus
import dbus.mainloop.glib
import dbus.service
import dbusmock.mockobject as mockobject
from dbusmock.templates import networkmanager as nmt

CONTROL_IFACE = 'org.airhop.Test.NmStandIn'
SECRET_KEYS = ('psk', 'wep-key0', 'wep-key1', 'wep-key2', 'wep-key3')
ADD_TO_DISK = 0x1
ADD_IN_MEMORY = 0x2
UPDATE_TO_DISK = 0x1
UPDATE_IN_MEMORY_ANY = 0x2 | 0x4 | 0x8
REASON_NO_SECRETS = 7
REASON_SSID_NOT_FOUND = 53
SEC_WPA_PSK = 0x100 | 0x8 | 0x80  # key management PSK, CCMP pairwise and group
SEC_WEP = 0x1


def fail(name, text):
    raise dbus.exceptions.DBusException(text, name='org.freedesktop.NetworkManager.' + name)


class StandIn:
    def __init__(self, main):
        self.main = main
        self.keys = {}          # access point path -> key ('' for an open network)
        self.disk_writes = []   # what would have reached NetworkManager's store on disk
        self.flags = {}         # connection path -> AddConnection2 flags

    # -- helpers ---------------------------------------------------------------------------------
    def device(self, iface):
        path = '/org/freedesktop/NetworkManager/Devices/' + iface
        if path not in mockobject.objects:
            fail('UnknownDevice', 'no device ' + iface)
        return path, mockobject.objects[path]

    def settings_of(self, conn_path):
        return mockobject.objects[conn_path].settings

    def drop_active(self, dev_path):
        dev = mockobject.objects[dev_path]
        active = dev.Get(nmt.DEVICE_IFACE, 'ActiveConnection')
        if active != '/':
            self.main.RemoveActiveConnection(dev_path, active)

    def fail_activation(self, dev_path, reason):
        dev = mockobject.objects[dev_path]
        old = dev.Get(nmt.DEVICE_IFACE, 'State')
        dev.Set(nmt.DEVICE_IFACE, 'State', dbus.UInt32(nmt.DeviceState.DISCONNECTED))
        dev.Set(nmt.DEVICE_IFACE, 'StateReason', (dbus.UInt32(nmt.DeviceState.DISCONNECTED), dbus.UInt32(reason)))
        dev.EmitSignal(nmt.DEVICE_IFACE, 'StateChanged', 'uuu',
                       [dbus.UInt32(nmt.DeviceState.FAILED), old, dbus.UInt32(reason)])

    def decorate_connection(self, path):
        """Secrets stay out of GetSettings and come from GetSecrets, as with NetworkManager."""
        obj = mockobject.objects[path]
        stand_in = self

        def get_settings(self_):
            return {name: {k: v for k, v in setting.items() if k not in SECRET_KEYS and k != 'secrets'}
                    for name, setting in self_.settings.items()}

        def get_secrets(self_, setting):
            values = {k: v for k, v in self_.settings.get(setting, {}).items() if k in SECRET_KEYS}
            return dbus.Dictionary({setting: dbus.Dictionary(values, signature='sv')}, signature='sa{sv}')

        def update2(self_, settings, flags, _args):
            if flags & UPDATE_TO_DISK or not flags & UPDATE_IN_MEMORY_ANY:
                stand_in.disk_writes.append(self_.connection_path)
            self_.settings = settings
            return dbus.Dictionary({}, signature='sv')

        def update(self_, settings):
            stand_in.disk_writes.append(self_.connection_path)
            self_.settings = settings

        obj.AddMethod(nmt.CSETTINGS_IFACE, 'GetSettings', '', 'a{sa{sv}}', get_settings)
        obj.AddMethod(nmt.CSETTINGS_IFACE, 'GetSecrets', 's', 'a{sa{sv}}', get_secrets)
        obj.AddMethod(nmt.CSETTINGS_IFACE, 'Update2', 'a{sa{sv}}ua{sv}', 'a{sv}', update2)
        obj.AddMethod(nmt.CSETTINGS_IFACE, 'Update', 'a{sa{sv}}', '', update)

    # -- NetworkManager's calls ------------------------------------------------------------------
    def add_connection2(self, settings_obj, settings, flags, _args):
        if flags & ADD_TO_DISK or not flags & ADD_IN_MEMORY:
            self.disk_writes.append(str(settings['connection'].get('id', '')))
        path = settings_obj.SettingsAddConnection(settings)
        self.flags[path] = int(flags)
        mockobject.objects[path].Set(nmt.CSETTINGS_IFACE, 'Unsaved', bool(flags & ADD_IN_MEMORY))
        self.decorate_connection(path)
        return (dbus.ObjectPath(path), dbus.Dictionary({}, signature='sv'))

    def add_connection_to_disk(self, settings_obj, settings):
        self.disk_writes.append(str(settings['connection'].get('id', '')))
        path = settings_obj.SettingsAddConnection(settings)
        self.decorate_connection(path)
        return dbus.ObjectPath(path)

    def activate(self, conn_path, dev_path, _specific):
        if conn_path not in mockobject.objects:
            fail('Manager.UnknownConnection', 'no such connection')
        if dev_path not in mockobject.objects:
            fail('Manager.UnknownDevice', 'no such device')
        settings = self.settings_of(conn_path)
        wireless = settings.get('802-11-wireless', {})
        ssid = bytes(wireless.get('ssid', b''))
        mode = 1 if str(wireless.get('mode', 'infrastructure')) == 'adhoc' else 2
        security = settings.get('802-11-wireless-security', {})
        key_mgmt = str(security.get('key-mgmt', ''))
        key = str(security.get('psk', security.get('wep-key0', '')))
        self.drop_active(dev_path)
        dev = mockobject.objects[dev_path]
        best = None
        for ap_path in dev.access_points:
            ap = mockobject.objects[ap_path]
            if bytes(ap.Get(nmt.ACCESS_POINT_IFACE, 'Ssid')) != ssid or ap.Get(nmt.ACCESS_POINT_IFACE, 'Mode') != mode:
                continue
            if best is None or ap.Get(nmt.ACCESS_POINT_IFACE, 'Strength') > \
                    mockobject.objects[best].Get(nmt.ACCESS_POINT_IFACE, 'Strength'):
                best = ap_path
        active = nmt.activate_connection(self.main, conn_path, dev_path, best or '/')
        if best is None:
            self.main.RemoveActiveConnection(dev_path, active)
            self.fail_activation(dev_path, REASON_SSID_NOT_FOUND)
            return active
        ap = mockobject.objects[best]
        flags = int(ap.Get(nmt.ACCESS_POINT_IFACE, 'WpaFlags'))
        wanted = 'wpa-psk' if flags & 0x100 else 'none' if ap.Get(nmt.ACCESS_POINT_IFACE, 'Flags') & 1 else ''
        if key_mgmt != wanted or (wanted and key != self.keys.get(best, '')):
            self.main.RemoveActiveConnection(dev_path, active)
            self.fail_activation(dev_path, REASON_NO_SECRETS)
        return active

    def disconnect(self, dev_obj):
        if dev_obj.Get(nmt.DEVICE_IFACE, 'ActiveConnection') == '/':
            fail('Device.NotActive', 'This device is not active')
        self.drop_active(dev_obj.__dbus_object_path__)
        dev_obj.Set(nmt.DEVICE_IFACE, 'Autoconnect', False)

    # -- the test's commands (CONTROL) -----------------------------------------------------------
    def control(self, command):
        words = shlex.split(command)
        op, args = words[0], words[1:]
        if op == 'adapter':  # adapter IFACE MAC
            iface, mac = args
            path = self.main.AddWiFiDevice(iface, iface, nmt.DeviceState.DISCONNECTED)
            dev = mockobject.objects[path]
            dev.Set(nmt.WIRELESS_DEVICE_IFACE, 'HwAddress', mac)
            dev.AddProperty(nmt.WIRELESS_DEVICE_IFACE, 'LastScan', dbus.Int64(-1))
            dev.AddProperty(nmt.DEVICE_IFACE, 'Autoconnect', True)

            def request_scan(self_, _options):
                behaviour = getattr(self_, 'scan_behaviour', 'ok')
                if behaviour == 'busy':
                    raise dbus.exceptions.DBusException('Scanning not allowed while already scanning',
                                                        name='org.freedesktop.NetworkManager.Device.NotAllowed')
                if behaviour == 'denied':
                    raise dbus.exceptions.DBusException('Not authorized to request a scan',
                                                        name='org.freedesktop.NetworkManager.PermissionDenied')
                if behaviour == 'ok':
                    self_.Set(nmt.WIRELESS_DEVICE_IFACE, 'LastScan', dbus.Int64(int(time.monotonic() * 1000)))
            dev.AddMethod(nmt.WIRELESS_DEVICE_IFACE, 'RequestScan', 'a{sv}', '', request_scan)
            dev.AddMethod(nmt.DEVICE_IFACE, 'Disconnect', '', '', lambda self_: self.disconnect(self_))
            return path
        if op == 'network':  # network IFACE NAME SSID BSSID infra|adhoc MHZ STRENGTH open|wep|wpa [KEY]
            iface, name, ssid, bssid, mode, mhz, strength, security = args[:8]
            dev_path, _ = self.device(iface)
            sec = {'open': 0, 'wep': SEC_WEP, 'wpa': SEC_WPA_PSK}[security]
            path = self.main.AddAccessPoint(dev_path, name, ssid, bssid, 1 if mode == 'adhoc' else 2, int(mhz),
                                            54000, int(strength), sec)
            self.keys[path] = args[8] if len(args) > 8 else ''
            return path
        if op == 'scan':  # scan IFACE ok|stuck|busy|denied: how RequestScan answers from now on
            _, dev = self.device(args[0])
            dev.scan_behaviour = args[1]
            return ''
        if op == 'vanish':  # vanish IFACE NAME: the access point goes, and the association with it
            iface, name = args
            dev_path, dev = self.device(iface)
            ap_path = '/org/freedesktop/NetworkManager/AccessPoint/' + name
            active = dev.Get(nmt.DEVICE_IFACE, 'ActiveConnection')
            if active != '/' and mockobject.objects[active].Get(nmt.ACTIVE_CONNECTION_IFACE, 'SpecificObject') == ap_path:
                self.main.RemoveActiveConnection(dev_path, active)
            self.main.RemoveAccessPoint(dev_path, ap_path)
            return ''
        if op == 'stored':  # stored ID SSID infra|adhoc [PSK]: a connection of the user's, on disk
            conn_id, ssid, mode = args[:3]
            settings = {'connection': {'id': conn_id, 'type': '802-11-wireless'},
                        '802-11-wireless': {'ssid': dbus.ByteArray(ssid.encode()),
                                            'mode': 'adhoc' if mode == 'adhoc' else 'infrastructure'}}
            if len(args) > 3:
                settings['802-11-wireless-security'] = {'key-mgmt': 'wpa-psk', 'psk': args[3]}
            path = mockobject.objects[nmt.SETTINGS_OBJ].SettingsAddConnection(settings)
            self.decorate_connection(path)
            return path
        if op == 'activate':  # activate CONNECTION-PATH IFACE
            dev_path, _ = self.device(args[1])
            return self.activate(args[0], dev_path, '/')
        if op == 'active':  # active IFACE -> the active connection's id, or nothing
            _, dev = self.device(args[0])
            active = dev.Get(nmt.DEVICE_IFACE, 'ActiveConnection')
            if active == '/':
                return ''
            conn = mockobject.objects[active].Get(nmt.ACTIVE_CONNECTION_IFACE, 'Connection')
            return str(self.settings_of(conn)['connection']['id'])
        if op == 'state':  # state IFACE -> the device's state number
            _, dev = self.device(args[0])
            return str(int(dev.Get(nmt.DEVICE_IFACE, 'State')))
        if op == 'autoconnect':  # autoconnect IFACE -> 0 or 1
            _, dev = self.device(args[0])
            return '1' if dev.Get(nmt.DEVICE_IFACE, 'Autoconnect') else '0'
        if op == 'connections':  # one line a connection: id, AddConnection2 flags (-1: not added so)
            lines = []
            for path in mockobject.objects[nmt.SETTINGS_OBJ].Get(nmt.SETTINGS_IFACE, 'Connections'):
                settings = self.settings_of(path)
                lines.append(f"{settings['connection']['id']}\t{self.flags.get(str(path), -1)}")
            return '\n'.join(lines)
        if op == 'unit-starts':  # the units the service manager was asked to start
            return '\n'.join(getattr(self, 'unit_starts', []))
        if op == 'disk-writes':
            return '\n'.join(self.disk_writes)
        if op == 'mode':  # mode ID -> 802-11-wireless.mode and ipv4.method of the connection
            for path in mockobject.objects[nmt.SETTINGS_OBJ].Get(nmt.SETTINGS_IFACE, 'Connections'):
                settings = self.settings_of(path)
                if settings['connection']['id'] == args[0]:
                    return f"{settings['802-11-wireless'].get('mode', '')} {settings.get('ipv4', {}).get('method', '')}"
            return ''
        raise dbus.exceptions.DBusException('unknown command ' + op, name='org.airhop.Test.Error')


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    # Everything is in place before the name is taken, so a client never sees half a stand-in.
    main_object = mockobject.DBusMockObject(bus, nmt.MAIN_OBJ, mockobject.OBJECT_MANAGER_IFACE, {}, sys.argv[1], True)
    main_object.AddTemplate('networkmanager', None)
    mockobject.objects[nmt.MAIN_OBJ] = main_object
    stand_in = StandIn(main_object)

    settings_obj = mockobject.objects[nmt.SETTINGS_OBJ]
    settings_obj.AddMethod(nmt.SETTINGS_IFACE, 'AddConnection2', 'a{sa{sv}}ua{sv}', 'oa{sv}',
                           lambda self_, s, f, a: stand_in.add_connection2(self_, s, f, a))
    settings_obj.AddMethod(nmt.SETTINGS_IFACE, 'AddConnection', 'a{sa{sv}}', 'o',
                           lambda self_, s: stand_in.add_connection_to_disk(self_, s))
    mockobject.objects[nmt.MANAGER_OBJ].AddMethod(nmt.MANAGER_IFACE, 'ActivateConnection', 'ooo', 'o',
                          lambda self_, c, d, s: stand_in.activate(c, d, s))
    main_object.AddMethod(CONTROL_IFACE, 'Control', 's', 's', lambda self_, command: stand_in.control(command))

    names = []

    def take_name():
        names.append(dbus.service.BusName(nmt.BUS_NAME, bus, allow_replacement=True, replace_existing=True,
                                          do_not_queue=True))

    if '--started-by-systemd' in sys.argv:
        # The service manager too: NetworkManager's name appears once its unit is started.
        systemd_name = dbus.service.BusName('org.freedesktop.systemd1', bus, do_not_queue=True)
        names.append(systemd_name)
        unit_starts = []

        class Systemd(dbus.service.Object):
            methods = {}  # dbusmock's method lookup, installed for every object, looks here first

            @dbus.service.method('org.freedesktop.systemd1.Manager', in_signature='ss', out_signature='o')
            def StartUnit(self, unit, _mode):
                unit_starts.append(str(unit))
                if unit == 'NetworkManager.service' and len(names) == 1:
                    take_name()
                return dbus.ObjectPath('/org/freedesktop/systemd1/job/%d' % len(unit_starts))

        systemd = Systemd(bus, '/org/freedesktop/systemd1')
        stand_in.unit_starts = unit_starts
    else:
        systemd = None
        take_name()
    print("ready", flush=True)
    libglib = ctypes.cdll.LoadLibrary("libglib-2.0.so.0")
    while names or systemd:
        libglib.g_main_context_iteration(None, True)


if __name__ == "__main__":
    main()
