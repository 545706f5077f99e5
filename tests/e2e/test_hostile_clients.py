"""Careless and hostile clients and radios, from the real binary: idle
connections, forged log lines, wire details and the numbers on the wire."""

import asyncio
import json
import os
import re
import resource
import socket
import struct
import tempfile
import time
import unittest

import websockets

from bridge import Bridge, is_telemetry, next_json, run

TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z ")


def world_file(devices):
    """A virtual world holding `devices`, removed when the test ends."""
    handle = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
    with handle:
        json.dump({"devices": devices}, handle)
    return handle.name


def world_env(path):
    return {"SPOKEWIRE_BLE": "virtual:" + path, "SPOKEWIRE_LOG": "info"}


def few_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))


class IdleConnections(unittest.TestCase):
    def test_idle_connections_never_end_the_bridge_or_lock_a_game_out(self):
        telemetry = []

        async def read_telemetry(ws, stop):
            while not stop.is_set():
                m = json.loads(await asyncio.wait_for(ws.recv(), 60))
                if is_telemetry(m):
                    telemetry.append(m)

        async def wait_closed_by_bridge(reader, deadline):
            try:
                while await asyncio.wait_for(reader.read(1024), deadline - time.monotonic()):
                    pass
            except ConnectionResetError:
                pass
            return time.monotonic()

        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as riding:
                stop = asyncio.Event()
                reader_task = asyncio.create_task(read_telemetry(riding, stop))
                idle = []
                for _ in range(300):
                    idle.append((time.monotonic(), await asyncio.open_connection("127.0.0.1", bridge.port)))
                # A new game behind the crowd of silent connections still gets in, and does
                # not queue behind them: it rides while the newest of them still waits.
                async with websockets.connect(bridge.url(), open_timeout=60) as late:
                    await next_json(late, is_telemetry, timeout=60)
                late_riding = time.monotonic()
                # The bridge closes every idle connection 10 s after its opening (a busy machine's margin).
                closings = []
                for opened, (reader, writer) in idle:
                    closed = await wait_closed_by_bridge(reader, opened + 15.0)
                    self.assertLess(closed - opened, 15.0)
                    closings.append(closed)
                    writer.close()
                self.assertLess(late_riding, closings[-1])
                stop.set()
                await reader_task
            self.assertIsNone(bridge.proc.poll())

        with Bridge("--sim", preexec_fn=few_descriptors) as bridge:
            run(scenario(bridge))
            # Telemetry never stopped (its pauses are a figure of `make bench`).
            self.assertGreater(len(telemetry), 40)
            self.assertGreater(bridge.log_count("websocket handshake failed: timed out"), 0)
            # Running out of descriptors is reported, at most once a second.
            self.assertGreater(bridge.log_count("accept failed: Too many open files"), 0)
            self.assertLessEqual(bridge.log_count("accept failed: "), 20)


    def test_games_holding_every_descriptor_do_not_end_the_bridge(self):
        async def scenario(bridge):
            games = []
            try:
                # Established games beyond the descriptors there are: each new one gets in,
                # and the bridge closes the game that has said nothing for the longest.
                for _ in range(80):
                    games.append(await websockets.connect(bridge.url(), open_timeout=30))
                    await games[-1].send('{"t":"watch_state"}')
                    await next_json(games[-1], lambda m: m["t"] == "state", timeout=10)
                # The newest games ride; the bridge made room by closing the oldest quiet ones.
                for ws in games[-20:]:
                    await next_json(ws, is_telemetry)
                self.assertTrue(any(ws.close_code is not None for ws in games[:20]) or
                                bridge.log_count("client disconnected") > 0)
            finally:
                for ws in games:
                    await ws.close()
            # Room again: a new game gets in.
            async with websockets.connect(bridge.url(), open_timeout=8) as late:
                await next_json(late, is_telemetry, timeout=5)

        with Bridge("--sim", preexec_fn=few_descriptors) as bridge:
            run(scenario(bridge))
            self.assertIsNone(bridge.proc.poll())
            bridge.wait_for_log("accept failed: Too many open files")


class ForgedLogLines(unittest.TestCase):
    def test_texts_from_games_and_radios_stay_on_their_own_line(self):
        world = world_file([{"address": "AA:00:00:00:00:09", "name": "x\ny", "rssi": -50,
                             "services": ["180D"], "model": "hr_strap", "heart_rate_bpm": 120}])
        self.addCleanup(os.unlink, world)

        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"sensors","power":"a\\nb\\u001b[2Jc","heart_rate":"AA:00:00:00:00:09"}')
                await ws.send('{"t":"connect","id":"k\\r\\n2026-01-01T00:00:00.000000Z ERROR spokewire: forged"}')
                await next_json(ws, lambda m: m.get("t") == "error" and m["message"].startswith("sensor a"),
                                timeout=20)

        with Bridge(env=world_env(world)) as bridge:
            run(scenario(bridge))
            bridge.wait_for_log(re.escape(r'sensor sources sources=Sources { power: "a\nb\u{1b}[2Jc", '
                                          r'cadence: "auto", heart_rate: "AA:00:00:00:00:09" }'))
            bridge.wait_for_log(re.escape(r"sensor connected device=x\ny "))
            bridge.wait_for_log(re.escape(r"sensor a\nb\u{1b}[2Jc: device 'a\nb\u{1b}[2Jc' not found"))
            bridge.wait_for_log(re.escape(r"k\r\n2026-01-01T00:00:00.000000Z ERROR spokewire: forged"),
                                timeout=20)
            bridge.stop()
            for line in bridge.lines:
                self.assertRegex(line, TIMESTAMP)
                self.assertNotIn("\x1b", line)
                self.assertNotIn("\r", line)


