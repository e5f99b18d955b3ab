#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, made from the test fixtures.

Every JSON text written in the C++ tests (raw string literals and plain literals that read as
JSON objects or arrays) and every JSON file under tests/ becomes a seed. Targets that pick a
reader by the input's first byte get each text behind a few first bytes, chosen from the text
itself so the corpus is the same on every run. Usage: make_seeds.py SOURCE_DIR OUT_DIR
"""
import hashlib
import warnings
import json
import pathlib
import re
import sys

RAW = re.compile(r'R"([^(\s]{0,16})\((.*?)\)\1"', re.S)
PLAIN = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
NUMBER = re.compile(r'-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?')

# Targets whose first byte picks a reader, and how many first bytes each seed gets.
PICKED = {"numbers": 5, "datasource": 4, "management": 3, "ws_messages": 3, "rest_replies": 3}


def unescape(text):
    warnings.simplefilter("ignore", DeprecationWarning)
    try:
        return bytes(text, "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")
    except (UnicodeDecodeError, UnicodeEncodeError):
        return None


def json_texts(source):
    texts = set()
    for path in sorted((source / "tests").rglob("*")):
        if path.suffix in (".cpp", ".hpp"):
            code = path.read_text(errors="replace")
            candidates = [m.group(2) for m in RAW.finditer(code)]
            candidates += [t for t in (unescape(m.group(1)) for m in PLAIN.finditer(code)) if t]
        elif path.suffix == ".json":
            candidates = [path.read_text(errors="replace")]
        else:
            continue
        for text in candidates:
            stripped = text.strip()
            if not stripped or stripped[0] not in "[{":
                continue
            try:
                json.loads(stripped)
            except ValueError:
                continue
            texts.add(stripped)
    return sorted(texts)


def write(directory, data):
    directory.mkdir(parents=True, exist_ok=True)
    (directory / hashlib.sha1(data).hexdigest()).write_bytes(data)


def main():
    source, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    texts = json_texts(source)
    numbers = sorted({n for t in texts for n in NUMBER.findall(t)})
    for text in texts:
        data = text.encode()
        write(out / "json", data)
        if '"api_key"' in text or '"apiKey"' in text:
            write(out / "exchange_keys", data)
        digest = hashlib.sha1(data).digest()
        for target, readers in PICKED.items():
            if target == "numbers":
                continue
            for first in digest[:readers]:
                write(out / target, bytes([first]) + data)
    for number in numbers:
        for first in range(PICKED["numbers"]):
            write(out / "numbers", bytes([first]) + number.encode())
            write(out / "numbers", bytes([first]) + b'"' + number.encode() + b'"')
    print(f"{len(texts)} JSON texts, {len(numbers)} numbers -> {out}")


if __name__ == "__main__":
    main()
