#!/usr/bin/env python3
"""Fails when a file of a layer includes a header of a layer above it.

Usage: check-layers.py FOLDER...   the layers' folders, lowest first (KELP_LAYERS of the build).

The compiler stops an upward include only in the sources a layer compiles itself: a header that no
source of its own layer includes is compiled only where the layers above are on the include path,
and a path that climbs out of the folder ("../graphics/...") finds any file. So every header and
source is read here, each include resolved to the layer folder that holds the file it names."""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)


def layer_files(folders):
    """Every header and source of each layer folder (not of its sub-folders, which are no part of
    the layer's library), with the index of its layer."""
    files = {}
    for index, folder in enumerate(folders):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and name.endswith((".h", ".cpp")):
                files[os.path.realpath(path)] = index
    return files


def resolve(including, quote, name, folders, files):
    """The file an include names, as the compiler finds it on a layer's include path: a quoted
    name next to the including file first, then in the layer folders."""
    candidates = [os.path.join(os.path.dirname(including), name)] if quote == '"' else []
    candidates += [os.path.join(folder, name) for folder in folders]
    for candidate in candidates:
        real = os.path.realpath(candidate)
        if real in files:
            return real
    return None


def main(folders):
    folders = [os.path.realpath(folder) for folder in folders]
    files = layer_files(folders)
    root = os.path.commonpath(folders)
    shown = lambda path: os.path.relpath(path, root)
    faults = []
    for path, layer in sorted(files.items()):
        with open(path, encoding="utf-8", errors="replace") as source:
            text = source.read()
        for match in INCLUDE.finditer(text):
            target = resolve(path, match.group(1), match.group(2), folders, files)
            if target is not None and files[target] > layer:
                line = text.count("\n", 0, match.start()) + 1
                faults.append("%s:%d includes %s of %s, a layer above %s" % (
                    shown(path), line, match.group(2), shown(folders[files[target]]), shown(folders[layer])))
    for fault in faults:
        print(fault)
    if not faults:
        print("%d files of %d layers include only their own layer and those below it" % (len(files), len(folders)))
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__.split("\n\n")[1])
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
