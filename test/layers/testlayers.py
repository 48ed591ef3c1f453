#!/usr/bin/env python3
"""The check of the library graph (cmake/check-layers.py) on small trees of its own."""

import importlib.util
import os
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'cmake', 'check-layers.py')
spec = importlib.util.spec_from_file_location('checklayers', SCRIPT)
checklayers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(checklayers)


class Tree:
    """A source tree of three libraries, top to bottom: ui (ui/) uses core (core/) uses base (base/);
    files are written by tests, the manifest and the README from the declared uses."""

    def __init__(self, directory):
        self.root = directory
        self.uses = {'ui': ['core'], 'core': ['base'], 'base': []}
        self.sources = {'ui': [], 'core': [], 'base': []}
        self.dirs = {}
        self.graph = ['ui    the top       -> core', 'core  the middle    -> base', 'base  the bottom    ->']

    def write(self, library, name, text=''):
        """Writes library/name and lists it among the library's sources."""
        path = self.touch(os.path.join(library, name), text)
        self.sources[library].append(path)
        return path

    def touch(self, name, text=''):
        """Writes a file of the tree that no library lists."""
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as file:
            file.write(textwrap.dedent(text))
        return path

    def check(self):
        manifest = os.path.join(self.root, 'layers.manifest')
        with open(manifest, 'w', encoding='utf-8') as file:
            file.write(f'include-root {self.root}\n')
            for library in self.uses:
                folder = os.path.join(self.root, self.dirs.get(library, library))
                file.write(f'library {library}\ndir {folder}\n')
                file.writelines(f'uses {used}\n' for used in self.uses[library])
                file.writelines(f'source {source}\n' for source in self.sources[library])
        readme = os.path.join(self.root, 'README.md')
        with open(readme, 'w', encoding='utf-8') as file:
            file.write('# Tree\n\n<!-- library graph -->\n```\n' + '\n'.join(self.graph) + '\n```\n')
        return checklayers.check(checklayers.read_manifest(manifest), readme, self.root)


class TestLayers(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.tree = Tree(directory.name)
        self.tree.write('base', 'base.h')
        self.tree.write('core', 'core.h', '#include "base/base.h"\n')

    def test_includes_down_the_graph_pass(self):
        # Directly, through another library, beside the file, with angle brackets, and headers
        # that are no file of ours.
        self.tree.write('core', 'local.h')
        self.tree.write('ui', 'ui.cpp', '''\
            #include "core/core.h"
            #include <base/base.h>
            #include "../core/local.h"
            #include <QObject>
            #include "generated_moc.h"
            ''')
        self.assertEqual(self.tree.check(), [])

    def test_include_up_the_graph_fails(self):
        self.tree.write('ui', 'ui.h')
        self.tree.write('core', 'core.cpp', '#include "core.h"\n\n  #  include "ui/ui.h"\n')
        self.tree.write('core', 'model.h', 'Q_MOC_INCLUDE("ui/ui.h")\n')
        faults = self.tree.check()
        self.assertEqual(len(faults), 2)
        self.assertIn('core/core.cpp:3: core includes ui/ui.h of ui', faults[0])
        self.assertIn('core/model.h:1: core includes ui/ui.h of ui', faults[1])

    def test_include_of_a_library_beside_fails(self):
        self.tree.uses['other'] = ['base']
        self.tree.sources['other'] = []
        self.tree.graph.insert(2, 'other  beside      -> base')
        self.tree.write('other', 'other.h')
        self.tree.write('core', 'core.cpp', '#include "other/other.h"\n')
        faults = self.tree.check()
        self.assertEqual(len(faults), 1)
        self.assertIn('core includes other/other.h of other', faults[0])

    def test_circle_fails(self):
        self.tree.uses['base'] = ['ui']
        self.tree.graph[2] = 'base  the bottom    -> ui'
        faults = self.tree.check()
        self.assertIn('the libraries use each other in a circle: base -> ui -> core -> base', faults)

    def test_header_of_no_single_library_fails(self):
        # Two libraries share a folder: a header there that neither lists has no owner.
        self.tree.uses['core2'] = ['base']
        self.tree.sources['core2'] = []
        self.tree.graph.insert(2, 'core2  also core   -> base')
        self.tree.dirs.update(core='shared', core2='shared')
        self.tree.sources['core2'].append(self.tree.touch('shared/listed.h'))
        self.tree.touch('shared/loose.h')
        self.tree.write('ui', 'ui.cpp', '#include "shared/loose.h"\n#include "shared/listed.h"\n')
        faults = self.tree.check()
        self.assertEqual(len(faults), 2, faults)
        self.assertIn('ui/ui.cpp:1: shared/loose.h belongs to no single library (one of core, core2)', faults[0])
        self.assertIn('ui/ui.cpp:2: ui includes shared/listed.h of core2', faults[1])

    def test_source_of_two_libraries_fails(self):
        path = self.tree.write('core', 'twice.cpp')
        self.tree.sources['ui'].append(path)
        self.assertIn('core/twice.cpp is a source of core and ui: one library only', self.tree.check())

    def test_readme_graph_must_match(self):
        cases = {
            'missing use': (['ui    -> ', 'core  -> base', 'base  ->'], ['README.md:5: ui uses core, which the graph does not draw']),
            'use of no such edge': (['ui    -> core base', 'core  ->', 'base  ->'], [
                'README.md:5: ui reaches base through another library: leave it out',
                'README.md:6: core uses base, which the graph does not draw']),
            'drawn upside down': (['base  ->', 'core  -> base', 'ui    -> core'], [
                'README.md:6: core uses base, which is drawn above it',
                'README.md:7: ui uses core, which is drawn above it']),
            'library left out and unknown': (['ui    -> core', 'core  -> base', 'bsae  ->'], [
                'README.md:7: bsae is no library of the build',
                'README.md: the library graph leaves out base']),
            'not a use at all': (['ui    -> core', 'core  -> base ui', 'base  ->'], [
                'README.md:6: core does not use ui',
                'README.md:6: core uses ui, which is drawn above it']),
        }
        for name, (graph, expected) in cases.items():
            with self.subTest(name):
                self.tree.graph = graph
                self.assertEqual(sorted(self.tree.check()), sorted(expected))

    def test_readme_without_graph_is_refused(self):
        readme = os.path.join(self.tree.root, 'plain.md')
        with open(readme, 'w', encoding='utf-8') as file:
            file.write('# No graph here\n')
        with self.assertRaisesRegex(ValueError, 'no line "<!-- library graph -->"'):
            checklayers.read_graph(readme)


if __name__ == '__main__':
    sys.exit(unittest.main())
