# SPDX-License-Identifier: Apache-2.0
"""Shared by the fwrun_update module's unit tests: the collection importable
as Ansible loads it; run records built from one valid record, each checked
against the project's JSON Schema before the module sees it; a fake program
and the fixture of a whole module call.
"""
import copy
import json
import os
import shutil
import subprocess
import tempfile
import warnings

from ansible.parsing.plugin_docs import read_docstring
from ansible.utils.collection_loader._collection_finder import _AnsibleCollectionFinder

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.dirname(os.path.dirname(HERE))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(COLLECTION))))

# The module and its module_utils import each other as Ansible loads them.
warnings.filterwarnings('ignore', 'AnsibleCollectionFinder has already been configured')
_AnsibleCollectionFinder(paths=[os.path.abspath(os.path.join(HERE, '../../../../..'))])._install()
from ansible_collections.zvr.fchba.plugins.module_utils import detached_update  # noqa: E402
from ansible_collections.zvr.fchba.plugins.module_utils import update_run  # noqa: E402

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


class RunFixture:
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
        result, failed = update_run.execute(dict(self.params, **params), check_mode, fake, self.owner, self.top,
                                            spawn=FakeSpawn(fake))
        if result.pop('pending') and delivered:
            detached_update.clear_pending(self.results, 'fwrun')
        return result, failed, fake.calls


# A host's answer as the module gives it, and what may be wrong with one.
ANSWER_RECORD = dict(schema_version=1, outcome='flashed', exit_code=1, update_due=True, verification='not_verified',
                     adapters=[dict(name='a', model='425', device_id='1657.0013.1657.0014', catalogue_entry={'x': 1},
                                    firmware=[dict(type='Boot BIOS ROM', action='upgrade', active_version='1',
                                                   package_version='2')])])
ANSWER = dict(changed=True, failed=False, msg='flashed', outcome='flashed', exit_code=1, rc=1, program='fwrun',
              mode='update', staged=False, package_missing=False, finished_after_controller_left=False,
              verification='not_verified', record=ANSWER_RECORD, discovery=ANSWER_RECORD, update=ANSWER_RECORD,
              cmd=['fwrun', '--result'], stdout='console\n', stderr='', report='<kx/>', component_log='log\n')


def deep(n):
    value = []
    for _ in range(n):
        value = [value]
    return value


def bad_answers():
    """(label, keys changed in ANSWER, what the refusal names): every key the
    module documents (its RETURN) with a value of another type, the fields
    of a record that the controller reads, and sizes beyond the bounds."""
    returns = read_docstring(os.path.join(COLLECTION, 'plugins/modules/fwrun_update.py'), verbose=False,
                             ignore_errors=False)['returndocs']
    wrong = {'str': ['x'], 'bool': 'yes', 'int': '3', 'dict': 'x', 'list': {'x': 1}}
    cases = [('%s: a %s' % (key, type(wrong[doc['type']]).__name__), {key: wrong[doc['type']]}, key)
             for key, doc in returns.items()]
    rec, adapter = ANSWER_RECORD, ANSWER_RECORD['adapters'][0]
    return cases + [
        ('a list for update.verification', {'update': dict(rec, verification=['verified'])}, 'update.verification'),
        ("a dict for an adapter's model", {'discovery': dict(rec, adapters=[dict(adapter, model={})])}, 'model'),
        ("a number for an adapter's device_id", {'record': dict(rec, adapters=[dict(adapter, device_id=1657)])},
         'device_id'),
        ("a list for an adapter's name", {'update': dict(rec, adapters=[dict(adapter, name=['a'])])}, 'name'),
        ('text for catalogue_entry', {'update': dict(rec, adapters=[dict(adapter, catalogue_entry='x')])},
         'catalogue_entry'),
        ('a dict of adapters', {'update': dict(rec, adapters={'a': 1})}, 'adapters'),
        ('adapters of text', {'update': dict(rec, adapters=['a'])}, 'adapters[0]'),
        ('firmware of numbers', {'update': dict(rec, adapters=[dict(adapter, firmware=[1])])}, 'firmware[0]'),
        ("a number for an item's action", {'update': dict(rec, adapters=[dict(adapter, firmware=[dict(action=1)])])},
         'action'),
        ('text for update_due in a record', {'update': dict(rec, update_due='no')}, 'update_due'),
        ('an exit code of text in a record', {'earlier_update': dict(rec, exit_code='0')}, 'exit_code'),
        ('True for the exit code', {'exit_code': True}, 'exit_code'),
        ('a number in cmd', {'cmd': ['fwrun', 7]}, 'cmd[1]'),
        ('a message of a dict', {'msg': {'a': 1}}, 'msg'),
        ('a log of 2 MiB', {'component_log': 'x' * (2 << 20)}, 'component_log'),
        ('a message of 100 KiB', {'msg': 'x' * (100 << 10)}, 'msg'),
        ('an outcome of 2 KiB', {'outcome': 'x' * 2048}, 'outcome'),
        ('a record nested too deep', {'update': dict(rec, extra=deep(40))}, 'nested too deep'),
    ]
