#!/usr/bin/env python3
"""Generates the C++ source of the built-in emoji lists from src/gui/emojidata/emoji.tsv.

Run by the build (see the "Emoji catalogue" block of src/gui/CMakeLists.txt):

    python3 scripts/emoji/generate-emoji-lists.py src/gui/emojidata/emoji.tsv OUTPUT.cpp

The output defines, for each of the eight lists, a constant-initialised array of rows whose
texts are UTF-8 literals written with \\U escapes, so that the source stays plain ASCII and no
code runs before main to make the arrays. The table is checked on the way: known list names in
their fixed order, rows numbered 1, 2, 3, ... within each list, valid code points and
shortnames of the form :name:. Any fault stops the build with a message naming the line.
"""

import re
import sys

LISTS = ['people', 'nature', 'food', 'activity', 'travel', 'objects', 'symbols', 'flags']
SHORTNAME = re.compile(r'^:[a-z0-9_+-]+:$')


def fail(message):
    print('generate-emoji-lists: ' + message, file=sys.stderr)
    sys.exit(1)


def read_table(path):
    lists = {name: [] for name in LISTS}
    seen = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line.strip() or line.startswith('#'):
                continue
            cells = line.split('\t')
            where = '%s:%d' % (path, number)
            if len(cells) != 4:
                fail('%s: expected 4 tab-separated cells' % where)
            name, row, code_points, shortname = cells
            if name not in lists:
                fail('%s: unknown list "%s"' % (where, name))
            if not seen or seen[-1] != name:
                if name in seen:
                    fail('%s: the rows of list "%s" are not together' % (where, name))
                seen.append(name)
            if row != str(len(lists[name]) + 1):
                fail('%s: row %s where %d was expected' % (where, row, len(lists[name]) + 1))
            if not SHORTNAME.match(shortname):
                fail('%s: malformed shortname "%s"' % (where, shortname))
            try:
                values = [int(cp, 16) for cp in code_points.split(' ')]
            except ValueError:
                fail('%s: malformed code points "%s"' % (where, code_points))
            for value in values:
                if value <= 0 or value > 0x10FFFF or 0xD800 <= value <= 0xDFFF:
                    fail('%s: U+%X is no valid code point' % (where, value))
            lists[name].append((values, shortname))
    if seen != LISTS:
        fail('%s: the lists must be %s, in that order' % (path, ', '.join(LISTS)))
    return lists


def literal(values):
    return 'u8"' + ''.join('\\U%08X' % value for value in values) + '"'


def main():
    if len(sys.argv) != 3:
        fail('usage: generate-emoji-lists.py TABLE.tsv OUTPUT.cpp')
    table, output = sys.argv[1:]
    lists = read_table(table)

    out = ['// Generated from src/gui/emojidata/emoji.tsv by scripts/emoji/generate-emoji-lists.py.',
           '// Do not edit: change the table instead.',
           '',
           '#include "emojidata/emojirows.h"',
           '',
           'namespace Vyn::EmojiRows {',
           '']
    for name in LISTS:
        out.append('namespace {')
        out.append('constinit const Row %sRows[] = {' % name)
        for values, shortname in lists[name]:
            out.append('    {%s, u8"%s"},' % (literal(values), shortname))
        out.append('};')
        out.append('} // namespace')
        out.append('constinit const RowList %s{%sRows, std::size(%sRows)};' % (name, name, name))
        out.append('')
    out.append('} // namespace Vyn::EmojiRows')

    with open(output, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
