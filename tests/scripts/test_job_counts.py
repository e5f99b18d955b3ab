"""How many compilers and test processes the build and test scripts start at once.

Each script is run whole, with stand-ins for cmake, ctest, nproc, dpkg-query and the fuzz
targets that record what they are asked and do nothing else, on a free-memory reading of the
test's own (KORVANE_MEMINFO). For every amount free, from none to more than every core needs,
each count is what that memory holds at the script's memory per job, never more than the cores
(or JOBS), never fewer than one.
"""
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORES = 16
GIB = 1024 * 1024  # kB

# What a stand-in records: its name and its arguments, one call a line.
STAND_IN = """#!/bin/sh
printf '%s' "$(basename "$0")" >> "$KORVANE_TEST_CALLS"
for a in "$@"; do printf ' %s' "$a" >> "$KORVANE_TEST_CALLS"; done
printf '\\n' >> "$KORVANE_TEST_CALLS"
"""
# A cmake whose builds fail, the first KORVANE_TEST_FAILS of them, saying KORVANE_TEST_FAILURE.
FAILING_CMAKE = STAND_IN + """case " $* " in *" --build "*)
  left=$(cat "$KORVANE_TEST_FAILS_FILE")
  if [ "$left" -gt 0 ]; then
    echo $((left - 1)) > "$KORVANE_TEST_FAILS_FILE"
    echo "$KORVANE_TEST_FAILURE" >&2
    exit 1
  fi;;
esac
"""
NPROC = f"#!/bin/sh\necho {CORES}\n"
INSTALLED = "#!/bin/sh\nprintf 'install ok installed'\n"
FUZZER = STAND_IN + "echo 'Done 1 runs in 1 second(s)'\n"


def expected(free_kb: int, gib_per_job: float, jobs: int = CORES) -> int:
    return max(1, min(jobs, int(free_kb / (gib_per_job * GIB))))


class Run:
    """One script run on stand-ins, with `free_kb` of memory available."""

    def __init__(self, script: str, free_kb, jobs=None, meminfo_text=None, fails=0, failure=""):
        self.folder = tempfile.TemporaryDirectory()
        folder = pathlib.Path(self.folder.name)
        tools = folder / "tools"
        tools.mkdir()
        cmake = FAILING_CMAKE if fails else STAND_IN
        for name, text in {"cmake": cmake, "ctest": STAND_IN, "nproc": NPROC, "dpkg-query": INSTALLED}.items():
            (tools / name).write_text(text)
            (tools / name).chmod(0o755)
        # One fuzz target in every build folder the clang stage may use, passing at once.
        for build in ["clang", "fuzz"]:
            fuzz = folder / build / "tests" / "fuzz"
            fuzz.mkdir(parents=True)
            (fuzz / "json_fuzz").write_text(FUZZER)
            (fuzz / "json_fuzz").chmod(0o755)
        meminfo = folder / "meminfo"
        if meminfo_text is None:
            meminfo_text = f"MemTotal:       {64 * GIB} kB\nMemFree:        {free_kb} kB\nMemAvailable:   {free_kb} kB\n"
        meminfo.write_text(meminfo_text)
        self.calls_file = folder / "calls"
        self.calls_file.write_text("")
        env = {k: v for k, v in os.environ.items() if k != "JOBS"}
        env.update({
            "PATH": f"{tools}:{env.get('PATH', '/usr/bin:/bin')}",
            "KORVANE_MEMINFO": str(meminfo),
            "KORVANE_TEST_CALLS": str(self.calls_file),
            "BUILD_DIR": str(folder / "build"),
            "SANITIZE_BUILD_DIR": str(folder / "sanitize"),
            "TSAN_BUILD_DIR": str(folder / "tsan"),
            "CLANG_BUILD_DIR": str(folder / "clang"),
            "FUZZ_BUILD_DIR": str(folder / "fuzz"),
            "FUZZ_SECONDS": "1",
        })
        if jobs is not None:
            env["JOBS"] = str(jobs)
        if fails:
            (folder / "fails").write_text(str(fails))
            env.update({"KORVANE_TEST_FAILS_FILE": str(folder / "fails"), "KORVANE_TEST_FAILURE": failure})
        self.process = subprocess.run(["bash", str(ROOT / "scripts" / script), *([] if script != "fuzz.sh" else ["json", "1"])],
                                      cwd=ROOT, env=env, capture_output=True, text=True, timeout=120)

    def calls(self) -> list:
        return [line.split(" ") for line in self.calls_file.read_text().splitlines()]

    def counts(self, tool: str) -> list:
        """The -j of each call of `tool` that builds (cmake --build) or tests (ctest)."""
        found = []
        for call in self.calls():
            if call[0] != tool or (tool == "cmake" and "--build" not in call):
                continue
            found.append(int(call[call.index("-j") + 1]))
        return found

    def close(self):
        self.folder.cleanup()


