# SPDX-License-Identifier: Apache-2.0
"""The fwrun_update module's result directory and what it reads back: only
this run's files and log lines, never through a link.

Run: /usr/bin/python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
"""
import json
import os
import shutil
import stat
import unittest

# Installs the collection's importer before the collection is imported.
from fwrun_update_support import DISCOVERED, DUE, FLASHED, RunFixture, record



class ResultsTest(RunFixture, unittest.TestCase):
    def test_returns_only_this_runs_files(self):
        # An earlier run's report and update record must never come back as
        # this run's: this run's package is refused before any report.
        os.mkdir(self.results, 0o700)
        for name, text in [('fwrun-discovery.xml', '<old/>'), ('fwrun-update.json', json.dumps(record(**FLASHED)))]:
            with open(os.path.join(self.results, name), 'w') as f:
                f.write(text)
        refused = record(outcome='package_untrusted', exit_code=7, adapters=[], report={'path': 'r', 'written': False})
        result, failed, _ = self.execute({'discovery': refused})
        self.assertTrue(failed)
        self.assertNotIn('report', result)
        self.assertNotIn('update', result)
        self.assertEqual('package_untrusted', result['discovery']['outcome'])
        self.assertEqual(['fwrun-discovery.json'], os.listdir(self.results))

    def test_returns_what_this_run_logged(self):
        result, _, _ = self.execute({'discovery': record(**DUE), 'update': record(**FLASHED)})
        self.assertEqual('discovery run\nupdate run\n', result['component_log'])
        self.assertFalse(result['component_log_truncated'])
        self.assertEqual('<kx_rom_discovery/>\n', result['report'])

    def test_log_that_is_a_link_or_has_links_is_not_read(self):
        secret = os.path.join(self.top, 'shadow')
        with open(secret, 'w') as f:
            f.write('SECRET\n')
        os.chmod(secret, 0o600)
        for label, plant in [('symbolic link', os.symlink), ('second hard link', os.link)]:
            os.unlink(self.log)
            plant(secret, self.log)
            result, _, _ = self.execute({'discovery': record(**DISCOVERED)})
            self.assertNotIn('component_log', result, label)
            self.assertNotIn('SECRET', json.dumps(result), label)

    def test_links_in_the_result_directory_are_not_followed(self):
        secret = os.path.join(self.top, 'shadow')
        with open(secret, 'w') as f:
            f.write('{"schema_version": 1, "outcome": "nothing_due", "secret": "SECRET"}')
        os.mkdir(self.results, 0o700)
        os.symlink(secret, os.path.join(self.results, 'fwrun-discovery.json'))
        result, failed, _ = self.execute({})
        self.assertTrue(failed)
        self.assertNotIn('SECRET', json.dumps(result))
        self.assertTrue(os.path.exists(secret))

    def test_result_directory(self):
        os.mkdir(self.results, 0o755)
        self.execute({'discovery': record(**DISCOVERED)})
        self.assertEqual(0o700, stat.S_IMODE(os.lstat(self.results).st_mode), 'mode taken back')
        shutil.rmtree(self.results)
        os.symlink(self.top, self.results)
        result, failed, calls = self.execute({'discovery': record(**DISCOVERED)})
        self.assertEqual((True, []), (failed, calls), 'a link: %s' % result['msg'])


if __name__ == '__main__':
    unittest.main()
