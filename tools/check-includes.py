#!/usr/bin/env python3
"""The include rule: no layer includes a layer above it, no layer includes a header another
layer keeps to itself, and no header includes itself, directly or around a loop of headers.

The rule is the table of docs/architecture.md under "### The include rule", read at every run,
so the description and the check cannot drift apart:

- the layers table: one row per layer (a source folder); its second cell lists, in backticks,
  what the layer may include besides itself: a folder (any header of that layer) or a header
  (that header only: a layer's face); the word "everything" lets the layer include every layer;
- the internal headers table: a header and the layers that alone may include it.

Every quoted #include "folder/..." of a .h or .cpp file in a source folder is checked against
the layer of the file (the longest folder of the table its path starts with). Includes of
tests/, bench/ and tools/ from a source folder are refused; includes without a folder (moc and
other generated files) are not checked. Folders outside the table (tests, bench, tools, build
folders) are not checked.

The headers of the source folders and their quoted includes of each other make a graph; each
loop in it (a header that includes itself, or two or more headers that include each other
around a loop) is refused once, printed as the includes around it. A loop of headers compiles
only by the luck of the include guards' order: which header's declarations come first depends
on which one a source includes first.

Usage: check-includes.py [root]      check the project at root (default: this script's project)
       check-includes.py --self-test  check a small made-up tree holding one fault of each kind,
                                      and the project's rule on the desk, the outputs and app
Exit status 0 when nothing is refused, 1 with one line per refused include, 2 when the rule
cannot be read.
"""

import os
import re
import sys
import tempfile

from strong_groups import strong_groups

RULE_HEADING = "### The include rule"
SOURCE_SUFFIXES = (".h", ".cpp")
NEVER_FROM_SOURCE = ("tests/", "bench/", "tools/")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
TICKED = re.compile(r"`([^`]+)`")


class RuleError(Exception):
    pass


def read_rule(root):
    """The two tables of the rule: {layer: (folders, headers, everything)}, {header: layers}."""
    path = os.path.join(root, "docs", "architecture.md")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as error:
        raise RuleError(f"{path}: {error.strerror}") from error
    start = text.find(RULE_HEADING + "\n")
    if start < 0:
        raise RuleError(f"{path}: no section '{RULE_HEADING}'")
    section = text[start + len(RULE_HEADING) + 1:]
    end = re.search(r"^#{1,3} ", section, re.M)
    if end:
        section = section[:end.start()]
    tables, rows = [], None
    for line in section.splitlines():
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if rows is None:
                rows = []  # the header row
            elif not all(set(c) <= set("-: ") for c in cells):
                rows.append(cells)
        elif rows is not None:
            tables.append(rows)
            rows = None
    if rows is not None:
        tables.append(rows)
    if len(tables) != 2:
        raise RuleError(f"{path}: '{RULE_HEADING}' needs two tables, found {len(tables)}")
    layers = {}
    for cells in tables[0]:
        names = TICKED.findall(cells[0])
        if len(cells) < 2 or len(names) != 1:
            raise RuleError(f"{path}: a layer row needs one layer and its list: {cells}")
        items = TICKED.findall(cells[1])
        folders = {i.rstrip("/") for i in items if not i.endswith(".h")}
        headers = {i for i in items if i.endswith(".h")}
        layers[names[0].rstrip("/")] = (folders, headers, "everything" in cells[1])
    internal = {}
    for cells in tables[1]:
        names = TICKED.findall(cells[0])
        if len(cells) < 2 or len(names) != 1:
            raise RuleError(f"{path}: an internal header row needs one header: {cells}")
        internal[names[0]] = {i.rstrip("/") for i in TICKED.findall(cells[1])}
    for folders, headers, _ in layers.values():
        for item in folders | {h.rsplit("/", 1)[0] for h in headers}:
            if item not in layers:
                raise RuleError(f"{path}: '{item}' is no layer of the table")
    return layers, internal


def layer_of(path, layers):
    """The longest layer folder the path lies in, or None."""
    best = None
    for layer in layers:
        if path.startswith(layer + "/") and (best is None or len(layer) > len(best)):
            best = layer
    return best


def refusal(source_layer, target, layers, internal):
    """Why the layer may not include target, or None when it may."""
    if target.startswith(NEVER_FROM_SOURCE):
        return "tests, benchmarks and tools stand above every layer"
    if target in internal and source_layer not in internal[target]:
        return "an internal header of its layer"
    target_layer = layer_of(target, layers)
    if target_layer is None or target_layer == source_layer:
        return None
    folders, headers, everything = layers[source_layer]
    if everything or target_layer in folders or target in headers:
        return None
    faces = sorted(h for h in headers if h.startswith(target_layer + "/"))
    if faces:
        return f"only {', '.join(faces)} of {target_layer} (its face)"
    return f"{target_layer} is not below {source_layer}"


