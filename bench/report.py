"""The benchmark's tables in Markdown, each figure beside what it is measured
against, and the targets with whether this run met them."""

import datetime
import os
import platform

import stats

# The wake-ups the idle bridge must have: telemetry 4/s, supervisor every 2 s,
# parent watch every second.
SCHEDULE_WAKEUPS_PER_S = 4 + 0.5 + 1

JITTER_LIMIT_MS = 5.0
CPU_RATIO_LIMIT = 1.15
WAKEUP_RATIO_LIMIT = 1.2
RSS_RATIO_LIMIT = 1.5
ERG_TO_WRITE_P99_LIMIT_US = 1000.0
HOSTILE_GAP_LIMIT_MS = 1000.0
HOSTILE_HWM_LIMIT_KB = 64 * 1024
SCAN_STORM_HWM_LIMIT_KB = 32 * 1024
REFUSAL_LINES_LIMIT = 5
CHAOS_WRITES_PER_SECOND_LIMIT = 10


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return {"date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "nproc": os.cpu_count(), "cpu": model, "kernel": platform.release(), "load_start": load_average()}


def _f(value, digits=1, unit=""):
    return "n/a" if value is None else f"{value:.{digits}f}{unit}"


def _table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def _met(ok):
    return "yes" if ok else "**MISSED**"


def _fanout_row(label, server, r):
    return [label, server, f"{sum(r.delivered) / len(r.delivered):.1f} / {min(r.delivered)}",
            f"{sum(r.lost)} / {max(r.lost)}", _f(r.cpu_us_per_frame, 2),
            _f(None if r.user_share is None else r.user_share * 100, 0), _f(r.usage.cpu_share * 100, 2),
            _f(r.usage.wakeups_per_s), _f(r.usage.faults_per_s), f"{_f(r.interval_ms(1), 2)} / {_f(r.interval_ms(50), 2)} / "
            f"{_f(r.interval_ms(99), 2)}", _f(r.jitter_p99_ms, 2), f"{_f(r.spread_ms(50), 1)} / {_f(r.spread_ms(100), 1)}",
            _f(r.read_delay_p99_ms, 2)]


def fanout_section(runs, stalled):
    header = ["games", "server", "texts per game (mean / least)", "lost (all / worst game)", "CPU µs per text",
              "of it user space, %", "CPU, % of a core", "wake-ups/s", "page faults/s", "tick interval p1 / p50 / p99 (ms)", "p99 of the deviation from 250 ms (ms)",
              "one tick's fan-out, p50 / max (ms)", "client read delay p99 (ms)"]
    rows = [_fanout_row(games, kind, r) for (games, kind), r in runs.items()]
    s = stalled["result"]
    rows.append(_fanout_row(f"{s.clients} + 1 stalled", "bridge", s))
    ratios = [[games, _f(runs[(games, "bridge")].cpu_us_per_frame, 2), _f(runs[(games, "baseline")].cpu_us_per_frame, 2),
               _f(stats.ratio(runs[(games, "bridge")].cpu_us_per_frame, runs[(games, "baseline")].cpu_us_per_frame), 2)]
              for games in sorted({g for g, _ in runs})]
    blocked = stalled["blocked_after_s"]
    without = runs.get((s.clients, "bridge"))
    closed_after = stalled.get("closed_after_s")
    at_end = (f"the bridge closed it {_f(closed_after)} s after it connected, having heard nothing from it for 30 s"
              if closed_after is not None else
              f"at the end of the window {stalled['queued_at_end']} bytes were still queued at the bridge and "
              f"{stalled['unread_at_end']} unread at the game")
    stall_note = (
        f"The stalled game: the bridge's writes to it were waiting "
        f"{_f(blocked) + ' s after it connected' if blocked is not None else 'never (its send queue kept growing)'}"
        f" ({stalled['queued_when_blocked']} bytes queued at the bridge); {at_end}. "
        f"The {s.clients} reading games meanwhile: p99 deviation of the tick interval "
        f"{_f(s.jitter_p99_ms, 2)} ms, against {_f(without.jitter_p99_ms if without else None, 2)} ms without the "
        f"stalled game; {sum(s.lost)} texts lost.")
    return "\n\n".join([
        "### Fan-out",
        _table(header, rows),
        "CPU per delivered text, bridge against baseline server:",
        _table(["games", "bridge µs", "baseline µs", "bridge / baseline"], ratios),
        stall_note,
    ])


_PROGRAMS = {"spokewire": "(the program itself)", "baseline_server": "(the program itself)"}


def _resident_differences(bridge, baseline, top=10):
    """The mappings that make up most of the bridge's extra resident memory."""
    def keyed(resident):
        merged = {}
        for name, kb in resident.items():
            merged[_PROGRAMS.get(name, name)] = merged.get(_PROGRAMS.get(name, name), 0) + kb
        return merged
    ours, theirs = keyed(bridge), keyed(baseline)
    rows = sorted(((ours.get(n, 0) - theirs.get(n, 0), n) for n in set(ours) | set(theirs)), reverse=True)
    return [[name, ours.get(name, 0), theirs.get(name, 0), difference] for difference, name in rows[:top]
            if difference > 0]


def idle_section(idle, baseline_one):
    wakeups = idle.usage.wakeups_per_s
    rows = [
        ["wake-ups per second (voluntary context switches)", _f(wakeups, 2),
         f"schedule {SCHEDULE_WAKEUPS_PER_S:g}/s", _f(wakeups / SCHEDULE_WAKEUPS_PER_S, 2), f"≤ {WAKEUP_RATIO_LIMIT}"],
        ["resident memory (VmRSS)", f"{idle.rss_kb} KiB", f"baseline server, one game: {baseline_one.rss_kb} KiB",
         _f(stats.ratio(idle.rss_kb, baseline_one.rss_kb), 2), f"≤ {RSS_RATIO_LIMIT}"],
        ["of it the process's own (RssAnon), the rest file pages", f"{idle.anon_kb} KiB",
         f"baseline server: {baseline_one.anon_kb} KiB", _f(stats.ratio(idle.anon_kb, baseline_one.anon_kb), 2), "—"],
        ["CPU time", f"{idle.usage.cpu_s * 1000:.1f} ms in {idle.usage.seconds:.0f} s "
                     f"({idle.usage.cpu_share * 100:.3f} % of a core)",
         f"baseline server, one game: {baseline_one.usage.cpu_share * 100:.3f} % of a core",
         _f(stats.ratio(idle.usage.cpu_share, baseline_one.usage.cpu_share), 2), "—"],
    ]
    sections = ["### Idle (one game, parent watch on, no trainer)",
                _table(["figure", "bridge", "against", "ratio", "target"], rows)]
    differences = _resident_differences(idle.resident, baseline_one.resident)
    if differences:
        sections += ["Where the bridge's extra resident memory lies (/proc/PID/smaps, KiB):",
                     _table(["mapping", "bridge", "baseline server", "difference"], differences)]
    return "\n\n".join(sections)


def latency_section(lat):
    def row(name, d, unit, target):
        return [name, d["n"], _f(d["min"], 1, unit), _f(d["p50"], 1, unit), _f(d["p99"], 1, unit),
                _f(d["max"], 1, unit), target]
    rows = [
        row("game's erg frame sent → trainer takes the 05 write", lat["erg_to_write_us"], " µs",
            f"p99 ≤ {ERG_TO_WRITE_P99_LIMIT_US:g} µs"),
        row("trainer notification → first telemetry text carrying it", lat["notify_to_frame_ms"], " ms",
            "≤ 250 ms + the bridge's work, by design"),
        row("trainer write → first telemetry text carrying it", lat["write_to_frame_ms"], " ms", "—"),
    ]
    notes = []
    for slow in lat["slow"]:
        how = f"{slow['slowness']} {slow['ack_ms']}, {slow['per_second']:g} changes/s"
        rows += [
            row(f"game's erg frame sent → slow trainer ({how}) takes it or a newer one", slow["erg_to_trainer_ms"],
                " ms", f"floor: one acknowledgement, {slow['ack_ms']} ms"),
            row(f"telemetry interval at the game meanwhile ({slow['slowness']})", slow["telemetry_interval_ms"], " ms",
                "250 ms schedule, never held up"),
        ]
        notes.append(f"The trainer slow by {slow['slowness']} took {slow['writes']} writes for {slow['sent']} targets.")
    return "\n\n".join(["### Command latency (virtual FTMS trainer)",
                        _table(["path", "samples", "min", "p50", "p99", "max", "target"], rows), " ".join(notes)])


def startup_section(started_up):
    rows = [[label, d["n"], _f(d["p50"], 1, " ms"), _f(d["max"], 1, " ms")] for label, d in started_up.items()]
    return "\n\n".join(["### Start-up: from the process's start to its listening line",
                        _table(["bridge", "starts", "p50", "max"], rows),
                        "The system bus is reached only by the first Bluetooth operation: both rows should match."])


def micro_section(micro):
    rows = [[m["name"], _f(m["ns"], 1), m["floor"], _f(m["floor_ns"], 1), _f(m["ratio"], 2)] for m in micro]
    return "\n\n".join(["### Codecs, reader and rendering (Google Benchmark, CPU time per call)",
                        _table(["call", "ns", "floor in the same run", "floor ns", "ratio"], rows)])


def hostile_section(hostile):
    rows = [[h["harm"], _f(h["worst_gap_ms"], 0), h["telemetry"], h["longest_text"], h["hwm_kb"], h["rss_kb"],
             h["refusal_lines"], h["longest_log_line"], "; ".join(f"{k}: {v}" for k, v in h["notes"].items()) or "—"]
            for h in hostile]
    return "\n\n".join(["### Hostile game (a watching game's telemetry beside one harm; a fresh bridge each)",
                        _table(["harm", "worst telemetry gap (ms)", "telemetry texts", "longest text (bytes)",
                                "peak RSS (KiB)", "RSS at the end (KiB)", "handshake-failure log lines",
                                "longest log line (bytes)", "notes"], rows)])


def _hostile_targets(hostile):
    rows = []
    for h in hostile:
        limit = SCAN_STORM_HWM_LIMIT_KB if "scans" in h["harm"] else HOSTILE_HWM_LIMIT_KB
        gap = h["worst_gap_ms"]
        rows.append([f"worst telemetry gap ≤ {HOSTILE_GAP_LIMIT_MS:g} ms, {h['harm']}", _f(gap, 0, " ms"),
                     _met(gap is not None and gap <= HOSTILE_GAP_LIMIT_MS)])
        rows.append([f"peak RSS ≤ {limit // 1024} MiB, {h['harm']}", f"{h['hwm_kb']} KiB", _met(h["hwm_kb"] <= limit)])
        if "close code" in h["notes"]:
            rows.append(["a 4 MB text closes its game with 1009", h["notes"]["close code"],
                         _met(h["notes"]["close code"] == 1009)])
        if "refused" in h["harm"]:
            rows.append([f"refused handshakes logged in ≤ {REFUSAL_LINES_LIMIT} lines", h["refusal_lines"],
                         _met(h["refusal_lines"] <= REFUSAL_LINES_LIMIT)])
    return rows


def targets(runs, stalled, idle, lat, hostile=(), chaos=None):
    big = max(g for g, _ in runs)
    bridge_big = runs[(big, "bridge")]
    ratio = stats.ratio(bridge_big.cpu_us_per_frame, runs[(big, "baseline")].cpu_us_per_frame)
    bridge_runs = [(f"{g} game{'' if g == 1 else 's'}", r) for (g, kind), r in runs.items() if kind == "bridge"]
    bridge_runs.append((f"{stalled['result'].clients} games + 1 stalled", stalled["result"]))
    baseline_one = runs[(min(g for g, _ in runs), "baseline")]
    rss_ratio = stats.ratio(idle.rss_kb, baseline_one.rss_kb)
    wake_ratio = idle.usage.wakeups_per_s / SCHEDULE_WAKEUPS_PER_S
    erg_p99 = lat["erg_to_write_us"]["p99"]
    rows = [[f"CPU per text at {big} games, bridge / baseline ≤ {CPU_RATIO_LIMIT}", _f(ratio, 2),
             _met(ratio is not None and ratio <= CPU_RATIO_LIMIT)]]
    for label, r in bridge_runs:
        rows.append([f"no text lost by reading games, {label}", sum(r.lost), _met(sum(r.lost) == 0)])
    for label, r in bridge_runs:
        rows.append([f"tick interval within 250 ± {JITTER_LIMIT_MS:g} ms at p99, {label}",
                     f"p99 deviation {_f(r.jitter_p99_ms, 2)} ms",
                     _met(r.jitter_p99_ms is not None and r.jitter_p99_ms <= JITTER_LIMIT_MS)])
    rows += [
        [f"idle wake-ups ≤ {WAKEUP_RATIO_LIMIT} × schedule", _f(wake_ratio, 2), _met(wake_ratio <= WAKEUP_RATIO_LIMIT)],
        [f"idle RSS ≤ {RSS_RATIO_LIMIT} × baseline server", _f(rss_ratio, 2),
         _met(rss_ratio is not None and rss_ratio <= RSS_RATIO_LIMIT)],
        [f"erg → trainer write p99 ≤ {ERG_TO_WRITE_P99_LIMIT_US:g} µs", _f(erg_p99, 1, " µs"),
         _met(erg_p99 is not None and erg_p99 <= ERG_TO_WRITE_P99_LIMIT_US)],
    ]
    rows += _hostile_targets(hostile)
    if chaos:
        rows += chaos_targets(chaos)
    return "\n\n".join(["### Targets", _table(["target", "this run", "met"], rows)])


def chaos_section(chaos):
    def row(label, r):
        faults = ", ".join(f"{kind} {n}" for kind, n in sorted(r["faults"].items(), key=lambda kv: -kv[1])) or "none"
        return [label, f"{r['seconds']:.0f}", r["targets"], sum(r["faults"].values()), _f(r["held_share"] * 100, 1),
                _f(r["longest_divergence_s"], 1), _f(r["writes_per_min"], 1), r["most_writes_in_a_second"],
                r["most_writes_in_a_minute"], r["errors"], r["lines"], faults]
    rows = [row("without chaos (the floor)", chaos["calm"]), row("chaos", chaos["chaos"])]
    texts = sorted(chaos["chaos"]["error_texts"].items(), key=lambda kv: -kv[1])[:8]
    sections = ["### Chaos ride (a virtual FTMS trainer with seeded control faults, the game changing its ERG target)",
                _table(["ride", "seconds", "targets sent", "faults", "held the wanted target, % of the ride",
                        "longest divergence (s)", "control writes a minute", "most control writes in a second",
                        "most in a minute", "errors sent", "log lines", "faults by kind"], rows)]
    if texts:
        sections += ["Errors the game was sent in the chaos ride (most frequent first):",
                     _table(["error", "times"], [[text, n] for text, n in texts])]
    return "\n\n".join(sections)


def chaos_targets(chaos):
    most = chaos["chaos"]["most_writes_in_a_second"]
    return [[f"chaos ride: control writes in any second ≤ {CHAOS_WRITES_PER_SECOND_LIMIT}", most,
             _met(most <= CHAOS_WRITES_PER_SECOND_LIMIT)]]


def render_chaos_only(machine_info, chaos):
    head = (f"Chaos ride only, {machine_info['date']} on {machine_info['nproc']} cores ({machine_info['cpu']}); "
            f"load average {machine_info['load_start']} at the start, {machine_info['load_end']} at the end; "
            f"{machine_info['elapsed_s']:.0f} s in all.")
    return "\n\n".join([head, "### Targets", _table(["target", "this run", "met"], chaos_targets(chaos)),
                          chaos_section(chaos)]) + "\n"


def render(machine_info, micro, runs, stalled, idle, lat, started_up, hostile=(), chaos=None):
    baseline_one = runs[(min(g for g, _ in runs), "baseline")]
    head = (f"Run of {machine_info['date']} on {machine_info['nproc']} cores ({machine_info['cpu']}, Linux "
            f"{machine_info['kernel']}); load average {machine_info['load_start']} at the start, "
            f"{machine_info['load_end']} at the end; {machine_info['elapsed_s']:.0f} s in all.")
    sections = [head, targets(runs, stalled, idle, lat, hostile, chaos), fanout_section(runs, stalled)]
    if hostile:
        sections.append(hostile_section(hostile))
    sections += [idle_section(idle, baseline_one), latency_section(lat), startup_section(started_up),
                 micro_section(micro)]
    if chaos:
        sections.append(chaos_section(chaos))
    return "\n\n".join(sections) + "\n"
