#!/usr/bin/python3
"""Starts a private D-Bus daemon, optionally with the mock BlueZ on it.

As a module (the end-to-end tests): `with MockBus("--stream") as bus:` gives
`bus.address` for DBUS_SYSTEM_BUS_ADDRESS and `bus.control()`, the mock's
test-control interface; both processes are gone when the block ends.

As a program (the C++ tests): `mock_bus.py [--no-bluez] [mock options]`
prints the bus address on one line, then keeps the bus and the mock running
until its standard input closes or it is told to stop. Its children die with
it, so a test that crashes leaves nothing behind.
"""

import ctypes
import os
import select
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
PR_SET_PDEATHSIG = 1
START_TIMEOUT_S = 10.0


def _die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _read_line(proc, what, timeout=START_TIMEOUT_S):
    """The first line `proc` prints, within `timeout`."""
    deadline = time.monotonic() + timeout
    line = b""
    fd = proc.stdout.fileno()
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise RuntimeError(f"{what} did not start in time")
        chunk = os.read(fd, 1)
        if not chunk:
            raise RuntimeError(f"{what} ended before it was ready (status {proc.wait()})")
        line += chunk
    return line.decode().strip()


class MockBus:
    def __init__(self, *mock_args, bluez=True):
        self._procs = []
        try:
            daemon = self._start(["dbus-daemon", "--config-file", os.path.join(HERE, "bus.conf"),
                                  "--nofork", "--nopidfile", "--print-address=1"], env=dict(os.environ))
            self.address = _read_line(daemon, "dbus-daemon")
            if bluez:
                env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
                mock = self._start([PYTHON, os.path.join(HERE, "mock_bluez.py"), *mock_args], env=env)
                ready = _read_line(mock, "mock BlueZ")
                if ready != "ready":
                    raise RuntimeError(f"mock BlueZ said {ready!r}")
        except BaseException:
            self.stop()
            raise

    def _start(self, argv, env):
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=env, preexec_fn=_die_with_parent)
        self._procs.append(proc)
        return proc

    def control(self):
        """The mock's test-control interface, on a connection of this process's own."""
        import dbus
        connection = dbus.bus.BusConnection(self.address)
        return dbus.Interface(connection.get_object("org.bluez", "/test/control"), "test.mock.Control1")

    def device_properties(self, address, adapter="hci0"):
        """What BlueZ (the mock) now says of a device, as any client would read it."""
        import dbus
        connection = dbus.bus.BusConnection(self.address)
        path = f"/org/bluez/{adapter}/dev_" + address.replace(":", "_")
        properties = dbus.Interface(connection.get_object("org.bluez", path), "org.freedesktop.DBus.Properties")
        return properties.GetAll("org.bluez.Device1")

    def stop(self):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.terminate()
        for proc in reversed(self._procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            if proc.stdout:
                proc.stdout.close()
        self._procs = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def main(argv):
    bluez = "--no-bluez" not in argv
    mock_args = [a for a in argv if a != "--no-bluez"]
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    bus = MockBus(*mock_args, bluez=bluez)
    try:
        print(bus.address, flush=True)
        while not stopping:
            try:
                readable = select.select([sys.stdin], [], [], 0.2)[0]
            except InterruptedError:
                continue
            if readable and not os.read(sys.stdin.fileno(), 4096):
                break
    finally:
        bus.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