def headers_and_includes(root, layers):
    """{header: [(included header, line number)]} of the headers of the layer folders."""
    graph = {}
    for layer in sorted(layers):
        for folder, subfolders, files in os.walk(os.path.join(root, layer)):
            subfolders.sort()
            for name in sorted(files):
                if not name.endswith(".h"):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                if path in graph:
                    continue  # a nested layer's header, already read
                includes = []
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE_LINE.match(line)
                        if match and "/" in match.group(1) and match.group(1).endswith(".h"):
                            includes.append((match.group(1), number))
                graph[path] = includes
    return {h: [(t, n) for t, n in includes if t in graph] for h, includes in graph.items()}


def loops(graph):
    """The groups of headers that include each other around a loop (strongly connected groups of
    more than one header, and the headers that include themselves), each sorted."""
    return strong_groups({h: {t for t, _ in includes} for h, includes in graph.items()},
                         self_loops=True)


def one_loop(graph, group):
    """The shortest loop of includes through the group's first header: [(header, line)], each
    header with the line of its include of the next; the last one includes the first."""
    first, members = group[0], set(group)
    came_from, queue = {}, [first]
    for node in queue:
        for target, number in graph[node]:
            if target not in members:
                continue
            if target == first:
                steps = [(node, number)]
                while steps[-1][0] != first:
                    steps.append(came_from[steps[-1][0]])
                return list(reversed(steps))
            if target not in came_from:
                came_from[target] = (node, number)
                queue.append(target)
    return [(first, 0)]


def include_circles(root, layers):
    """One text per loop of headers that include each other."""
    graph = headers_and_includes(root, layers)
    found = []
    for group in loops(graph):
        steps = one_loop(graph, group)
        names = " -> ".join([h for h, _ in steps] + [steps[0][0]])
        found.append(f"{steps[0][0]}:{steps[0][1]}: a circle of includes: {names}")
    return found


def check(root):
    """The refused includes of the tree at root, one text each."""
    layers, internal = read_rule(root)
    found = []
    for layer in sorted(layers):
        top = os.path.join(root, layer)
        for folder, subfolders, files in os.walk(top):
            subfolders.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                if layer_of(path, layers) != layer:
                    continue  # a deeper layer's file, checked under that layer
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE_LINE.match(line)
                        if not match or "/" not in match.group(1):
                            continue
                        why = refusal(layer, match.group(1), layers, internal)
                        if why:
                            found.append(f"{path}:{number}: {layer} may not include "
                                         f"{match.group(1)}: {why}")
    return found + include_circles(root, layers)


SELF_TEST_RULE = """# Architecture

### The include rule

| layer | may include |
|---|---|
| `base` | |
| `engine/low` | `base` |
| `engine/mid` | `engine/low`, `base` |
| `engine/top` | `engine/mid/Face.h`, `engine/low`, `base` |
| `desk` | `engine/top`, `base` |
| `outputs` | `desk`, `engine/top`, `base` |
| `app` | `outputs`, `desk`, `engine/top`, `base` |
| `all` | everything |

| internal header | may be included by |
|---|---|
| `engine/low/Internal.h` | `engine/low`, `engine/mid` |

## Next
"""

# engine/top stands for the components, engine/low and engine/mid for the storage engine and
# the cursors under them.
SELF_TEST_FILES = {
    "base/A.h": '#include "base/B.h"\n',
    "base/B.cpp": '#include "engine/low/L.h"\n',  # refused: a higher layer
    "engine/low/L.h": '#include "base/A.h"\n#include "engine/low/Internal.h"\n',
    "engine/mid/Face.h": '#include "engine/low/Internal.h"\n#include "engine/mid/Machinery.h"\n',
    "engine/top/T.cpp": ('#include "engine/mid/Face.h"\n'
                         '  #  include "engine/mid/Machinery.h"\n'  # refused: not the face
                         '#include "engine/low/Internal.h"\n'  # refused: internal
                         '#include "moc_T.cpp"\n#include <vector>\n'
                         '// #include "app/App.h" in a comment\n'),
    "engine/top/sub/S.h": '#include "app/App.h"\n',  # refused: the top of a nested folder
    "desk/D.cpp": ('#include "engine/top/T.h"\n'
                   '#include "outputs/O.h"\n'  # refused: the outputs stand above the desk
                   '#include "engine/low/L.h"\n'  # refused: past the components
                   '#include "engine/mid/Face.h"\n'),  # refused: past the components
    "outputs/O.cpp": ('#include "desk/D.h"\n#include "engine/top/T.h"\n'
                      '#include "engine/low/L.h"\n'  # refused: past the components
                      '#include "engine/mid/Machinery.h"\n'),  # refused: past the components
    "app/App.cpp": ('#include "outputs/O.h"\n#include "desk/D.h"\n'
                    '#include "engine/low/L.h"\n'  # refused: past the components
                    '#include "engine/mid/Face.h"\n'  # refused: past the components
                    '#include "tests/Tool.h"\n'),  # refused: tests
    "all/All.cpp": '#include "engine/mid/Machinery.h"\n#include "app/App.h"\n',
    "tests/Tool.h": '#include "engine/mid/Machinery.h"\n',  # not checked
    # Circles of includes: two headers, three headers, one header including itself; all within
    # one layer, so that only the circle is refused. A diamond (two paths to one header) is no
    # circle, nor is a header included by two circles' members from outside.
    "engine/low/Two1.h": '#include "engine/low/Two2.h"\n',
    "engine/low/Two2.h": '#include "base/A.h"\n#include "engine/low/Two1.h"\n',
    "base/Three1.h": '#include "base/Three2.h"\n',
    "base/Three2.h": '#include "base/Three3.h"\n',
    "base/Three3.h": '#include "base/A.h"\n#include "base/Three1.h"\n',
    "base/Self.h": '#include <vector>\n#include "base/Self.h"\n',
    "base/DiamondTop.h": '#include "base/DiamondLeft.h"\n#include "base/DiamondRight.h"\n',
    "base/DiamondLeft.h": '#include "base/DiamondBottom.h"\n',
    "base/DiamondRight.h": '#include "base/DiamondBottom.h"\n#include "base/A.h"\n',
    "base/DiamondBottom.h": '#include <string>\n',
}

