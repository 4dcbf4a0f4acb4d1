#!/usr/bin/env python3
"""Fails when two sources of one target both define a file-local name.

The build compiles each target's sources in batches (a unity build, cmake/Executables.cmake): the
unnamed namespaces and the static names of a batch's sources share one scope, and which sources
share a batch changes whenever a source is added. So a name that a source keeps to itself (in its
unnamed namespace, or declared static) must be unique among all the sources of its target, not
only among those it happens to be compiled with today.

  check-unity-names.py ROOT LIST...

Each LIST (written by the build, one per target) holds the target's source folder on its first
line, its include folders on the second (those below ROOT are read) and its sources after them,
one a line. Only what clang-format leaves at the start of a line is
read: the declarations at namespace level. Besides the names of the unnamed namespaces and the
static ones, the types a source defines at file scope and the enumerators of its unscoped
enumerations there or in its unnamed namespace are as much its own: an enumerator hides a header's
constant of the same name in the sources compiled after it in its batch. Aliases of the same type
may repeat; a type defined at file scope may be one that a header declares.
"""
import collections
import os
import re
import sys

KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "operator", "decltype", "alignof", "static_assert",
            "TEST", "TEST_F", "TEST_P"}
TYPE = re.compile(r"^(?:static\s+)?(?:inline\s+)?(?:(?:constexpr|const|thread_local)\s+)*"
                  r"(?:class|struct|union|enum(?:\s+class)?)\s+(\w+)")
ALIAS = re.compile(r"^using\s+(\w+)\s*=\s*(.*?);")
LITERAL = re.compile(r"""(?:[LuU]|u8)?"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])+'|//.*$""")
FIXTURE = re.compile(r":\s*public\s+(?:::)?testing::(?:Test|TestWithParam<.*>)\b")
FUNCTION_OR_VARIABLE = re.compile(r"^[\w:<>,\s*&\[\]]*?[\s*&](\w+)\s*(?:\(|=|;|\{|\[)")


FIXTURE_MARK = "fixture"


class Name(collections.namedtuple("Name", "name line aliased declared_by_header")):
    """A file-local name, its line, for an alias the aliased type (FIXTURE_MARK for a test fixture),
    and whether a header may declare it (a type defined at file scope)."""

    def __new__(cls, name, line, aliased=None, declared_by_header=False):
        return super().__new__(cls, name, line, aliased, declared_by_header)


UNSCOPED_ENUM = re.compile(r"^(?:(?:typedef|static)\s+)?enum(?!\s+(?:class|struct)\b)(?:\s+\w+)?\s*(?::[^{;]*)?\{")
ENUMERATOR = re.compile(r"^\s*([A-Za-z_]\w*)")
NAMED_NAMESPACE = re.compile(r"^(?:inline\s+)?namespace\s+\w+(::\w+)*\s*\{")


def enumerators(lines, first):
    """The enumerators of the unscoped enumeration whose definition starts at Lines[First]: the
    names before each comma of its braces (its lines up to the closing brace)."""
    body = ""
    for text in lines[first:]:
        body += LITERAL.sub("", text) + "\n"
        opening = body.find("{")
        if opening >= 0 and body.find("}", opening) >= 0:
            break
    opening = body.find("{")
    inside = body[opening + 1:body.find("}", opening)]
    inside = re.sub(r"/\*.*?\*/", "", inside, flags=re.S)
    names = []
    for item in inside.split(","):
        match = ENUMERATOR.match(item)
        if match:
            names.append(match.group(1))
    return names


def local_names(path):
    """The names that Path declares at the level of its unnamed namespace or as static, the types it
    defines at file scope, and the enumerators of the unscoped enumerations of both: each with its
    line, and for an alias the aliased type."""
    names = []
    depth = 0  # of braces inside the unnamed namespace; 0 outside it
    named = 0  # named namespaces open at file scope
    with open(path, encoding="utf-8", errors="replace") as source:
        lines = [line.rstrip() for line in source]
    for number, text in enumerate(lines, 1):
        if depth == 0 and re.match(r"^namespace\s*\{", text):
            depth = 1
            continue
        if depth == 0 and NAMED_NAMESPACE.match(text):
            named += 1
            continue
        if depth == 0 and named and re.match(r"^\}\s*//\s*namespace", text):
            named -= 1
            continue
        at_top = depth == 1 and text[:1] not in ("", " ", "\t")
        # A type at file scope is the translation unit's own as much: two of one batch clash.
        at_file_scope = depth == 0 and not named and text[:1] not in ("", " ", "\t")
        if depth:
            code = LITERAL.sub("", text)
            depth += code.count("{") - code.count("}")
            if depth <= 0:
                depth = 0
                continue
        if not (at_top or at_file_scope or text.startswith("static ")):
            continue
        if text.startswith(("//", "#", "}", "template", "public", "private", "protected")):
            continue
        if UNSCOPED_ENUM.match(text):
            # Its enumerators are names of the enclosing scope, as a constant's would be.
            names.extend(Name(name, number) for name in enumerators(lines, number - 1))
        match = TYPE.match(text)
        if match:
            defined = "{" in text or not text.endswith(";")  # a definition, not a declaration
            # A member class of a header's class, or a specialisation of a header's template, defined
            # here is that class's, not the file's.
            if defined and not text[match.end():].lstrip().startswith(("::", "<")):
                if FIXTURE.search(text):
                    # A test fixture's name is its suite's, unique in the program anyway.
                    names.append(Name(match.group(1), number, FIXTURE_MARK))
                elif at_file_scope:
                    # A header may declare it: then this is its definition. Two sources still clash.
                    names.append(Name(match.group(1), number, None, declared_by_header=True))
                else:
                    names.append(Name(match.group(1), number))
            continue
        match = ALIAS.match(text)
        if match:
            names.append(Name(match.group(1), number, re.sub(r"\s+", "", match.group(2))))
            continue
        if at_file_scope and not text.startswith("static "):
            continue  # a function or variable at file scope has external linkage: the linker sees two
        match = FUNCTION_OR_VARIABLE.match(text)
        if match and match.group(1) not in KEYWORDS:
            names.append(Name(match.group(1), number))
    return names


