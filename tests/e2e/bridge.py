"""Runs the real spokewire binary and talks to it as a game would."""

import asyncio
import json
import os
import re
import subprocess
import threading
import time

import websockets

BIN = os.environ.get("SPOKEWIRE_BIN", "spokewire")
# The sanitizer build runs slower and holds more memory: its ceilings are larger.
SANITIZED = os.environ.get("SPOKEWIRE_SANITIZED") == "1"
# Set to a Wine loader (wine64), the tests drive the Windows build (BIN is spokewire.exe) through it.
WINE = os.environ.get("SPOKEWIRE_WINE")
# Starting a process under Wine costs seconds more, and many more on a busy two-core machine.
STARTUP_TIMEOUT = 30.0 if WINE else 10.0
EXAMPLES = os.environ.get("SPOKEWIRE_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))


def command(*args):
    """The command line that runs the bridge with `args`."""
    return [WINE, BIN, *args] if WINE else [BIN, *args]


def start_stand_in_game():
    """A process to name with --parent-pid: (the process, its id as the bridge sees it)."""
    if WINE:
        # Under Wine the bridge sees Windows process ids, which the process prints itself.
        game = subprocess.Popen([WINE, os.environ["SPOKEWIRE_IDLE_PROCESS"]], stdout=subprocess.PIPE, text=True)
        with game.stdout:
            return game, int(game.stdout.readline())
    game = subprocess.Popen(["sleep", "30"])
    return game, game.pid


class Bridge:
    """One bridge process on a free port; its log lines are collected as they come."""

    def __init__(self, *args, env=None, wait_listening=True, preexec_fn=None):
        full_env = dict(os.environ)
        full_env.pop("SPOKEWIRE_BLE", None)
        full_env.pop("SPOKEWIRE_LOG", None)
        full_env.update(env or {})
        if "--port" not in args:
            args = args + ("--port", "0")
        self.proc = subprocess.Popen(command(*args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=full_env, text=True, preexec_fn=preexec_fn)
        self.lines = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.port = None
        if wait_listening:
            line = self.wait_for_log(r"listening on ws://127\.0\.0\.1:", timeout=STARTUP_TIMEOUT)
            self.port = int(re.search(r"addr=127\.0\.0\.1:(\d+)", line).group(1))

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()

    def wait_for_log(self, pattern, timeout=10.0, start=0):
        """The first log line from index `start` on that matches `pattern`."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        with self._cond:
            while True:
                for line in self.lines[start:]:
                    if regex.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self._reader.is_alive():
                    raise AssertionError(f"no log line matching {pattern!r}; got:\n" + "\n".join(self.lines))
                self._cond.wait(min(left, 0.1))

    def log_count(self, pattern):
        regex = re.compile(pattern)
        with self._cond:
            return sum(1 for line in self.lines if regex.search(line))

    def peak_resident_kib(self):
        """The most memory the process has held resident so far (VmHWM)."""
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        raise AssertionError("no VmHWM in /proc")

    def url(self, path="/"):
        return f"ws://127.0.0.1:{self.port}{path}"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)
        self._reader.join(timeout=5)
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def virtual_env(world="virtual-world.json", log="info"):
    return {"SPOKEWIRE_BLE": "virtual:" + os.path.join(EXAMPLES, world), "SPOKEWIRE_LOG": log}


async def next_json(ws, predicate=lambda m: True, timeout=5.0):
    """The next JSON message for which `predicate` holds."""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("no matching message in time")
        text = await asyncio.wait_for(ws.recv(), left)
        message = json.loads(text)
        if predicate(message):
            return message


async def next_text(ws, predicate=lambda t: True, timeout=5.0):
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("no matching text in time")
        text = await asyncio.wait_for(ws.recv(), left)
        if predicate(text):
            return text


def is_telemetry(m):
    return m.get("t") == "telemetry"


def run(coro):
    return asyncio.run(coro)
