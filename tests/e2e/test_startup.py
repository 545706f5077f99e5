"""Start-up and command line, tried from the real binary."""

import os
import socket
import subprocess
import time
import unittest

import websockets

from bridge import Bridge, command, run, start_stand_in_game


def run_cli(*args):
    return subprocess.run(command(*args), capture_output=True, text=True, timeout=20)


class CommandLine(unittest.TestCase):
    def test_help_prints_about_text_and_options(self):
        result = run_cli("--help")
        self.assertEqual(result.returncode, 0)
        for text in ("Smart trainer and sensor to WebSocket bridge for Vantrel", "--sim", "--device",
                     "--port", "--parent-pid", "8765", "--allow-origin ORIGIN"):
            self.assertIn(text, result.stdout)

    def test_usage_errors_exit_2_and_nothing_listens(self):
        for args in (["--port", "70000"], ["--port", "abc"], ["--parent-pid", "-1"], ["--bogus"], ["--port"],
                     ["--port", "0x50"], ["--port", " 80"], ["--port", "+80"], ["--parent-pid", "0x10"]):
            with self.subTest(args=args):
                result = run_cli(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("Usage: spokewire", result.stderr)
                self.assertNotIn("listening", result.stdout)


class Listener(unittest.TestCase):
    def test_port_zero_logs_the_port_as_given_and_the_bound_address(self):
        with Bridge() as bridge:
            line = bridge.wait_for_log("listening")
            self.assertIn("listening on ws://127.0.0.1:0 ", line + " ")
            self.assertGreater(bridge.port, 0)

    def test_port_with_leading_zeros_is_decimal(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        with Bridge("--port", f"0{port}") as bridge:
            self.assertEqual(bridge.port, port)
            bridge.wait_for_log(rf"listening on ws://127\.0\.0\.1:{port} ")

    def test_taken_port_exits_1_with_the_same_error_on_every_platform(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        try:
            result = run_cli("--port", str(port))
        finally:
            holder.close()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "Error: Address already in use\n")
        self.assertNotIn("listening", result.stdout)

    def test_a_second_bridge_cannot_share_the_port(self):
        # Windows would let a second listener share a port that allows address reuse.
        with Bridge() as first:
            result = run_cli("--port", str(first.port))
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr, "Error: Address already in use\n")
            self.assertIsNone(first.proc.poll())

    def test_a_game_is_logged_with_its_peer_once_its_handshake_went_through(self):
        with Bridge() as bridge:
            with socket.create_connection(("127.0.0.1", bridge.port)):
                pass

            async def game():
                async with websockets.connect(f"ws://127.0.0.1:{bridge.port}") as ws:
                    return ws.local_address[1]

            port = run(game())
            line = bridge.wait_for_log("client connected")
            self.assertIn(f"peer=127.0.0.1:{port}", line)
            bridge.wait_for_log("client disconnected")
            self.assertEqual(bridge.log_count("client connected"), 1, "the bare connection is no game")


class ParentWatch(unittest.TestCase):
    def test_bridge_exits_0_soon_after_its_parent_is_gone(self):
        parent, pid = start_stand_in_game()
        with Bridge("--parent-pid", str(pid)) as bridge:
            time.sleep(0.3)
            self.assertIsNone(bridge.proc.poll())
            parent.kill()
            parent.wait()
            killed_at = time.monotonic()
            status = bridge.proc.wait(timeout=10)
            self.assertEqual(status, 0)
            self.assertLess(time.monotonic() - killed_at, 1.0 + 4.0)  # within about 1 s, a busy machine's margin
            bridge.wait_for_log(rf"parent process exited, shutting down pid={pid}")


if __name__ == "__main__":
    unittest.main()
