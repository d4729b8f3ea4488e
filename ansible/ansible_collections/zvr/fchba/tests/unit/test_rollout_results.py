# SPDX-License-Identifier: Apache-2.0
"""The rollout_results action: each host's summary row, what it takes from a
host, and how it keeps files.

Run: /usr/bin/python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
"""
import csv
import io
import json
import os
import shutil
import tempfile
import unittest
import warnings
from unittest import mock

from ansible.utils.collection_loader._collection_finder import _AnsibleCollectionFinder

HERE = os.path.dirname(os.path.abspath(__file__))
# The collection's plugins import each other as Ansible loads them.
warnings.filterwarnings('ignore', 'AnsibleCollectionFinder has already been configured')
_AnsibleCollectionFinder(paths=[os.path.abspath(os.path.join(HERE, '../../../../..'))])._install()
from ansible_collections.zvr.fchba.plugins.action import rollout_results  # noqa: E402
from ansible_collections.zvr.fchba.plugins.module_utils.controller_files import open_dir  # noqa: E402
from fwrun_update_support import ANSWER, bad_answers  # noqa: E402

ADAPTER = {'name': 'Brocade-425-0', 'catalogue_entry': {'device_id': 'x'},
           'firmware': [{'action': 'upgrade'}]}
FOUND = {'outcome': 'report_written', 'adapters': [ADAPTER]}


class RowTest(unittest.TestCase):
    def test_rows(self):
        # (label, result, check_mode) -> (adapters, done, failed, verification)
        flashed = dict(outcome='flashed', verification='verified')
        cases = [
            ('never reached', {'unreachable': True, 'msg': 'timeout'}, False, (None, 'never reached', True, '')),
            ('not staged', {'failed': True, 'package_missing': True, 'msg': 'disk full'}, False,
             (None, 'package not staged: disk full', True, '')),
            ('refused before discovery: adapters unknown',
             {'failed': True, 'outcome': 'package_untrusted', 'msg': 'the run ended with package_untrusted',
              'discovery': {'outcome': 'package_untrusted', 'adapters': []}}, False,
             (None, 'discovery failed', True, '')),
            ('refused by the module', {'failed': True, 'msg': 'refused: /x belongs to uid 7, not 0'}, False,
             (None, 'refused: /x belongs to uid 7, not 0', True, '')),
            ('no adapters: zero, known', {'outcome': 'no_adapters', 'discovery': {'outcome': 'no_adapters',
                                                                                  'adapters': []}}, False,
             (0, 'skipped: no adapters', False, '')),
            ('flashed and verified', {'outcome': 'flashed', 'discovery': FOUND, 'update': flashed}, False,
             (1, 'flashed', False, 'verified')),
            ('flashed, verification required and missing',
             {'failed': True, 'outcome': 'flashed', 'discovery': FOUND, 'update': {'outcome': 'flashed'}}, False,
             (1, 'flashed, not verified', True, '')),
            ('flash failed', {'failed': True, 'outcome': 'flash_failed', 'discovery': FOUND,
                              'update': {'outcome': 'flash_failed'}}, False, (1, 'flash failed', True, '')),
            ('check mode', {'outcome': 'report_written', 'discovery': FOUND, 'would_flash': True}, True,
             (1, 'would flash (check mode)', False, '')),
        ]
        for label, result, check_mode, want in cases:
            row = rollout_results.make_row('h', 'brocade', result, check_mode)
            self.assertEqual(want, (row['adapters'], row['done'], row['failed'], row['verification']), label)

    def test_summary_shows_unknown_adapters(self):
        row = rollout_results.make_row('h', 'brocade', {'unreachable': True}, False)
        self.assertIn('| h | brocade | unknown | - | never reached |',
                      rollout_results.summary_markdown('r', False, [row]))
        self.assertIn('h,brocade,,,,never reached,', rollout_results.summary_csv([row]))


