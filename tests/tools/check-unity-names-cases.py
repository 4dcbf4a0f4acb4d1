#!/usr/bin/env python3
"""The build's check of file-local names (tools/check-unity-names.py) on small targets written here:
each case is two sources (and a header they include) of one target, and whether the check must
refuse them. A clash it misses fails a batch of the unity build later, or worse, compiles: an
enumerator of one source then hides a header's constant of the same name in the sources after it.

usage: check-unity-names-cases.py CHECK_SCRIPT
"""
import os
import subprocess
import sys
import tempfile

HEADER = """#pragma once
constexpr int clRed = 0x0000FF;
class TCodec;
template <typename T>
struct TIsSpecial { static constexpr bool value = false; };
"""

# Name, first source, second source, the name the check must report (None: it must pass).
CASES = [
    ("an enumerator at file scope hides a header's constant",
     "enum TColour { clRed, clGreen };\n", "int Other() { return 1; }\n", "clRed"),
    ("enumerators of unnamed namespaces' enumerations, one written over several lines",
     "namespace {\n\nenum TStep : unsigned char {\n  stFirst,\n  stLast = 2,  // the end\n};\n\n}  // namespace\n",
     "namespace {\n\nenum { stOther, stLast };\n\n}  // namespace\n", "stLast"),
    ("a type defined at file scope by both sources",
     "struct TRecord {\n  int a;\n};\n", "struct TRecord {\n  long b;\n};\n", "TRecord"),
    ("a type at file scope and one in an unnamed namespace",
     "class TItem {};\n", "namespace {\n\nstruct TItem {\n  int c;\n};\n\n}  // namespace\n", "TItem"),
    ("static functions of the same name",
     "static int Twice(int v) { return 2 * v; }\n", "static int Twice(int v) { return v + v; }\n", "Twice"),
    ("enumerators of scoped enumerations and of a class's own",
     "enum class TMode { mdOn, mdOff };\nstruct TBox {\n  enum TSide { sdLeft, sdRight };\n};\n",
     "enum class TOther { mdOn, mdOff };\nstruct TCase {\n  enum TSide2 { sdLeft, sdRight };\n};\n", None),
    ("the definition of a type a header declares, and a specialisation of a header's template",
     "class TCodec {\n  int d;\n};\n", "template <>\nstruct TIsSpecial<int> { static constexpr bool value = true; };\n",
     None),
    ("types of named namespaces, and aliases of one type",
     "namespace Alpha {\nstruct TNode {};\n}  // namespace Alpha\nusing TCount = unsigned;\n",
     "namespace Beta {\nstruct TNode {};\n}  // namespace Beta\nusing TCount = unsigned;\n", None),
]


def run_case(check, folder, first, second):
    with open(os.path.join(folder, "Shared.h"), "w", encoding="utf-8") as header:
        header.write(HEADER)
    for name, text in (("One.cpp", first), ("Two.cpp", second)):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as source:
            source.write('#include "Shared.h"\n\n' + text)
    listing = os.path.join(folder, "target.txt")
    with open(listing, "w", encoding="utf-8") as sources:
        sources.write(f"{folder}\n{folder}\nOne.cpp\nTwo.cpp\n")
    return subprocess.run([sys.executable, check, folder, listing], capture_output=True, text=True)


def main(check):
    failures = 0
    for title, first, second, clash in CASES:
        with tempfile.TemporaryDirectory() as folder:
            result = run_case(check, os.path.realpath(folder), first, second)
        refused = result.returncode != 0
        if clash is None and refused:
            failures += 1
            print(f"FAIL {title}: refused\n{result.stdout}")
        elif clash is not None and not (refused and f" {clash} " in result.stdout):
            failures += 1
            print(f"FAIL {title}: {clash} not reported\n{result.stdout}")
        else:
            print(f"ok   {title}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
