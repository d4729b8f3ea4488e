# SPDX-License-Identifier: Apache-2.0
"""What the fwrun_update module makes of a run record: which records change,
fail or pass.

Run: /usr/bin/python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
"""
import unittest

# Installs the collection's importer before the collection is imported.
from fwrun_update_support import BASE, SCHEMA, UNSUPPORTED, record
from ansible_collections.zvr.fchba.plugins.module_utils import update_decision


class DecideTest(unittest.TestCase):
    def test_outcomes(self):
        # (record, check_mode, force, fail_on_no_adapters) -> (changed, failed)
        cases = [
            ('flashed', record(outcome='flashed', exit_code=1, update_due=True,
                               engine={'command': './bcu boot', 'exit_code': 0}), False, False, False, (True, False)),
            ('nothing due', record(), False, False, False, (False, False)),
            ('report written', record(mode='discovery', outcome='report_written',
                                      report={'path': '/r.xml', 'written': True}), False, False, False, (False, False)),
            ('no supported hardware', record(outcome='no_supported_hardware', adapters=[UNSUPPORTED], forced=True),
             False, True, False, (False, False)),
            ('no adapters passes', record(outcome='no_adapters', exit_code=7, adapters=[]), False, False, False,
             (False, False)),
            ('no adapters can fail', record(outcome='no_adapters', exit_code=7, adapters=[]), False, False, True,
             (False, True)),
            ('engine said not applicable', record(outcome='flash_not_applicable', update_due=True,
                                                  engine={'command': 'x', 'exit_code': 1}), False, False, False,
             (False, True)),
            # A check run is changed where an update would flash.
            ('check: update due', record(mode='discovery', outcome='report_written', update_due=True),
             True, False, False, (True, False)),
            ('check: current', record(mode='discovery', outcome='report_written'), True, False, False, (False, False)),
            ('check: forced', record(mode='discovery', outcome='report_written'), True, True, False, (True, False)),
            ('check: forced, nothing supported', record(mode='discovery', outcome='report_written',
                                                        adapters=[UNSUPPORTED]), True, True, False, (False, False)),
            ('check: refused run', record(mode='discovery', outcome='run_in_progress', exit_code=7, adapters=[]),
             True, False, False, (False, True)),
        ]
        for label, rec, check, force, fail_none, want in cases:
            changed, failed, msg = update_decision.decide(rec, check, force, fail_none)
            self.assertEqual(want, (changed, failed), '%s: %s' % (label, msg))

    def test_every_failure_word_fails(self):
        for outcome in sorted(update_decision.FAILURE_OUTCOMES):
            changed, failed, msg = update_decision.decide(record(outcome=outcome, exit_code=7), False, False, False)
            self.assertEqual((False, True), (changed, failed), outcome)
            self.assertIn(outcome, msg)

    def test_schema_words_are_all_classified(self):
        # A new outcome in the schema must be decided here, not slip through as a success.
        words = set(SCHEMA['properties']['outcome']['enum'])
        known = update_decision.SUCCESS_OUTCOMES | update_decision.FAILURE_OUTCOMES | {'no_adapters'}
        self.assertEqual(words, known)

    def test_unreadable_or_foreign_records_fail(self):
        for label, rec in [('missing', None), ('not an object', ['x']), ('other version', dict(BASE, schema_version=2)),
                           ('unknown outcome', dict(BASE, outcome='exploded'))]:
            changed, failed, _ = update_decision.decide(rec, False, False, False)
            self.assertEqual((False, True), (changed, failed), label)


if __name__ == '__main__':
    unittest.main()
