# SPDX-License-Identifier: Apache-2.0
"""Decision logic of the fwrun_update module: which records change, fail or pass.

Run: python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
The records are built from one valid record and each is checked against the
project's JSON Schema before the module sees it.
"""
import copy
import hashlib
import importlib.util
import io
import json
import os
import shutil
import stat
import subprocess
import tarfile
import tempfile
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


# Fields the program adds after the first schema; validated with the schema
# once it knows them.
NEWER_FIELDS = ('verification',)


def record(**changes):
    r = copy.deepcopy(BASE)
    r.update(changes)
    if jsonschema is not None:
        known = {k: v for k, v in r.items() if k in SCHEMA['properties'] or k not in NEWER_FIELDS}
        jsonschema.validate(known, SCHEMA)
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



AS_ROOT = os.geteuid() == 0
FOREIGN_UID = 65534


class FakeProgram:
    """Stands in for the program: per mode, the record it writes (None: none),
    the report when the record says one was written, and a line in the log,
    which it never writes through a link. Records the argument lists."""

    def __init__(self, log, records):
        self.log, self.records, self.calls = log, records, []

    def __call__(self, argv, cwd=None):
        self.calls.append(argv)
        mode = 'discovery' if '/d' in argv else 'update'
        rec = self.records.get(mode)
        if not os.path.islink(self.log):
            with open(self.log, 'a') as f:
                f.write('%s run\n' % mode)
        if rec is not None:
            with open(argv[argv.index('--result') + 1], 'w') as f:
                json.dump(rec, f)
            if mode == 'discovery' and (rec.get('report') or {}).get('written'):
                with open(argv[argv.index('/d') + 1], 'w') as f:
                    f.write('<kx_rom_discovery/>\n')
        return (rec or {}).get('exit_code', 7), 'console\n', ''


class FakeSpawn:
    """Starts the update as the module does, through the fake program: its
    console goes to the output file given, and the process it returns has
    already ended (its pid names no process any more)."""

    def __init__(self, fake):
        self.fake = fake
        done = subprocess.Popen(['true'])
        done.wait()
        self.pid = done.pid

    def __call__(self, argv, cwd, out_fd, err_fd):
        rc, out, _ = self.fake(argv, cwd)
        os.write(out_fd, out.encode())
        return type('Ended', (), {'pid': self.pid, 'wait': lambda _self: rc})()


DISCOVERED = dict(mode='discovery', outcome='report_written', exit_code=3, report={'path': 'r', 'written': True})
DUE = dict(DISCOVERED, update_due=True)
FLASHED = dict(outcome='flashed', exit_code=1, update_due=True, engine={'command': './bcu boot', 'exit_code': 0})


