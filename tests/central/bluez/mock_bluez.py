#!/usr/bin/python3
"""A stand-in for BlueZ on a private bus, for the tests of the BlueZ backend.

It owns the name org.bluez and exposes what the bridge uses of BlueZ: an
object manager at "/", adapters (hci0 unless told otherwise) and, below each
adapter, the devices of the mock world, which appear a moment after discovery
starts on that adapter: an FTMS trainer, a Wahoo trainer, a heart-rate strap
and a device without a name (and, when asked for with --only, a "KICKR CORE"
trainer and a paired "KICKR OLD" that never advertises). Connecting a device
exports its GATT services and characteristics and then sets
ServicesResolved; control point writes are answered with indications as the
trainers do.

Like BlueZ it refuses discovery and connections on a powered-off adapter
("org.bluez.Error.NotReady"), forgets the RSSI of every device heard by a
discovery when that discovery stops, lets one write per characteristic be
pending at a time, and keeps a paired device listed although it is nowhere
around.

A control object (TEST_PATH, interface CONTROL) lets a test read the writes
and calls a device or adapter received, push notifications, inject BlueZ
errors, hold back service resolution, drop a link, change device properties,
power adapters off and on, plug in another adapter, slow down write
acknowledgements and make BlueZ go away. With --stream, connected devices also
send their measurements four times a second.

Prints "ready" on standard output once the name is owned.
"""

import argparse
import struct
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BLUEZ = "org.bluez"
OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
PROPERTIES = "org.freedesktop.DBus.Properties"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
GATT_SERVICE = "org.bluez.GattService1"
CHARACTERISTIC = "org.bluez.GattCharacteristic1"
CONTROL = "test.mock.Control1"
TEST_PATH = "/test/control"


def uuid16(number):
    return f"0000{number:04x}-0000-1000-8000-00805f9b34fb"


WAHOO_CONTROL = "a026e005-0a7d-4ab3-97fa-f1500f9feb8b"
FTMS_CONTROL_POINT = uuid16(0x2AD9)
INDOOR_BIKE_DATA = uuid16(0x2AD2)
CYCLING_POWER_MEASUREMENT = uuid16(0x2A63)
HEART_RATE_MEASUREMENT = uuid16(0x2A37)

FTMS_GATT = [
    (uuid16(0x1826), [(INDOOR_BIKE_DATA, ["notify"]), (FTMS_CONTROL_POINT, ["write", "indicate"]),
                      (uuid16(0x2ACC), ["read"], [0x02, 0x40, 0x00, 0x00, 0x08, 0x20, 0x00, 0x00])]),
    (uuid16(0x180A), [(uuid16(0x2A29), ["read"])]),
]

# The devices of the mock world: advertised data and GATT layout. The extra
# ones exist only when --only names them.
DEVICES = [
    dict(address="C4:DE:11:22:33:44", name="SW FTMS 1234", rssi=-48, uuids=[uuid16(0x1826)], services=FTMS_GATT),
    dict(address="E8:FE:55:66:77:88", name="KICKR SNAP 5678", rssi=-62, uuids=[uuid16(0x1818)], services=[
        (uuid16(0x1818), [(CYCLING_POWER_MEASUREMENT, ["notify"]), (WAHOO_CONTROL, ["write", "indicate"])]),
    ]),
    dict(address="EC:11:27:00:00:2A", name="HRM Strap 42", rssi=None, uuids=[uuid16(0x180D)], services=[
        (uuid16(0x180D), [(HEART_RATE_MEASUREMENT, ["notify"]), (uuid16(0x2A38), ["read"])]),
    ]),
    dict(address="F0:00:00:00:00:01", name=None, rssi=-80, uuids=[], services=[]),
    dict(address="C4:DE:00:00:C0:0E", name="KICKR CORE", rssi=-55, uuids=[uuid16(0x1826)], services=FTMS_GATT,
         extra=True),
    # Paired long ago and remembered by BlueZ for ever, but nowhere around.
    dict(address="C4:DE:00:00:01:D0", name="KICKR OLD", rssi=None, uuids=[uuid16(0x1826)], services=FTMS_GATT,
         extra=True, paired=True, advertises=False),
]


