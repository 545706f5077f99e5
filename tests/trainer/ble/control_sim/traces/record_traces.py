"""Records the trace cases of control_sim: a ride of scripted game messages through the real bridge
against a virtual trainer with control faults, written with --record.

    SPOKEWIRE_BIN=build/spokewire /usr/bin/python3 tests/trainer/ble/control_sim/traces/record_traces.py NAME...

writes tests/trainer/ble/control_sim/traces/NAME.trace for each NAME below (all without NAME). A
recording takes as long as its ride."""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "e2e"))

from bridge import Bridge, run  # noqa: E402
from rush import FTMS, WAHOO, World, ftms_trainer, play_script, wahoo_trainer  # noqa: E402


def erg(watts):
    return json.dumps({"t": "erg", "watts": watts})


def sim(grade):
    return json.dumps({"t": "sim", "grade": grade})


def rider(kg):
    return json.dumps({"t": "rider", "weight": kg})


def workout(address, length_s, start=2.6):
    """The game connects, then changes target every few seconds: ERG, grades, a weight, A-B-A."""
    steps = [erg(200), erg(150), sim(2.5), rider(80), sim(-1.5), erg(220), erg(240), erg(220), sim(4), erg(210),
             sim(0.5), erg(180), sim(-3), rider(72.5), erg(260), erg(260), sim(6.5), erg(200)]
    messages = [(0.05, json.dumps({"t": "connect", "id": address}))]
    at, i = start, 0
    while at < length_s:
        messages.append((at, steps[i % len(steps)]))
        at += 2.5 if i % 3 else 4.0
        i += 1
    return messages


CASES = {
    # Control refused once on each link, slow answers, control revoked, a reset, another app's
    # target, a grade refused as busy once, a link lost and a reconnection.
    "ftms_control_faults": (
        ftms_trainer(report_period_ms=1000, refuse_control_times=1, response_latency_ms=300,
                     revoke_control_after_ms=6000, reset_after_ms=14000, external_target_after_ms=22000,
                     external_target_w=250, power_range=[0, 1500, 1], reject_opcodes=[0x11], reject_result=0x04,
                     reject_first_times=1, drop_after_ms=30000, power_w=180),
        [(0.05, json.dumps({"t": "connect", "id": FTMS})), (2.6, erg(200)), (5.6, erg(150)), (7.6, sim(2.5)),
         (10.1, rider(80)), (12.1, sim(-1.5)), (17.1, erg(220)), (26.1, erg(240)), (36.1, sim(4)), (40.1, erg(210))]),
    # Random control faults (refusals of every kind, unanswered requests, resets, control losses,
    # other apps' targets) for a minute, on a trainer that holds targets in steps of 5 W.
    "ftms_chaos": (
        ftms_trainer(report_period_ms=1000, response_latency_ms=150, power_range=[0, 2000, 1],
                     status_echo_step_w=5, chaos_seed=7, chaos_faults_per_min=12, chaos_until_ms=50000),
        workout(FTMS, 60)),
    # The same without a Fitness Machine Status: resets, control losses and other apps go unheard.
    "ftms_no_status_chaos": (
        ftms_trainer(report_period_ms=1000, response_latency_ms=200, power_range=[0, 2000, 1],
                     status_characteristic=False, chaos_seed=12, chaos_faults_per_min=20, chaos_until_ms=60000),
        workout(FTMS, 70)),
    # A Wahoo trainer: unlocked only at the second try, ERG refused twice, answers late, link lost.
    "wahoo_control_faults": (
        wahoo_trainer(report_period_ms=1000, refuse_control_times=1, response_latency_ms=200,
                      reject_opcodes=[0x42], reject_first_times=2, drop_after_ms=25000, chaos_seed=3,
                      chaos_faults_per_min=6, chaos_until_ms=40000),
        workout(WAHOO, 45)),
}


def record(name):
    trainer, messages = CASES[name]
    with World(trainer) as world:
        with Bridge("--record", os.path.join(HERE, name + ".trace"), env=world.env()) as bridge:
            run(play_script(bridge, messages, 6.0))


if __name__ == "__main__":
    for case in sys.argv[1:] or CASES:
        record(case)
        print("recorded", case)
