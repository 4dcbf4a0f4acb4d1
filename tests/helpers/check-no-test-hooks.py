#!/usr/bin/env python3
"""Fails when an executable carries the test build's hooks: the hooks' window class
"ZorbTestHooks" or the name of a test variable ("ZORB_TEST_"), as 8-bit or as UTF-16 text.

    check-no-test-hooks.py FILE...
"""
import sys

MARKS = ("ZorbTestHooks", "ZORB_TEST_")


def found_marks(data):
    return [mark for mark in MARKS if mark.encode("ascii") in data or mark.encode("utf-16-le") in data]


def main(files):
    if not files:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failed = False
    for name in files:
        with open(name, "rb") as f:
            marks = found_marks(f.read())
        if marks:
            failed = True
            print("%s carries the test build's %s" % (name, ", ".join('"%s"' % m for m in marks)))
        else:
            print("%s: no test hooks" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
