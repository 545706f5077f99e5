"""The servers under test: the bridge and the baseline server, each started
on a free port of 127.0.0.1 with its output going to a log file."""

import os
import re
import signal
import subprocess
import time

_LISTENING = re.compile(r"addr=127\.0\.0\.1:(\d+)")


class Server:
    def __init__(self, name, argv, log_path, env=None, start_timeout=10.0):
        self.name = name
        self.log_path = log_path
        full_env = dict(os.environ)
        for variable in ("SPOKEWIRE_BLE", "SPOKEWIRE_LOG"):
            full_env.pop(variable, None)
        full_env.update(env or {})
        # A file, not a pipe: 500 "client connected" lines must never block the server.
        with open(log_path, "w") as log:
            self.proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, env=full_env)
        self.pid = self.proc.pid
        self.port = self._wait_listening(start_timeout)

    def _wait_listening(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            match = _LISTENING.search(self.log())
            if match:
                return int(match.group(1))
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        self.stop()
        raise RuntimeError(f"{self.name} did not start listening; its log:\n{self.log()}")

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def bridge(build, log_path, *args, env=None):
    return Server("spokewire", [os.path.join(build, "spokewire"), "--port", "0", *args], log_path, env)


def baseline(build, log_path):
    return Server("baseline server", [os.path.join(build, "bench", "baseline_server"), "--port", "0",
                                      "--max-seconds", "300"], log_path)
