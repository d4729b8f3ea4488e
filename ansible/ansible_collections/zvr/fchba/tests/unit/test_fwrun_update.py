# SPDX-License-Identifier: Apache-2.0
"""One call of the fwrun_update module: the argument lists, which runs of the
program it makes, and what it returns.

Run: /usr/bin/python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
"""
import contextlib
import io
import json
import os
import shutil
import tempfile
import unittest
from unittest import mock

# Installs the collection's importer before the collection is imported.
from fwrun_update_support import (
    DISCOVERED, DUE, FLASHED, SUPPORTED, UNSUPPORTED, FakeProgram, FakeSpawn, RunFixture, record)
from ansible.module_utils import basic
from ansible_collections.zvr.fchba.plugins.module_utils import update_run
from ansible_collections.zvr.fchba.plugins.modules import fwrun_update


class CommandTest(unittest.TestCase):
    def test_argument_lists(self):
        cases = [
            ('discovery', False, ['/p/fwrun', '--result', '/r/x.json', '/d', '/r/x.xml']),
            ('discovery', True, ['/p/fwrun', '--result', '/r/x.json', '/d', '/r/x.xml']),
            ('update', False, ['/p/fwrun', '--result', '/r/x.json']),
            ('update', True, ['/p/fwrun', '--result', '/r/x.json', '/f']),
        ]
        for mode, force, want in cases:
            self.assertEqual(want, update_run.build_command('/p/fwrun', mode, force, '/r/x.json', '/r/x.xml'),
                             '%s force=%s' % (mode, force))

    def test_program_from_component(self):
        self.assertEqual('fwrun-qlogic', update_run.program_name(None, 'qlogic'))
        self.assertEqual('fwrun', update_run.program_name(None, 'brocade'))
        self.assertEqual('fwrun-emulex', update_run.program_name('fwrun-emulex', None))


class ExecuteTest(RunFixture, unittest.TestCase):
    """The whole module run against a fake program."""

    def test_runs(self):
        # (label, records, check_mode, params) -> (program runs, changed, failed, outcome)
        cases = [
            ('due: discovery, then the flash', {'discovery': record(**DUE), 'update': record(**FLASHED)}, False, {},
             (2, True, False, 'flashed')),
            ('current: discovery only', {'discovery': record(**DISCOVERED)}, False, {}, (1, False, False,
                                                                                     'report_written')),
            ('check mode: discovery only, changed as the update would be', {'discovery': record(**DUE)}, True, {},
             (1, True, False, 'report_written')),
            ('check mode, current: no change', {'discovery': record(**DISCOVERED)}, True, {},
             (1, False, False, 'report_written')),
            ('discovery mode', {'discovery': record(**DUE)}, False, {'mode': 'discovery'},
             (1, False, False, 'report_written')),
            ('forced', {'discovery': record(**DISCOVERED), 'update': record(**FLASHED)}, False, {'force': True},
             (2, True, False, 'flashed')),
            ('refused discovery: no flash', {'discovery': record(outcome='package_untrusted', exit_code=7,
                                                                 adapters=[])}, False, {},
             (1, False, True, 'package_untrusted')),
            ('no record', {}, False, {}, (1, False, True, None)),
            ('verified, required', {'discovery': record(**DUE), 'update': record(verification='verified', **FLASHED)},
             False, {'require_verified': True}, (2, True, False, 'flashed')),
            ('not verified, required', {'discovery': record(**DUE),
                                        'update': record(verification='not_verified', **FLASHED)},
             False, {'require_verified': True}, (2, True, True, 'flashed')),
            ('no verification word, required', {'discovery': record(**DUE), 'update': record(**FLASHED)},
             False, {'require_verified': True}, (2, True, True, 'flashed')),
            ('not verified, not required', {'discovery': record(**DUE),
                                            'update': record(verification='not_verified', **FLASHED)},
             False, {}, (2, True, False, 'flashed')),
        ]
        for label, records, check_mode, params, want in cases:
            result, failed, calls = self.execute(records, check_mode, **params)
            got = (len(calls), result['changed'], failed, result.get('outcome'))
            self.assertEqual(want, got, '%s: %s' % (label, result.get('msg')))
            self.assertEqual(result.get('exit_code'), result.get('rc'), label)
            if 'update' in records and len(calls) == 2:
                self.assertEqual(records['update'].get('verification'), result.get('verification'), label)

    def test_diff_shows_each_item_flashed(self):
        two = dict(SUPPORTED, firmware=SUPPORTED['firmware'] + [
            {'type': 'Firmware', 'package_version': '3.0.0.0', 'active_version': '3.0.0.0', 'action': 'rewrite'}])
        due = record(adapters=[two, UNSUPPORTED], **DUE)
        cases = [
            # (label, records, check_mode, force) -> the diff's (before, after)
            ('check run', {'discovery': due}, True, False,
             ('Brocade-425-0 Boot BIOS ROM: 3.0.0.0\n', 'Brocade-425-0 Boot BIOS ROM: 3.0.1.0\n')),
            ('flash', {'discovery': due, 'update': record(**FLASHED)}, False, False,
             ('Brocade-425-0 Boot BIOS ROM: 3.0.0.0\n', 'Brocade-425-0 Boot BIOS ROM: 3.0.1.0\n')),
            ('forced: every item', {'discovery': due}, True, True,
             ('Brocade-425-0 Boot BIOS ROM: 3.0.0.0\nBrocade-425-0 Firmware: 3.0.0.0\n',
              'Brocade-425-0 Boot BIOS ROM: 3.0.1.0\nBrocade-425-0 Firmware: 3.0.0.0\n')),
            ('nothing due', {'discovery': record(**DISCOVERED)}, True, False, None),
        ]
        for label, records, check_mode, force, want in cases:
            fake = FakeProgram(self.log, records)
            result, _ = update_run.execute(dict(self.params, force=force), check_mode, fake, self.owner, self.top,
                                           diff=True, spawn=FakeSpawn(fake))
            got = result.get('diff')
            self.assertEqual(want, got and (got['before'], got['after']), label)


class ModuleTest(unittest.TestCase):
    def test_main_answers_as_a_module(self):
        # As AnsiBallZ runs it: the arguments in, one JSON result out. The
        # package lies below a directory anyone may write: refused, nothing runs.
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top)
        shared = os.path.join(top, 'shared')
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        args = dict(package_dir=os.path.join(shared, 'pkg'), component='qlogic', result_dir=os.path.join(top, 'r'),
                    component_log=os.path.join(top, 'log'), _ansible_no_log=True)
        out = io.StringIO()
        with mock.patch.object(basic, '_ANSIBLE_ARGS', json.dumps({'ANSIBLE_MODULE_ARGS': args}).encode()), \
                contextlib.redirect_stdout(out), self.assertRaises(SystemExit):
            fwrun_update.main()
        result = json.loads(out.getvalue())
        self.assertEqual((True, 'fwrun-qlogic', False), (result['failed'], result['program'], result['staged']))
        self.assertTrue(result['msg'].startswith('refused: '), result['msg'])
        self.assertFalse(os.path.exists(os.path.join(top, 'r')))


if __name__ == '__main__':
    unittest.main()
