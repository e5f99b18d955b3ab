"""Text as a C++ string literal, for the build scripts that write Python's texts into the module."""


def cpp_literal(text, what):
    """`text` as one double-quoted C++ literal; `what` names the text in the error for a control
    character, which no source or docstring of ours should hold."""
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            raise SystemExit(f"a control character in {what}: {text!r}")
        elif ch == "?":
            out.append("\\?")  # never part of a trigraph
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'