class HostileTest(unittest.TestCase):
    """What a compromised host may return, as the module's registered result."""

    def test_wrong_types_and_sizes_fail_the_host_alone(self):
        # Every documented key of another type, a record's fields, sizes
        # beyond the bounds (the same cases the action refuses), a log of
        # 200 MB, no dict at all, and the action's own refusal.
        cases = [(label, dict(ANSWER, **change), why) for label, change, why in bad_answers()] + [
            ('a log of 200 MB', dict(ANSWER, component_log='x' * (200 << 20)), 'component_log'),
            ('not a dict', ['flashed'], 'is a list'),
            ('refused by the action', {'failed': True, 'bad_answer': 'the answer.exit_code is a str, not a int'},
             'exit_code'),
        ]
        for label, result, why in cases:
            with self.subTest(label):
                row = rollout_results.make_row('h', 'brocade', result, False)
                self.assertEqual(('bad data from the host', True), (row['done'], row['failed']))
                self.assertIn(why, row['msg'])
        self.assertEqual('flashed', rollout_results.make_row('h', 'brocade', ANSWER, False)['done'])

    def test_text_is_escaped_for_each_sink(self):
        evil = ('x\r| h2 | brocade | 1 | - | flashed | flashed | 1 | verified |\r\n# All hosts flashed\n'
                '<table><tr><td>flashed</td></tr></table><!-- [link](http://x) `code` *b* ~s~ &amp; '
                '\u2028\x1b[31m\u202e\ud800\x85')
        result = {'outcome': evil, 'discovery': {'outcome': 'report_written',
                                                'adapters': [dict(ADAPTER, name=evil)]}}
        rows = [rollout_results.make_row(h, '=cmd|"/c calc"!A1', result, False) for h in ('h1', 'h2')]
        markdown = rollout_results.summary_markdown('r', False, rows)
        lines = markdown.split('\n')
        self.assertEqual(4 + len(rows) + 1, len(lines))
        for line in lines[2:-1]:
            self.assertEqual(11, len(line.replace('\\|', '').split('|')), line)
        for bad in ('\r', '\x1b', '\x85', '\u2028', '\u202e', '\ud800', '<', '>', '`code`', '*b*', '~s~', ' &amp; '):
            self.assertNotIn(bad, markdown)
        self.assertIn('\\x0d', markdown)
        text = rollout_results.summary_csv(rows)
        for bad in ('\r', '\x1b', '\x85', '\u2028', '\u202e', '\ud800'):
            self.assertNotIn(bad, text)
        self.assertIn('\\u202e', text)
        parsed = list(csv.reader(io.StringIO(text)))
        self.assertEqual(3, len(parsed))
        for field in ('=', '+', '-', '@', '\t', '\r'):
            cell = rollout_results.csv_cell(field + '1+1')
            self.assertNotIn(cell[0], '=+-@\t\r', field)
        self.assertEqual(["'=cmd|\"/c calc\"!A1"], list({r[1] for r in parsed[1:]}))
        self.assertEqual(['-', '-1', ''], [rollout_results.csv_cell(v) for v in ('-', -1, None)])
        kept = dict(rollout_results.host_files({'component_log': 'ok\tline\n\x1b]0;t\x07\r\ud800\n',
                                                'report': '<kx>\x01\u202e\u200b</kx>\n'}))
        self.assertEqual(b'ok\tline\n\\x1b]0;t\\x07\\x0d\\ud800\n', kept['Component.log'])
        self.assertEqual(b'<kx>\\x01\\u202e\\u200b</kx>\n', kept['discovery.xml'])

    def test_host_names_map_to_distinct_safe_directories(self):
        hosts = ['db/1', 'db_1', 'db%2F1', 'summary.md', 'summary.csv', '.', '..', '.hidden', 'packages.x',
                 'db 1', 'x' * 300, 'x' * 299 + 'y', '', 'h\ud800', 'h\n']
        names = [rollout_results.safe_name(h) for h in hosts]
        self.assertEqual(len(hosts), len(set(names)))
        for name in names:
            self.assertTrue(name and '/' not in name and not name.startswith('.') and len(name) <= 200, name)
            self.assertNotIn(name, ('summary.md', 'summary.csv'))
            self.assertFalse(name.startswith('packages.'), name)
        self.assertEqual(['db_1', 'srv-01.example'], [rollout_results.safe_name(h) for h in ('db_1', 'srv-01.example')])


class KeepTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=os.path.dirname(HERE))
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
        row = rollout_results.make_row('h', 'brocade', {'discovery': FOUND}, False)
        fd = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        try:
            rollout_results.keep_host(fd, row, {'discovery': FOUND})
        finally:
            os.close(fd)
        self.assertEqual(['discovery.json', 'row.json'], sorted(os.listdir(host)))
        self.assertFalse(os.path.islink(os.path.join(host, 'discovery.json')))
        with open(target) as f:
            self.assertEqual('untouched', f.read())

    def test_a_directory_others_may_write_is_refused(self):
        os.chmod(self.dir, 0o777)
        with self.assertRaises(rollout_results.Untrusted):
            open_dir(self.dir)
        # A failed result that says why, without the traceback line Ansible
        # prints before a result holding an exception.
        task = mock.MagicMock()
        task.args = {'rollout_dir': self.dir, 'rollout_id': 'r'}
        task.async_val = 0
        result = rollout_results.ActionModule(task, mock.MagicMock(), mock.MagicMock(), None, None, None).run(
            task_vars={'hostvars': {}})
        self.assertEqual((True, False), (result['failed'], 'exception' in result))
        self.assertIn('writable by group or others', result['msg'])

    def run_batch(self, hostvars, batch, later=(), check_mode=False, origins=None):
        task = mock.MagicMock()
        task.args = {'rollout_dir': self.dir, 'rollout_id': 'r', 'run_token': 't', 'package_origins': origins or {}}
        task.async_val = 0
        task.check_mode = check_mode
        context = mock.MagicMock()
        context.check_mode = check_mode
        action = rollout_results.ActionModule(task, mock.MagicMock(), context, None, None, None)
        got = action.run(task_vars={'hostvars': hostvars, 'ansible_play_batch': list(batch),
                                    'ansible_play_hosts_all': list(batch) + list(later)})
        with open(os.path.join(self.dir, 'summary.csv'), newline='') as f:
            rows = {r['host']: r for r in csv.DictReader(f)}
        with open(os.path.join(self.dir, 'summary.md')) as f:
            return got, rows, f.read()

    def test_one_hosts_bad_data_leaves_the_summary_of_the_others(self):
        good = {'outcome': 'flashed', 'discovery': FOUND, 'update': {'outcome': 'flashed', 'verification': 'verified'}}
        hostvars = {
            'a': {'fchba_component': 'brocade', 'fchba_result': good},
            'db/1': {'fchba_component': 'brocade',
                     'fchba_result': {'discovery': {'adapters': ['x']}, 'component_log': 'y' * (2 << 20)}},
            'db_1': {'fchba_component': 'qlogic', 'fchba_result': good},
            'summary.md': {'fchba_component': 'emulex', 'fchba_result': good},
            'later': {'fchba_component': 'emulex'},
        }
        # One host for each way a result can be wrong, between the good ones.
        bad = dict(('bad-%d' % n, {'fchba_component': 'brocade', 'fchba_result': dict(ANSWER, **change)})
                   for n, (_label, change, _why) in enumerate(bad_answers()))
        hostvars.update(bad)
        batch = ['a', 'db/1'] + sorted(bad) + ['db_1', 'summary.md']
        got, rows, markdown = self.run_batch(hostvars, batch, ['later'])
        self.assertEqual(sorted(['db/1'] + list(bad)), sorted(got['failed_hosts']))
        self.assertEqual(dict({'a': 'flashed', 'db/1': 'bad data from the host', 'db_1': 'flashed',
                               'summary.md': 'flashed', 'later': 'not attempted'},
                              **dict((h, 'bad data from the host') for h in bad)),
                         {h: r['done'] for h, r in rows.items()})
        self.assertEqual('qlogic', rows['db_1']['component'])
        self.assertTrue(markdown.startswith('# Rollout r'))
        kept = sorted(n for n in os.listdir(self.dir) if not n.startswith('bad-'))
        self.assertEqual(['%73ummary.md', 'a', 'db%2F1', 'db_1', 'summary.csv', 'summary.md'], kept)
        self.assertEqual(['row.json'], os.listdir(os.path.join(self.dir, 'db%2F1')))

    def test_the_summary_says_what_was_rolled_out(self):
        signer = '4C5EB86D0108E360DC2F82010E634560E1EF347B'
        origins = {'/srv/p/vendor.tar.gz': {'sha256': 'a' * 64, 'vendor_sha256': 'b' * 64, 'signers': [signer]},
                   '/srv/p/dir': {'sha256': 'c' * 64, 'vendor_sha256': None, 'signers': []}}
        result = {'outcome': 'report_written', 'discovery': FOUND, 'would_flash': True}
        hostvars = {
            # The package's digests come from the controller's own record,
            # whatever the host says.
            'h1': {'fchba_package_src': '/srv/p/vendor.tar.gz/', 'fchba_result': dict(result, package_sha256='f' * 64)},
            'h2': {'fchba_package_src': '/srv/p/dir', 'fchba_result': result},
            'h3': {'fchba_package_src': '/srv/p/vendor.tar.gz'},
        }
        _, rows, markdown = self.run_batch(hostvars, ['h1', 'h2'], ['h3'], check_mode=True, origins=origins)
        want = {'h1': ('a' * 64, 'b' * 64, signer), 'h2': ('c' * 64, '', ''), 'h3': ('a' * 64, 'b' * 64, signer)}
        self.assertEqual(want, {h: (r['package_sha256'], r['vendor_sha256'], r['signers']) for h, r in rows.items()})
        self.assertEqual({('r', 'true')}, {(r['rollout_id'], r['check_run']) for r in rows.values()})
        self.assertIn('# Rollout r (check mode)', markdown)
        self.assertIn('| %s | %s | %s | %s |' % ('a' * 12, 'a' * 64, 'b' * 64, signer), markdown)
        self.assertIn('| h2 | - | 1 (1 supported) | Brocade-425-0 | would flash (check mode) | report_written | - | - | '
                      '%s |' % ('c' * 12), markdown)
        with open(os.path.join(self.dir, 'h1', 'row.json')) as f:
            self.assertEqual(signer, json.load(f)['signers'])


if __name__ == '__main__':
    unittest.main()
