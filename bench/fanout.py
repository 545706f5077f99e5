"""One fan-out run: N games reading every telemetry text from one server for
a fixed window, and the server's CPU time over exactly that window."""

import os
import select
import subprocess
import time
from dataclasses import dataclass, field

import procstat
import stats

PERIOD_US = 250_000


@dataclass
class FanoutResult:
    server: str
    clients: int
    usage: procstat.Usage
    rss_kb: int
    anon_kb: int
    delivered: list          # per client, texts inside the window
    lost: list               # per client
    intervals_us: list       # between consecutive texts, all clients pooled
    read_delays_us: list     # from the kernel's stamp to the client's read, pooled
    spreads_us: list         # per tick, from the first game's text to the last game's
    other_texts: int
    resident: dict = field(default_factory=dict)  # KiB by mapping, when asked for

    @property
    def frames(self):
        return sum(self.delivered)

    @property
    def cpu_us_per_frame(self):
        return stats.ratio(self.usage.cpu_s * 1e6, self.frames)

    @property
    def user_share(self):
        """The part of the CPU time spent outside the kernel; None when too
        few 10 ms clock ticks were counted to tell."""
        if self.usage.cpu_s < 0.2:
            return None
        return stats.ratio(self.usage.user_s, self.usage.cpu_s)

    def spread_ms(self, p):
        value = stats.percentile(self.spreads_us, p)
        return None if value is None else value / 1000

    def interval_ms(self, p):
        value = stats.percentile(self.intervals_us, p)
        return None if value is None else value / 1000

    @property
    def read_delay_p99_ms(self):
        value = stats.percentile(self.read_delays_us, 99)
        return None if value is None else value / 1000

    @property
    def jitter_p99_ms(self):
        """99th percentile of the distance between a tick interval and 250 ms."""
        value = stats.percentile([abs(i - PERIOD_US) for i in self.intervals_us], 99)
        return None if value is None else value / 1000


def _missing_in_gap(gap_us):
    return max(0, round(gap_us / PERIOD_US) - 1)


def client_figures(arrivals_us, window_us):
    """(delivered, lost, tick intervals) of one client. A gap is counted lost
    by how many 250 ms periods it spans; the arrivals just outside the window
    close the gaps at its edges."""
    inside = [a for a in arrivals_us if 0 <= a < window_us]
    before = [a for a in arrivals_us if a < 0][-1:]
    after = [a for a in arrivals_us if a >= window_us][:1]
    span = before + inside + after
    lost = sum(_missing_in_gap(b - a) for a, b in zip(span, span[1:]))
    if not before and inside:
        lost += _missing_in_gap(inside[0] + PERIOD_US)
    if not after:
        last = inside[-1] if inside else 0
        lost += _missing_in_gap(window_us - last + PERIOD_US // 2)
    intervals = [b - a for a, b in zip(inside, inside[1:]) if _missing_in_gap(b - a) == 0]
    return len(inside), lost, intervals


def tick_spreads(arrivals_by_game, window_us):
    """How long each tick took to reach every game: the arrivals of all games
    fall into clusters 250 ms apart, one per tick; a cluster's width is that
    tick's whole fan-out. Ticks that reached only some games inside the
    window are left out."""
    inside = sorted(a for arrivals in arrivals_by_game for a in arrivals if 0 <= a < window_us)
    clusters, current = [], []
    for at in inside:
        if current and at - current[-1] > PERIOD_US // 2:
            clusters.append(current)
            current = []
        current.append(at)
    if current:
        clusters.append(current)
    return [c[-1] - c[0] for c in clusters if len(c) == len(arrivals_by_game)]


def _read_arrivals(path):
    """Per client: (texts that were not telemetry, kernel-stamped arrivals,
    delays from each stamp to the client's read)."""
    games = []
    with open(path) as out:
        for line in out:
            numbers = [int(x) for x in line.split()]
            other, count = numbers[0], numbers[1]
            games.append((other, numbers[2:2 + count], numbers[2 + count:2 + 2 * count]))
    return games


class _ClientLines:
    """The client's standard output, line by line, read from the pipe itself
    so that a line never waits in a buffer that select() cannot see."""

    def __init__(self, proc):
        self._proc = proc
        self._pending = b""

    def wait_for(self, expected, deadline):
        """Reads lines until one starts with `expected`; fails on anything
        but the connection report."""
        while True:
            line = self._next_line(deadline)
            if line.startswith(expected):
                return
            if not line.startswith("connected"):
                raise RuntimeError("fan-out client: " + line)

    def _next_line(self, deadline):
        while b"\n" not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("fan-out client: no progress in time")
            ready, _, _ = select.select([self._proc.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._proc.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError(f"fan-out client ended early (status {self._proc.wait()})")
            self._pending += chunk
        line, _, self._pending = self._pending.partition(b"\n")
        return line.decode().strip()


def run(server, client_bin, clients, seconds, out_path):
    """Runs `clients` reading games against `server` for `seconds`."""
    argv = [client_bin, "--port", str(server.port), "--clients", str(clients), "--seconds", str(seconds),
            "--out", out_path]
    deadline = time.monotonic() + seconds + 60
    with subprocess.Popen(argv, stdout=subprocess.PIPE) as proc:
        lines = _ClientLines(proc)
        try:
            lines.wait_for("window start", deadline)
            first = procstat.sample(server.pid)
            lines.wait_for("window end", deadline)
            last = procstat.sample(server.pid)
            status = proc.wait(timeout=max(1.0, deadline - time.monotonic()))
        finally:
            if proc.poll() is None:
                proc.kill()
    if status != 0:
        raise RuntimeError(f"fan-out client exited with status {status}")

    window_us = int(seconds * 1e6)
    games = _read_arrivals(out_path)
    delivered, lost, intervals, delays, other = [], [], [], [], 0
    for other_texts, arrivals, read_delays in games:
        d, l, i = client_figures(arrivals, window_us)
        delivered.append(d)
        lost.append(l)
        intervals.extend(i)
        delays.extend(delay for at, delay in zip(arrivals, read_delays) if 0 <= at < window_us)
        other += other_texts
    os.remove(out_path)
    spreads = tick_spreads([arrivals for _, arrivals, _ in games], window_us)
    return FanoutResult(server.name, clients, procstat.between(first, last), last.rss_kb, last.anon_kb, delivered,
                        lost, intervals, delays, spreads, other)
