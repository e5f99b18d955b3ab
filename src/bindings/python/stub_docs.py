"""Writes the docstrings of korvane's type stubs as the C++ table behind stub_doc().

Usage: stub_docs.py OUTPUT.cpp STUB.pyi...  (each stub's file name is its module's name)
Classes and their methods and properties are read; a property's docstring is its getter's.
"""
import ast
import os
import sys

from cpp_literal import cpp_literal


def docstrings(path):
    module = os.path.splitext(os.path.basename(path))[0]
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if not isinstance(node, ast.ClassDef) or node.name.startswith("_"):
            continue
        doc = ast.get_docstring(node)
        if doc:
            yield f"{module}.{node.name}", doc
        seen = set()
        for item in node.body:
            if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)) and item.name not in seen:
                seen.add(item.name)
                doc = ast.get_docstring(item)
                if doc:
                    yield f"{module}.{node.name}.{item.name}", doc


def main(output, stubs):
    entries = sorted(entry for path in stubs for entry in docstrings(path))
    rows = "\n".join(
        f"        {{{cpp_literal(name, 'a name')}, {cpp_literal(doc, 'a docstring')}}}," for name, doc in entries
    )
    text = f"""// Generated from the type stubs by src/bindings/python/stub_docs.py: edit the stubs instead.
#include "bindings/python/stub_docs.hpp"

#include <utility>

namespace korvane::bindings::python {{

const char* stub_doc(std::string_view name) {{
    static constexpr std::pair<std::string_view, const char*> docs[] = {{
{rows}
        {{"", nullptr}},
    }};
    for (const auto& [key, doc] : docs)
        if (key == name) return doc;
    return nullptr;
}}

}}  // namespace korvane::bindings::python
"""
    if os.path.exists(output):
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
