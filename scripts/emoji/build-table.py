#!/usr/bin/env python3
"""Fills in and checks the code points of the built-in emoji table.

The table src/gui/emojidata/emoji.tsv holds one row per built-in emoji: the list it belongs to,
its row number in that list, its code points (upper-case hexadecimal, separated by spaces) and its
shortname. Rows whose code-point cell is empty get the code points that the EmojiOne 2.2.7 data
set gives for the same shortname (its "unicode" field: the bare sequence, without variation
selectors or joiners). Rows that already have code points are checked against the data set, and
flag rows against the regional-indicator rule; the script stops without writing on any mismatch
or unknown shortname.

To rerun it (outside the repository, node_modules must never be committed):

    mkdir -p /work/emoji-scratch && cd /work/emoji-scratch
    npm install --no-audit --no-fund emojione@2.2.7
    python3 /path/to/repo/scripts/emoji/build-table.py \
        --emoji-json /work/emoji-scratch/node_modules/emojione/emoji.json \
        --table /path/to/repo/src/gui/emojidata/emoji.tsv

The build turns the table into C++ with scripts/emoji/generate-emoji-lists.py.
"""

import argparse
import json
import sys

REGIONAL_INDICATOR_A = 0x1F1E6


def flag_code_points(shortname):
    """':flag_us:' -> '1F1FA 1F1F8', or None for a shortname that is no two-letter flag."""
    if len(shortname) != 9 or not shortname.startswith(':flag_') or not shortname.endswith(':'):
        return None
    letters = shortname[6:8]
    if not all('a' <= c <= 'z' for c in letters):
        return None
    return ' '.join('%X' % (REGIONAL_INDICATOR_A + ord(c) - ord('a')) for c in letters)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--emoji-json', required=True, help="the data set's emoji.json")
    parser.add_argument('--table', required=True, help='the table to fill in and check')
    args = parser.parse_args()

    with open(args.emoji_json, encoding='utf-8') as f:
        dataset = {entry['shortname']: entry for entry in json.load(f).values()}

    with open(args.table, encoding='utf-8') as f:
        lines = f.read().split('\n')
    if lines and lines[-1] == '':
        lines.pop()

    out = []
    errors = []
    filled = 0
    for number, line in enumerate(lines, 1):
        if line.startswith('#') or not line.strip():
            out.append(line)
            continue
        cells = line.split('\t')
        if len(cells) != 4:
            errors.append('line %d: expected 4 tab-separated cells' % number)
            out.append(line)
            continue
        lst, row, code_points, shortname = cells
        entry = dataset.get(shortname)
        if entry is None:
            errors.append('line %d: %s is not in the data set' % (number, shortname))
            out.append(line)
            continue
        known = ' '.join(part.upper() for part in entry['unicode'].split('-'))
        if not code_points:
            code_points = known
            filled += 1
        elif code_points != known:
            errors.append('line %d: %s is %s in the table but %s in the data set'
                          % (number, shortname, code_points, known))
        if lst == 'flags' and flag_code_points(shortname) != code_points:
            errors.append('line %d: %s breaks the regional-indicator rule' % (number, shortname))
        out.append('\t'.join([lst, row, code_points, shortname]))

    if errors:
        print('\n'.join(errors), file=sys.stderr)
        return 1
    with open(args.table, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out) + '\n')
    print('%s: filled in %d rows' % (args.table, filled))
    return 0


if __name__ == '__main__':
    sys.exit(main())
