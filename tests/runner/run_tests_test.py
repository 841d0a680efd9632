#!/usr/bin/env python3
"""scripts/run-tests.sh against fake suites in a temporary folder.

Usage: run_tests_test.py SOURCE_DIR SKIP_FIXTURE
Each case builds a tree with the runner's scripts and a stand-in for every suite: real CTest over a
test file of the case's entries, stand-ins for npx and npm that write the case's Vitest report, a
browser-test run.sh that writes the case's TAP report, and a fuzz runner beside one folder of fuzz
targets.  The runner must fail whenever an expected suite did not run, and must count the skips of
the programs that a CTest entry wraps (SKIP_FIXTURE is a GoogleTest program whose second test
calls GTEST_SKIP).  Without a usable Node, alone and inside scripts/test-env.sh, the suites that
need none must still run."""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

SOURCE, SKIP_FIXTURE = (os.path.abspath(path) for path in sys.argv[1:3])

VITEST_PASSED = json.dumps({"success": True, "testResults": [
    {"status": "passed", "assertionResults": [{"status": "passed", "fullName": "ui works", "title": "works"}]}]})
TAP_PASSED = "TAP version 13\nok 1 - page works\n1..1\n# tests 1\n# pass 1\n# fail 0\n# skipped 0\n"
TAP_EMPTY = "TAP version 13\n1..0\n# tests 0\n# pass 0\n# fail 0\n# skipped 0\n"
PYTHON_SKIP = textwrap.dedent("""\
    import unittest

    class Package(unittest.TestCase):
        def test_installs(self):
            pass

        def test_lints(self):
            self.skipTest("lintian is not installed")

    unittest.main(verbosity=2)
    """)


def executable(path, text):
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    os.chmod(path, 0o755)


class Tree:
    """A source tree with the runner, stand-ins for every suite and a build folder for CTest."""

    def __init__(self, root):
        self.root = root
        os.makedirs(f"{root}/scripts")
        for script in ("run-tests.sh", "test-report.py", "node-path.sh", "test-env.sh", "xvfb.sh"):
            shutil.copy(f"{SOURCE}/scripts/{script}", f"{root}/scripts/{script}")
        self.allow("")
        os.makedirs(f"{root}/ui")
        with open(f"{root}/ui/package.json", "w", encoding="utf-8") as file:
            file.write("{}\n")
        os.makedirs(f"{root}/bin")
        # npx writes the report the case chose (none when it chose none); npm's type check passes.
        executable(f"{root}/bin/npx", textwrap.dedent("""\
            #!/bin/sh
            for argument; do
              case $argument in --outputFile=*) out=${argument#--outputFile=} ;; esac
            done
            [ -f "$FAKE_ROOT/vitest.json" ] && cp "$FAKE_ROOT/vitest.json" "$out"
            exit 0
            """))
        executable(f"{root}/bin/npm", "#!/bin/sh\nexit 0\n")
        os.makedirs(f"{root}/tests/e2e")
        executable(f"{root}/tests/e2e/run.sh", textwrap.dedent("""\
            #!/bin/sh
            for argument; do
              case $argument in --test-reporter-destination=*) out=${argument#*=} ;; esac
            done
            cp "$FAKE_ROOT/e2e.tap" "$out"
            """))
        os.makedirs(f"{root}/engines/fake/fuzz")
        executable(f"{root}/scripts/fuzz.sh", "#!/bin/sh\nexit 0\n")
        self.vitest(VITEST_PASSED)
        self.tap(TAP_PASSED)
        self.build = f"{root}/build"
        os.makedirs(self.build)
        self.ctest(["add_test(plain /bin/true)"])

    def allow(self, entries):
        with open(f"{self.root}/scripts/skip-allow-list.txt", "w", encoding="utf-8") as file:
            file.write(entries)

    def vitest(self, report):
        path = f"{self.root}/vitest.json"
        if report is None:
            os.unlink(path)
            return
        with open(path, "w", encoding="utf-8") as file:
            file.write(report)

    def tap(self, report):
        with open(f"{self.root}/e2e.tap", "w", encoding="utf-8") as file:
            file.write(report)

    def ctest(self, entries):
        """The build folder's CTest file; no entries leaves the folder as an empty build's."""
        path = f"{self.build}/CTestTestfile.cmake"
        if not entries:
            os.unlink(path)
            return
        with open(path, "w", encoding="utf-8") as file:
            file.write("\n".join(entries) + "\n")

    def wrapped(self, name, command):
        """A CTest entry that runs COMMAND through a shell, as the netns wrappers do."""
        return f'add_test({name} /bin/sh -c "exec \\"$0\\" \\"$@\\"" {command})'

    def without_node(self):
        """An old Node first on PATH and a registry out of reach: the real npm cannot fetch the
        pinned Node into the empty cache.  The old Node still runs npm, as Debian's own would."""
        os.unlink(f"{self.root}/bin/npm")
        executable(f"{self.root}/bin/node", textwrap.dedent(f"""\
            #!/bin/sh
            if [ "$1" = --version ]; then echo v18.19.0; exit 0; fi
            exec {shutil.which("node")} "$@"
            """))
        return {"TAVILORNE_NODE_CACHE": f"{self.root}/node-cache", "npm_config_cache": f"{self.root}/npm-cache",
                "npm_config_registry": "http://127.0.0.1:9/", "npm_config_fetch_retries": "0",
                "npm_config_update_notifier": "false"}

    def run(self, inside_test_env=False, extra_env=None):
        env = {key: value for key, value in os.environ.items() if key != "TAVILORNE_NODE_UNAVAILABLE"}
        env.update(FAKE_ROOT=self.root, PATH=f"{self.root}/bin:{os.environ['PATH']}", TAVILORNE_FUZZ_SECONDS="1")
        env.update(extra_env or {})
        command = [f"{self.root}/scripts/run-tests.sh", self.build]
        if inside_test_env:
            command.insert(0, f"{self.root}/scripts/test-env.sh")
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=240)
        lines = done.stdout.strip().splitlines()
        return done.returncode, lines[-1] if lines else "", done.stdout + done.stderr


class RunnerTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavilorne-runner-")
        self.tree = Tree(f"{self.root}/tree")
        with open(f"{self.root}/package_test.py", "w", encoding="utf-8") as file:
            file.write(PYTHON_SKIP)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_every_suite_ran_and_passed(self):
        status, last, output = self.tree.run()
        self.assertEqual((status, last), (0, "5 passed, 0 failed, 0 skipped"), output)

    def test_a_suite_that_did_not_run_fails_the_run(self):
        tree = self.tree
        holes = {
            "an empty build folder": lambda: tree.ctest([]),
            "browser tests' run.sh without its execute bit": lambda: os.chmod(
                f"{tree.root}/tests/e2e/run.sh", stat.S_IRUSR | stat.S_IWUSR),
            "the fuzz runner without its execute bit": lambda: os.chmod(
                f"{tree.root}/scripts/fuzz.sh", stat.S_IRUSR | stat.S_IWUSR),
            "no folder of fuzz targets at all": lambda: shutil.rmtree(f"{tree.root}/engines"),
            "no Vitest report": lambda: tree.vitest(None),
            "an empty Vitest report": lambda: tree.vitest(""),
            "a Vitest report without tests": lambda: tree.vitest(json.dumps({"success": True, "testResults": []})),
            "a TAP report without tests": lambda: tree.tap(TAP_EMPTY),
            "an empty TAP report": lambda: tree.tap(""),
            "no UI package": lambda: os.unlink(f"{tree.root}/ui/package.json"),
        }
        for hole, make in holes.items():
            with self.subTest(hole):
                shutil.rmtree(tree.root)
                self.tree = tree = Tree(tree.root)
                make()
                status, last, output = tree.run()
                self.assertNotEqual(status, 0, output)
                self.assertRegex(last, r"^\d+ passed, [1-9]\d* failed, \d+ skipped$", output)

    def test_without_a_usable_node_the_other_suites_still_run(self):
        for inside_test_env in (False, True):
            with self.subTest("inside test-env.sh" if inside_test_env else "run-tests.sh alone"):
                shutil.rmtree(self.tree.root)
                self.tree = Tree(self.tree.root)
                status, last, output = self.tree.run(inside_test_env, self.tree.without_node())
                self.assertNotEqual(status, 0, output)
                # CTest and the fuzz step passed; the Vitest, type check and browser steps failed.
                self.assertEqual(last, "2 passed, 3 failed, 0 skipped", output)
                self.assertEqual(output.count("no Node that the UI's tool chain supports (node-path above says why): "
                                              "counted as failed"), 3, output)
                # The registry's time-outs are waited for once, not again inside test-env.sh.
                self.assertEqual(output.count("node-path: fetching"), 1, output)

    def test_skips_inside_wrapped_programs_count_and_need_the_allow_list(self):
        tree = self.tree
        cases = {
            "GoogleTest": (tree.wrapped("config.wrapped", SKIP_FIXTURE), "frobnicator",
                           "Fixture.Skips: needs the frobnicator"),
            "Python unittest": (tree.wrapped("window.package", f"python3 {self.root}/package_test.py"),
                                "lintian", "lintian is not installed"),
        }
        for kind, (entry, facility, message) in cases.items():
            with self.subTest(kind):
                tree.ctest([entry])
                tree.allow("")
                status, last, output = tree.run()
                self.assertNotEqual(status, 0, output)
                self.assertEqual(last, "4 passed, 0 failed, 1 skipped", output)
                self.assertIn(message, output)
                tree.allow(f"{facility} | a machine of this test may lack it\n")
                status, last, output = tree.run()
                self.assertEqual((status, last), (0, "4 passed, 0 failed, 1 skipped"), output)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
