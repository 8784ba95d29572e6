#!/usr/bin/env python3
"""The circle rule: the source files of a library call each other along no loop.

A file calls another when its object file uses a routine (or any other symbol) that the other's
object file defines. The calls are read from the compiled library with nm, not from the
includes, since one header may declare members that several source files define (DataQuery.h
declares the members of TDataQuery, defined in a dozen .cpp files). Inline routines of a header
are compiled into every file that uses them and so join no two files.

Where two files call each other, directly or around a loop, the shared step belongs in a file
both use. Each loop is printed with one call for each of its steps, so the step to move is seen.

Usage: check-circles.py [--files A.cpp,B.cpp,...] LIBRARY.a ...
                                          check the member objects of each static library (with
                                          --files, only the calls between the files named)
       check-circles.py --self-test       build a small library holding one circle and check it
nm is the one on the path, or the one named by the environment's NM. Exit status 0 when no
library has a circle, 1 with the circles found, 2 when a library cannot
be read.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from strong_groups import strong_groups


# A class's virtual table and type information (_ZTV, _ZTT, _ZTC; _ZTI, _ZTS) are written out
# with its key function, the first virtual member defined out of line, and the table calls every
# override from that file: those calls count. A use of the table or the type information from
# elsewhere (a constructor storing the table, a dynamic_cast) does not count as a call to the key
# function's file: gcc writes them out weak in every file that needs them (and weak symbols are
# owned by no file here), clang writes them strong next to the key function; both compilers must
# give the same graph. A file that constructs an object still calls the overrides through the
# table's file, which is where the key function is best placed: above the overrides.
CLASS_TABLES = ("_ZTV", "_ZTT", "_ZTC", "_ZTI", "_ZTS")


class ReadError(Exception):
    pass


def run(command):
    try:
        done = subprocess.run(command, capture_output=True, text=True, check=False)
    except OSError as error:
        raise ReadError(f"{command[0]}: {error.strerror}") from error
    if done.returncode != 0:
        raise ReadError(f"{' '.join(command)}: {done.stderr.strip()}")
    return done.stdout


def read_members(library):
    """{member: (defined symbols, used symbols)} of the objects of a static library."""
    members = {}
    for line in run([os.environ.get("NM") or "nm", "-A", "-P", library]).splitlines():
        # "library[member]: symbol type [value size]"
        where, _, rest = line.partition(": ")
        if not rest or "[" not in where:
            continue
        member = where[where.rindex("[") + 1:-1]
        parts = rest.split()
        if len(parts) < 2:
            continue
        symbol, kind = parts[0], parts[1]
        defined, used = members.setdefault(member, (set(), set()))
        if kind == "U":
            if not symbol.startswith(CLASS_TABLES):
                used.add(symbol)
        elif kind in "TDBRGSCu":
            # Weak symbols (V, W: inline routines, templates) live in every file that uses
            # them; local ones (lower case) are seen by no other file.
            defined.add(symbol)
    return members


def calls_between(members):
    """{caller: {callee: [symbols]}} between the members of one library."""
    owner = {}
    for member, (defined, _) in members.items():
        for symbol in defined:
            owner.setdefault(symbol, member)
    calls = {member: {} for member in members}
    for member, (_, used) in members.items():
        for symbol in sorted(used):
            callee = owner.get(symbol)
            if callee is not None and callee != member:
                calls[member].setdefault(callee, []).append(symbol)
    return calls


def circles(calls):
    """The strongly connected groups of more than one file, each sorted."""
    return strong_groups(calls)


def readable(symbols):
    try:
        return run(["c++filt"] + symbols[:1]).strip()
    except ReadError:
        return symbols[0]


def source_name(member):
    return member[:-2] if member.endswith(".o") else member


def check(libraries, files=None):
    """One text per circle found in the libraries (between the given source files only)."""
    found = []
    for library in libraries:
        calls = calls_between(read_members(library))
        if files is not None:
            unknown = files - {source_name(m) for m in calls}
            if unknown:
                raise ReadError(f"{library} holds no object of {', '.join(sorted(unknown))}")
            kept = {m for m in calls if source_name(m) in files}
            calls = {m: {c: s for c, s in calls[m].items() if c in kept} for m in kept}
        for group in circles(calls):
            lines = [f"{os.path.basename(library)}: a circle of "
                     f"{', '.join(source_name(m) for m in group)}"]
            for caller in group:
                for callee in sorted(calls[caller]):
                    if callee in group:
                        symbols = calls[caller][callee]
                        more = f" (and {len(symbols) - 1} more)" if len(symbols) > 1 else ""
                        lines.append(f"  {source_name(caller)} -> {source_name(callee)}: "
                                     f"{readable(symbols)}{more}")
            found.append("\n".join(lines))
    return found


SELF_TEST_FILES = {
    # A and B call each other; C is called by both and calls nothing; Shared.h's inline routine
    # is compiled into A and C and joins them in no direction.
    "Shared.h": "inline int Twice(int x) { return 2 * x; }\n",
    "A.cpp": ('#include "Shared.h"\nint B1(int);\nint C1(int);\n'
              'int A1(int x) { return x > 0 ? B1(x - 1) + C1(x) + Twice(x) : 0; }\n'),
    "B.cpp": "int A1(int);\nint C1(int);\nint B1(int x) { return A1(x) + C1(x); }\n",
    "C.cpp": '#include "Shared.h"\nint C1(int x) { return Twice(x) + 1; }\n',
    "D.cpp": "int C1(int);\nint D1(int x) { return C1(x); }\n",
}


def self_test():
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if compiler is None or shutil.which("ar") is None:
        print("self-test: no C++ compiler or ar to build the made-up library")
        return 2
    with tempfile.TemporaryDirectory(prefix="check-circles-") as root:
        for name, text in SELF_TEST_FILES.items():
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        objects = []
        for name in sorted(SELF_TEST_FILES):
            if name.endswith(".cpp"):
                # Named as CMake names a library's objects: the source's name and ".o".
                target = os.path.join(root, name + ".o")
                run([compiler, "-O2", "-c", os.path.join(root, name), "-o", target])
                objects.append(target)
        library = os.path.join(root, "libmadeup.a")
        run(["ar", "rcs", library] + objects)
        found = check([library])
        without = os.path.join(root, "libwithout.a")
        run(["ar", "rcs", without] + [o for o in objects if not o.endswith("B.cpp.o")])
        found_without = check([without])
        found_apart = check([library], {"A.cpp", "C.cpp", "D.cpp"})
        found_pair = check([library], {"A.cpp", "B.cpp"})
        try:
            check([library], {"A.cpp", "Gone.cpp"})
            print("self-test: a file the library does not hold was not refused")
            return 1
        except ReadError:
            pass
    expected = "libmadeup.a: a circle of A.cpp, B.cpp"
    if (len(found) != 1 or not found[0].startswith(expected + "\n") or found_without or
            found_apart or found_pair != found):
        print(f"self-test: expected one circle '{expected}' (also between A and B alone), none "
              "without B and none between A, C and D; found:")
        for text in found + found_without + found_apart:
            print("  " + text.replace("\n", "\n  "))
        return 1
    print("self-test: the circle of the made-up library is found, and none once it is broken")
    return 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--self-test":
        try:
            return self_test()
        except ReadError as error:
            print(f"self-test: {error}")
            return 2
    arguments, files = argv[1:], None
    if len(arguments) >= 2 and arguments[0] == "--files":
        files = {name for name in arguments[1].split(",") if name}
        arguments = arguments[2:]
    if not arguments:
        print(__doc__.strip().split("\n\n")[-1])
        return 2
    try:
        found = check(arguments, files)
    except ReadError as error:
        print(f"check-circles: {error}")
        return 2
    for text in found:
        print(text)
    if found:
        print(f"check-circles: {len(found)} circle(s) of files that call each other")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