def raw_upgrade(port):
    """A WebSocket opened by hand; gives the socket and the response head."""
    s = socket.create_connection(("127.0.0.1", port), timeout=15)
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        byte = s.recv(1)
        if not byte:
            raise AssertionError("connection closed during the handshake: " + repr(head))
        head += byte
    return s, head.decode()


def receive_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise AssertionError("connection closed")
        data += chunk
    return data


def receive_frame(s):
    """(fin, opcode, payload) of the next frame; the bridge's frames are unmasked."""
    first, second = receive_exactly(s, 2)
    length = second & 0x7F
    if length == 126:
        length = struct.unpack(">H", receive_exactly(s, 2))[0]
    elif length == 127:
        length = struct.unpack(">Q", receive_exactly(s, 8))[0]
    return bool(first & 0x80), first & 0x0F, receive_exactly(s, length)


def send_text_frame(s, text):
    payload = text.encode()
    mask = os.urandom(4)
    assert len(payload) < 126
    s.sendall(bytes([0x81, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


class WireDetails(unittest.TestCase):
    def test_no_server_field_and_a_large_scan_result_in_one_frame(self):
        devices = [{"address": f"AA:00:00:00:01:{n:02X}",
                    "name": f"Heart rate strap number {n:02} with a long advertised name",
                    "rssi": -40 - n, "services": ["180D"], "model": "hr_strap", "heart_rate_bpm": 100 + n}
                   for n in range(60)]
        world = world_file(devices)
        self.addCleanup(os.unlink, world)
        with Bridge(env=world_env(world)) as bridge:
            s, head = raw_upgrade(bridge.port)
            with s:
                self.assertTrue(head.startswith("HTTP/1.1 101 "), head)
                fields = [line.split(":", 1)[0].strip().lower() for line in head.split("\r\n")[1:] if line]
                self.assertNotIn("server", fields)
                send_text_frame(s, '{"t":"scan"}')
                while True:
                    fin, opcode, payload = receive_frame(s)
                    self.assertTrue(fin)
                    self.assertEqual(opcode, 1)  # text, never a continuation
                    message = json.loads(payload)
                    if message["t"] == "scan_result":
                        break
                self.assertEqual(len(message["devices"]), 60)
                self.assertGreater(len(payload), 4096)


def shortest_form(token):
    """Digits and decimal exponent of a number text, to compare plain and exponent forms."""
    mantissa, _, exponent = token.lower().lstrip("-").partition("e")
    integer, _, fraction = mantissa.partition(".")
    digits = (integer + fraction).lstrip("0")
    shift = len(integer + fraction) - len((integer + fraction).lstrip("0"))
    power = int(exponent or 0) + len(integer) - shift
    return digits.rstrip("0"), power if digits.rstrip("0") else 0


class Numbers(unittest.TestCase):
    def test_telemetry_floats_are_shortest_with_a_decimal_point(self):
        texts = []

        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"rider","weight":72.3}')
                ride = ['{"t":"sim","grade":0}', '{"t":"sim","grade":3.7}', '{"t":"erg","watts":185}',
                        '{"t":"sim","grade":-2.25}', '{"t":"sim","grade":8.1}', '{"t":"erg","watts":240}']
                step = 0
                while len(texts) < 400:
                    if len(texts) % 20 == 0:
                        await ws.send(ride[step % len(ride)])
                        await ws.send(json.dumps({"t": "sim_power", "watts": 90 + 37 * step % 260}))
                        step += 1
                    text = await asyncio.wait_for(ws.recv(), 5)
                    if is_telemetry(json.loads(text)):
                        texts.append(text)

        with Bridge("--sim") as bridge:
            run(scenario(bridge))

        floats = set()
        for text in texts:
            tokens = []
            message = json.loads(text, parse_float=lambda t: tokens.append(t) or float(t))
            for key in ("cadence", "speed_kmh"):
                self.assertNotIsInstance(message[key], int, text)  # a decimal point even when whole
            for token in tokens:
                value = float(token)
                self.assertEqual(struct.unpack("f", struct.pack("f", value))[0], value, token)  # a widened f32
                # Python's repr is the shortest round-trip text, ties to even.
                self.assertEqual(shortest_form(token), shortest_form(repr(value)), token)
                floats.add(token)
        self.assertGreater(len(floats), 30)


if __name__ == "__main__":
    unittest.main()
