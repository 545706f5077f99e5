"""What the kernel counts for one running process: CPU time, memory and
context switches, summed over all its threads.

CPU time comes from /proc/PID/task/TID/schedstat (nanoseconds of run time)
where the kernel has it: /proc/PID/stat counts in clock ticks of 10 ms, too
coarse for an idle bridge that runs a few milliseconds a second. Context
switches and memory come from the status files."""

import os
import time
from typing import NamedTuple

_TICK_NS = 1_000_000_000 // os.sysconf("SC_CLK_TCK")


class Sample(NamedTuple):
    at: float          # time.monotonic() of the sample
    cpu_ns: int        # user + system time of every thread
    user_ns: int       # its user-space part, counted in clock ticks of 10 ms; the rest is the kernel's
    voluntary: int     # voluntary context switches: the process went to sleep
    involuntary: int
    minor_faults: int  # pages the process touched for the first time (or again, after giving them back)
    rss_kb: int
    anon_kb: int       # the part of rss_kb that is the process's own memory, not file pages
    hwm_kb: int        # peak resident set size
    threads: int


def _status_fields(path):
    fields = {}
    with open(path) as status:
        for line in status:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def _kb(text):
    return int(text.split()[0]) if text else 0


def _stat_fields(path):
    with open(path) as stat:
        # The command name may hold spaces; the fields after it do not.
        return stat.read().rpartition(")")[2].split()


def _stat_ticks(path):
    """(user, system) clock ticks from a stat file."""
    after_name = _stat_fields(path)
    return int(after_name[11]), int(after_name[12])


def _thread_cpu_ns(task_dir):
    try:
        with open(os.path.join(task_dir, "schedstat")) as schedstat:
            return int(schedstat.read().split()[0])
    except FileNotFoundError:
        return sum(_stat_ticks(os.path.join(task_dir, "stat"))) * _TICK_NS


def sample(pid):
    """Counts for process `pid`; threads that end while being read are left out."""
    cpu_ns = voluntary = involuntary = threads = 0
    task_root = f"/proc/{pid}/task"
    for tid in os.listdir(task_root):
        task_dir = os.path.join(task_root, tid)
        try:
            cpu_ns += _thread_cpu_ns(task_dir)
            fields = _status_fields(os.path.join(task_dir, "status"))
        except (FileNotFoundError, ProcessLookupError):
            continue
        voluntary += int(fields.get("voluntary_ctxt_switches", 0))
        involuntary += int(fields.get("nonvoluntary_ctxt_switches", 0))
        threads += 1
    process = _status_fields(f"/proc/{pid}/status")
    process_stat = _stat_fields(f"/proc/{pid}/stat")  # every thread's, for the process as a whole
    user_ticks, minor_faults = int(process_stat[11]), int(process_stat[7])
    return Sample(time.monotonic(), cpu_ns, user_ticks * _TICK_NS, voluntary, involuntary, minor_faults,
                  _kb(process.get("VmRSS")),
                  _kb(process.get("RssAnon")), _kb(process.get("VmHWM")), threads)


def resident_by_mapping(pid):
    """{mapped file or [anon]: resident KiB}, from /proc/PID/smaps."""
    resident, current = {}, None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            parts = line.split()
            if parts and "-" in parts[0] and not parts[0].endswith(":"):
                current = os.path.basename(parts[5]) if len(parts) > 5 else "[anon]"
            elif parts and parts[0] == "Rss:":
                resident[current] = resident.get(current, 0) + int(parts[1])
    return resident


class Usage(NamedTuple):
    seconds: float
    cpu_s: float
    user_s: float
    voluntary: int
    involuntary: int
    minor_faults: int

    @property
    def wakeups_per_s(self):
        return self.voluntary / self.seconds

    @property
    def faults_per_s(self):
        return self.minor_faults / self.seconds

    @property
    def cpu_share(self):
        """Share of one core."""
        return self.cpu_s / self.seconds


def between(first, last):
    return Usage(last.at - first.at, (last.cpu_ns - first.cpu_ns) / 1e9, (last.user_ns - first.user_ns) / 1e9,
                 last.voluntary - first.voluntary, last.involuntary - first.involuntary,
                 last.minor_faults - first.minor_faults)


def socket_queues(local_port, remote_port):
    """(send queue, receive queue) in bytes of the IPv4 TCP socket with these
    ports, or None when there is none."""
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            parts = line.split()
            local, remote, queues = parts[1], parts[2], parts[4]
            if int(local.split(":")[1], 16) == local_port and int(remote.split(":")[1], 16) == remote_port:
                tx, rx = queues.split(":")
                return int(tx, 16), int(rx, 16)
    return None
