#pragma once
// The docstrings of the type stubs (python/korvane-stubs), so that help() shows the texts the
// stubs promise; the table is generated from the stubs at build time by stub_docs.py.
#include <string_view>

namespace korvane::bindings::python {

/// The docstring the stubs give `name` ("runtime.StrategyTrader" or
/// "runtime.StrategyTrader.open"), or nullptr where they give none.
const char* stub_doc(std::string_view name);

}  // namespace korvane::bindings::python
