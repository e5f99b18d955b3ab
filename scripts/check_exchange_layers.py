#!/usr/bin/env python3
"""Fails when an include inside src/exchanges/ runs from a lower layer to a higher one.

The layers, bottom up:
  connector/  what every connector implements (the unified interfaces, records and error)
  shared/     the pieces the connectors share (signing, conversions, the REST call, ...)
  <venue>/    one folder per exchange; it may include another venue only where it builds on it
  registry/   the dispatch tables and factories over every venue

A file may include its own layer and the layers below it; a venue may include its own folder
and the venues it is declared to build on. A source file outside these folders is an error
too: every file has a layer.

    scripts/check_exchange_layers.py [SRC_DIR]      (default: the src/ beside this script)
"""
import pathlib
import re
import sys

LAYERS = {"connector": 0, "shared": 1, "registry": 3}
VENUE_LAYER = 2
# Each venue folder and the venues it builds on. `venue/` is the Binance-style core that MEXC
# and Bitmart build on (the Binance request code over their own hosts).
VENUES = {
    "binance": set(),
    "bitmart": {"binance", "venue"},
    "bybit": set(),
    "gateio": set(),
    "gmex": set(),
    "kucoin": set(),
    "mexc": {"binance", "venue"},
    "okx": set(),
    "paradigm": set(),
    "venue": {"binance"},
    "zoomex": set(),
}
SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".ipp"}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"exchanges/([^"]+)"', re.MULTILINE)


def folder_of(relative: str) -> str:
    """The first folder of a path below exchanges/ ("" for a file at its root)."""
    parts = relative.split("/")
    return parts[0] if len(parts) > 1 else ""


def layer_of(folder: str):
    if folder in LAYERS:
        return LAYERS[folder]
    if folder in VENUES:
        return VENUE_LAYER
    return None


def allowed(source: str, target: str) -> bool:
    """Whether a file in folder `source` may include a file in folder `target`."""
    source_layer, target_layer = layer_of(source), layer_of(target)
    if source_layer is None or target_layer is None:
        return False
    if source_layer == VENUE_LAYER and target_layer == VENUE_LAYER:
        return target == source or target in VENUES[source]
    return target_layer <= source_layer


def check(src: pathlib.Path) -> list:
    """Every fault under src/exchanges/, one text each."""
    root = src / "exchanges"
    if not root.is_dir():
        return [f"{root}: no such folder"]
    faults = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        source = folder_of(relative)
        if layer_of(source) is None:
            faults.append(f"exchanges/{relative}: outside every layer folder")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target_path = match.group(1)
            target = folder_of(target_path)
            if not allowed(source, target):
                line = text.count("\n", 0, match.start()) + 1
                faults.append(f"exchanges/{relative}:{line}: includes exchanges/{target_path} "
                              f"({describe(source)} -> {describe(target)})")
    return faults


def describe(folder: str) -> str:
    if folder in VENUES:
        return f"venue {folder}"
    if folder in LAYERS:
        return folder
    return "no layer" if folder == "" else f"unknown folder {folder}"


def main(argv: list) -> int:
    src = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src"
    faults = check(src)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the exchange layers")
        return 1
    print("exchange layers: no include runs upward")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
