#!/usr/bin/env python3
"""Fails when an include in src/ runs back up the layers.

The layers, lowest first: runtime < central < trainer < spokewire, and inside
the executable the game's message format (spokewire/protocol) < the bridge
itself (spokewire/bridge) < the game-facing edge (spokewire/server) < start-up
(spokewire's own files); a file may include its own layer and the ones below.
So the bridge reaches the games only through the protocol's texts and the
broadcast it owns, never through the server or its sessions. The pure libraries (the byte codecs
and power match, and the one rounding) include nothing but each other and the standard library, so
they stay bytes-in, values-out and build alone for the fuzzer.

Usage: check_layers.py SRC_DIR
"""
import pathlib
import re
import sys

LAYERS = ["runtime", "central", "trainer",
          "spokewire/protocol", "spokewire/bridge", "spokewire/server", "spokewire"]
# The one rounding is pure too, shared by the codecs and every layer above runtime.
PURE = ["trainer/codec/", "trainer/power_match/", "runtime/round_half_away.hpp"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    # The longest layer name that is a folder prefix of the path.
    matches = [i for i, layer in enumerate(LAYERS) if path.startswith(layer + "/")]
    return max(matches, key=lambda i: len(LAYERS[i])) if matches else None


def is_pure(path):
    return any(path.startswith(prefix) for prefix in PURE)


def is_standard(header):
    # The standard library's headers are the only ones named without a folder or an extension.
    return "/" not in header and "." not in header


def faults_in(src, file):
    own = file.relative_to(src).as_posix()
    own_layer = layer_of(own)
    for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        quoted, header = match.group(1) == '"', match.group(2)
        where = f"{own}:{number}: includes {header}"
        if is_pure(own):
            if not (is_standard(header) if not quoted else is_pure(header)):
                yield f"{where}, but pure code includes only pure code and the standard library"
            continue
        if not quoted:
            continue
        included_layer = layer_of(header)
        if included_layer is None:
            yield f"{where}, which is not under one of the layers {', '.join(LAYERS)}"
        elif own_layer is not None and included_layer > own_layer:
            yield f"{where}, a higher layer than {LAYERS[own_layer]}"


def main():
    src = pathlib.Path(sys.argv[1])
    files = sorted(p for p in src.rglob("*") if p.suffix in (".cpp", ".hpp", ".inc"))
    faults = [fault for file in files for fault in faults_in(src, file)]
    for fault in faults:
        print(fault)
    if not files:
        print(f"no sources under {src}")
        return 1
    print(f"{len(files)} files checked, {len(faults)} includes against the layers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
