# SPDX-License-Identifier: Apache-2.0
"""The rollout_results action: each host's summary row, and how it keeps files.

Run: /usr/bin/python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
"""
import importlib.util
import os
import shutil
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.dirname(os.path.dirname(HERE))

spec = importlib.util.spec_from_file_location('rollout_results',
                                              os.path.join(COLLECTION, 'plugins/action/rollout_results.py'))
rollout_results = importlib.util.module_from_spec(spec)
spec.loader.exec_module(rollout_results)

ADAPTER = {'name': 'Brocade-425-0', 'catalogue_entry': {'device_id': 'x'},
           'firmware': [{'action': 'upgrade'}]}
FOUND = {'outcome': 'report_written', 'adapters': [ADAPTER]}


class RowTest(unittest.TestCase):
    def test_rows(self):
        # (label, staged, result, check_mode) -> (adapters, done, failed, verification)
        flashed = dict(outcome='flashed', verification='verified')
        cases = [
            ('never reached', {'unreachable': True, 'msg': 'timeout'}, None, False, (None, 'never reached', True, '')),
            ('not staged', {'failed': True, 'msg': 'disk full'}, None, False,
             (None, 'package not staged: disk full', True, '')),
            ('refused before discovery: adapters unknown',
             {}, {'failed': True, 'outcome': 'package_untrusted', 'msg': 'the run ended with package_untrusted',
                  'discovery': {'outcome': 'package_untrusted', 'adapters': []}}, False,
             (None, 'discovery failed', True, '')),
            ('refused by the module', {}, {'failed': True, 'msg': 'refused: /x belongs to uid 7, not 0'}, False,
             (None, 'refused: /x belongs to uid 7, not 0', True, '')),
            ('no adapters: zero, known', {}, {'outcome': 'no_adapters', 'discovery': {'outcome': 'no_adapters',
                                                                                      'adapters': []}}, False,
             (0, 'skipped: no adapters', False, '')),
            ('flashed and verified', {}, {'outcome': 'flashed', 'discovery': FOUND, 'update': flashed}, False,
             (1, 'flashed', False, 'verified')),
            ('flashed, verification required and missing', {},
             {'failed': True, 'outcome': 'flashed', 'discovery': FOUND, 'update': {'outcome': 'flashed'}}, False,
             (1, 'flashed, not verified', True, '')),
            ('flash failed', {}, {'failed': True, 'outcome': 'flash_failed', 'discovery': FOUND,
                                  'update': {'outcome': 'flash_failed'}}, False, (1, 'flash failed', True, '')),
            ('check mode', {}, {'outcome': 'report_written', 'discovery': FOUND, 'would_flash': True}, True,
             (1, 'would flash (check mode)', False, '')),
        ]
        for label, staged, result, check_mode, want in cases:
            row = rollout_results.make_row('h', 'brocade', staged, result, check_mode)
            self.assertEqual(want, (row['adapters'], row['done'], row['failed'], row['verification']), label)

    def test_summary_shows_unknown_adapters(self):
        row = rollout_results.make_row('h', 'brocade', {'unreachable': True}, None, False)
        self.assertIn('| h | brocade | unknown | - | never reached |',
                      rollout_results.summary_markdown('r', False, [row]))
        self.assertIn('h,brocade,,,,never reached,', rollout_results.summary_csv([row]))


class KeepTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        os.chmod(self.dir, 0o700)
        self.addCleanup(shutil.rmtree, self.dir)

    def test_files_of_an_earlier_run_go_and_links_are_replaced(self):
        host = os.path.join(self.dir, 'h')
        os.mkdir(host, 0o755)
        target = os.path.join(self.dir, 'elsewhere')
        with open(target, 'w') as f:
            f.write('untouched')
        os.symlink(target, os.path.join(host, 'discovery.json'))
        with open(os.path.join(host, 'update.json'), 'w') as f:
            f.write('{"outcome": "flashed"}')
        row = rollout_results.make_row('h', 'brocade', {}, {'discovery': FOUND}, False)
        rollout_results.keep_host(self.dir, row, {'discovery': FOUND})
        self.assertEqual(['discovery.json', 'row.json'], sorted(os.listdir(host)))
        self.assertFalse(os.path.islink(os.path.join(host, 'discovery.json')))
        with open(target) as f:
            self.assertEqual('untouched', f.read())

    def test_a_directory_others_may_write_is_refused(self):
        os.chmod(self.dir, 0o777)
        with self.assertRaises(rollout_results.AnsibleActionFail):
            rollout_results.check_private(self.dir)


if __name__ == '__main__':
    unittest.main()