class ExecuteTest(unittest.TestCase):
    """The whole module run against a fake program in a private directory,
    which stands for / (trust ends there) and belongs to the test's user."""

    def setUp(self):
        self.top = tempfile.mkdtemp()
        os.chmod(self.top, 0o755)
        self.addCleanup(shutil.rmtree, self.top)
        self.owner = os.geteuid()
        self.stage = os.path.join(self.top, 'stage')
        self.package = os.path.join(self.stage, 'pkg')
        os.makedirs(self.package, 0o755)
        self.program = os.path.join(self.package, 'fwrun')
        with open(self.program, 'w') as f:
            f.write('#!/bin/sh\n')
        os.chmod(self.program, 0o755)
        self.results = os.path.join(self.top, 'results')
        self.log = os.path.join(self.top, 'Component.log')
        with open(self.log, 'w') as f:
            f.write('an earlier run\n')
        self.params = dict(package_dir=self.package, package_archive=None, package_sha256=None,
                           report_missing=False, program='fwrun', component=None,
                           mode='update', force=False, result_dir=self.results, component_log=self.log,
                           fail_on_no_adapters=False, require_verified=False)

    def execute(self, records, check_mode=False, delivered=True, **params):
        """One module call; `delivered`: its result reached the controller."""
        fake = FakeProgram(self.log, records)
        result, failed = fwrun_update.execute(dict(self.params, **params), check_mode, fake, self.owner, self.top,
                                              spawn=FakeSpawn(fake))
        if result.pop('pending') and delivered:
            fwrun_update.clear_pending(self.results, 'fwrun')
        return result, failed, fake.calls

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
            result, _ = fwrun_update.execute(dict(self.params, force=force), check_mode, fake, self.owner, self.top,
                                             diff=True, spawn=FakeSpawn(fake))
            got = result.get('diff')
            self.assertEqual(want, got and (got['before'], got['after']), label)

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
        mark = {'pid': os.getpid(), 'start': fwrun_update.process_start(os.getpid()), 'log': None}
        with open(os.path.join(self.results, 'fwrun-update.pending'), 'w') as f:
            json.dump(mark, f)
        refused = record(outcome='run_in_progress', exit_code=7, adapters=[])
        result, failed, _ = self.execute({'discovery': refused})
        self.assertEqual((True, False), (failed, result['finished_after_controller_left']))
        self.assertIn('fwrun-update.pending', os.listdir(self.results))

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

    @unittest.skipUnless(AS_ROOT, 'needs root to give files away')
    def test_other_users_paths_are_refused(self):
        # Each: what another user owns; the program must not run.
        archive = os.path.join(self.stage, 'pkg.tar')
        cases = [
            ('result directory', self.results, True, {}),
            ('package directory', self.package, False, {}),
            ('program', self.program, False, {}),
            ('staging directory', self.stage, False, {}),
            ('archive', archive, False, {'package_dir': os.path.join(self.stage, 'new'),
                                         'package_archive': archive, 'package_sha256': '0' * 64}),
        ]
        for label, path, is_dir, params in cases:
            if is_dir:
                os.mkdir(path, 0o700)
            elif not os.path.exists(path):
                subprocess.run(['tar', '-cf', path, '-C', self.package, '.'], check=True)
            os.chown(path, FOREIGN_UID, -1)
            result, failed, calls = self.execute({'discovery': record(**DISCOVERED)}, **params)
            self.assertEqual((True, []), (failed, calls), label)
            self.assertIn('belongs to uid %d' % FOREIGN_UID, result['msg'], label)
            os.chown(path, 0, -1)
            if is_dir:
                os.rmdir(path)

    def test_writable_paths_are_refused(self):
        for label, path in [('package directory', self.package), ('program', self.program),
                            ('staging directory', self.stage), ('above the staging directory', self.top)]:
            mode = stat.S_IMODE(os.lstat(path).st_mode)
            os.chmod(path, mode | 0o020)
            result, failed, calls = self.execute({'discovery': record(**DISCOVERED)})
            os.chmod(path, mode)
            self.assertEqual((True, []), (failed, calls), label)
            self.assertIn('writable by group or others', result['msg'], label)

    def pack(self, name, members=None):
        """An archive of the package directory (or of `members`: (TarInfo,
        bytes or None) pairs) in the staging directory, and its SHA-256."""
        archive = os.path.join(self.stage, name)
        if members is None:
            subprocess.run(['tar', '-cf', archive, '-C', self.package, '.'], check=True)
        else:
            with tarfile.open(archive, 'w') as tar:
                for info, data in members:
                    info.size = len(data or b'')
                    tar.addfile(info, io.BytesIO(data) if data else None)
        os.chmod(archive, 0o600)
        with open(archive, 'rb') as f:
            return archive, hashlib.sha256(f.read()).hexdigest()

    def unpack_run(self, archive, digest, name='pkg-1', **params):
        target = os.path.join(self.stage, name)
        result, failed, calls = self.execute({'discovery': record(**DISCOVERED)}, package_dir=target,
                                             package_archive=archive, package_sha256=digest, **params)
        return target, result, failed, calls

    def test_unpacks_a_missing_package_once(self):
        archive, digest = self.pack('pkg-1.tar')
        os.makedirs(os.path.join(self.stage, 'pkg-1.partial/leftover'))
        for want_staged in (True, False):
            target, result, failed, calls = self.unpack_run(archive, digest.upper())
            self.assertEqual((want_staged, False, os.path.join(target, 'fwrun')),
                             (result['staged'], failed, calls[0][0]), result.get('msg'))
        self.assertEqual(0o700, stat.S_IMODE(os.lstat(target).st_mode))
        self.assertEqual(['.fchba-archive.sha256', 'fwrun'], sorted(os.listdir(target)))
        self.assertFalse(os.path.lexists(target + '.partial'))

        os.chmod(archive, 0o620)
        target, result, failed, calls = self.unpack_run(archive, digest, 'pkg-2')
        self.assertEqual((True, []), (failed, calls), 'a writable archive is not unpacked')
        self.assertFalse(os.path.lexists(target))

    def test_only_the_archive_sent_is_unpacked(self):
        # Each: how the archive or its place differs from what the controller
        # sent; nothing is unpacked and the program never runs.
        archive, digest = self.pack('pkg-1.tar')
        share = os.path.join(self.top, 'share')
        os.mkdir(share, 0o777)
        os.chmod(share, 0o777)
        shared = os.path.join(share, 'pkg-1.tar')
        shutil.copy(archive, shared)
        link = os.path.join(self.stage, 'link.tar')
        os.symlink(archive, link)
        swapped, _ = self.pack('swapped.tar', [(tarfile.TarInfo('fwrun'), b'#!/bin/sh\nid\n')])
        cases = [
            ('another archive at the name', swapped, digest, 'has SHA-256'),
            ('an archive in a directory others may write', shared, digest, 'writable by group or others'),
            ('a link to the archive', link, digest, 'is a link'),
            ('a digest that is no digest', archive, 'f' * 63, 'not 64 hexadecimal digits'),
        ]
        for label, path, sent, why in cases:
            target, result, failed, calls = self.unpack_run(path, sent)
            self.assertEqual((True, []), (failed, calls), label)
            self.assertIn(why, result['msg'], label)
            self.assertFalse(os.path.lexists(target), label)
            self.assertFalse(os.path.lexists(target + '.partial'), label)

    def test_a_staged_directory_counts_only_with_the_digest_sent(self):
        archive, digest = self.pack('pkg-1.tar')
        target = os.path.join(self.stage, 'pkg-1')
        # Each: what lies there before; the archive sent replaces it.
        for label, mark in [('no digest written', None), ('another digest', 'e' * 64)]:
            os.mkdir(target, 0o700)
            with open(os.path.join(target, 'fwrun'), 'w') as f:
                f.write('#!/bin/sh\necho planted\n')
            os.chmod(os.path.join(target, 'fwrun'), 0o755)
            if mark:
                with open(os.path.join(target, '.fchba-archive.sha256'), 'w') as f:
                    f.write(mark + '\n')
            result, failed, calls = self.execute({}, package_dir=target, package_sha256=digest,
                                                 report_missing=True)
            self.assertEqual((True, False, []), (result['package_missing'], failed, calls), label)
            _, result, failed, calls = self.unpack_run(archive, digest)
            self.assertEqual((True, False, 1), (result['staged'], failed, len(calls)), label)
            with open(os.path.join(target, 'fwrun')) as f:
                self.assertEqual('#!/bin/sh\n', f.read(), label)
            self.assertFalse(os.path.lexists(target + '.old'), label)
            shutil.rmtree(target)

    def test_missing_package(self):
        # (label, package_dir, archive, report_missing) -> failed, with
        # package_missing reported instead of failing when asked.
        archive, digest = self.pack('pkg-1.tar')
        os.unlink(archive)
        cases = [
            ('no archive sent yet', os.path.join(self.stage, 'pkg-1'), archive),
            ('no staging directory yet', os.path.join(self.top, 'none/pkg-1'), os.path.join(self.top, 'none/p.tar')),
        ]
        for label, target, path in cases:
            for report in (False, True):
                result, failed, calls = self.execute({}, package_dir=target, package_archive=path,
                                                     package_sha256=digest, report_missing=report)
                self.assertEqual((not report, report, []), (failed, result['package_missing'], calls), label)

    def test_keeps_the_archive_sent_only_with_its_digest(self):
        # The archive as the action sends it: alone in a directory of its own,
        # which goes with it whatever the outcome. The staging directory is
        # missing: made root-only on the way.
        built, digest = self.pack('built.tar')
        with open(built, 'rb') as f:
            data = f.read()
        os.unlink(built)
        elsewhere = os.path.join(self.top, 'elsewhere.tar')
        with open(elsewhere, 'wb') as f:
            f.write(data)
        stage = os.path.join(self.top, 'new/stage')
        archive = os.path.join(stage, 'pkg-1.tar')

        def write(body):
            def send(path):
                with open(path, 'wb') as f:
                    f.write(body)
            return send
        # (label, how it is sent) -> kept and run
        cases = [
            ('other bytes', write(data[:-1] + b'x'), False),
            ('a link to the bytes', lambda path: os.symlink(elsewhere, path), False),
            ('the bytes packed', write(data), True),
        ]
        for label, send, good in cases:
            upload = os.path.join(tempfile.mkdtemp(dir=self.top), 'package.tar')
            send(upload)
            result, failed, calls = self.execute({'discovery': record(**DISCOVERED)},
                                                 package_dir=os.path.join(stage, 'pkg-1'), package_archive=archive,
                                                 package_sha256=digest, archive_upload=upload)
            self.assertEqual((not good, good, 1 if good else 0, True),
                             (failed, result['staged'], len(calls), result['archive_upload_removed']), label)
            self.assertFalse(os.path.lexists(os.path.dirname(upload)), label)
            self.assertEqual(good, os.path.exists(archive), label)
            self.assertFalse(os.path.lexists(archive + '.partial'), label)
        self.assertTrue(os.path.exists(elsewhere), 'a link sent is removed, never what it points to')
        for path, mode in [(os.path.join(self.top, 'new'), 0o700), (stage, 0o700), (archive, 0o600)]:
            st = os.lstat(path)
            self.assertEqual((mode, self.owner), (stat.S_IMODE(st.st_mode), st.st_uid), path)

    def test_owners_and_modes_are_the_modules(self):
        def member(name, kind=tarfile.REGTYPE, mode=0o644, link=''):
            info = tarfile.TarInfo(name)
            info.type, info.mode, info.linkname = kind, mode, link
            info.uid, info.gid = FOREIGN_UID, FOREIGN_UID
            return info
        good = [(member('.', tarfile.DIRTYPE, 0o777), None), (member('fwrun', mode=0o4777), b'#!/bin/sh\n'),
                (member('lib', tarfile.DIRTYPE, 0o2777), None), (member('lib/data', mode=0o666), b'x'),
                (member('lib/data-link', tarfile.SYMTYPE, link='data'), None)]
        archive, digest = self.pack('good.tar', good)
        target, result, failed, _ = self.unpack_run(archive, digest)
        self.assertFalse(failed, result.get('msg'))
        want = {'fwrun': 0o755, 'lib': 0o755, 'lib/data': 0o644, '.fchba-archive.sha256': 0o600}
        for name, mode in want.items():
            st = os.lstat(os.path.join(target, name))
            self.assertEqual((mode, self.owner), (stat.S_IMODE(st.st_mode), st.st_uid), name)
        # Each: one entry the package must not hold; nothing is unpacked.
        bad = [('an absolute link', member('x', tarfile.SYMTYPE, link='/etc/passwd')),
               ('a link leading out', member('x', tarfile.SYMTYPE, link='../../x')),
               ('a FIFO', member('x', tarfile.FIFOTYPE))]
        for i, (label, info) in enumerate(bad):
            archive, digest = self.pack('bad-%d.tar' % i, good[:2] + [(info, None)])
            target, result, failed, calls = self.unpack_run(archive, digest, 'bad-%d' % i)
            self.assertEqual((True, []), (failed, calls), label)
            self.assertFalse(os.path.lexists(target), label)
            self.assertFalse(os.path.lexists(target + '.partial'), label)


if __name__ == '__main__':
    unittest.main()
