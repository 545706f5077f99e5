"""Games that try to freeze the bridge with one message, scan storms and
refused handshakes, from the real binary: one game does the harm, another
checks that telemetry keeps coming, and the bridge's memory stays small."""

import asyncio
import json
import os
import re
import time
import unittest

import websockets

from bridge import SANITIZED, Bridge, is_telemetry, next_json, run, virtual_env
from test_hostile_clients import world_env, world_file

# Ceilings on the bridge's peak resident memory; the sanitizer build holds
# far more of its own.
MIB = 1024
SIZES_CEILING_KIB = (512 if SANITIZED else 64) * MIB
SCAN_STORM_CEILING_KIB = (512 if SANITIZED else 32) * MIB
# Deadlines the bridge keeps for a game behind a scan storm: a running scan
# (5 s) and its own, then the trainer's look-up.
SCAN_DEADLINE_S = 20 if SANITIZED else 12
CONNECT_DEADLINE_S = 25 if SANITIZED else 15
# The longest pause in a watching game's telemetry a harm may cause: the
# bridge's 1 s, with a margin for a loaded 2-core machine, where this test's
# own reader may be the one held up.
LONGEST_GAP_S = 1.0 + 2.0


class Watcher:
    """A game that only reads: the gaps between its telemetry texts and the longest text."""

    def __init__(self, ws):
        self.ws = ws
        self.gaps = []
        self.longest_text = 0
        self.telemetry = 0
        self._stop = asyncio.Event()
        self._task = asyncio.create_task(self._read())

    async def _read(self):
        last = time.monotonic()
        while not self._stop.is_set():
            try:
                text = await asyncio.wait_for(self.ws.recv(), 0.5)
            except asyncio.TimeoutError:
                continue
            self.longest_text = max(self.longest_text, len(text))
            if is_telemetry(json.loads(text)):
                now = time.monotonic()
                self.gaps.append(now - last)
                last = now
                self.telemetry += 1

    async def finish(self):
        self._stop.set()
        await self._task
        return self


async def closed_with(ws, text):
    """Sends `text`; the close code the bridge then ends this game's connection with
    (it may come while the text is still being sent)."""
    try:
        await ws.send(text)
        while True:
            await asyncio.wait_for(ws.recv(), 10)
    except websockets.exceptions.ConnectionClosed as closed:
        return closed.rcvd.code if closed.rcvd else None


