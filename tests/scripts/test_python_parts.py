"""The Python test files ctest runs in parts: the parts of each file, together, run each of its
tests exactly once (collected as pytest collects them, with KORVANE_TEST_PART as ctest sets it).
Run with the build's module on PYTHONPATH, as ctest runs the suites."""
import os
import pathlib
import re
import subprocess
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
MARK = re.compile(r"^# ctest runs this file in (\d+) parts\.$", re.M)


def collected(path, part=None):
    env = dict(os.environ, KORVANE_SOURCE_DIR=str(ROOT))
    env.pop("KORVANE_TEST_PART", None)
    if part:
        env["KORVANE_TEST_PART"] = part
    run = subprocess.run([sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:cacheprovider",
                          "-W", "ignore::DeprecationWarning", str(path)],
                         cwd=ROOT, env=env, capture_output=True, text=True, timeout=300)
    if run.returncode not in (0, 5):
        raise AssertionError(f"{path.name} {part}: {run.stdout[-2000:]}{run.stderr[-2000:]}")
    return [line for line in run.stdout.splitlines() if "::" in line]


class PartsTest(unittest.TestCase):
    def test_the_parts_of_each_file_run_each_of_its_tests_once(self):
        files = {path: int(MARK.search(path.read_text()).group(1))
                 for path in sorted((ROOT / "tests" / "python").glob("test_*.py")) if MARK.search(path.read_text())}
        self.assertTrue(files, "no file is run in parts")
        for path, parts in files.items():
            with self.subTest(file=path.name, parts=parts):
                whole = collected(path)
                runs = [collected(path, f"{k}/{parts}") for k in range(1, parts + 1)]
                every = [test for run in runs for test in run]
                self.assertEqual(sorted(every), sorted(whole))
                self.assertEqual(len(set(every)), len(every))
                if len(whole) >= parts:
                    self.assertTrue(all(runs), "a part with none of the file's tests")


if __name__ == "__main__":
    unittest.main()
