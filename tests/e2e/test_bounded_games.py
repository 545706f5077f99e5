"""Games that hang, flood or crowd the bridge, and an output that goes away,
from the real binary: none of them ends the ride of another game."""

import asyncio
import json
import os
import re
import resource
import socket
import struct
import subprocess
import time
import unittest

import websockets

from bridge import Bridge, command, is_telemetry, next_json, run

# The bridge closes a game that sent nothing for 30 s; a busy machine's margin on top.
SILENCE_S = 30.0
MARGIN_S = 15.0


def is_state(m):
    return m.get("t") == "state"


def open_raw_game(port):
    """A WebSocket opened by hand, which then neither reads nor answers pings."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    assert head.startswith(b"HTTP/1.1 101"), head
    return s


def masked_text(payload):
    """One masked text frame, as a game sends it."""
    mask = b"\x01\x02\x03\x04"
    body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return bytes([0x81, 0x80 | len(payload)]) + mask + body


class HungGames(unittest.TestCase):
    def test_a_game_that_never_reads_is_closed_while_another_rides_on(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as riding:
                hung = open_raw_game(bridge.port)
                opened = time.monotonic()
                closed_by = opened + SILENCE_S + MARGIN_S  # the bridge's own promise, with margin
                received = 0
                try:
                    # The riding game's telemetry never pauses for more than a couple of ticks.
                    while bridge.log_count("game stopped answering: closed") == 0:
                        if time.monotonic() > closed_by:
                            self.fail("the hung game was not closed within 30 s and a busy machine's margin")
                        await next_json(riding, is_telemetry, timeout=2.0)
                        received += 1
                    closed_after = time.monotonic() - opened
                    self.assertGreaterEqual(closed_after, SILENCE_S - 1.0, "a live game is given its 30 s")
                    # Its socket is closed: reading ends (after the close frame, if it got out).
                    hung.settimeout(MARGIN_S)
                    while hung.recv(4096):
                        pass
                finally:
                    hung.close()
                await next_json(riding, is_telemetry, timeout=2.0)
                self.assertGreater(received, 4 * (SILENCE_S - 5))

        with Bridge("--sim") as bridge:
            run(scenario(bridge))
            line = bridge.wait_for_log("game stopped answering: closed")
            self.assertIn("peer=127.0.0.1:", line)
            bridge.wait_for_log("client disconnected")

    def test_a_frame_dribbled_for_longer_than_the_limit_closes_its_game(self):
        with Bridge("--sim") as bridge:
            dribbling = open_raw_game(bridge.port)
            try:
                # A text frame of 60000 bytes announced, then a byte every few seconds: never silent, never done.
                dribbling.sendall(bytes([0x81, 0xFE]) + struct.pack(">H", 60000) + b"\x01\x02\x03\x04")
                opened = time.monotonic()
                closed_by = opened + SILENCE_S + MARGIN_S  # the bridge's own promise, with margin
                while bridge.log_count("game stopped answering: closed") == 0:
                    if time.monotonic() > closed_by:
                        self.fail("the dribbling game was not closed within 30 s and a busy machine's margin")
                    try:
                        dribbling.sendall(b"x")
                    except OSError:
                        pass  # closed meanwhile
                    time.sleep(3.0)
                self.assertGreaterEqual(time.monotonic() - opened, SILENCE_S - 1.0)
            finally:
                dribbling.close()
            self.assertIn("why=unfinished frame", bridge.wait_for_log("game stopped answering: closed"))

    def test_a_game_that_answers_pings_but_sends_nothing_is_never_closed(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as quiet:
                # It reads (its library answers the pings) and says nothing for longer than the silence limit.
                deadline = time.monotonic() + SILENCE_S + 5.0
                while time.monotonic() < deadline:
                    await next_json(quiet, is_telemetry, timeout=2.0)

        with Bridge("--sim") as bridge:
            run(scenario(bridge))
            self.assertEqual(bridge.log_count("game stopped answering"), 0)

    def test_a_flood_of_bad_messages_from_a_game_that_never_reads_logs_a_few_lines_a_second(self):
        with Bridge("--sim") as bridge:
            flooding = open_raw_game(bridge.port)
            started = time.monotonic()
            try:
                batch = masked_text(b"x") * 1000
                for _ in range(200):
                    flooding.sendall(batch)
                # Its replies fill the socket, then the reply queue: from then on they are dropped.
                bridge.wait_for_log("bad message reply dropped", timeout=SILENCE_S)
                time.sleep(2.5)  # the flood goes on inside the bridge; its summaries are due
            except OSError:
                pass  # closed for not reading: it had its chance
            finally:
                flooding.close()
            seconds = time.monotonic() - started
            dropped = bridge.log_count("bad message reply dropped")
            self.assertLessEqual(dropped, 2 * (seconds + 1))
            self.assertLessEqual(len(bridge.lines), 10 + 3 * (seconds + 1))


class BrokenOutput(unittest.TestCase):
    def test_the_bridge_outlives_a_reader_of_its_output_that_goes_away(self):
        # As `spokewire --sim | head -2`: the reader takes two lines and closes its end.
        proc = subprocess.Popen(command("--sim", "--port", "0"), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            first = proc.stdout.readline().decode()
            proc.stdout.readline()
            proc.stdout.close()
            port = int(re.search(r"addr=127\.0\.0\.1:(\d+)", first).group(1))

            async def ride():
                for _ in range(2):  # each logs "client connected" into the closed pipe
                    async with websockets.connect(f"ws://127.0.0.1:{port}") as game:
                        await next_json(game, is_telemetry)

            run(ride())
            self.assertIsNone(proc.poll())
            self.assertIn(b"standard output failed", proc.stderr.readline())
        finally:
            proc.kill()
            proc.wait(timeout=10)
            proc.stderr.close()


class Crowds(unittest.TestCase):
    def test_ten_thousand_refused_handshakes_add_a_few_lines(self):
        async def refused(port):
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
                         b"Upgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            status = await reader.readline()
            writer.close()
            return status

        async def scenario(bridge):
            for _ in range(100):
                statuses = await asyncio.gather(*(refused(bridge.port) for _ in range(100)))
                self.assertTrue(all(s.startswith(b"HTTP/1.1 403") for s in statuses))

        with Bridge("--sim") as bridge:
            before = len(bridge.lines)
            started = time.monotonic()
            run(scenario(bridge))
            time.sleep(1.5)  # the last summary is due a second after its first line
            seconds = time.monotonic() - started
            added = len(bridge.lines) - before
            self.assertEqual(bridge.log_count("client connected"), 0)
            self.assertLessEqual(added, 3 * (seconds + 2))

    def test_a_third_watcher_gets_at_most_four_states_a_second_under_a_storm(self):
        async def storm(bridge, stop):
            async with websockets.connect(bridge.url()) as changing, websockets.connect(bridge.url()) as asking:
                watts = 100
                while not stop.is_set():
                    watts = 300 - watts
                    await changing.send(json.dumps({"t": "erg", "watts": watts}))
                    await asking.send('{"t":"watch_state"}')
                    await asyncio.sleep(0.01)

        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as third:
                await third.send('{"t":"watch_state"}')
                await next_json(third, is_state)
                stop = asyncio.Event()
                storming = asyncio.create_task(storm(bridge, stop))
                arrivals = []
                window_end = time.monotonic() + 4.0
                while time.monotonic() < window_end:
                    try:
                        await next_json(third, is_state, timeout=window_end - time.monotonic())
                        arrivals.append(time.monotonic())
                    except (AssertionError, asyncio.TimeoutError):
                        break
                stop.set()
                await storming
            self.assertGreater(len(arrivals), 4, "the changes do reach the watcher")
            # Any second holds at most four of them: five in a row span a second or more.
            # (A little less on the receiving side, where the network may bunch them.)
            for i in range(len(arrivals) - 4):
                self.assertGreater(arrivals[i + 4] - arrivals[i], 0.9)

        with Bridge("--sim") as bridge:
            run(scenario(bridge))

    def test_a_hundred_games_opening_at_once_all_ride(self):
        async def game(bridge):
            async with websockets.connect(bridge.url(), open_timeout=30) as ws:
                await next_json(ws, is_telemetry, timeout=30)

        async def scenario(bridge):
            await asyncio.gather(*(game(bridge) for _ in range(100)))

        with Bridge("--sim") as bridge:
            run(scenario(bridge))
            self.assertEqual(bridge.log_count("websocket handshake failed"), 0)
            self.assertLessEqual(bridge.log_count("client connected"), 10, "a line a second, then the summary")

    def test_idle_games_holding_every_descriptor_let_a_real_game_in(self):
        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (128, 128))

        async def scenario(bridge):
            idle = []
            try:
                for _ in range(119):
                    idle.append(await websockets.connect(bridge.url(), open_timeout=30))
                for _ in range(3):  # one game after another gets in and rides
                    async with websockets.connect(bridge.url(), open_timeout=10) as real:
                        await real.send('{"t":"watch_state"}')
                        await next_json(real, is_state, timeout=10)
                        await next_json(real, is_telemetry, timeout=10)
            finally:
                for ws in idle:
                    await ws.close()

        with Bridge("--sim", preexec_fn=few_descriptors) as bridge:
            run(scenario(bridge))
            self.assertIsNone(bridge.proc.poll())


if __name__ == "__main__":
    unittest.main()
