#pragma once
// The module's own Python code, each written as a .py file beside this one and made into a
// string at build time by embed_python.py.

namespace korvane::bindings::python {

/// listens.py: the Python side of the Trader's listens.
extern const char* const kListensSource;

}  // namespace korvane::bindings::python
