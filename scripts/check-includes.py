#!/usr/bin/env python3
"""Checks that the folders' include table holds.

Every `#include "..."` line of the tree is read. Each file lives in a room (a folder of
TABLE below), and a room may include only itself and the rooms beneath it: an include
that runs back up the table, or sideways into a room its row does not reach, fails, as
does a file in a folder the table does not know (give the new folder its row). Circles
of includes between folders are reported and fail too.

    scripts/check-includes.py            check; exit status 1 on a broken rule
    scripts/check-includes.py --table    also print each room's includes with counts

Python 3 standard library only: it runs before anything is built.
"""

import argparse
import os
import sys
from collections import defaultdict

# Each room with the rooms it sits on, bottom to top. A room may include what its row
# names and, through them, everything beneath those. Rooms on one level that neither
# row names (links and store, core/decode and core/journal, the two windows) do not
# include each other.
TABLE = [
    ("platform", []),
    ("store", ["platform"]),
    ("links", ["platform"]),
    ("settings", ["store", "links"]),
    ("core/decode", ["settings"]),
    # The journal stands on the platform alone: the run uses it, it knows nothing of the run.
    ("core/journal", ["platform"]),
    ("core/run", ["core/decode", "core/journal"]),
    # The programs' version and command line: every program has them, none of the bridge.
    ("app", ["settings"]),
    # The web view: fed by the journal, shows what the run does; nothing beneath it
    # knows it is there.
    ("web", ["core/run"]),
    ("ui/common", ["web", "app"]),
    ("headless", ["web", "app"]),
    # The window program's main also starts the bridge without a window (--headless).
    ("ui/qt", ["ui/common", "headless"]),
    ("ui/win32", ["ui/common", "headless"]),
    # The installer's custom action stands alone.
    ("packaging", []),
    # Tools, fuzz targets, benchmarks and tests use what they need, and nothing of the
    # program uses them. The tools ship with the package and hold no window.
    ("tools", ["core/run", "headless", "app"]),
    ("fuzz", ["ui/qt", "ui/win32"]),
    ("tests", ["ui/qt", "ui/win32", "tools", "fuzz"]),
    # The benchmarks play the tests' devices (tests/support/devices).
    ("bench", ["ui/qt", "ui/win32", "tools", "tests"]),
]

# Includes the table forbids that are being taken out right now, as (from room, to room).
# They are shown but do not fail the check. Empty this list once they are gone: the
# check says when an entry no longer occurs.
EXPECTED_FOR_NOW = []

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".rc", ".in")
# Build trees, fuzzing output and the ports folder a run makes (see .gitignore).
SKIPPED_DIRS = ("build", "ports")


def rooms_beneath():
    """Each room with every room it may include (itself among them)."""
    rows = dict(TABLE)
    reach = {}

    def walk(room):
        if room not in reach:
            reach[room] = {room}
            for lower in rows[room]:
                reach[room] |= walk(lower)
        return reach[room]

    for room, _ in TABLE:
        walk(room)
    return reach


def room_of(path):
    """The room a file (a path from the source root, with /) lives in, or None."""
    best = None
    for room, _ in TABLE:
        if path == room or path.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def source_files(root):
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root).replace(os.sep, "/")
        dirs[:] = sorted(
            d
            for d in dirs
            if not d.startswith(".")
            and not (rel_folder == "." and d.startswith(SKIPPED_DIRS))
            and not (rel_folder == "fuzz" and d.startswith("out"))
        )
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                rel = os.path.join(rel_folder, name).replace(os.sep, "/")
                yield rel[2:] if rel.startswith("./") else rel


def quoted_includes(root, path):
    """(line number, included text) of each #include "..." line of a file."""
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text.startswith("#"):
                continue
            text = text[1:].lstrip()
            if not text.startswith("include"):
                continue
            text = text[len("include"):].strip()
            if text.startswith('"') and text.count('"') >= 2:
                yield number, text[1 : text.index('"', 1)]


