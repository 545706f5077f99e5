#!/usr/bin/env python3
"""Writes src/trainer/ble/text_case_table.inc, the case mapping tables of
trainer/ble/text_case.cpp, from Python's own Unicode database.

The tables are Python's str.upper() and str.lower() over every code point:
a one-code-point mapping goes into runs (first..last, every stride-th code
point, plus delta), a longer one (e.g. "ß" -> "SS") into a special table as
UTF-8. The committed tables are Unicode 14.0.0, the database of Debian 12's
Python 3.11; another version is refused rather than silently changing how
device names compare.

Usage: /usr/bin/python3 scripts/generate_text_case_table.py > src/trainer/ble/text_case_table.inc
       generate_text_case_table.py --check PATH   (fails when PATH is not what this writes)
"""
import sys
import unicodedata

UNICODE_VERSION = "14.0.0"
COMMAND = "/usr/bin/python3 scripts/generate_text_case_table.py > src/trainer/ble/text_case_table.inc"


def runs(mapping):
    """Folds sorted (code point, target) pairs into (first, last, delta, stride) runs."""
    out = []
    for cp, target in sorted(mapping.items()):
        delta = target - cp
        if out:
            first, last, d, stride = out[-1]
            step = cp - last
            if d == delta and ((last == first and step in (1, 2)) or step == stride):
                out[-1] = (first, cp, d, step if last == first else stride)
                continue
        out.append((cp, cp, delta, 1))
    return out


def mappings():
    upper, lower, upper_special, lower_special = {}, {}, {}, {}
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp)
        for full, simple, special in ((c.upper(), upper, upper_special), (c.lower(), lower, lower_special)):
            if full == c:
                continue
            if len(full) == 1:
                simple[cp] = ord(full)
            else:
                special[cp] = full
    return upper, lower, upper_special, lower_special


def emit_runs(name, rs):
    yield f"constexpr CaseRun {name}[] = {{"
    for first, last, d, stride in rs:
        yield f"    {{0x{first:04X}, 0x{last:04X}, {d}, {stride}}},"
    yield "};"


def emit_special(name, sp):
    yield f"constexpr SpecialCase {name}[] = {{"
    for cp, s in sorted(sp.items()):
        enc = "".join(f"\\x{b:02X}" for b in s.encode())
        yield f'    {{0x{cp:04X}, "{enc}"}},'
    yield "};"


def table():
    upper, lower, upper_special, lower_special = mappings()
    yield "// Case mapping tables for text_case.cpp."
    yield f"// Generated from the Unicode {unicodedata.unidata_version} character database. Do not edit by hand."
    yield f"// Regenerate with: {COMMAND}"
    yield from emit_runs("upper_runs", runs(upper))
    yield from emit_runs("lower_runs", runs(lower))
    yield from emit_special("upper_special", upper_special)
    yield from emit_special("lower_special", lower_special)


def main():
    if unicodedata.unidata_version != UNICODE_VERSION:
        print(f"this Python has Unicode {unicodedata.unidata_version}, the tables are {UNICODE_VERSION}: "
              "run Debian 12's /usr/bin/python3", file=sys.stderr)
        return 1
    text = "\n".join(table()) + "\n"
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], encoding="utf-8") as committed:
            if committed.read() != text:
                print(f"{sys.argv[2]} differs from what the generator writes; regenerate with: {COMMAND}")
                return 1
        return 0
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
