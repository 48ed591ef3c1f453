#!/usr/bin/env python3
"""Checks that the program's libraries depend on each other one way only.

    check-layers.py MANIFEST [--readme README.md] [--stamp FILE]

MANIFEST (written by cmake/LayerCheck.cmake) names every library of the program with its folder,
the libraries it links ("uses") and its source files:

    include-root DIR
    library NAME
    dir DIR
    uses OTHER
    source FILE

The check fails (exit status 1, one line per fault on stderr) when
- the libraries' uses form a circle;
- a source file includes a header of a library that its own library does not use, directly or
  through others (an include is resolved like the compiler does: beside the including file first,
  then below each include root; headers that are no file of ours, such as Qt's, are left alone);
- a header is included that belongs to no library, or to more than one (a header not listed in
  any library's sources belongs to the one library whose folder holds it);
- README's library graph differs from the libraries' uses: the fenced block after the line
  "<!-- library graph -->" has one line per library, "NAME  description  -> USED USED ...", in
  which every library names the libraries it uses directly, leaving out those it reaches through
  another, and every used library is drawn below the library that uses it.
"""

import argparse
import os
import re
import sys

# An #include, or a header that moc includes in the class's meta-object code.
INCLUDE = re.compile(r'^\s*(?:#\s*include\s*|Q_MOC_INCLUDE\(\s*)([<"])([^>"]+)[>"]')
GRAPH_MARK = '<!-- library graph -->'


class Manifest:
    def __init__(self):
        self.include_roots = []
        self.order = []
        self.dirs = {}
        self.uses = {}
        self.sources = {}


def read_manifest(path):
    manifest = Manifest()
    current = None
    with open(path, encoding='utf-8') as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip('\n')
            if not line.strip():
                continue
            key, _, value = line.partition(' ')
            if key == 'include-root':
                manifest.include_roots.append(os.path.normpath(value))
            elif key == 'library':
                current = value
                if current in manifest.uses:
                    raise ValueError(f'{path}:{number}: library {current} named twice')
                manifest.order.append(current)
                manifest.uses[current] = []
                manifest.sources[current] = []
            elif current is None:
                raise ValueError(f'{path}:{number}: "{key}" before the first library')
            elif key == 'dir':
                manifest.dirs[current] = os.path.normpath(value)
            elif key == 'uses':
                manifest.uses[current].append(value)
            elif key == 'source':
                manifest.sources[current].append(os.path.normpath(value))
            else:
                raise ValueError(f'{path}:{number}: unknown key "{key}"')
    return manifest


def find_circle(uses):
    """A list of libraries that use each other in a circle (first one repeated at the end), or None."""
    state = {}
    stack = []

    def visit(name):
        state[name] = 'open'
        stack.append(name)
        for used in uses.get(name, []):
            if state.get(used) == 'open':
                return stack[stack.index(used):] + [used]
            if used not in state:
                circle = visit(used)
                if circle:
                    return circle
        stack.pop()
        state[name] = 'done'
        return None

    for name in sorted(uses):
        if name not in state:
            circle = visit(name)
            if circle:
                return circle
    return None


def closure(uses, name):
    """Every library @p name reaches through its uses, itself excluded."""
    reached = set()
    todo = list(uses.get(name, []))
    while todo:
        used = todo.pop()
        if used not in reached:
            reached.add(used)
            todo.extend(uses.get(used, []))
    reached.discard(name)
    return reached


def reduction(uses, name):
    """The libraries @p name uses directly that it does not also reach through another one."""
    direct = set(uses.get(name, []))
    through = set()
    for used in direct:
        through |= closure(uses, used)
    return direct - through


class Owners:
    def __init__(self, manifest):
        self.listed = {}
        self.twice = {}
        for name in manifest.order:
            for source in manifest.sources[name]:
                if source in self.listed and self.listed[source] != name:
                    self.twice.setdefault(source, {self.listed[source]}).add(name)
                self.listed[source] = name
        self.dirs = manifest.dirs

    def owners(self, path):
        """The libraries a file belongs to: the one that lists it, else those whose folder holds it most closely."""
        if path in self.twice:
            return sorted(self.twice[path])
        if path in self.listed:
            return [self.listed[path]]
        best, names = -1, []
        for name, folder in self.dirs.items():
            if path.startswith(folder + os.sep):
                if len(folder) > best:
                    best, names = len(folder), [name]
                elif len(folder) == best:
                    names.append(name)
        return sorted(names)


def resolve(including, name, quoted, include_roots):
    candidates = [os.path.dirname(including)] if quoted else []
    candidates += include_roots
    for root in candidates:
        path = os.path.normpath(os.path.join(root, name))
        if os.path.isfile(path):
            return path
    return None


def display(path, root):
    return os.path.relpath(path, root) if root and path.startswith(root + os.sep) else path


