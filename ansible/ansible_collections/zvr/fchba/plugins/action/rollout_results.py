# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""Keeps what each host of a batch found and did on the controller, and
writes the fleet summary. Runs on the controller only (run_once per batch):
it reads the results the role registered on each host, so no host is
contacted again for them."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import csv
import io
import json
import os
import stat

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase

# The files kept per host, and where each comes from in the module's result.
HOST_FILES = (('discovery.json', 'discovery'), ('update.json', 'update'),
              ('discovery.xml', 'report'), ('Component.log', 'component_log'))
ROW_FILE = 'row.json'
CSV_FIELDS = ('host', 'component', 'adapters', 'supported', 'due', 'done', 'outcome', 'exit_code', 'verification')
SKIPPED = {'no_adapters': 'skipped: no adapters', 'no_supported_hardware': 'skipped: none supported'}


def adapters_known(record):
    """Whether the record's run got as far as looking: a run refused before
    discovery lists no adapters, which says nothing about the host."""
    return isinstance(record, dict) and (bool(record.get('adapters')) or record.get('outcome') == 'no_adapters')


def make_row(host, component, staged, result, check_mode):
    """One host's line of the summary, from its registered copy and module results."""
    row = dict(host=host, component=component, adapters=None, supported=None, due=[], done='', outcome='-',
               exit_code='-', verification='', failed=True, msg='')
    staged = staged or {}
    result = result or {}
    if staged.get('unreachable'):
        return dict(row, done='never reached', msg=staged.get('msg', ''))
    if staged.get('failed'):
        msg = staged.get('msg', 'staging failed')
        return dict(row, done='package not staged: %s' % msg, msg=msg)
    found = result.get('discovery')
    update = result.get('update')
    if adapters_known(found):
        adapters = found.get('adapters') or []
        supported = [a for a in adapters if a.get('catalogue_entry') is not None]
        row.update(adapters=len(adapters), supported=len(supported),
                   due=[a.get('name') or a.get('model') or a.get('device_id') for a in supported
                        if any(f.get('action') == 'upgrade' for f in a.get('firmware') or [])])
    row.update(outcome=result.get('outcome') or '-', msg=result.get('msg', ''),
               exit_code=result.get('exit_code', '-'))
    if isinstance(update, dict):
        # The result's own word is the final one (verified after a reboot).
        row['verification'] = result.get('verification') or update.get('verification') or ''
    flashed = isinstance(update, dict) and update.get('outcome') == 'flashed'
    if result.get('failed'):
        if flashed:
            row['done'] = 'flashed, not verified'
        elif update is not None or result.get('record_path', '').endswith('-update.json'):
            row['done'] = 'flash failed'
        elif 'discovery' not in result and result.get('msg', '').startswith('refused'):
            row['done'] = result['msg']
        else:
            row['done'] = 'discovery failed'
        return row
    row['failed'] = False
    if update is not None:
        row['done'] = 'flashed' if flashed else 'nothing flashed'
        if result.get('finished_after_controller_left') and update == result.get('earlier_update'):
            row['done'] += ' (finished after the controller left)'
    elif check_mode:
        row['done'] = 'would flash (check mode)' if result.get('would_flash') else 'nothing to do (check mode)'
    else:
        row['done'] = SKIPPED.get(result.get('outcome'), 'skipped: current' if row['supported'] else
                                  'skipped: none supported')
    return row


def safe_name(host):
    """A directory name for the host: no path separator, not . or .."""
    name = host.replace('/', '_')
    return '_' + name if name in ('.', '..') or name.startswith('.') else name


def check_private(path):
    """Refuses a directory that is a link, is not the controller user's (or
    root's), or that others may write: they could swap what lands there."""
    try:
        st = os.lstat(path)
    except OSError as e:
        raise AnsibleActionFail('%s: %s' % (path, os.strerror(e.errno)))
    if not stat.S_ISDIR(st.st_mode) or st.st_uid not in (os.geteuid(), 0) or st.st_mode & 0o022:
        raise AnsibleActionFail('%s is not a directory of its own that only its owner may write' % path)


def write_file(directory, name, data):
    """Writes `data` whole as directory/name: a new file of fixed mode, then
    renamed over the name, so a link planted there is replaced, not followed."""
    tmp = os.path.join(directory, '.%s.tmp' % name)
    try:
        os.unlink(tmp)
    except FileNotFoundError:
        pass
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fchmod(fd, 0o644)
    finally:
        os.close(fd)
    os.replace(tmp, os.path.join(directory, name))