def bluez_error(name, message):
    return dbus.DBusException(message, name=name)


def not_ready():
    return bluez_error("org.bluez.Error.NotReady", "Resource Not Ready")


def in_progress():
    return bluez_error("org.bluez.Error.InProgress", "Operation already in progress")


def byte_array(values):
    return dbus.Array([dbus.Byte(v) for v in values], signature="y")


class Exported(dbus.service.Object):
    """One BlueZ object with one interface of properties."""

    def __init__(self, mock, path, interface, props):
        self.mock = mock
        self.path = path
        self.interface = interface
        self.props = props
        super().__init__(mock.bus, path)

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != self.interface or name not in self.props:
            raise bluez_error("org.freedesktop.DBus.Error.InvalidArgs", "No such property " + name)
        return self.props[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.props if interface == self.interface else {}, signature="sv")

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def update(self, changes, invalidated=()):
        self.props.update(changes)
        for name in invalidated:
            self.props.pop(name, None)
        self.PropertiesChanged(self.interface, dbus.Dictionary(changes, signature="sv"),
                               dbus.Array(list(invalidated), signature="s"))

    def managed(self):
        return dbus.Dictionary({self.interface: dbus.Dictionary(self.props, signature="sv")}, signature="sa{sv}")


class Root(dbus.service.Object):
    def __init__(self, mock):
        self.mock = mock
        super().__init__(mock.bus, "/")

    @dbus.service.method(OBJECT_MANAGER, out_signature="a{oa{sa{sv}}}", async_callbacks=("reply", "error"))
    def GetManagedObjects(self, reply, error):
        reply(dbus.Dictionary({obj.path: obj.managed() for obj in self.mock.managed_objects()},
                              signature="oa{sa{sv}}"))
        # A device found while BlueZ answered: its signal follows the answer.
        for device in self.mock.add_after_snapshot:
            device.appear()
        self.mock.add_after_snapshot = []

    @dbus.service.signal(OBJECT_MANAGER, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OBJECT_MANAGER, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass


class Adapter(Exported):
    def __init__(self, mock, name, powered):
        super().__init__(mock, "/org/bluez/" + name, ADAPTER, {
            "Address": dbus.String(f"00:1A:7D:DA:71:{len(mock.adapters) + 0x13:02X}"),
            "Name": dbus.String("mock" + str(len(mock.adapters))),
            "Powered": dbus.Boolean(powered), "Discovering": dbus.Boolean(False),
        })
        self.name = name
        self.sessions = set()
        self.calls = []
        self.filter = {}
        self.heard = set()  # devices found by the discovery now running
        self.devices = {d["address"]: Device(mock, self, d) for d in mock.catalogue}

    def check_powered(self):
        if not self.props["Powered"]:
            raise not_ready()

    @dbus.service.method(ADAPTER, in_signature="a{sv}")
    def SetDiscoveryFilter(self, properties):
        self.calls.append("SetDiscoveryFilter")
        self.check_powered()
        self.filter = dict(properties)

    @dbus.service.method(ADAPTER, sender_keyword="sender")
    def StartDiscovery(self, sender=None):
        self.calls.append("StartDiscovery")
        self.check_powered()
        if sender in self.sessions:
            raise in_progress()
        self.sessions.add(sender)
        self.update({"Discovering": dbus.Boolean(True)})
        GLib.timeout_add(self.mock.args.appear_ms, self.appear_all)

    @dbus.service.method(ADAPTER, sender_keyword="sender")
    def StopDiscovery(self, sender=None):
        self.calls.append("StopDiscovery")
        if sender not in self.sessions:
            raise bluez_error("org.bluez.Error.Failed", "No discovery started")
        self.sessions.discard(sender)
        if not self.sessions:
            self.discovery_ended()

    @dbus.service.method(ADAPTER, in_signature="o")
    def RemoveDevice(self, path):
        self.calls.append("RemoveDevice")
        device = next((d for d in self.devices.values() if d.path == path), None)
        if device is None or not device.present:
            raise bluez_error("org.bluez.Error.DoesNotExist", "Does Not Exist")
        device.remove()

    # BlueZ forgets the signal strength of what a discovery heard once it ends.
    def discovery_ended(self):
        for device in self.heard:
            if device.present and "RSSI" in device.props:
                device.update({}, ["RSSI"])
        self.heard = set()
        self.update({"Discovering": dbus.Boolean(False)})

    def appear_all(self):
        if self.sessions:
            for device in self.devices.values():
                if device.description.get("advertises", True):
                    device.appear()
                    self.heard.add(device)
        return False

    def set_powered(self, powered):
        if powered == bool(self.props["Powered"]):
            return
        if not powered:
            for device in self.devices.values():
                device.link_down()
            if self.sessions:
                self.sessions = set()
                self.discovery_ended()
        self.update({"Powered": dbus.Boolean(powered)})


class Characteristic(Exported):
    def __init__(self, device, path, service_path, uuid, flags, value=()):
        super().__init__(device.mock, path, CHARACTERISTIC, {
            "UUID": dbus.String(uuid), "Service": dbus.ObjectPath(service_path),
            "Value": byte_array(value), "Notifying": dbus.Boolean(False),
            "Flags": dbus.Array(flags, signature="s"),
        })
        self.device = device
        self.uuid = uuid
        self.write_pending = False

    @dbus.service.method(CHARACTERISTIC)
    def StartNotify(self):
        self.device.check("StartNotify")
        flags = self.props["Flags"]
        if "notify" not in flags and "indicate" not in flags:
            raise bluez_error("org.bluez.Error.NotSupported", "Operation is not supported")
        if not self.props["Notifying"]:
            self.update({"Notifying": dbus.Boolean(True)})

    @dbus.service.method(CHARACTERISTIC)
    def StopNotify(self):
        self.device.check("StopNotify")
        if self.props["Notifying"]:
            self.update({"Notifying": dbus.Boolean(False)})

    @dbus.service.method(CHARACTERISTIC, in_signature="aya{sv}", async_callbacks=("reply", "error"))
    def WriteValue(self, value, options, reply, error):
        try:
            self.device.check("WriteValue")
            # Like BlueZ, one write per characteristic at a time.
            if self.write_pending:
                raise in_progress()
        except dbus.DBusException as e:
            error(e)
            return
        data = bytes(value)
        self.device.writes.append((self.uuid, data, str(options.get("type", ""))))
        delay = self.mock.write_ack_ms
        if delay <= 0:
            reply()
            # The trainer acknowledges the write before it indicates the outcome.
            GLib.idle_add(self.device.answer_write, self, data)
            return
        self.write_pending = True

        def acknowledge():
            self.write_pending = False
            reply()
            self.device.answer_write(self, data)
            return False

        GLib.timeout_add(delay, acknowledge)

    @dbus.service.method(CHARACTERISTIC, in_signature="a{sv}", out_signature="ay")
    def ReadValue(self, options):
        self.device.check("ReadValue")
        return self.props["Value"]

    def push(self, data):
        """Sends a notification or indication; nothing when not subscribed."""
        if not self.props["Notifying"]:
            return False
        self.update({"Value": byte_array(data)})
        return True


class GattService(Exported):
    def __init__(self, device, path, uuid):
        super().__init__(device.mock, path, GATT_SERVICE, {
            "UUID": dbus.String(uuid), "Device": dbus.ObjectPath(device.path), "Primary": dbus.Boolean(True),
        })


class Device(Exported):
    def __init__(self, mock, adapter, description):
        props = {
            "Address": dbus.String(description["address"]), "AddressType": dbus.String("random"),
            "Adapter": dbus.ObjectPath(adapter.path), "Paired": dbus.Boolean(description.get("paired", False)),
            "Connected": dbus.Boolean(False), "ServicesResolved": dbus.Boolean(False),
            "UUIDs": dbus.Array(description["uuids"], signature="s"),
        }
        if description["name"] is not None:
            props["Name"] = dbus.String(description["name"])
            props["Alias"] = dbus.String(description["name"])
        path = adapter.path + "/dev_" + description["address"].replace(":", "_")
        super().__init__(mock, path, DEVICE, props)
        self.adapter = adapter
        self.description = description
        self.present = description.get("paired", False)
        self.gatt = []  # services and characteristics while connected, in export order
        self.writes = []
        self.calls = []
        self.faults = {}
        self.hold_services = False
        self.erg_watts = None

    def advertised(self):
        """The properties an advertisement sets."""
        rssi = self.description["rssi"]
        return {} if rssi is None else {"RSSI": dbus.Int16(rssi)}

    # Bookkeeping shared by every method of the device and its characteristics.
    def check(self, method, needs_link=True):
        self.calls.append(method)
        if method in self.faults:
            name, message = self.faults.pop(method)
            raise bluez_error(name, message)
        if method == "Connect":
            self.adapter.check_powered()
        if needs_link and method != "Connect" and not self.props["Connected"]:
            raise bluez_error("org.bluez.Error.NotConnected", "Not Connected")

    # An advertisement heard: a new device object, or fresh RSSI on a known one.
    def appear(self):
        if self.present:
            if self.advertised() and "RSSI" not in self.props:
                self.update(self.advertised())
            return
        self.present = True
        self.props.update(self.advertised())
        self.mock.root.InterfacesAdded(self.path, self.managed())

    def remove(self):
        self.link_down()
        self.present = False
        self.props.pop("RSSI", None)
        self.mock.root.InterfacesRemoved(self.path, dbus.Array([DEVICE], signature="s"))

    @dbus.service.method(DEVICE, async_callbacks=("reply", "error"))
    def Connect(self, reply, error):
        try:
            self.check("Connect", needs_link=False)
        except dbus.DBusException as e:
            error(e)
            return
        if self.props["Connected"]:
            reply()
            return
        if not self.description.get("advertises", True):
            def give_up():
                error(bluez_error("org.bluez.Error.Failed", "le-connection-abort-by-local"))
                return False
            GLib.timeout_add(self.mock.args.absent_connect_ms, give_up)
            return
        GLib.timeout_add(self.mock.args.connect_ms, self.link_up, reply)

    @dbus.service.method(DEVICE)
    def Disconnect(self):
        self.check("Disconnect", needs_link=False)
        self.link_down()

    # BlueZ answers Connect once the link is up and resolves the services after.
    def link_up(self, reply):
        self.update({"Connected": dbus.Boolean(True)})
        reply()
        if not self.hold_services:
            GLib.timeout_add(self.mock.args.resolve_ms, self.resolve_services)
        self.hold_services = False
        return False

    def resolve_services(self):
        if not self.props["Connected"] or self.gatt:
            return False
        handle = 0x000a
        for service_uuid, characteristics in self.description["services"]:
            service_path = f"{self.path}/service{handle:04x}"
            service = GattService(self, service_path, service_uuid)
            self.gatt.append(service)
            self.mock.root.InterfacesAdded(service_path, service.managed())
            for uuid, flags, *value in characteristics:
                handle += 1
                char = Characteristic(self, f"{service_path}/char{handle:04x}", service_path, uuid, flags, *value)
                self.gatt.append(char)
                self.mock.root.InterfacesAdded(char.path, char.managed())
            handle += 0x10
        self.update({"ServicesResolved": dbus.Boolean(True)})
        return False

    def link_down(self):
        if not self.props["Connected"]:
            return
        if self.props["ServicesResolved"]:
            self.update({"ServicesResolved": dbus.Boolean(False)})
        self.update({"Connected": dbus.Boolean(False)})
        for obj in reversed(self.gatt):
            self.mock.root.InterfacesRemoved(obj.path, dbus.Array([obj.interface], signature="s"))
            obj.remove_from_connection()
        self.gatt = []
        self.erg_watts = None

    def characteristic(self, uuid):
        for obj in self.gatt:
            if isinstance(obj, Characteristic) and obj.uuid == uuid.lower():
                return obj
        return None

    def answer_write(self, char, data):
        if not data or char not in self.gatt:
            return False
        if char.uuid == FTMS_CONTROL_POINT:
            if data[0] == 0x05 and len(data) >= 3:
                self.erg_watts = struct.unpack_from("<h", data, 1)[0]
            char.push([0x80, data[0], 0x01])
        elif char.uuid == WAHOO_CONTROL:
            char.push([0x01, data[0]])
        return False

    def measure(self):
        """The measurements the device streams four times a second."""
        power = self.erg_watts if self.erg_watts is not None else 150
        ibd = self.characteristic(INDOOR_BIKE_DATA)
        if ibd:
            # Flags: speed present (bit 0 clear), cadence and power present.
            ibd.push(struct.pack("<HHHh", 0x0044, 3000, 180, power))
        cpm = self.characteristic(CYCLING_POWER_MEASUREMENT)
        if cpm:
            cpm.push(struct.pack("<Hh", 0x0000, power))
        hrm = self.characteristic(HEART_RATE_MEASUREMENT)
        if hrm:
            hrm.push([0x00, 128])


class Control(dbus.service.Object):
    def __init__(self, mock):
        self.mock = mock
        super().__init__(mock.bus, TEST_PATH)

    def device(self, address):
        device = self.mock.device(address.upper())
        if device is None:
            raise bluez_error("test.mock.Error.NoSuchDevice", address)
        return device

    def adapter(self, name):
        adapter = self.mock.adapters.get(name)
        if adapter is None:
            raise bluez_error("test.mock.Error.NoSuchAdapter", name)
        return adapter

    @dbus.service.method(CONTROL, in_signature="s", out_signature="a(says)")
    def Writes(self, address):
        return dbus.Array([(uuid, byte_array(data), kind) for uuid, data, kind in self.device(address).writes],
                          signature="(says)")

    @dbus.service.method(CONTROL, in_signature="s", out_signature="as")
    def Calls(self, who):
        """Method names in call order: "adapter" means hci0, "hciN" that adapter, else a device's address."""
        if who == "adapter":
            who = "hci0"
        calls = self.adapter(who).calls if who.startswith("hci") else self.device(who).calls
        return dbus.Array(calls, signature="s")

    @dbus.service.method(CONTROL, out_signature="a{sv}")
    def DiscoveryFilter(self):
        return dbus.Dictionary(self.adapter("hci0").filter, signature="sv")

    @dbus.service.method(CONTROL, in_signature="ssaay", out_signature="b")
    def Notify(self, address, uuid, values):
        char = self.device(address).characteristic(uuid)
        delivered = False
        for value in values:
            delivered = bool(char and char.push(bytes(value)))
        return delivered

    @dbus.service.method(CONTROL, in_signature="ssss")
    def SetFault(self, address, method, name, message):
        self.device(address).faults[method] = (name, message)

    @dbus.service.method(CONTROL, in_signature="s")
    def HoldServices(self, address):
        self.device(address).hold_services = True

    @dbus.service.method(CONTROL, in_signature="s")
    def DropLink(self, address):
        self.device(address).link_down()

    @dbus.service.method(CONTROL, in_signature="sa{sv}as")
    def SetProperties(self, address, changed, invalidated):
        self.device(address).update(dict(changed), list(invalidated))

    @dbus.service.method(CONTROL, in_signature="sb")
    def SetPowered(self, adapter, powered):
        """The adapter is switched off (or rfkill-blocked) or on again."""
        self.adapter(adapter).set_powered(bool(powered))

    @dbus.service.method(CONTROL, in_signature="s")
    def AddAdapter(self, name):
        """A dongle plugged in: a powered adapter appears."""
        adapter = self.mock.add_adapter(name, True)
        self.mock.root.InterfacesAdded(adapter.path, adapter.managed())

    @dbus.service.method(CONTROL, in_signature="u")
    def SetWriteAckDelay(self, ms):
        """From now on every write is acknowledged this late (0: at once)."""
        self.mock.write_ack_ms = int(ms)

    @dbus.service.method(CONTROL)
    def Vanish(self):
        """BlueZ dies: its name goes without a word about the links it had."""
        self.mock.bus.release_name(BLUEZ)


class Mock:
    def __init__(self, args):
        self.args = args
        self.bus = dbus.SystemBus()
        self.write_ack_ms = args.write_ack_ms
        only = {a.upper() for a in args.only}
        self.catalogue = [d for d in DEVICES if d["address"] in only] if only else \
            [d for d in DEVICES if not d.get("extra")]
        self.root = Root(self)
        self.adapters = {}
        for spec in args.adapter or ["hci0"]:
            name, _, state = spec.partition(":")
            self.add_adapter(name, state != "off")
        for address in args.known:
            self.first_device(address).appear()
        self.add_after_snapshot = [self.first_device(a) for a in args.add_during_snapshot]
        self.control = Control(self)
        self.name = dbus.service.BusName(BLUEZ, self.bus, do_not_queue=True)
        if args.stream:
            GLib.timeout_add(250, self.stream)

    def add_adapter(self, name, powered):
        adapter = Adapter(self, name, powered)
        self.adapters[name] = adapter
        return adapter

    def all_devices(self):
        return [d for adapter in self.adapters.values() for d in adapter.devices.values()]

    def first_device(self, address):
        return next(iter(self.adapters.values())).devices[address.upper()]

    def device(self, address):
        """The device with that address: where it is present, else below the first adapter."""
        candidates = [d for d in self.all_devices() if d.description["address"] == address]
        present = [d for d in candidates if d.present]
        return (present or candidates or [None])[0]

    def managed_objects(self):
        objects = []
        for adapter in self.adapters.values():
            objects.append(adapter)
            for device in adapter.devices.values():
                if device.present:
                    objects.append(device)
                    objects.extend(device.gatt)
        return objects

    def stream(self):
        for device in self.all_devices():
            if device.props["Connected"]:
                device.measure()
        return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--adapter", action="append", metavar="NAME[:off]",
                        help="an adapter, in path order; ':off' for one powered off (default: hci0)")
    parser.add_argument("--only", action="append", default=[], metavar="ADDRESS",
                        help="the world holds only these devices (extra ones included)")
    parser.add_argument("--appear-ms", dest="appear_ms", type=int, default=100,
                        help="how long after discovery starts the devices appear")
    parser.add_argument("--connect-ms", dest="connect_ms", type=int, default=50)
    parser.add_argument("--absent-connect-ms", dest="absent_connect_ms", type=int, default=3000,
                        help="how long connecting to a device that is not around takes to fail")
    parser.add_argument("--resolve-ms", dest="resolve_ms", type=int, default=50,
                        help="from the Connect reply to ServicesResolved")
    parser.add_argument("--known", action="append", default=[], metavar="ADDRESS",
                        help="a device BlueZ has heard (below the first adapter) before the bridge starts")
    parser.add_argument("--add-during-snapshot", dest="add_during_snapshot", action="append", default=[],
                        metavar="ADDRESS", help="a device found right after the first GetManagedObjects answer")
    parser.add_argument("--write-ack-ms", dest="write_ack_ms", type=int, default=0,
                        help="acknowledge each write this late, one pending write per characteristic")
    parser.add_argument("--stream", action="store_true", help="connected devices send measurements")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    Mock(args)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
