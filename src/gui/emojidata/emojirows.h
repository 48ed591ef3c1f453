#pragma once

#include <QtGlobal>

#include <iterator>

// The rows of the eight built-in emoji lists, generated at build time from emoji.tsv in this
// folder. They are plain constant data; EmojiModel turns them into its static lists at load.
namespace Vyn::EmojiRows {

/// One emoji as two NUL-terminated UTF-8 strings: its text and its shortname.
struct Row
{
    const char8_t *unicode;
    const char8_t *shortname;
};

struct RowList
{
    const Row *rows;
    qsizetype size;

    const Row *begin() const { return rows; }
    const Row *end() const { return rows + size; }
};

extern const RowList people;
extern const RowList nature;
extern const RowList food;
extern const RowList activity;
extern const RowList travel;
extern const RowList objects;
extern const RowList symbols;
extern const RowList flags;

} // namespace Vyn::EmojiRows