def remove_file(directory, name):
    try:
        os.unlink(os.path.join(directory, name))
    except FileNotFoundError:
        pass


def keep_host(rollout_dir, row, result):
    directory = os.path.join(rollout_dir, safe_name(row['host']))
    if not os.path.lexists(directory):
        os.mkdir(directory, 0o755)
    check_private(directory)
    result = result or {}
    for name, key in HOST_FILES:
        value = result.get(key)
        if value is None:
            # Nothing of an earlier run with the same id may pass for this one's.
            remove_file(directory, name)
        elif isinstance(value, dict):
            write_file(directory, name, (json.dumps(value, indent=2, sort_keys=True) + '\n').encode('utf-8'))
        else:
            write_file(directory, name, str(value).encode('utf-8', errors='replace'))
    write_file(directory, ROW_FILE, (json.dumps(row, sort_keys=True) + '\n').encode('utf-8'))


def load_row(rollout_dir, host):
    try:
        with open(os.path.join(rollout_dir, safe_name(host), ROW_FILE), 'rb') as f:
            return json.loads(f.read().decode('utf-8'))
    except (OSError, ValueError):
        return None


def cell(value):
    return str(value).replace('|', '\\|').replace('\n', ' ')


def summary_markdown(rollout_id, check_mode, rows):
    lines = ['# Rollout %s%s' % (rollout_id, ' (check mode)' if check_mode else ''), '',
             '| Host | Component | Adapters | Due | Done | Outcome | Exit code | Verified |',
             '|---|---|---|---|---|---|---|---|']
    for row in rows:
        adapters = 'unknown' if row['adapters'] is None else '%d (%d supported)' % (row['adapters'],
                                                                                   row['supported'])
        if row['done'] == 'not attempted':
            adapters = '-'
        lines.append('| %s |' % ' | '.join(cell(v) for v in (
            row['host'], row['component'] or '-', adapters, ' '.join(row['due']) or '-', row['done'],
            row['outcome'], row['exit_code'], row['verification'].replace('_', ' ') or '-')))
    return '\n'.join(lines) + '\n'


def summary_csv(rows):
    out = io.StringIO()
    writer = csv.writer(out, quoting=csv.QUOTE_MINIMAL, lineterminator='\n')
    writer.writerow(CSV_FIELDS)
    for row in rows:
        writer.writerow(['' if row[k] is None else ' '.join(row[k]) if k == 'due' else row[k] for k in CSV_FIELDS])
    return out.getvalue()


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(('rollout_dir', 'rollout_id', 'run_token'))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        rollout_dir = self._task.args.get('rollout_dir')
        rollout_id = self._task.args.get('rollout_id', '')
        # Rows of an earlier playbook run with the same rollout id are not this run's.
        token = self._task.args.get('run_token', '')
        if not rollout_dir:
            raise AnsibleActionFail('rollout_dir is required')
        check_private(rollout_dir)
        hostvars = task_vars['hostvars']
        check_mode = bool(self._play_context.check_mode)
        failed_hosts = {}
        for host in task_vars.get('ansible_play_batch', []):
            hv = hostvars[host]
            module_result = hv.get('fchba_result')
            row = make_row(host, hv.get('fchba_component'), hv.get('fchba_staged'), module_result, check_mode)
            row['run'] = token
            keep_host(rollout_dir, row, module_result if not (module_result or {}).get('skipped') else None)
            if row['failed']:
                failed_hosts[host] = '%s: %s (%s)%s' % (host, row['done'], row['outcome'],
                                                        ': ' + row['msg'] if row['msg'] else '')
        rows = []
        for host in task_vars.get('ansible_play_hosts_all', []):
            row = load_row(rollout_dir, host)
            if row is None or row.get('run') != token:
                row = make_row(host, hostvars[host].get('fchba_component'), None, None, check_mode)
                row.update(done='not attempted', outcome='-', exit_code='-', msg='')
            rows.append(row)
        write_file(rollout_dir, 'summary.md', summary_markdown(rollout_id, check_mode, rows).encode('utf-8'))
        write_file(rollout_dir, 'summary.csv', summary_csv(rows).encode('utf-8'))
        result.update(changed=False, failed_hosts=failed_hosts)
        return result