def check_includes(manifest, root=None):
    faults = []
    owners = Owners(manifest)
    ours = [os.path.normpath(r) for r in manifest.include_roots]
    for name in manifest.order:
        allowed = closure(manifest.uses, name) | {name}
        for source in manifest.sources[name]:
            if not os.path.isfile(source):
                continue
            with open(source, encoding='utf-8', errors='replace') as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    header = resolve(source, match.group(2), match.group(1) == '"', ours)
                    if header is None:
                        continue
                    where = f'{display(source, root)}:{number}'
                    found = owners.owners(header)
                    if not found:
                        continue  # not a file of any library (a test fixture, a generated file)
                    if len(found) > 1:
                        faults.append(f'{where}: {display(header, root)} belongs to no single library '
                                      f'(one of {", ".join(found)}): list it in the sources of its library')
                        continue
                    owner = found[0]
                    if owner not in allowed:
                        uses = ', '.join(sorted(manifest.uses[name])) or 'nothing'
                        faults.append(f'{where}: {name} includes {match.group(2)} of {owner}, which it does not '
                                      f'use (it uses {uses})')
    return faults


def read_graph(readme):
    """The README's drawing: a list of (line number, library, [used libraries])."""
    with open(readme, encoding='utf-8') as text:
        lines = text.read().split('\n')
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == GRAPH_MARK)
    except StopIteration:
        raise ValueError(f'{readme}: no line "{GRAPH_MARK}" before the library graph')
    fence = next((i for i in range(start + 1, len(lines)) if lines[i].startswith('```')), None)
    if fence is None:
        raise ValueError(f'{readme}:{start + 1}: no fenced block after "{GRAPH_MARK}"')
    graph = []
    for i in range(fence + 1, len(lines)):
        line = lines[i]
        if line.startswith('```'):
            return graph
        if not line.strip():
            continue
        head, arrow, used = line.partition('->')
        words = head.split()
        if not arrow or not words:
            raise ValueError(f'{readme}:{i + 1}: a line of the graph reads "NAME description -> USED ..."')
        graph.append((i + 1, words[0], used.split()))
    raise ValueError(f'{readme}:{fence + 1}: the library graph\'s block does not end')


def check_graph(manifest, readme, root=None):
    faults = []
    drawn = read_graph(readme)
    readme = display(os.path.normpath(readme), root)
    known = set(manifest.order)
    row = {}
    for number, name, _ in drawn:
        if name in row:
            faults.append(f'{readme}:{number}: {name} is drawn twice')
        elif name not in known:
            faults.append(f'{readme}:{number}: {name} is no library of the build')
        row[name] = number
    for name in manifest.order:
        if name not in row:
            faults.append(f'{readme}: the library graph leaves out {name}')
    for number, name, used in drawn:
        if name not in known:
            continue
        expected = reduction(manifest.uses, name)
        for missing in sorted(expected - set(used)):
            faults.append(f'{readme}:{number}: {name} uses {missing}, which the graph does not draw')
        for extra in sorted(set(used) - expected):
            if extra in closure(manifest.uses, name):
                faults.append(f'{readme}:{number}: {name} reaches {extra} through another library: leave it out')
            else:
                faults.append(f'{readme}:{number}: {name} does not use {extra}')
        for other in used:
            if other in row and row[other] < number:
                faults.append(f'{readme}:{number}: {name} uses {other}, which is drawn above it')
    return faults


def check(manifest, readme=None, root=None):
    faults = []
    circle = find_circle(manifest.uses)
    if circle:
        faults.append('the libraries use each other in a circle: ' + ' -> '.join(circle))
    unknown = sorted({used for uses in manifest.uses.values() for used in uses} - set(manifest.order))
    for name in unknown:
        faults.append(f'{name} is used but is no library of the manifest')
    for source, names in sorted(Owners(manifest).twice.items()):
        faults.append(f'{display(source, root)} is a source of {" and ".join(sorted(names))}: one library only')
    faults += check_includes(manifest, root)
    if readme:
        faults += check_graph(manifest, readme, root)
    return faults


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('manifest')
    parser.add_argument('--readme')
    parser.add_argument('--root', help='shows paths relative to this folder')
    parser.add_argument('--stamp', help='written when the check passes')
    arguments = parser.parse_args(argv)
    try:
        manifest = read_manifest(arguments.manifest)
        faults = check(manifest, arguments.readme, arguments.root and os.path.normpath(arguments.root))
    except (OSError, ValueError) as error:
        print(f'check-layers: {error}', file=sys.stderr)
        return 1
    for fault in faults:
        print(f'check-layers: {fault}', file=sys.stderr)
    if faults:
        return 1
    if arguments.stamp:
        with open(arguments.stamp, 'w', encoding='utf-8') as stamp:
            stamp.write('ok\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