class Sizes(unittest.TestCase):
    def test_a_huge_source_closes_only_its_game_and_a_long_one_is_refused(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as watching:
                watcher = Watcher(watching)
                async with websockets.connect(bridge.url(), max_size=None) as harm:
                    huge = json.dumps({"t": "sensors", "power": "p" * (4 << 20), "cadence": "c" * (4 << 20)})
                    self.assertEqual(await closed_with(harm, huge), 1009)
                async with websockets.connect(bridge.url()) as long_source:
                    await long_source.send(json.dumps({"t": "sensors", "heart_rate": "h" * 1024}))
                    reply = await next_json(long_source, lambda m: m["t"] == "error")
                    self.assertEqual(reply["message"], "bad message: field `heart_rate` is 1024 bytes long, "
                                                       "longer than the limit of 256 bytes")
                    # Nothing of it reached the bridge's state: the default sources still hold.
                    telemetry = await next_json(long_source, is_telemetry)
                    self.assertEqual(telemetry["sources"]["heart_rate"]["source"], "none")
                await asyncio.sleep(1)  # telemetry seen after both harms
                return await watcher.finish()

        with Bridge("--sim") as bridge:
            watcher = run(scenario(bridge))
            self.assertLess(bridge.peak_resident_kib(), SIZES_CEILING_KIB)
        self.assertGreater(watcher.telemetry, 4)
        self.assertLess(max(watcher.gaps), LONGEST_GAP_S)
        self.assertLess(watcher.longest_text, 4096)


class Echoes(unittest.TestCase):
    def test_long_invalid_texts_get_short_replies_and_short_log_lines(self):
        texts = [json.dumps({"t": "erg", "watts": "w" * 60000}),
                 json.dumps({"t": "s" * 60000}),
                 json.dumps({"t": "sensors", "power": "\u001b" * 10000}),
                 json.dumps(["connect", "k\n" * 20000])]

        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as watching:
                watcher = Watcher(watching)
                async with websockets.connect(bridge.url()) as harm:
                    for _ in range(16):
                        for text in texts:
                            await harm.send(text)
                    replies = []
                    while len(replies) < 16 * len(texts):
                        replies.append(await next_json(harm, lambda m: m["t"] == "error"))
                await asyncio.sleep(1)
                return replies, await watcher.finish()

        with Bridge("--sim") as bridge:
            replies, watcher = run(scenario(bridge))
            self.assertLess(bridge.peak_resident_kib(), SIZES_CEILING_KIB)
            bridge.stop()
            self.assertLessEqual(max(len(line.encode()) + 1 for line in bridge.lines), 4096)
        self.assertLess(max(len(json.dumps(m)) for m in replies), 1024)
        self.assertTrue(replies[0]["message"].endswith("\"\u2026 (60000 bytes), expected u16"))
        self.assertTrue(replies[1]["message"].startswith("bad message: unknown variant `" + "s" * 200 + "\u2026"))
        self.assertLess(max(watcher.gaps), LONGEST_GAP_S)


async def nothing_more(ws, predicate, seconds):
    """True when no message matching `predicate` comes within `seconds`."""
    try:
        await next_json(ws, predicate, timeout=seconds)
    except (AssertionError, asyncio.TimeoutError):
        return True
    return False


def is_scan_answer(m):
    return m["t"] == "scan_result" or m["t"] == "error" and m["message"].startswith("scan failed")


class ScanStorms(unittest.TestCase):
    def test_games_that_scan_and_leave_hold_up_no_scan_and_no_connect(self):
        async def scenario(bridge):
            for _ in range(3):
                async with websockets.connect(bridge.url()) as storm:
                    for _ in range(10):
                        await storm.send('{"t":"scan"}')
            async with websockets.connect(bridge.url()) as game:
                asked = time.monotonic()
                await game.send('{"t":"scan"}')
                await game.send('{"t":"connect","id":"C4:DE:11:22:33:44"}')
                answer = await next_json(game, lambda m: m["t"] != "telemetry", timeout=SCAN_DEADLINE_S)
                self.assertEqual(answer["t"], "scan_result")
                self.assertIn("C4:DE:11:22:33:44", [d["id"] for d in answer["devices"]])
                left = CONNECT_DEADLINE_S - (time.monotonic() - asked)
                await next_json(game, lambda m: is_telemetry(m) and m["connected"], timeout=left)
                # Exactly one answer for its one scan.
                self.assertTrue(await nothing_more(game, is_scan_answer, 6))

        with Bridge(env=virtual_env()) as bridge:
            run(scenario(bridge))

    def test_ten_thousand_scans_from_one_game_share_one_scan(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as watching:
                watcher = Watcher(watching)
                async with websockets.connect(bridge.url()) as storm:
                    for _ in range(10000):
                        await storm.send('{"t":"scan"}')
                    answers = 0
                    while answers < 10000:
                        await next_json(storm, is_scan_answer, timeout=SCAN_DEADLINE_S)
                        answers += 1
                    # Every request was answered by the one scan running when it came.
                    self.assertTrue(await nothing_more(storm, is_scan_answer, 6))
                return await watcher.finish()

        with Bridge(env=virtual_env(log="info,trainer::virtual=debug")) as bridge:
            watcher = run(scenario(bridge))
            self.assertLess(bridge.peak_resident_kib(), SCAN_STORM_CEILING_KIB)
            # Sending them takes a scan or two, not ten thousand.
            self.assertLess(bridge.log_count("virtual scan started"), 5)
        self.assertLess(max(watcher.gaps), LONGEST_GAP_S)


async def refused_handshake(port):
    """A page from elsewhere asking for a WebSocket; gives the status line."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 b"Sec-WebSocket-Version: 13\r\n\r\n")
    status = await reader.readline()
    writer.close()
    return status


class RefusedHandshakes(unittest.TestCase):
    def test_a_flood_of_refusals_is_summarised_and_hides_no_warning(self):
        world = world_file([{"address": "C4:DE:11:22:33:44", "name": "KICKR", "services": ["1826"],
                             "model": "ftms_trainer", "faults": {"connect": "le-connection-abort-by-local"}}])
        self.addCleanup(os.unlink, world)
        refusal = "websocket handshake failed: origin http://evil.example not allowed"

        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as game:
                await game.send('{"t":"connect","id":"C4:DE:11:22:33:44"}')
                bridge.wait_for_log("connect failed: ")
                await game.send('{"t":"disconnect"}')
                for _ in range(10):  # 500 in about a second
                    statuses = await asyncio.gather(*(refused_handshake(bridge.port) for _ in range(50)))
                    self.assertTrue(all(s.startswith(b"HTTP/1.1 403") for s in statuses))
                # Every refusal is counted by the time the last summary is due.
                await asyncio.sleep(1.5)
                async with websockets.connect(bridge.url()) as watching:
                    await watching.send('{"t":"watch_log"}')
                    replay = await next_json(watching, lambda m: m["t"] == "log" and "connect failed" in m["message"])
                    self.assertEqual(replay["level"], "warn")

        with Bridge(env=world_env(world)) as bridge:
            run(scenario(bridge))
            lines = [line for line in bridge.lines if "websocket handshake failed" in line]
        self.assertLessEqual(len(lines), 8)
        counted = 0
        for line in lines:
            more = re.search(re.escape(refusal) + r"(?: \((\d+) more in the last second\))?$", line)
            self.assertIsNotNone(more, line)
            counted += int(more.group(1)) if more.group(1) else 1
        self.assertEqual(counted, 500)


if __name__ == "__main__":
    unittest.main()
