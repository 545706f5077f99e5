"""What the bridge holds in force, as a game that sent watch_state sees it, from the real binary."""

import asyncio
import contextlib
import json
import time
import unittest

import websockets

from bridge import Bridge, next_json, run
from rush import FTMS, World, ftms_trainer


def is_state(m):
    return m.get("t") == "state"


@contextlib.asynccontextmanager
async def watching(bridge):
    """A game that sent watch_state."""
    async with websockets.connect(bridge.url()) as ws:
        await ws.send('{"t":"watch_state"}')
        yield ws


def on_bridge(scenario, *args, env=None):
    with Bridge(*args, env=env) as bridge:
        run(scenario(bridge))


async def state_where(ws, predicate, timeout):
    return await next_json(ws, lambda m: is_state(m) and predicate(m), timeout=timeout)


class WatchState(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.empty_world = World()  # Bluetooth with nothing around

    @classmethod
    def tearDownClass(cls):
        cls.empty_world.__exit__(None, None, None)

    def test_first_state_at_once_is_a_new_bridge_without_trainer(self):
        async def scenario(bridge):
            async with watching(bridge) as ws:
                m = await next_json(ws, is_state, timeout=1.0)
                self.assertEqual(m, {"t": "state", "mode": "sim", "erg_watts": None, "grade": 0.0, "weight_kg": 85.0,
                                     "sim_power": 0, "stale": [], "trainer": None, "connecting": None,
                                     "scanning": False})

        on_bridge(scenario)

    def test_settings_from_another_game_reach_the_watcher_within_a_second(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as game:
                async with watching(bridge) as ws:
                    await next_json(ws, is_state, timeout=1.0)
                    for message, expected in (({"t": "erg", "watts": 200}, {"mode": "erg", "erg_watts": 200, "grade": None}),
                                              ({"t": "rider", "weight": 80}, {"weight_kg": 80.0}),
                                              ({"t": "sim", "grade": 4.5}, {"mode": "sim", "erg_watts": None, "grade": 4.5}),
                                              ({"t": "sim_power", "watts": 180}, {"sim_power": 180})):
                        await game.send(json.dumps(message))
                        await state_where(ws, lambda m: all(m[k] == v for k, v in expected.items()), timeout=1.0)

        on_bridge(scenario)

    def test_simulated_trainer_is_granted_and_confirms_each_mode(self):
        async def scenario(bridge):
            async with watching(bridge) as ws:
                await ws.send('{"t":"connect_sim"}')
                m = await state_where(ws, lambda m: m["trainer"] is not None, timeout=3.0)
                trainer = m["trainer"]
                self.assertEqual((trainer["id"], trainer["name"], trainer["protocol"], trainer["control"]),
                                 ("sim", "Simulated trainer", "sim", "granted"))
                self.assertEqual(trainer["offers"], ["erg", "grade"])
                self.assertIsNone(m["connecting"])
                await ws.send('{"t":"erg","watts":250}')
                await state_where(ws, lambda m: (m["trainer"] or {}).get("confirmed") ==
                                  {"mode": "erg", "erg_watts": 250, "grade": None}, timeout=1.0)
                await ws.send('{"t":"disconnect"}')
                await state_where(ws, lambda m: m["trainer"] is None and m["connecting"] is None, timeout=1.0)

        on_bridge(scenario)

    def test_a_trainer_that_cannot_be_reached_shows_as_connecting(self):
        async def scenario(bridge):
            async with watching(bridge) as ws:
                await ws.send('{"t":"connect","id":"NOWHERE"}')
                m = await state_where(ws, lambda m: m["connecting"] == "NOWHERE", timeout=1.0)
                self.assertIsNone(m["trainer"])

        on_bridge(scenario, env=self.empty_world.env())

    def test_a_scan_shows_as_scanning_until_its_answer(self):
        async def scenario(bridge):
            async with watching(bridge) as ws:
                await ws.send('{"t":"scan"}')
                await state_where(ws, lambda m: m["scanning"], timeout=1.0)
                await next_json(ws, lambda m: m.get("t") == "scan_result", timeout=8.0)
                await state_where(ws, lambda m: not m["scanning"], timeout=1.0)

        on_bridge(scenario, env=self.empty_world.env())

    def test_a_steady_ride_sends_no_further_state(self):
        async def scenario(bridge):
            async with watching(bridge) as ws:
                await ws.send('{"t":"sim_power","watts":150}')
                await state_where(ws, lambda m: m["sim_power"] == 150 and m["trainer"] is not None, timeout=3.0)
                deadline = time.monotonic() + 1.5
                while time.monotonic() < deadline:  # the simulated trainer's power varies, its state does not
                    m = json.loads(await asyncio.wait_for(ws.recv(), 1.0))
                    self.assertEqual(m["t"], "telemetry", m)

        on_bridge(scenario, "--sim")

    def test_a_game_that_never_asked_gets_no_state(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as game:
                async with watching(bridge) as ws:
                    await game.send('{"t":"erg","watts":210}')
                    await state_where(ws, lambda m: m["erg_watts"] == 210, timeout=1.0)
                    deadline = time.monotonic() + 1.5
                    while time.monotonic() < deadline:
                        m = json.loads(await asyncio.wait_for(game.recv(), 1.0))
                        self.assertEqual(m["t"], "telemetry")

        on_bridge(scenario, "--sim")


class FtmsControl(unittest.TestCase):
    def test_a_trainer_that_takes_erg_confirms_it(self):
        with World(ftms_trainer()) as world, Bridge(env=world.env()) as bridge:
            async def scenario():
                async with watching(bridge) as ws:
                    await ws.send(json.dumps({"t": "connect", "id": FTMS}))
                    m = await state_where(ws, lambda m: m["trainer"] is not None, timeout=8.0)
                    self.assertEqual((m["trainer"]["id"], m["trainer"]["protocol"]), (FTMS, "ftms"))
                    await ws.send('{"t":"erg","watts":200}')
                    m = await state_where(ws, lambda m: (m["trainer"]["confirmed"] or {}).get("erg_watts") == 200,
                                          timeout=5.0)
                    self.assertEqual(m["trainer"]["control"], "granted")

            run(scenario())

    def test_a_trainer_that_refuses_control_shows_refused(self):
        with World(ftms_trainer(reject_opcodes=[0], reject_result=5)) as world, Bridge(env=world.env()) as bridge:
            async def scenario():
                async with watching(bridge) as ws:
                    await ws.send(json.dumps({"t": "connect", "id": FTMS}))
                    await ws.send('{"t":"erg","watts":200}')
                    m = await state_where(ws, lambda m: (m["trainer"] or {}).get("control") == "refused", timeout=8.0)
                    self.assertIsNone(m["trainer"]["confirmed"])
                    self.assertEqual(m["erg_watts"], 200, "the bridge keeps the mode the game set")

            run(scenario())


if __name__ == "__main__":
    unittest.main()
