# SPDX-License-Identifier: Apache-2.0
"""The fwrun_update module's result directory and what it reads back: only
this run's files and log lines, never through a link.

Run: /usr/bin/python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
"""
import json
import os
import shutil
import signal
import stat
import unittest

# Installs the collection's importer before the collection is imported.
from fwrun_update_support import AS_ROOT, DISCOVERED, DUE, FLASHED, FOREIGN_UID, RunFixture, record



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
        os.unlink(self.results)
        # One that others could have written is refused as it is, never
        # narrowed and adopted with what they left in it.
        for mode in (0o2775, 0o757, 0o1777):
            os.mkdir(self.results)
            os.chmod(self.results, mode)
            result, failed, calls = self.execute({'discovery': record(**DISCOVERED)})
            self.assertEqual((True, []), (failed, calls), oct(mode))
            self.assertIn('writable by group or others', result['msg'], oct(mode))
            self.assertEqual(mode, stat.S_IMODE(os.lstat(self.results).st_mode), oct(mode))
            os.rmdir(self.results)


class PlantedTest(RunFixture, unittest.TestCase):
    """What another user could have left in a result directory before it
    became root's alone: never taken for the module's own, never opened."""

    def plant(self, name, data, how):
        """`data` at results/name: 'own' a file of the test's user, 'linked'
        a second link to one, 'foreign' a file of another user."""
        path = os.path.join(self.results, name)
        source = os.path.join(self.top, 'planted-' + name) if how == 'linked' else path
        with open(source, 'w') as f:
            f.write(data)
        if how == 'linked':
            os.link(source, path)
        elif how == 'foreign':
            os.chown(path, FOREIGN_UID, -1)

    def test_a_forged_mark_and_record_bring_nothing_home(self):
        mark = json.dumps({'pid': 1 << 22, 'start': None, 'log': None})
        forged = json.dumps(record(verification='verified', **FLASHED))
        # (label, how the mark is planted, how the record is)
        cases = [('the mark linked', 'linked', 'own'), ('the record linked', 'own', 'linked')]
        if AS_ROOT:
            cases += [("another user's mark", 'foreign', 'own'), ("another user's record", 'own', 'foreign')]
        for label, mark_how, record_how in cases:
            os.mkdir(self.results, 0o700)
            self.plant('fwrun-update.pending', mark, mark_how)
            self.plant('fwrun-update.json', forged, record_how)
            result, failed, _ = self.execute({'discovery': record(**DISCOVERED)})
            self.assertEqual((False, False, None), (failed, result['finished_after_controller_left'],
                                                    result.get('update')), label)
            shutil.rmtree(self.results)

    def test_outputs_are_made_afresh(self):
        # A FIFO at the update's output would block its open for ever: the
        # alarm fails the test instead of hanging it.
        def timeout(signum, frame):
            raise AssertionError('the update blocked on what lay at its output')
        old = signal.signal(signal.SIGALRM, timeout)
        self.addCleanup(signal.signal, signal.SIGALRM, old)
        victim = os.path.join(self.top, 'victim')
        with open(victim, 'w') as f:
            f.write('root file\n')
        due = {'discovery': record(**DUE), 'update': record(**FLASHED)}
        for label, plant in [('a FIFO', lambda path: os.mkfifo(path, 0o600)),
                             ('a hard link to a file of root\'s', lambda path: os.link(victim, path))]:
            os.mkdir(self.results, 0o700)
            plant(os.path.join(self.results, 'fwrun-update.out'))
            signal.alarm(10)
            try:
                result, failed, calls = self.execute(due, delivered=False)
            finally:
                signal.alarm(0)
            self.assertEqual((False, 'flashed', 'console\n'), (failed, result['outcome'], result['stdout']), label)
            st = os.lstat(os.path.join(self.results, 'fwrun-update.out'))
            self.assertEqual((True, 1, 0o600), (stat.S_ISREG(st.st_mode), st.st_nlink, stat.S_IMODE(st.st_mode)),
                             label)
            shutil.rmtree(self.results)
        with open(victim) as f:
            self.assertEqual('root file\n', f.read())


if __name__ == '__main__':
    unittest.main()
