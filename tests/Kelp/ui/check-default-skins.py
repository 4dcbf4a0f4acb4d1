#!/usr/bin/env python3
"""Checks the default skins that tools/make-default-skins.py draws.

  check-default-skins.py repeatable GENERATOR TABLE BUILT
      Two more runs of the generator give the bytes of the build's run (BUILT), file for file,
      compared by SHA-256; damaged tables end with exit code 1, a message naming the fault and
      nothing written.
  check-default-skins.py dump WINE KELP_SKIN BUILT
      kelp-skin dump reads every texture stream the build wrote, each image with its DPI.
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from host_check import expect, fail  # noqa: E402


def hashes(folder):
    """Relative path -> SHA-256 of every file under Folder."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return found


def run_generator(generator, table, out):
    return subprocess.run([sys.executable, generator, table, out], capture_output=True, text=True)


def repeatable(generator, table, built):
    expected = hashes(built)
    # The build folder also holds the .rc that CMake configures there.
    expected.pop("default-skins.rc", None)
    expect(len(expected) > 50, f"{built} holds only {len(expected)} files")
    for attempt in (1, 2):
        with tempfile.TemporaryDirectory(prefix="default-skins-") as out:
            run = run_generator(generator, table, out)
            expect(run.returncode == 0, f"run {attempt} failed: {run.stderr}")
            got = hashes(out)
            differing = sorted(name for name in set(got) | set(expected) if got.get(name) != expected.get(name))
            expect(not differing, f"run {attempt} differs from the build in {differing[:5]}")
    print(f"two runs gave the build's {len(expected)} files byte for byte")

    with open(table, encoding="utf-8") as f:
        lines = f.read().split("\n")

    def without(ident):
        return [line for line in lines if not line.startswith(ident + "\t")]

    def replaced(ident, value):
        return [f"{ident}\tC\t{value}\t" if line.startswith(ident + "\t") else line for line in lines]

    damaged = [
        ("a followed ID missing", without("Common.Colors.Text"),
         r"HexView\.Colors\.Text1 \(light skin\) follows Common\.Colors\.Text, which is no colour"),
        ("an ID too few", without("Calendar.Colors.TextWeekend"), r"the counts are wrong: light skin holds"),
        ("a colour that is no colour", replaced("Calendar.Colors.TextDay", "FF00000"),
         r"default-skins-bad\.tsv:\d+: colour 'FF00000' is neither AARRGGBB nor =ID"),
        ("an ID twice", lines + [lines[1]], r"repeated ID 'Calendar\.Colors\.TextDay'"),
    ]
    with tempfile.TemporaryDirectory(prefix="default-skins-") as work:
        for what, table_lines, message in damaged:
            bad = os.path.join(work, "default-skins-bad.tsv")
            with open(bad, "w", encoding="utf-8") as f:
                f.write("\n".join(table_lines))
            out = os.path.join(work, "out")
            run = run_generator(generator, bad, out)
            expect(run.returncode == 1, f"{what}: exit code {run.returncode}")
            expect(re.search(message, run.stderr), f"{what}: the message was {run.stderr!r}")
            expect(not os.path.exists(out), f"{what}: the generator wrote {out}")
    print(f"{len(damaged)} damaged tables refused")


def dump(wine, kelp_skin, built):
    textures = sorted(os.path.join(root, name) for root, _, files in os.walk(os.path.join(built, "textures"))
                      for name in files if name.endswith(".klpset"))
    expect(len(textures) == 25 + 24, f"{len(textures)} texture streams instead of 49")
    for path in textures:
        run = subprocess.run([wine, kelp_skin, "dump", "Z:" + path.replace("/", "\\")], capture_output=True,
                             text=True, errors="replace")
        images = re.findall(r"^image \d+ at \d+: KLPIMG32 version 1", run.stdout, re.M)
        items = re.findall(r"^item \d+: \d+% / (\d+) dpi - \d+x\d+", run.stdout, re.M)
        if run.returncode != 0 or "error:" in run.stdout or not images or len(items) != len(images):
            print(run.stdout + run.stderr)
            fail(f"kelp-skin dump does not read {path}")
        expect(items[0] == "96" and items == sorted(items, key=int), f"{path}: DPIs {items}")
    print(f"kelp-skin dump read {len(textures)} texture streams")


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "repeatable":
        repeatable(*sys.argv[2:])
    elif len(sys.argv) == 5 and sys.argv[1] == "dump":
        dump(*sys.argv[2:])
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