# Each script, the GiB per compiler its build takes, and whether it runs tests of a build
# (ctest, one GiB each).
SCRIPTS = [
    ("build.sh", [2.5], []),
    ("fuzz.sh", [2], []),
    ("test-sanitize.sh", [3], [1]),
    ("test-tsan.sh", [2], [1]),
    # The fuzz stage's build of each target after the suites' build.
    ("test-clang.sh", [2, 2], [1]),
    ("test.sh", [2.5, 3, 2, 2, 2], [1, 1, 1, 1]),
]
FREE_GIB = [0, 0.25, 0.5, 1, 1.9, 2, 2.4, 2.5, 2.9, 3, 4, 5, 7.5, 16, 31.9, 32, 39.9, 40, 47, 48, 64]


class JobCounts(unittest.TestCase):
    def run_script(self, script, free_kb, jobs=None, meminfo_text=None):
        run = Run(script, free_kb, jobs, meminfo_text)
        self.addCleanup(run.close)
        self.assertEqual(run.process.returncode, 0, run.process.stdout + run.process.stderr)
        return run

    def test_each_count_follows_free_memory_down_to_one(self):
        for script, build_gib, test_gib in SCRIPTS:
            for free in FREE_GIB:
                free_kb = int(free * GIB)
                with self.subTest(script=script, free_gib=free):
                    run = self.run_script(script, free_kb)
                    self.assertEqual(run.counts("cmake"), [expected(free_kb, g) for g in build_gib])
                    self.assertEqual(run.counts("ctest"), [expected(free_kb, g) for g in test_gib])

    def test_half_a_gib_free_gives_one_job_in_the_clang_and_thread_sanitizer_stages(self):
        for script in ["test-clang.sh", "test-tsan.sh"]:
            with self.subTest(script=script):
                run = self.run_script(script, GIB // 2)
                self.assertTrue(run.counts("cmake"))
                self.assertEqual(set(run.counts("cmake") + run.counts("ctest")), {1})

    def test_jobs_bounds_every_count_and_memory_bounds_jobs(self):
        # JOBS, GiB free, then the build's count (2 GiB a job) and the tests' (1 GiB a job).
        for jobs, free, build, tests in [(3, 64, 3, 3), (3, 2, 1, 2), (3, 5, 2, 3), (20, 64, 20, 20), (1, 64, 1, 1),
                                         (0, 64, 1, 1), ("many", 64, 1, 1)]:
            with self.subTest(jobs=jobs, free_gib=free):
                run = self.run_script("test-tsan.sh", free * GIB, jobs=jobs)
                self.assertEqual(run.counts("cmake"), [build])
                self.assertEqual(run.counts("ctest"), [tests])

    def test_without_a_reading_of_free_memory_one_job(self):
        for name, text in [("no MemAvailable line", f"MemTotal: {64 * GIB} kB\n"), ("empty", ""),
                           ("not a number", "MemAvailable: lots kB\n")]:
            with self.subTest(meminfo=name):
                run = self.run_script("test-clang.sh", 0, meminfo_text=text)
                self.assertEqual(set(run.counts("cmake") + run.counts("ctest")), {1})

    def test_a_build_whose_compiler_memory_ran_out_goes_on_with_fewer_jobs(self):
        # A build beside this one grows: the out-of-memory killer ends a compiler (g++'s words,
        # clang's, the linker's). The build goes on with half the jobs or fewer, down to one, three
        # times at most; any other failure fails at once.
        gcc = "c++: fatal error: Killed signal terminated program cc1plus"
        clang = "clang++: error: unable to execute command: Killed"
        ld = "collect2: fatal error: ld terminated with signal 9 [Killed]"
        # GiB free, what a failed build said, how many builds fail so, how many builds there are,
        # whether the script then passes.
        for free, failure, fails, builds, passes in [
            (40, gcc, 1, 2, True),
            (40, gcc, 3, 4, True),
            (40, gcc, 4, 4, False),
            (40, clang, 2, 3, True),
            (40, ld, 1, 2, True),
            (1, gcc, 2, 3, True),
            (40, "stream.cpp:12:3: error: expected ';' before '}' token", 1, 1, False),
        ]:
            for script, gib in [("build.sh", 2.5), ("test-sanitize.sh", 3)]:
                with self.subTest(script=script, free_gib=free, failure=failure, fails=fails):
                    run = Run(script, free * GIB, fails=fails, failure=failure)
                    self.addCleanup(run.close)
                    self.assertEqual(run.process.returncode == 0, passes, run.process.stderr)
                    want = [expected(free * GIB, gib)]  # 16 jobs at 2.5 GiB each, 13 at 3
                    while len(want) < builds:
                        want.append((want[-1] + 1) // 2)
                    self.assertEqual(run.counts("cmake"), want)
                    self.assertEqual(bool(run.counts("ctest")), passes and script == "test-sanitize.sh")

    def test_the_memory_per_job_must_be_a_positive_number(self):
        for argument in ["0", "-1", "two", "1.5.2", ""]:
            with self.subTest(argument=argument):
                process = subprocess.run(["bash", str(ROOT / "scripts" / "test-jobs.sh"), argument],
                                         capture_output=True, text=True, timeout=60)
                if argument == "":
                    self.assertEqual(process.returncode, 0, process.stderr)  # the default, one GiB a job
                    continue
                self.assertEqual(process.returncode, 2)
                self.assertIn("GiB per job must be a positive number", process.stderr)
                self.assertEqual(process.stdout, "")


if __name__ == "__main__":
    unittest.main()
