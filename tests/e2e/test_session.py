"""The game's side of the WebSocket, from the real binary."""

import asyncio
import json
import re
import socket
import time
import unittest

import websockets

from bridge import Bridge, is_telemetry, next_json, run, virtual_env


def is_error(m):
    return m.get("t") == "error"


BAD_MESSAGES = [
    ("{}", "bad message: missing field `t` at line 1 column 2"),
    ('{"t":"erg","watts":150.0}', "bad message: invalid type: floating point `150.0`, expected u16"),
    ('{"t":"erg","watts":65536}', "bad message: invalid value: integer `65536`, expected u16"),
    ('["scan",1]', "bad message: invalid length 1, expected 0 elements in sequence"),
    ("[]", "bad message: missing field `t` at line 1 column 2"),
    ('{"t":"sensors","power":null}', "bad message: invalid type: null, expected a string"),
    ('{"t":"scan"} {"t":"scan"}', "bad message: trailing characters at line 1 column 14"),
    ("", "bad message: EOF while parsing a value at line 1 column 0"),
]


class Messages(unittest.TestCase):
    def test_bad_messages_get_exact_replies_only_on_their_own_session(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as a, websockets.connect(bridge.url()) as b:
                for text, expected in BAD_MESSAGES:
                    await a.send(text)
                    reply = await next_json(a, is_error)
                    self.assertEqual(reply["message"], expected, text)
                # The other game only ever sees telemetry.
                for _ in range(4):
                    self.assertTrue(is_telemetry(await next_json(b)))

        with Bridge() as bridge:
            run(scenario(bridge))

    def test_good_messages_take_effect_and_get_no_reply(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"watts":150,"t":"erg","extra":[1,2]}')
                await ws.send(' ["sim_power", 120] \n')
                await ws.send('{"t":"sensors","heart_rate":"sim"}')
                await ws.send(b"\x00binary is ignored")
                await ws.ping()
                m = await next_json(ws, lambda m: not is_telemetry(m) or m["heart_rate"] > 0, timeout=5)
                self.assertTrue(is_telemetry(m), m)  # no error reply arrived before

        with Bridge("--sim") as bridge:
            run(scenario(bridge))
            bridge.wait_for_log('sensor sources sources=Sources { power: "trainer", cadence: "auto", '
                                'heart_rate: "sim" }')

    def test_close_ends_the_session_and_state_survives_it(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"connect_sim"}')
            async with websockets.connect(bridge.url()) as ws:
                await next_json(ws, lambda m: is_telemetry(m) and m["control"] == "sim", timeout=5)

        with Bridge() as bridge:
            run(scenario(bridge))
            bridge.wait_for_log("client disconnected")


class Scan(unittest.TestCase):
    def test_scan_lists_the_virtual_devices_strongest_first_to_the_asking_game_only(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as a, websockets.connect(bridge.url()) as b:
                await a.send('{"t":"scan"}')
                result = await next_json(a, lambda m: m.get("t") == "scan_result", timeout=9)
                devices = [(d["id"], d["kinds"], d["rssi"]) for d in result["devices"]]
                self.assertEqual(devices, [
                    ("C4:DE:11:22:33:44", ["trainer", "power", "cadence"], -48),
                    ("D0:0D:AA:BB:CC:01", ["power", "cadence"], -55),
                    ("E8:FE:55:66:77:88", ["trainer", "power", "cadence"], -62),
                    ("EC:11:27:00:00:2A", ["heart_rate"], -66),
                    ("F1:23:45:67:89:AB", ["cadence"], -70),
                ])
                self.assertEqual(result["devices"][0]["name"], "KICKR CORE 1234")
                # The other game got telemetry meanwhile, and no scan result: all it
                # received during the scan window is telemetry.
                received = 0
                while True:
                    try:
                        m = json.loads(await asyncio.wait_for(b.recv(), 0.05))
                    except asyncio.TimeoutError:
                        break
                    self.assertTrue(is_telemetry(m))
                    received += 1
                self.assertGreater(received, 10)

        with Bridge(env=virtual_env()) as bridge:
            run(scenario(bridge))

    def test_scan_without_an_adapter_fails_with_its_reason(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('["scan"]')
                m = await next_json(ws, is_error, timeout=9)
                self.assertEqual(m["message"], "scan failed: no Bluetooth adapter found")

        with Bridge(env={"SPOKEWIRE_BLE": "system", "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent"}) as bridge:
            run(scenario(bridge))


class Handshake(unittest.TestCase):
    def raw_request(self, port, headers):
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n").encode())
            return s.recv(4096).decode(errors="replace")

    def test_plain_http_request_is_answered_without_a_session(self):
        with Bridge() as bridge:
            # "Host: 127.0.0.1" without the bridge's port names no page of this bridge.
            reply = self.raw_request(bridge.port, "")
            self.assertIn(" 403 ", reply.split("\r\n")[0])
            time.sleep(0.1)
            self.assertEqual(bridge.log_count("websocket handshake failed"), 0)
            self.assertEqual(bridge.log_count("client disconnected"), 0)

    def test_origin_rule_refuses_only_web_pages_from_elsewhere(self):
        upgrade = ("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")

        def status(bridge, origin):
            header = f"Origin: {origin}\r\n" if origin is not None else ""
            return self.raw_request(bridge.port, upgrade + header).split("\r\n")[0].split(" ")[1]

        accepted = [None, "http://localhost:3000", "https://127.0.0.1", "http://[::1]:8080", "file://",
                    "app://vantrel"]
        refused = ["null", "http://example.com", "https://localhost.example.com", "http://127.0.0.1.example.com"]
        with Bridge() as bridge:
            for origin in accepted:
                self.assertEqual(status(bridge, origin), "101", origin)
            for origin in refused:
                self.assertEqual(status(bridge, origin), "403", origin)
                bridge.wait_for_log(f"websocket handshake failed: origin {re.escape(origin)} not allowed")
            self.assertEqual(status(bridge, "https://play.vantrel.example"), "403")
        with Bridge("--allow-origin", "https://play.vantrel.example") as bridge:
            self.assertEqual(status(bridge, "https://play.vantrel.example"), "101")
            self.assertEqual(status(bridge, "https://other.vantrel.example"), "403")
            self.assertEqual(status(bridge, "app://vantrel"), "101")

if __name__ == "__main__":
    unittest.main()
