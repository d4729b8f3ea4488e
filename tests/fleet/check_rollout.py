#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks one rollout over the simulated fleet against what each server holds.

  check_rollout.py snapshot FLEET.json > SNAPSHOT.json
  check_rollout.py verify PHASE FLEET.json ROLLOUT_DIR SNAPSHOT.json ANSIBLE_LOG

FLEET.json maps each inventory host, in inventory order, to its kind (due,
current, unlisted, no-adapters, engine-fails, unverified, unreachable), its component and
its server directory. The snapshot holds, per host, the flash calls its
stand-in engine recorded and the lines of its component log before the run;
verify compares them after it. Every record read is first validated against
the run record's JSON Schema. Prints one line per problem; exits 1 if any.
"""
import csv
import json
import os
import re
import sys

import jsonschema

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(REPO, 'docs/run-record.schema.json')) as f:
    SCHEMA = json.load(f)

PROGRAMS = {'brocade': 'fwrun', 'qlogic': 'fwrun-qlogic', 'emulex': 'fwrun-emulex'}
DUE_KINDS = ('due', 'engine-fails', 'unverified')
# Hosts that only the check run and the faulty rollout take.
FAULTY_KINDS = ('engine-fails', 'unverified', 'unreachable')


def lines(path):
    try:
        with open(path, 'rb') as f:
            return f.read().decode('utf-8', 'replace').splitlines()
    except FileNotFoundError:
        return []


def flash_calls(server):
    # The Emulex kit's query (/q) is recorded too; it flashes nothing.
    return [c for c in lines(os.path.join(server, 'package/engine-calls.txt')) if not c.endswith(' /q')]


def snapshot(fleet):
    return {h: {'flashes': len(flash_calls(v['server'])),
                'log': len(lines(os.path.join(v['server'], 'var/zvr/Component.log')))}
            for h, v in fleet.items()}


def recap(log):
    """PLAY RECAP counters per host, from ansible-playbook's output."""
    counts = {}
    for line in lines(log):
        m = re.match(r'^(\S+)\s+:\s+(ok=.*)$', line)
        if m:
            counts[m.group(1)] = {k: int(v) for k, v in re.findall(r'(\w+)=(\d+)', m.group(2))}
    return counts