def header_names(path):
    """The names that the header Path declares in the global namespace."""
    names = set()
    in_named = 0
    with open(path, encoding="utf-8", errors="replace") as header:
        for line in header:
            text = line.rstrip()
            if re.match(r"^namespace\s+\w+(::\w+)*\s*\{", text):
                in_named += 1
                continue
            if in_named and re.match(r"^\}\s*//\s*namespace", text):
                in_named -= 1
                continue
            if in_named or text[:1] in ("", " ", "\t", "#", "/", "}") or text.startswith(("template", "extern \"C\"")):
                continue
            for pattern in (TYPE, ALIAS, FUNCTION_OR_VARIABLE):
                match = pattern.match(text)
                if match:
                    if match.group(1) not in KEYWORDS:
                        names.add(match.group(1))
                    break
    return names


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def included_headers(sources, include_folders, root):
    """Every header below Root that Sources include, directly or through other headers, found as the
    compiler finds a quoted include: beside the including file, then in the include folders."""
    found = set()
    pending = list(sources)
    while pending:
        path = pending.pop()
        with open(path, encoding="utf-8", errors="replace") as text:
            for line in text:
                match = INCLUDE.match(line)
                if not match:
                    continue
                for folder in [os.path.dirname(path)] + include_folders:
                    header = os.path.normpath(os.path.join(folder, match.group(1)))
                    if os.path.isfile(header):
                        if header.endswith(".h") and header.startswith(root) and header not in found:
                            found.add(header)
                            pending.append(header)
                        break
    return found


def header_declarations(headers):
    """Each global name of Headers, with the header that declares it."""
    declared = {}
    for path in sorted(headers):
        for declared_name in header_names(path):
            declared.setdefault(declared_name, path)
    return declared


def read_list(list_file):
    with open(list_file, encoding="utf-8") as listing:
        lines = [line.strip() for line in listing]
    # The second line is empty for a target without include folders.
    return lines[0], [folder for folder in lines[1].split(";") if folder], [line for line in lines[2:] if line]


def target_sources(folder, sources):
    paths = []
    for source in sources:
        path = source if os.path.isabs(source) else os.path.join(folder, source)
        # The build's own batch sources (Unity/unity_*.cxx) only include the target's sources.
        if path.endswith((".cpp", ".cc")) and os.path.isfile(path):
            paths.append(os.path.normpath(path))
    return sorted(set(paths))


def clashes(paths):
    """Each name that two of Paths define, with where; same-type aliases are no clash."""
    found = collections.defaultdict(list)
    for path in paths:
        for local in local_names(path):
            found[local.name].append((path, local.line, local.aliased))
    for name, places in sorted(found.items()):
        files = {path for path, _, _ in places}
        if len(files) < 2:
            continue
        aliases = {aliased for _, _, aliased in places}
        if None not in aliases and len(aliases) == 1:
            continue
        yield name, places


def main(root, list_files):
    failed = False
    for list_file in list_files:
        target = os.path.splitext(os.path.basename(list_file))[0]
        folder, include_folders, sources = read_list(list_file)
        paths = target_sources(folder, sources)
        for name, places in clashes(paths):
            failed = True
            print(f"{target}: the file-local name {name} is defined by more than one source:")
            for path, number, _ in places:
                print(f"  {path}:{number}")
        declared = header_declarations(included_headers(paths, include_folders, root.rstrip("/") + "/"))
        for path in paths:
            for local in local_names(path):
                if local.name in declared and local.aliased != FIXTURE_MARK and not local.declared_by_header:
                    failed = True
                    print(f"{target}: the file-local name {local.name} of {path}:{local.line} is declared by "
                          f"{declared[local.name]}")
    if failed:
        print("Each source of a target is compiled together with others: give each such name one that is its "
              "unit's own (or share one helper through a header).")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
