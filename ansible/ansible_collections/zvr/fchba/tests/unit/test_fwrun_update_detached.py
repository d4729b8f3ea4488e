# SPDX-License-Identifier: Apache-2.0
"""The fwrun_update module's update run: its result handed back once, even
when the controller left before it ended.

Run: /usr/bin/python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
"""
import json
import os
import unittest

# Installs the collection's importer before the collection is imported.
from fwrun_update_support import DISCOVERED, DUE, FLASHED, RunFixture, record
from ansible_collections.zvr.fchba.plugins.module_utils import detached_update


class DetachedUpdateTest(RunFixture, unittest.TestCase):
    def test_an_update_whose_result_was_lost_comes_home_once(self):
        due = {'discovery': record(**DUE), 'update': record(verification='verified', **FLASHED)}
        result, failed, calls = self.execute(due, delivered=False)
        self.assertEqual((2, True, False), (len(calls), result['changed'], result['finished_after_controller_left']))
        self.assertIn('fwrun-update.pending', os.listdir(self.results))
        # The adapter now current: the next call flashes nothing and brings
        # the earlier update home, with the log lines since it started.
        now = {'discovery': record(**DISCOVERED)}
        result, failed, calls = self.execute(now)
        self.assertEqual((1, False, False, True), (len(calls), result['changed'], failed,
                                                   result['finished_after_controller_left']))
        self.assertEqual(('flashed', 'verified'), (result['update']['outcome'], result['verification']))
        self.assertEqual(result['update'], result['earlier_update'])
        self.assertEqual('discovery run\nupdate run\ndiscovery run\n', result['component_log'])
        self.assertEqual(['fwrun-discovery.json', 'fwrun-discovery.xml'], sorted(os.listdir(self.results)))
        result, _, _ = self.execute(now)
        self.assertEqual((False, None), (result['finished_after_controller_left'], result.get('update')))

    def test_an_update_still_running_is_left_alone(self):
        os.mkdir(self.results, 0o700)
        mark = {'pid': os.getpid(), 'start': detached_update.process_start(os.getpid()), 'log': None}
        with open(os.path.join(self.results, 'fwrun-update.pending'), 'w') as f:
            json.dump(mark, f)
        refused = record(outcome='run_in_progress', exit_code=7, adapters=[])
        result, failed, _ = self.execute({'discovery': refused})
        self.assertEqual((True, False), (failed, result['finished_after_controller_left']))
        self.assertIn('fwrun-update.pending', os.listdir(self.results))


if __name__ == '__main__':
    unittest.main()
