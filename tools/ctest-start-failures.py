#!/usr/bin/env python3
"""Sorts the failed cases of a CTest run (its JUnit results) by the shape of their failure.

Under load a Wine process now and then ends at once without running anything: no output at all,
within a moment. Such a case is printed, one name a line, for the caller to run once more. Every
other failure is a failure of the case. The exit code is 0 when every failure has the start
failure's shape, 1 when any other failure is among them, 2 when the results cannot be read.
"""
import sys
import xml.etree.ElementTree as ElementTree

# A start failure takes about 0.01 s; a case that ran for longer than this was started.
AT_ONCE_SECONDS = 5.0


def is_start_failure(case):
    output = case.findtext("system-out") or ""
    return not output.strip() and float(case.get("time") or 0) < AT_ONCE_SECONDS


def main(results):
    try:
        cases = ElementTree.parse(results).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        print(f"cannot read the test results {results}: {error}", file=sys.stderr)
        return 2
    other = False
    for case in cases:
        if case.get("status") != "fail":
            continue
        if is_start_failure(case):
            print(case.get("name"))
        else:
            other = True
    return 1 if other else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: ctest-start-failures.py RESULTS.xml", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