def resolve(root, path, included, by_suffix):
    """The file (from the source root) an include names, and whether it was named from
    the source root; None for a header from outside the tree."""
    if os.path.isfile(os.path.join(root, included)) or os.path.isfile(os.path.join(root, included + ".in")):
        return os.path.normpath(included).replace(os.sep, "/"), True
    beside = os.path.normpath(os.path.join(os.path.dirname(path), included)).replace(os.sep, "/")
    if os.path.isfile(os.path.join(root, beside)):
        return beside, False
    # Found through a folder a target adds to the include path (the tests' support).
    matches = by_suffix.get(os.path.basename(included), [])
    matches = [m for m in matches if m == included or m.endswith("/" + included)]
    if len(matches) > 1:
        own = [m for m in matches if room_of(m) == room_of(path)]
        matches = own or matches
    return (matches[0], False) if len(matches) == 1 else (None, False)


def circles(edges):
    """The strongly connected groups of more than one node (Tarjan)."""
    graph = defaultdict(set)
    for a, b in edges:
        if a != b:
            graph[a].add(b)
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(groups)


def main():
    parser = argparse.ArgumentParser(description="Checks the folders' include table.")
    parser.add_argument("--table", action="store_true", help="print each room's includes with counts")
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    reach = rooms_beneath()
    production = set(reach["ui/qt"] | reach["ui/win32"])
    expected = set(EXPECTED_FOR_NOW)
    files = list(source_files(root))
    by_suffix = defaultdict(list)
    for f in files:
        by_suffix[os.path.basename(f)].append(f)
        if f.endswith(".in"):
            by_suffix[os.path.basename(f)[:-3]].append(f[:-3])

    failures, notes = [], []
    counts = defaultdict(lambda: defaultdict(int))
    folder_edges = defaultdict(int)
    expected_seen = set()
    for path in files:
        room = room_of(path)
        if room is None:
            failures.append(f"{path}: in a folder the include table does not know; give it a row in {__file__}")
            continue
        for number, included in quoted_includes(root, path):
            target, from_root = resolve(root, path, included, by_suffix)
            where = f"{path}:{number}: #include \"{included}\""
            if target is None:
                if room in production:
                    failures.append(f"{where}: not a file of the tree")
                continue
            if room in production and not from_root:
                failures.append(f"{where}: name it from the source root")
            to_room = room_of(target)
            if to_room is None:
                failures.append(f"{where}: {target} is in a folder the include table does not know")
                continue
            folder_edges[(os.path.dirname(path), os.path.dirname(target))] += 1
            if to_room == room:
                continue
            counts[room][to_room] += 1
            if to_room in reach[room]:
                continue
            if (room, to_room) in expected:
                expected_seen.add((room, to_room))
                notes.append(f"{where}: {room} may not include {to_room} (expected for now)")
            else:
                failures.append(f"{where}: {room} may not include {to_room}")

    for pair in EXPECTED_FOR_NOW:
        if pair not in expected_seen:
            notes.append(f"expected-for-now {pair[0]} -> {pair[1]} does not occur (any more): take it off EXPECTED_FOR_NOW")

    room_of_folder = {a: room_of(a + "/x") for a, _ in folder_edges} | {b: room_of(b + "/x") for _, b in folder_edges}

    def is_expected(a, b):
        return (room_of_folder[a], room_of_folder[b]) in expected

    lasting = circles([e for e in folder_edges if not is_expected(*e)])
    for group in lasting:
        failures.append("circle of includes between folders: " + ", ".join(group))
    for group in circles(folder_edges):
        if not any(set(inner) <= set(group) for inner in lasting):
            notes.append(f"circle of includes between folders: {', '.join(group)} (through an include expected for now)")

    if args.table:
        print("room -> rooms it includes (#include lines)")
        for room, _ in TABLE:
            row = counts.get(room, {})
            cells = ", ".join(f"{to} {n}" for to, n in sorted(row.items()))
            print(f"  {room:<13} {cells or '-'}")
    for note in notes:
        print("note: " + note)
    for failure in failures:
        print("error: " + failure, file=sys.stderr)
    if failures:
        print(f"check-includes: {len(failures)} broken rule(s)", file=sys.stderr)
        return 1
    print(f"check-includes: {len(files)} files, the include table holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