class Checker:
    def __init__(self, phase, fleet, rollout, before, log):
        self.phase, self.fleet, self.rollout, self.before = phase, fleet, rollout, before
        self.recap = recap(log)
        self.problems = []
        with open(os.path.join(rollout, 'summary.csv'), newline='') as f:
            self.rows = {r['host']: r for r in csv.DictReader(f)}
        with open(os.path.join(rollout, 'summary.md')) as f:
            self.markdown = f.read()

    def expect(self, host, what, want, got):
        if want != got:
            self.problems.append('%s: %s: want %r, got %r' % (host, what, want, got))

    def record(self, host, name):
        path = os.path.join(self.rollout, host, name)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            rec = json.load(f)
        try:
            jsonschema.validate(rec, SCHEMA)
        except jsonschema.ValidationError as e:
            self.problems.append('%s: %s does not match the schema: %s' % (host, name, e.message))
        return rec

    def touched(self, host):
        server = self.fleet[host]['server']
        after = len(lines(os.path.join(server, 'var/zvr/Component.log')))
        return after != self.before[host]['log']

    def new_flashes(self, host):
        return len(flash_calls(self.fleet[host]['server'])) - self.before[host]['flashes']

    def check_host(self, host, attempted):
        kind = self.fleet[host]['kind']
        component = self.fleet[host]['component']
        row = self.rows.get(host)
        if row is None:
            self.problems.append('%s: no row in summary.csv' % host)
            return
        if '| %s |' % host not in self.markdown:
            self.problems.append('%s: no row in summary.md' % host)
        self.expect(host, 'component in the summary', component, row['component'])
        # What was rolled out, as the controller packed it, on every row.
        self.expect(host, 'rollout id and check run in summary.csv', (self.phase, str(self.phase == 'check').lower()),
                    (row['rollout_id'], row['check_run']))
        self.expect(host, 'a package digest in summary.csv', True, bool(re.match('^[0-9a-f]{64}$',
                                                                                 row['package_sha256'])))
        if not attempted:
            self.expect(host, 'done', 'not attempted', row['done'])
            self.expect(host, 'component log touched', False, self.touched(host))
            self.expect(host, 'results kept', False, os.path.isdir(os.path.join(self.rollout, host)))
            return
        if kind == 'unreachable':
            self.expect(host, 'done', 'never reached', row['done'])
            # Never reached: how many adapters it has is unknown, not zero.
            self.expect(host, 'adapters in summary.csv', ('', ''), (row['adapters'], row['supported']))
            self.expect(host, 'adapters in summary.md', True, '| %s | %s | unknown |' % (host, component)
                        in self.markdown)
            self.expect(host, 'failed in the recap', 1, self.recap.get(host, {}).get('failed'))
            return

        found = self.record(host, 'discovery.json')
        update = self.record(host, 'update.json')
        if found is None:
            self.problems.append('%s: no discovery record kept' % host)
            return
        self.expect(host, 'discovery program', PROGRAMS[component], found['program'])
        self.expect(host, 'discovery mode', 'discovery', found['mode'])
        self.expect(host, 'discovery outcome', 'no_adapters' if kind == 'no-adapters' else 'report_written',
                    found['outcome'])
        # The log kept on the controller is what this run appended, no more.
        server_log = lines(os.path.join(self.fleet[host]['server'], 'var/zvr/Component.log'))
        self.expect(host, 'component log kept', server_log[self.before[host]['log']:],
                    lines(os.path.join(self.rollout, host, 'Component.log')))
        if kind != 'no-adapters':
            self.expect(host, 'discovery report kept', True,
                        os.path.exists(os.path.join(self.rollout, host, 'discovery.xml')))
        supported = [a for a in found['adapters'] if a['catalogue_entry'] is not None]
        self.expect(host, 'adapters found', 0 if kind == 'no-adapters' else 1 if kind != 'due' or component != 'brocade'
                    else 2, len(found['adapters']))
        self.expect(host, 'supported adapters', 0 if kind in ('unlisted', 'no-adapters') else len(found['adapters']),
                    len(supported))
        if kind == 'unlisted':
            self.expect(host, 'reason an adapter is left alone', True,
                        any(a['unsupported_reason'] for a in found['adapters']))
        due_now = kind in DUE_KINDS and self.phase != 'again' and not (kind == 'due' and self.phase == 'faults')
        self.expect(host, 'update due', due_now, found['update_due'])
        self.expect(host, 'due in the summary', due_now, bool(row['due']))

        flashed = due_now and self.phase != 'check'
        self.expect(host, 'flash calls', 1 if flashed else 0, self.new_flashes(host))
        self.expect(host, 'update record', flashed, update is not None)
        if self.phase == 'check':
            self.expect(host, 'done', 'would flash (check mode)' if due_now else 'nothing to do (check mode)',
                        row['done'])
        elif kind == 'engine-fails':
            self.expect(host, 'done', 'flash failed', row['done'])
            self.expect(host, 'update outcome', 'flash_failed', update and update['outcome'])
            self.expect(host, 'update exit code', '7', row['exit_code'])
            self.expect(host, 'engine exit code', 2, update and (update['engine'] or {}).get('exit_code'))
            self.expect(host, 'failed in the recap', 1, self.recap.get(host, {}).get('failed'))
        elif kind == 'unverified':
            # The engine exits 0 and writes nothing; the rollout requires a verified flash.
            self.expect(host, 'done', 'flashed, not verified', row['done'])
            self.expect(host, 'update outcome', 'flashed', update and update['outcome'])
            self.expect(host, 'verification', 'not_verified', update and update.get('verification'))
            self.expect(host, 'verification in the summary', 'not_verified', row['verification'])
            self.expect(host, 'failed in the recap', 1, self.recap.get(host, {}).get('failed'))
        elif flashed:
            self.expect(host, 'done', 'flashed', row['done'])
            # The stand-in engine wrote the package's versions: the check after the flash finds them.
            self.expect(host, 'verification', 'verified', update and update.get('verification'))
            self.expect(host, 'verification in the summary', 'verified', row['verification'])
            self.expect(host, 'update outcome', 'flashed', update and update['outcome'])
            self.expect(host, 'exit code', '1', row['exit_code'])
            self.expect(host, 'engine exit code', 0, update and (update['engine'] or {}).get('exit_code'))
        else:
            want = {'no-adapters': 'skipped: no adapters', 'unlisted': 'skipped: none supported'}.get(
                kind, 'skipped: current')
            self.expect(host, 'done', want, row['done'])
        if kind not in ('engine-fails', 'unverified'):
            self.expect(host, 'failed in the recap', 0, self.recap.get(host, {}).get('failed'))
        # A check run counts a change where an update would flash; a rerun
        # over a fleet that is up to date changes nothing that Ansible
        # counts; a flash the engine ended well changed the host even when
        # it was not verified.
        if self.phase in ('check', 'again', 'faults'):
            self.expect(host, 'changed in the recap',
                        1 if (flashed and kind == 'unverified') or (self.phase == 'check' and due_now) else 0,
                        self.recap.get(host, {}).get('changed'))

    def run(self, hosts, attempted):
        missing = [h for h in hosts if h not in self.rows]
        extra = [h for h in self.rows if h not in hosts]
        if missing or extra:
            self.problems.append('summary hosts: missing %s, unexpected %s' % (missing, extra))
        for host in hosts:
            self.check_host(host, host in attempted)
        return self.problems


def main(argv):
    if len(argv) == 3 and argv[1] == 'snapshot':
        with open(argv[2]) as f:
            json.dump(snapshot(json.load(f)), sys.stdout)
        return 0
    if len(argv) != 7 or argv[1] != 'verify':
        sys.stderr.write(__doc__)
        return 2
    phase, fleet_path, rollout, snap_path, log = argv[2:]
    with open(fleet_path) as f:
        fleet = json.load(f)
    with open(snap_path) as f:
        before = json.load(f)
    # The runs: check mode and the faulty rollout take the faulty servers too;
    # only the faulty rollout lists the server that is never reached. Its
    # batches stop after the first one holding a failing host.
    hosts = [h for h, v in fleet.items()
             if v['kind'] not in FAULTY_KINDS or phase == 'faults' or (phase == 'check' and v['kind'] != 'unreachable')]
    attempted = set(hosts)
    if phase == 'faults':
        stop = min(v['batch'] for v in fleet.values() if v['kind'] in FAULTY_KINDS)
        attempted = set(h for h in hosts if fleet[h]['batch'] <= stop)
    problems = Checker(phase, {h: fleet[h] for h in hosts}, rollout, before, log).run(hosts, attempted)
    # The packed archives go at the end of a rollout; one stopped by a batch leaves them.
    archives = [n for n in os.listdir(rollout) if n.startswith('packages.')]
    if phase != 'faults' and archives:
        problems.append('packed archives left in the rollout directory: %s' % archives)
    elif phase == 'faults' and not archives:
        problems.append('the stopped rollout removed its packed archives')
    for p in problems:
        print('%s: %s' % (phase, p))
    print('%s: %d hosts checked, %d problems' % (phase, len(hosts), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
