"""Writes a Python source file as a C++ string, for the module to run as its own Python code.

Usage: embed_python.py OUTPUT.cpp SYMBOL SOURCE.py
The source is compiled first, so that a file Python would refuse fails the build, not the first
program that reaches it. SYMBOL is one of the `const char* const` declared in embedded_python.hpp.
"""
import os
import sys

from cpp_literal import cpp_literal


def main(output, symbol, source):
    with open(source, encoding="utf-8") as f:
        text = f.read()
    compile(text, source, "exec")
    lines = "\n".join("    " + cpp_literal(line + "\n", "the source") for line in text.splitlines())
    name = os.path.basename(source)
    generated = f"""// Generated from {name} by src/bindings/python/embed_python.py: edit {name} instead.
#include "bindings/python/embedded_python.hpp"

namespace korvane::bindings::python {{

const char* const {symbol} =
{lines};

}}  // namespace korvane::bindings::python
"""
    with open(output, "w", encoding="utf-8") as f:
        f.write(generated)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
