#!/usr/bin/env python3
"""Counts one suite's results from its own report for scripts/run-tests.sh.

Usage: test-report.py KIND REPORT ALLOW_LIST REFUSED
  KIND     ctest (the JUnit file of ctest --output-junit), vitest (Vitest's JSON report) or
           node (the TAP output of node's test runner)
  REPORT   the report file
  ALLOW_LIST  the skip allow-list: one entry a line, "FACILITY | REASON"; "#" starts a comment
  REFUSED  a file that receives one line for every skipped test that the allow-list does not hold

Prints "PASSED FAILED SKIPPED" on one line.  A skipped test is allowed only when its skip message
names a facility that the allow-list holds.  A CTest entry that passed while the program it wraps
skipped tests (GoogleTest's GTEST_SKIP, Python's skipTest) counts those skips instead of one pass.
Exits 2 when the report or the allow-list cannot be read or the report holds no test at all (the
runner counts that as a failure)."""
import json
import re
import sys
import xml.etree.ElementTree as ElementTree


class Skip:
    """A skipped test; `note` says what happened when there is no message (shown, never matched)."""

    def __init__(self, name, message, note=""):
        self.name = name
        self.message = message.strip()
        self.note = note.strip()


def allow_list(path):
    facilities = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            facility, _, reason = (part.strip() for part in line.partition("|"))
            if not facility or not reason:
                raise ValueError(f"{path}:{number}: an entry is 'FACILITY | REASON'")
            facilities.append(facility.lower())
    return facilities


def gtest_skip_message(output):
    """The text GTEST_SKIP() gives: the lines between "file:line: Skipped" and "[  SKIPPED ]"."""
    match = re.search(r":\d+: Skipped\n(.*?)\n\[  SKIPPED \]", output, re.S)
    return match.group(1) if match else ""


GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)$", re.M)
UNITTEST_SKIPPED = re.compile(r"^(.*?) \.\.\. skipped '(.*)'$", re.M)
UNITTEST_SUMMARY = re.compile(r"^(?:OK|FAILED) \((?:.*, )?skipped=(\d+)", re.M)


def wrapped_skips(name, output):
    """The skips of the GoogleTest or Python unittest program that a passed CTest entry ran."""
    skips = []
    for match in GTEST_SKIPPED.finditer(output):
        test = match.group(1)
        start = max(0, output.rfind(f"[ RUN      ] {test}\n", 0, match.start()))
        message = re.search(r":\d+: Skipped\n(.*)", output[start:match.start()], re.S)
        skips.append(Skip(f"{name}: {test}", message.group(1) if message else ""))
    for match in UNITTEST_SKIPPED.finditer(output):
        skips.append(Skip(f"{name}: {match.group(1).strip()}", match.group(2)))
    summary = UNITTEST_SUMMARY.search(output)
    if summary:
        unnamed = int(summary.group(1)) - sum(1 for _ in UNITTEST_SKIPPED.finditer(output))
        skips += [Skip(f"{name}: (unnamed)", "")] * max(0, unnamed)
    return skips


def from_ctest(path):
    passed, failed, skips = 0, 0, []
    cases = list(ElementTree.parse(path).getroot().iter("testcase"))
    if not cases:
        raise ValueError(f"{path}: no tests were run")
    for case in cases:
        status = case.get("status")
        output = case.findtext("system-out") or ""
        skipped = case.find("skipped")
        inner = wrapped_skips(case.get("name"), output) if status == "run" else []
        if inner:
            skips += inner
        elif status == "run":
            passed += 1
        elif status == "disabled" or (status == "notrun" and skipped is not None
                                      and re.match(r"SKIP_|Disabled", skipped.get("message", ""))):
            if "[  SKIPPED ]" in output:
                failure = re.search(r"^.*: Failure$", output, re.M)
                note = f"skipped after {failure.group(0)}" if failure else ""
                skips.append(Skip(case.get("name"), gtest_skip_message(output), note))
            else:
                skips.append(Skip(case.get("name"), output[-2000:]))
        else:  # failed, timed out, or could not be started
            failed += 1
    return passed, failed, skips


def from_vitest(path):
    with open(path, encoding="utf-8") as file:
        report = json.load(file)
    passed, failed, skips = 0, 0, []
    for suite in report.get("testResults", []):
        cases = suite.get("assertionResults", [])
        if suite.get("status") == "failed" and not any(c.get("status") == "failed" for c in cases):
            failed += 1  # the file itself did not load or run
        for case in cases:
            status = case.get("status")
            if status == "passed":
                passed += 1
            elif status == "failed":
                failed += 1
            else:  # skipped, pending, todo
                skips.append(Skip(case.get("fullName", case.get("title", "?")), case.get("title", "")))
    if not report.get("success", False) and failed == 0:
        failed = 1
    if passed + failed + len(skips) == 0:
        raise ValueError(f"{path}: no tests were run")
    return passed, failed, skips


TAP_SKIP = re.compile(r"^\s*(?:not )?ok \d+ - (.*?) # (?:SKIP|TODO)\b\s*(.*)$", re.I)
TAP_COUNT = re.compile(r"^# (pass|fail|cancelled|skipped|todo) (\d+)$")


def from_node(path):
    counts = {}
    skips = []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.rstrip("\n")
            match = TAP_COUNT.match(line)
            if match:
                counts[match.group(1)] = int(match.group(2))
                continue
            match = TAP_SKIP.match(line)
            if match:
                skips.append(Skip(match.group(1), match.group(2)))
    if "pass" not in counts:
        raise ValueError(f"{path}: no summary of node's test runner")
    failed = counts.get("fail", 0) + counts.get("cancelled", 0)
    skipped = counts.get("skipped", 0) + counts.get("todo", 0)
    # A skipped suite is one line but may stand for several tests: the summary's count holds.
    skips += [Skip("(unnamed)", "")] * max(0, skipped - len(skips))
    if counts["pass"] + failed + len(skips) == 0:
        raise ValueError(f"{path}: no tests were run")
    return counts["pass"], failed, skips


def main():
    kind, report, allowed_path, refused_path = sys.argv[1:5]
    try:
        facilities = allow_list(allowed_path)
        passed, failed, skips = {"ctest": from_ctest, "vitest": from_vitest, "node": from_node}[kind](report)
    except (OSError, ValueError, KeyError, ElementTree.ParseError, json.JSONDecodeError) as error:
        print(f"test-report: {error}", file=sys.stderr)
        return 2
    with open(refused_path, "a", encoding="utf-8") as refused:
        for skip in skips:
            if not any(facility in skip.message.lower() for facility in facilities):
                first = skip.message.splitlines()[0] if skip.message else skip.note or "no reason given"
                refused.write(f"{kind}: {skip.name}: {first}\n")
    print(passed, failed, len(skips))
    return 0


if __name__ == "__main__":
    sys.exit(main())