SELF_TEST_EXPECTED = [
    "app/App.cpp:3",
    "app/App.cpp:4",
    "app/App.cpp:5",
    "base/B.cpp:1",
    "base/Self.h:2",  # the circles: each once, at its first header's include of the next
    "base/Three1.h:1",
    "desk/D.cpp:2",
    "desk/D.cpp:3",
    "desk/D.cpp:4",
    "engine/low/Two1.h:1",
    "engine/top/T.cpp:2",
    "engine/top/T.cpp:3",
    "engine/top/sub/S.h:1",
    "outputs/O.cpp:3",
    "outputs/O.cpp:4",
]

# The project's own rule: what the desk, the outputs and the program's entry may not include,
# and what they may.
PROJECT_REFUSED = [
    ("desk", "outputs/JanelasDasSaidas.h"),
    ("desk", "engine/storage/DataEngine.h"),
    ("desk", "engine/cursor/DataCursor.h"),
    ("outputs", "engine/storage/OsServices.h"),
    ("outputs", "engine/cursor/TableCursor.h"),
    ("app", "engine/storage/DataEngine.h"),
    ("app", "engine/cursor/DataCursor.h"),
]
PROJECT_ALLOWED = [
    ("desk", "engine/components/KESTRATable.h"),
    ("outputs", "desk/Janelas.h"),
    ("app", "outputs/FormPreview.h"),
    ("app", "desk/Startup.h"),
]


def check_project_rule(root):
    """The texts of the project rule's cases that come out wrong."""
    layers, internal = read_rule(root)
    wrong = []
    for layer, target in PROJECT_REFUSED:
        if layer not in layers or refusal(layer, target, layers, internal) is None:
            wrong.append(f"{layer} may include {target}")
    for layer, target in PROJECT_ALLOWED:
        if layer not in layers or refusal(layer, target, layers, internal) is not None:
            wrong.append(f"{layer} may not include {target}")
    return wrong


def self_test():
    with tempfile.TemporaryDirectory(prefix="check-includes-") as root:
        os.makedirs(os.path.join(root, "docs"))
        with open(os.path.join(root, "docs", "architecture.md"), "w", encoding="utf-8") as f:
            f.write(SELF_TEST_RULE)
        for name, text in SELF_TEST_FILES.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        found = check(root)
    places = sorted(line.split(": ", 1)[0] for line in found)
    if places != SELF_TEST_EXPECTED:
        print("self-test: refused " + ", ".join(places) + "; expected " +
              ", ".join(SELF_TEST_EXPECTED))
        for line in found:
            print("  " + line)
        return 1
    try:
        wrong = check_project_rule(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    except RuleError as error:
        print(f"self-test: {error}")
        return 1
    if wrong:
        print("self-test: the project's rule is wrong: " + "; ".join(wrong))
        return 1
    print(f"self-test: the {len(found)} faults of the made-up tree are refused (the circles of "
          f"includes among them, the diamond not), and the project's rule keeps the desk, the "
          f"outputs and the entry off the storage engine and the cursors")
    return 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--self-test":
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    try:
        found = check(os.path.abspath(root))
    except RuleError as error:
        print(f"check-includes: {error}")
        return 2
    for line in found:
        print(line)
    if found:
        print(f"check-includes: {len(found)} include(s) break the rule of docs/architecture.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
