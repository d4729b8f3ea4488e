# SPDX-License-Identifier: Apache-2.0
"""Decision logic of the fwrun_update module: which records change, fail or pass.

Run: python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
The records are built from one valid record and each is checked against the
project's JSON Schema before the module sees it.
"""
import copy
import importlib.util
import json
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.dirname(os.path.dirname(HERE))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(COLLECTION))))

spec = importlib.util.spec_from_file_location('fwrun_update', os.path.join(COLLECTION, 'plugins/modules/fwrun_update.py'))
fwrun_update = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fwrun_update)

try:
    import jsonschema
except ImportError:  # pragma: no cover - the test machine has it
    jsonschema = None

with open(os.path.join(REPO, 'docs/run-record.schema.json')) as f:
    SCHEMA = json.load(f)

SUPPORTED = {
    'name': 'Brocade-425-0', 'model': '425', 'node_wwn': '20:00:00:05:1e:00:00:01',
    'ports': [{'wwn': '10:00:00:05:1e:00:00:01', 'state': 'online', 'speed': '8 Gbit'}],
    'pci_address': '0000:05:00.0', 'device_id': '1657.0013.1657.0014',
    'catalogue_entry': {'device_id': '1657.0013.1657.0014', 'model': '425', 'type': 'FC HBA'},
    'unsupported_reason': None,
    'firmware': [{'type': 'Boot BIOS ROM', 'package_version': '3.0.1.0', 'active_version': '3.0.0.0',
                  'action': 'upgrade'}],
}
UNSUPPORTED = dict(SUPPORTED, name='Brocade-1020-0', model='1020', device_id='1657.0014.1657.0015',
                   catalogue_entry=None, unsupported_reason='not in the catalogue',
                   firmware=[{'type': 'Boot BIOS ROM', 'package_version': None, 'active_version': '3.0.0.0',
                              'action': None}])
BASE = {
    'schema_version': 1, 'program': 'fwrun', 'version': '1.0.0', 'component': 'brocade', 'host': 'srv01',
    'started': '2026-12-15T09:00:00Z', 'ended': '2026-12-15T09:00:01Z', 'arguments': [],
    'mode': 'update', 'forced': False, 'silent': False, 'exit_code': 3, 'outcome': 'nothing_due',
    'update_due': False, 'console': ['Loading references...done.'], 'adapters': [SUPPORTED],
    'report': None, 'engine': None,
}


def record(**changes):
    r = copy.deepcopy(BASE)
    r.update(changes)
    if jsonschema is not None:
        jsonschema.validate(r, SCHEMA)
    return r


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
            changed, failed, msg = fwrun_update.decide(rec, check, force, fail_none)
            self.assertEqual(want, (changed, failed), '%s: %s' % (label, msg))

    def test_every_failure_word_fails(self):
        for outcome in sorted(fwrun_update.FAILURE_OUTCOMES):
            changed, failed, msg = fwrun_update.decide(record(outcome=outcome, exit_code=7), False, False, False)
            self.assertEqual((False, True), (changed, failed), outcome)
            self.assertIn(outcome, msg)

    def test_schema_words_are_all_classified(self):
        # A new outcome in the schema must be decided here, not slip through as a success.
        words = set(SCHEMA['properties']['outcome']['enum'])
        known = fwrun_update.SUCCESS_OUTCOMES | fwrun_update.FAILURE_OUTCOMES | {'no_adapters'}
        self.assertEqual(words, known)

    def test_unreadable_or_foreign_records_fail(self):
        for label, rec in [('missing', None), ('not an object', ['x']), ('other version', dict(BASE, schema_version=2)),
                           ('unknown outcome', dict(BASE, outcome='exploded'))]:
            changed, failed, _ = fwrun_update.decide(rec, False, False, False)
            self.assertEqual((False, True), (changed, failed), label)


class CommandTest(unittest.TestCase):
    def test_argument_lists(self):
        cases = [
            ('discovery', False, ['/p/fwrun', '--result', '/r/x.json', '/d', '/r/x.xml']),
            ('discovery', True, ['/p/fwrun', '--result', '/r/x.json', '/d', '/r/x.xml']),
            ('update', False, ['/p/fwrun', '--result', '/r/x.json']),
            ('update', True, ['/p/fwrun', '--result', '/r/x.json', '/f']),
        ]
        for mode, force, want in cases:
            self.assertEqual(want, fwrun_update.build_command('/p/fwrun', mode, force, '/r/x.json', '/r/x.xml'),
                             '%s force=%s' % (mode, force))

    def test_program_from_component(self):
        self.assertEqual('fwrun-qlogic', fwrun_update.program_name(None, 'qlogic'))
        self.assertEqual('fwrun', fwrun_update.program_name(None, 'brocade'))
        self.assertEqual('fwrun-emulex', fwrun_update.program_name('fwrun-emulex', None))


if __name__ == '__main__':
    unittest.main()
