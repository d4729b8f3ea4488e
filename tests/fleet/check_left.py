#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the rerun after a rollout whose controller was killed mid-flash.

  check_left.py EXIT_CODE SERVER_DIR ROLLOUT_DIR HOST

The held flash, released after the controller and its connections were
gone, ran to its end; the rerun must bring its record home (kept on the
controller, valid against the run record's schema, the summary saying that
it finished after the controller left), flash nothing again and leave no
mark of the run on the server. Prints one line per problem; exits 1 if any.
"""
import csv
import json
import os
import sys

import jsonschema

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LEFT = 'finished after the controller left'


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    code, server, rollout, host = argv[1:]
    problems = []

    def expect(what, want, got):
        if want != got:
            problems.append('%s: want %r, got %r' % (what, want, got))

    expect('ansible-playbook exit code', '0', code)
    with open(os.path.join(server, 'package/engine-calls.txt')) as f:
        expect('flash calls', 1, len(f.read().splitlines()))
    path = os.path.join(rollout, host, 'update.json')
    update = None
    if os.path.exists(path):
        with open(path) as f:
            update = json.load(f)
        with open(os.path.join(REPO, 'docs/run-record.schema.json')) as f:
            jsonschema.validate(update, json.load(f))
    expect('update record brought home', ('flashed', 'verified'),
           update and (update.get('outcome'), update.get('verification')))
    with open(os.path.join(rollout, 'summary.csv'), newline='') as f:
        row = {r['host']: r for r in csv.DictReader(f)}.get(host) or {}
    expect('done in summary.csv', 'flashed (%s)' % LEFT, row.get('done'))
    with open(os.path.join(rollout, 'summary.md')) as f:
        expect('said in summary.md', True, LEFT in f.read())
    expect('mark left on the server', [], [n for n in os.listdir(os.path.join(server, 'var/lib/fchba/results'))
                                           if n.endswith(('.pending', '.out', '.err'))])
    for p in problems:
        print('left: %s' % p)
    print('left: %d problems' % len(problems))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
