"""The exchange-layer check: it passes a sound tree and names each include that runs upward."""
import importlib.util
import pathlib
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_exchange_layers.py"
spec = importlib.util.spec_from_file_location("check_exchange_layers", SCRIPT)
layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(layers)


def tree(files: dict) -> tempfile.TemporaryDirectory:
    """A src/ folder holding `files` (path below src/exchanges/ -> text)."""
    folder = tempfile.TemporaryDirectory()
    for relative, text in files.items():
        path = pathlib.Path(folder.name) / "exchanges" / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return folder


def include(*targets: str) -> str:
    return "".join(f'#include "exchanges/{target}"\n' for target in targets) + "int x;\n"


SOUND = {
    "connector/client.hpp": include("connector/models.hpp"),
    "connector/models.hpp": include(),
    "shared/rest_call.hpp": include("connector/client.hpp", "shared/signing.hpp"),
    "shared/signing.hpp": include(),
    "binance/mod.hpp": include("shared/signing.hpp", "connector/client.hpp", "binance/error.hpp"),
    "binance/error.hpp": include(),
    "venue/module.hpp": include("binance/mod.hpp"),
    "mexc/mod.hpp": include("venue/module.hpp", "binance/mod.hpp"),
    "okx/linear/rest/client.hpp": include("okx/mod.hpp", "shared/rest_call.hpp"),
    "okx/mod.hpp": include(),
    "registry/dispatch.cpp": include("registry/dispatch.hpp", "okx/linear/rest/client.hpp", "mexc/mod.hpp"),
    "registry/dispatch.hpp": include("connector/client.hpp"),
}


class CheckExchangeLayers(unittest.TestCase):
    def faults(self, files: dict) -> list:
        with tree(files) as src:
            return layers.check(pathlib.Path(src))

    def test_a_sound_tree_passes(self):
        self.assertEqual(self.faults(SOUND), [])

    def test_each_upward_include_is_named(self):
        cases = [
            ("connector/models.hpp", "shared/signing.hpp", "connector -> shared"),
            ("connector/models.hpp", "okx/mod.hpp", "connector -> venue okx"),
            ("shared/signing.hpp", "binance/mod.hpp", "shared -> venue binance"),
            ("shared/signing.hpp", "registry/dispatch.hpp", "shared -> registry"),
            ("okx/mod.hpp", "registry/dispatch.hpp", "venue okx -> registry"),
            ("okx/mod.hpp", "binance/mod.hpp", "venue okx -> venue binance"),
            ("binance/error.hpp", "mexc/mod.hpp", "venue binance -> venue mexc"),
            ("binance/error.hpp", "venue/module.hpp", "venue binance -> venue venue"),
            ("okx/mod.hpp", "client.hpp", "venue okx -> no layer"),
        ]
        for source, target, described in cases:
            with self.subTest(source=source, target=target):
                files = dict(SOUND)
                files[source] = include(target)
                faults = self.faults(files)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(f"exchanges/{source}:1: includes exchanges/{target}", faults[0])
                self.assertIn(described, faults[0])

    def test_a_file_outside_the_layers_is_a_fault(self):
        for stray in ["client.hpp", "loose/thing.cpp"]:
            with self.subTest(stray=stray):
                files = dict(SOUND)
                files[stray] = include()
                self.assertEqual(self.faults(files), [f"exchanges/{stray}: outside every layer folder"])

    def test_the_line_of_a_later_include_is_given(self):
        files = dict(SOUND)
        files["shared/signing.hpp"] = "// signing\n#include <string>\n\n#include \"exchanges/okx/mod.hpp\"\n"
        self.assertEqual(len(self.faults(files)), 1)
        self.assertIn("exchanges/shared/signing.hpp:4:", self.faults(files)[0])


if __name__ == "__main__":
    unittest.main()
