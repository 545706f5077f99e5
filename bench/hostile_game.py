"""A hostile game beside one that rides: each harm runs against a fresh
bridge while a watching game reads its telemetry, and the figures are the
watching game's worst gap between two telemetry texts and its longest text,
and the bridge's peak resident memory (VmHWM), beside the same bridge with
no harm at all, measured in the same run.

The harms: one "sensors" text with a 4 MB source (the bridge must close
that game with 1009 from the frame header); 64 invalid texts of 60 KB from
a game that never reads its replies; 10 000 scans from one game that then
leaves (the virtual world, so the scans are real); 500 handshakes refused
for their origin."""

import json
import os
import select
import socket
import struct
import threading
import time

import procstat
import servers
import wsframe

HARMS = ("none", "4 MB source", "64 × 60 KB invalid texts, unread", "10 000 scans, then leaves",
         "500 refused handshakes")


def _frame(payload, opcode=0x1):
    """A client frame with an all-zero mask, so a large payload needs no masking pass."""
    if len(payload) < 126:
        head = struct.pack("!BB", 0x80 | opcode, 0x80 | len(payload))
    elif len(payload) < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, len(payload))
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, len(payload))
    return head + b"\0\0\0\0" + payload


class Watcher(threading.Thread):
    """The game that rides: reads every text and stamps each telemetry text."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock, rest = wsframe.connect(port)
        self.reader = wsframe.FrameReader(rest)
        self.arrivals = []
        self.longest = 0
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            ready, _, _ = select.select([self.sock], [], [], 0.1)
            if not ready:
                continue
            data = self.sock.recv(65536)
            now = time.monotonic()
            if not data:
                return
            for opcode, payload in self.reader.feed(data):
                self.longest = max(self.longest, len(payload))
                if opcode == 0x1 and b'"t":"telemetry"' in payload:
                    self.arrivals.append(now)

    def worst_gap_ms(self):
        gaps = [b - a for a, b in zip(self.arrivals, self.arrivals[1:])]
        return max(gaps) * 1000 if gaps else None


def _close_code(sock, reader, timeout=10.0):
    """Reads until the bridge's close frame; its status code, or None."""
    deadline = time.monotonic() + timeout
    sock.settimeout(1.0)
    while time.monotonic() < deadline:
        try:
            data = sock.recv(65536)
        except socket.timeout:
            continue
        except ConnectionError:
            return None
        if not data:
            return None
        for opcode, payload in reader.feed(data):
            if opcode == 0x8:
                return struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
    return None


def _huge_source(port, notes):
    sock, rest = wsframe.connect(port)
    text = json.dumps({"t": "sensors", "power": "p" * (4 << 20)}).encode()
    try:
        sock.sendall(_frame(text))
    except ConnectionError:
        pass  # closed while the text was still going out
    notes["close code"] = _close_code(sock, wsframe.FrameReader(rest))
    sock.close()


def _long_texts_unread(port, notes):
    sock, _ = wsframe.connect(port)
    text = _frame(json.dumps({"t": "erg", "watts": "w" * 60000}).encode())
    for _ in range(64):
        sock.sendall(text)
    notes["sent"] = "64 texts"
    time.sleep(3)  # never reading, then gone
    sock.close()


def _scan_storm(port, notes):
    sock, _ = wsframe.connect(port)
    scan = _frame(b'{"t":"scan"}')
    sock.sendall(scan * 10000)
    notes["sent"] = "10000 scans"
    time.sleep(1)
    sock.close()


def _refused_handshakes(port, notes):
    request = (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\nUpgrade: websocket\r\n"
               b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    started = time.monotonic()
    refused = 0
    for _ in range(500):
        with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
            sock.sendall(request)
            refused += sock.recv(64).startswith(b"HTTP/1.1 403")
    notes["sent"] = f"{refused} refused in {time.monotonic() - started:.2f} s"


_HARM_RUNS = {"4 MB source": _huge_source, "64 × 60 KB invalid texts, unread": _long_texts_unread,
              "10 000 scans, then leaves": _scan_storm, "500 refused handshakes": _refused_handshakes}


def _log_lines(text, needle):
    lines = [line for line in text.splitlines() if needle in line]
    return len(lines), max((len(line.encode()) + 1 for line in text.splitlines()), default=0)


def run_one(build, work, harm, world, seconds):
    env = {"SPOKEWIRE_BLE": "virtual:" + world} if harm.startswith("10 000 scans") else None
    log_path = os.path.join(work, "hostile-" + "".join(c if c.isalnum() else "-" for c in harm) + ".log")
    notes = {}
    with servers.bridge(build, log_path, *(() if env else ("--sim",)), env=env) as bridge:
        started = time.monotonic()
        watcher = Watcher(bridge.port)
        watcher.start()
        time.sleep(1)
        if harm in _HARM_RUNS:
            _HARM_RUNS[harm](bridge.port, notes)
        time.sleep(max(0.0, started + seconds - time.monotonic()))
        watcher.stop.set()
        watcher.join(timeout=5)
        usage = procstat.sample(bridge.pid)
        log = bridge.log()
    refusals, longest_line = _log_lines(log, "websocket handshake failed")
    return {"harm": harm, "worst_gap_ms": watcher.worst_gap_ms(), "telemetry": len(watcher.arrivals),
            "longest_text": watcher.longest, "hwm_kb": usage.hwm_kb, "rss_kb": usage.rss_kb,
            "refusal_lines": refusals, "longest_log_line": longest_line, "notes": notes}


def run(build, work, world, seconds):
    results = []
    for harm in HARMS:
        print(f"hostile game: {harm}, {seconds:g} s", flush=True)
        results.append(run_one(build, work, harm, world, seconds))
    return results
