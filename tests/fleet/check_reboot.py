#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks a rollout with fchba_reboot=when_needed and fchba_require_verified.

  check_reboot.py EXIT_CODE ANSIBLE_LOG ROLLOUT_DIR ACTIVATES_HOST:SERVER KEEPS_HOST:SERVER

Both hosts' flash leaves the adapters as they were until a reset, so the
check after it reads not_verified and both are rebooted (their boot id
changes). On the first the reset brings the package's firmware: verified
after reboot, no failure. On the second the engine wrote nothing: not
verified after reboot, and the host fails. Prints one line per problem;
exits 1 if any.
"""
import csv
import json
import os
import re
import sys


def main(argv):
    if len(argv) != 6:
        sys.stderr.write(__doc__)
        return 2
    code, log, rollout = argv[1:4]
    hosts = [a.split(':', 1) for a in argv[4:]]
    problems = []

    def expect(what, want, got):
        if want != got:
            problems.append('%s: want %r, got %r' % (what, want, got))

    expect('ansible-playbook exit code', '2', code)
    with open(log) as f:
        recap = {m.group(1): int(m.group(2)) for m in re.finditer(r'^(\S+)\s+:.*failed=(\d+)', f.read(), re.M)}
    with open(os.path.join(rollout, 'summary.csv'), newline='') as f:
        rows = {r['host']: r for r in csv.DictReader(f)}
    for (host, server), word, failed in zip(hosts, ('verified_after_reboot', 'not_verified_after_reboot'), (0, 1)):
        row = rows.get(host) or {}
        expect('%s: verification in summary.csv' % host, word, row.get('verification'))
        expect('%s: done' % host, 'flashed' if not failed else 'flashed, not verified', row.get('done'))
        expect('%s: failed in the recap' % host, failed, recap.get(host))
        with open(os.path.join(server, 'package/engine-calls.txt')) as f:
            expect('%s: flash calls' % host, 1, len([c for c in f.read().splitlines() if not c.endswith(' /q')]))
        expect('%s: rebooted (a boot id written)' % host, True,
               os.path.exists(os.path.join(server, 'var/lib/fcsim/boot_id')))
        with open(os.path.join(rollout, host, 'update.json')) as f:
            expect('%s: the check right after the flash' % host, 'not_verified', json.load(f).get('verification'))
    with open(os.path.join(rollout, 'summary.md')) as f:
        expect('summary.md says it', True, '| verified after reboot |' in f.read())
    for p in problems:
        print('reboot: %s' % p)
    print('reboot: %d problems' % len(problems))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
