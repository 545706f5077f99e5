"""Worlds written on the fly, and a game that sends targets faster than a slow trainer takes them."""

import asyncio
import calendar
import json
import os
import re
import struct
import tempfile
import time
from datetime import datetime

import websockets

from bridge import is_telemetry, next_json

FTMS = "C4:DE:11:22:33:44"
WAHOO = "E8:FE:55:66:77:88"
OTHER_FTMS = "C4:DE:11:22:33:55"


def ftms_trainer(address=FTMS, name="KICKR CORE 1234", **fields):
    return {"address": address, "name": name, "services": ["1826"], "model": "ftms_trainer", **fields}


def wahoo_trainer(address=WAHOO, name="Wahoo KICKR SNAP 5678", **fields):
    return {"address": address, "name": name, "services": ["1818"], "model": "wahoo_trainer", **fields}


class World:
    """A world file in a temporary directory, removed on exit."""

    def __init__(self, *devices):
        self._dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self._dir.name, "world.json")
        with open(self.path, "w") as f:
            json.dump({"devices": list(devices)}, f)

    def env(self, log="info,trainer::virtual=debug"):
        return {"SPOKEWIRE_BLE": "virtual:" + self.path, "SPOKEWIRE_LOG": log}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._dir.cleanup()


def log_time(line):
    """The wall-clock instant of a log line, in seconds since the epoch."""
    stamp = datetime.strptime(line.split("Z", 1)[0], "%Y-%m-%dT%H:%M:%S.%f")
    return calendar.timegm(stamp.timetuple()) + stamp.microsecond / 1e6


def written(bridge, address):
    """(instant, bytes) of every write the virtual device took, in order."""
    found = []
    for line in list(bridge.lines):
        if f"virtual write device={address} " in line:
            value = re.search(r"value=\[([^\]]*)\]", line).group(1)
            found.append((log_time(line), [int(b) for b in value.split(",")] if value else []))
    return found


def target_of(value):
    """The grade (%) or ERG watts a control write carries, with its kind; None for other writes."""
    raw = bytes(value)
    if value[0] == 0x11 and len(value) == 7:  # FTMS simulation parameters
        return "sim", struct.unpack_from("<h", raw, 3)[0] / 100
    if value[0] == 0x05 and len(value) == 3:  # FTMS target power
        return "erg", struct.unpack_from("<h", raw, 1)[0]
    if value[0] == 0x46 and len(value) == 3:  # Wahoo grade
        return "sim", round((struct.unpack_from("<H", raw, 1)[0] / 65535 * 2 - 1) * 100, 1)
    if value[0] == 0x42 and len(value) == 3:  # Wahoo ERG
        return "erg", struct.unpack_from("<H", raw, 1)[0]
    return None


class TelemetryClock:
    """Reads every telemetry frame in the background and keeps its arrival instant."""

    def __init__(self, ws):
        self.frames = []  # (wall-clock instant, message)
        self._task = asyncio.get_running_loop().create_task(self._read(ws))

    async def _read(self, ws):
        async for text in ws:
            message = json.loads(text)
            if is_telemetry(message):
                self.frames.append((time.time(), message))

    def longest_pause(self, since):
        stamps = [at for at, _ in self.frames if at >= since]
        return max((b - a for a, b in zip(stamps, stamps[1:])), default=0.0)

    async def stop(self):
        self._task.cancel()
        try:
            await self._task
        except (asyncio.CancelledError, websockets.ConnectionClosed):
            pass


async def connect_trainer(ws, address, setup_writes, bridge):
    """Connects a trainer and waits until its set-up writes have been taken."""
    await ws.send(json.dumps({"t": "connect", "id": address}))
    await next_json(ws, lambda m: is_telemetry(m) and m["connected"], timeout=8)
    deadline = time.monotonic() + 10
    while len(written(bridge, address)) < setup_writes:
        if time.monotonic() > deadline:
            raise AssertionError("set-up writes missing:\n" + "\n".join(bridge.lines))
        await asyncio.sleep(0.05)


async def rush(ws, kind, targets, per_second=4):
    """Sends each target in turn at a steady rate; gives the wall-clock instant each was sent."""
    sent = {}
    start = time.monotonic()
    for i, value in enumerate(targets):
        await asyncio.sleep(max(0.0, start + i / per_second - time.monotonic()))
        message = {"t": "sim", "grade": value} if kind == "sim" else {"t": "erg", "watts": value}
        sent[value] = time.time()
        await ws.send(json.dumps(message))
    return sent


async def play_script(bridge, messages, tail_s):
    """Sends each (offset in s, text) at its offset after connecting, reading whatever comes, then
    stays `tail_s` after the last one."""
    async with websockets.connect(bridge.url()) as ws:
        start = time.monotonic()

        async def read():
            async for _ in ws:
                pass

        reader = asyncio.get_running_loop().create_task(read())
        for at, text in messages:
            await asyncio.sleep(max(0.0, start + at - time.monotonic()))
            await ws.send(text)
        await asyncio.sleep(max(0.0, start + messages[-1][0] + tail_s - time.monotonic()))
        reader.cancel()
