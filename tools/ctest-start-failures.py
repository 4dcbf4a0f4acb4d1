#!/usr/bin/env python3
"""Sorts the failed cases of a CTest run (its JUnit results) by the shape of their failure.

Under load a Wine process now and then ends at once without running anything: no output at all,
within a moment. Such a case is printed, one name a line, for the caller to run once more. Every
other failure is a failure of the case: the end of its output goes to standard error, so that it
stands at the end of the run's log too, where a log cut in its middle still shows it. The exit code
is 0 when every failure has the start failure's shape, 1 when any other failure is among them, 2
when the results cannot be read.
"""
import sys
import xml.etree.ElementTree as ElementTree

# A start failure takes about 0.01 s; a case that ran for longer than this was started.
AT_ONCE_SECONDS = 5.0
# How much of a failed case's output is shown again.
TAIL_LINES = 40


def is_start_failure(case):
    output = case.findtext("system-out") or ""
    return not output.strip() and float(case.get("time") or 0) < AT_ONCE_SECONDS


def main(results):
    try:
        cases = ElementTree.parse(results).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        print(f"cannot read the test results {results}: {error}", file=sys.stderr)
        return 2
    failed = []
    for case in cases:
        if case.get("status") != "fail":
            continue
        if is_start_failure(case):
            print(case.get("name"))
        else:
            failed.append(case)
    for case in failed:
        print_tail(case)
    return 1 if failed else 0


def print_tail(case):
    lines = (case.findtext("system-out") or "").rstrip().splitlines()
    shown = lines[-TAIL_LINES:]
    print(f"---- {case.get('name')} failed; the last {len(shown)} of its {len(lines)} lines of output:",
          file=sys.stderr)
    for line in shown:
        print(f"  {line}", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: ctest-start-failures.py RESULTS.xml", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
