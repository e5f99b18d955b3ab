import ast
import os

import pytest

import korvane

STUBS = os.path.join(os.path.dirname(korvane.__file__), "korvane-stubs")
HIDDEN = {"ActiveOrder", "ActiveOrderParams"}  # reach Python only inside other values


def stub_classes(module):
    with open(os.path.join(STUBS, module + ".pyi")) as f:
        tree = ast.parse(f.read())
    classes = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            members = set()
            for item in node.body:
                if isinstance(item, ast.AnnAssign) and not item.target.id.startswith("__"):
                    members.add(item.target.id)
                elif isinstance(item, ast.FunctionDef) and not item.name.startswith("__"):
                    members.add(item.name)
            classes[node.name] = members
    return classes


def test_stubs_describe_the_models_module(m, new):
    classes = stub_classes("models")
    assert set(classes) - HIDDEN == set(m.__all__)
    for name, members in classes.items():
        cls = type(new(name)) if name in HIDDEN else getattr(m, name)
        assert members == {a for a in vars(cls) if not a.startswith("_")}, name


def stub_docstrings(module):
    """{class: (class docstring, {member: docstring})} of a stub; a property's is its getter's."""
    with open(os.path.join(STUBS, module + ".pyi")) as f:
        tree = ast.parse(f.read())
    out = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and not node.name.startswith("_") and node.name != "Strategy":
            members = {}
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and item.name not in members:
                    members[item.name] = ast.get_docstring(item)
            out[node.name] = (ast.get_docstring(node), members)
    return out


@pytest.mark.parametrize("module", ["models", "runtime", "trader"])
def test_help_shows_the_stubs_docstrings(module, new):
    runtime_module = getattr(korvane, module)
    for name, (doc, members) in stub_docstrings(module).items():
        cls = type(new(name)) if name in HIDDEN else getattr(runtime_module, name)
        assert doc and cls.__doc__ == doc, name
        methods = {a for a, v in vars(cls).items() if not a.startswith("_") and callable(v)}
        assert all(members.get(a) for a in methods), (name, sorted(a for a in methods if not members.get(a)))
        for member, member_doc in members.items():
            if member_doc is not None:
                assert getattr(cls, member).__doc__ == member_doc, f"{name}.{member}"
