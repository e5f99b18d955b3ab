import ast
import os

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
