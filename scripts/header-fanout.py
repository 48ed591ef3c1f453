#!/usr/bin/env python3
"""Counts the compilation units under src/ that read each given header.

A changed header rebuilds every unit that reads it, directly or through another header, so the
count is what one edit of the header costs. The units come from a non-unity build's
compile_commands.json (a unity batch would hide which source needs what); moc units are left out
since they follow their header. Each unit's headers come from the compiler's own dependency scan
(-M -MG: preprocess only, generated headers that do not exist yet count by name).

    cmake -S . -B build-nu -G Ninja -DVYN_UNITY_BUILD=OFF
    scripts/header-fanout.py build-nu src/libsync/account.h src/gui/folder.h

Prints "header units-reading-it of total-units" per header; --list names the units too.
"""

import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

DEFAULT_HEADERS = [
    "src/libsync/account.h",
    "src/gui/accountstate.h",
    "src/libsync/syncfileitem.h",
    "src/gui/folder.h",
]


def scan_command(entry):
    """The entry's compiler command turned into a dependency scan that writes to stdout."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg.startswith("-fsanitize") or arg == "ccache":
            continue
        out.append(arg)
    if os.path.basename(out[0]) == "ccache":
        out = out[1:]
    return out + ["-M", "-MG"]


def dependencies(entry):
    result = subprocess.run(scan_command(entry), cwd=entry["directory"], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"dependency scan failed for {entry['file']}:\n{result.stderr}")
    text = result.stdout.replace("\\\n", " ")
    deps = set()
    for token in text.split(":", 1)[1].split():
        deps.add(os.path.realpath(os.path.join(entry["directory"], token)))
    return deps


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", help="a build directory configured with -DVYN_UNITY_BUILD=OFF")
    parser.add_argument("headers", nargs="*", default=DEFAULT_HEADERS, help="headers, relative to the source tree")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--list", action="store_true", help="name the units that read each header")
    options = parser.parse_args()

    source_dir = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    src_root = os.path.join(source_dir, "src") + os.sep
    with open(os.path.join(options.build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    units = [
        e for e in entries
        if os.path.realpath(os.path.join(e["directory"], e["file"])).startswith(src_root)
        and "_autogen" not in e["file"] and "unity_" not in os.path.basename(e["file"])
    ]
    if any("unity_" in os.path.basename(e["file"]) for e in entries):
        sys.exit("the build directory is a unity build; configure one with -DVYN_UNITY_BUILD=OFF")

    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        deps = list(pool.map(dependencies, units))

    for header in options.headers:
        path = os.path.realpath(os.path.join(source_dir, header))
        readers = sorted(os.path.relpath(e["file"], source_dir) for e, d in zip(units, deps) if path in d)
        print(f"{header} {len(readers)} of {len(units)}")
        if options.list:
            for reader in readers:
                print(f"    {reader}")


if __name__ == "__main__":
    main()
