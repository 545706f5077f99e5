"""How soon the bridge listens: from the start of its process to its
listening line, with the simulated trainer and with the system's Bluetooth
on a bus that accepts the connection and never answers. Opening the bus
waits for the first Bluetooth operation, so the two should not differ."""

import os
import socket
import tempfile
import threading
import time

import servers
import stats


class SilentBus:
    """A Unix socket that takes connections and never says a word."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory()
        path = os.path.join(self._dir.name, "bus")
        self.address = "unix:path=" + path
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind(path)
        self._server.listen(8)
        self._held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self._held.append(self._server.accept()[0])
            except OSError:
                return

    def close(self):
        self._server.close()
        for connection in self._held:
            connection.close()
        self._dir.cleanup()


def _time_to_listen(build, log_path, args, env):
    started = time.monotonic()
    with servers.Server("spokewire", [os.path.join(build, "spokewire"), "--port", "0", *args], log_path, env):
        return (time.monotonic() - started) * 1000


def run(build, work, starts):
    bus = SilentBus()
    try:
        kinds = {
            "--sim": (["--sim"], {}),
            "system Bluetooth, silent bus": ([], {"DBUS_SYSTEM_BUS_ADDRESS": bus.address}),
        }
        taken = {label: [] for label in kinds}
        for i in range(starts):  # alternating, so that both see the same machine
            for label, (args, env) in kinds.items():
                log_path = os.path.join(work, f"startup-{i}.log")
                taken[label].append(_time_to_listen(build, log_path, args, env))
        return {label: stats.distribution(values) for label, values in taken.items()}
    finally:
        bus.close()
