# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""Keeps what each host of a batch found and did on the controller, and
writes the fleet summary. Runs on the controller only (run_once per batch):
it reads the results the role registered on each host, so no host is
contacted again for them.

What a host returns is data from a machine that may be compromised: the
fwrun_update action kept only its documented keys, checked and escaped
(host_answer), and each result is checked again by the same rules here,
since the summary reads it; every text is escaped for where it goes
(Markdown, CSV, the kept files). A host whose data fails fails alone; the
summary of the others is written all the same. What was rolled out (the
package's digest, the vendor archive's and its signers) comes from the
controller's own record of it, never from the host."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import csv
import hashlib
import io
import json
import os

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase
from ansible_collections.zvr.fchba.plugins.module_utils.controller_files import (
    FILE_FLAGS, Untrusted, make_dir, open_dir, remove_file, write_file)
from ansible_collections.zvr.fchba.plugins.module_utils.host_answer import (
    BadAnswer, check_result, escape_controls)

# The files kept per host, and where each comes from in the module's result.
HOST_FILES = (('discovery.json', 'discovery'), ('update.json', 'update'),
              ('discovery.xml', 'report'), ('Component.log', 'component_log'))
ROW_FILE = 'row.json'
SUMMARY_FILES = ('summary.md', 'summary.csv')
SKIPPED = {'no_adapters': 'skipped: no adapters', 'no_supported_hardware': 'skipped: none supported'}

ROW_LIMIT = 1 << 20


def adapters_known(record):
    """Whether the record's run got as far as looking: a run refused before
    discovery lists no adapters, which says nothing about the host."""
    return isinstance(record, dict) and (bool(record.get('adapters')) or record.get('outcome') == 'no_adapters')


def new_row(host, component):
    return dict(host=host, component=component, adapters=None, supported=None, due=[], done='', outcome='-',
                exit_code='-', verification='', failed=True, msg='', package_sha256='', vendor_sha256='',
                signers='')


def package_fields(src, origins):
    """What the controller packed for a host whose fchba_package_src is
    `src`: the digest of the archive sent, and for a vendor's archive its
    digest and the primary fingerprints of its signers (rollout_open's
    fchba_package_origins, keyed by the source without a trailing slash)."""
    origin = origins.get(str(src or '').rstrip('/')) if isinstance(origins, dict) else None
    origin = origin if isinstance(origin, dict) else {}
    return dict(package_sha256=str(origin.get('sha256') or ''), vendor_sha256=str(origin.get('vendor_sha256') or ''),
                signers=' '.join(str(s) for s in origin.get('signers') or []))


def make_row(host, component, result, check_mode):
    """One host's line of the summary, from its registered module result;
    data the controller will not use fails the host."""
    row = new_row(host, component)
    try:
        if result is not None:
            check_result(result, where='the module result')
    except BadAnswer as e:
        return dict(row, done='bad data from the host', msg=str(e))
    result = result or {}
    if result.get('bad_answer'):
        # Refused by the action: nothing of it is used.
        return dict(row, done='bad data from the host', msg=result['bad_answer'])
    if result.get('unreachable'):
        return dict(row, done='never reached', msg=result.get('msg', ''))
    if result.get('failed') and result.get('package_missing'):
        # The archive could not be sent.
        msg = result.get('msg', 'staging failed')
        return dict(row, done='package not staged: %s' % msg, msg=msg)
    found = result.get('discovery')
    update = result.get('update')
    if adapters_known(found):
        adapters = found.get('adapters') or []
        supported = [a for a in adapters if a.get('catalogue_entry') is not None]
        row.update(adapters=len(adapters), supported=len(supported),
                   due=[a.get('name') or a.get('model') or a.get('device_id') or '?' for a in supported
                        if any(f.get('action') == 'upgrade' for f in a.get('firmware') or [])])
    row.update(outcome=result.get('outcome') or '-', msg=result.get('msg') or '',
               exit_code=result.get('exit_code', '-'))
    if row['exit_code'] is None:
        row['exit_code'] = '-'
    if isinstance(update, dict):
        # The result's own word is the final one (verified after a reboot).
        row['verification'] = result.get('verification') or update.get('verification') or ''
    flashed = isinstance(update, dict) and update.get('outcome') == 'flashed'
    if result.get('failed'):
        if flashed:
            row['done'] = 'flashed, not verified'
        elif update is not None or (result.get('record_path') or '').endswith('-update.json'):
            row['done'] = 'flash failed'
        elif 'discovery' not in result and row['msg'].startswith('refused'):
            row['done'] = row['msg']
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


# Host names are the inventory's, which may hold anything: a name made of
# these alone, not starting with a dot and not one of the rollout's own
# files, is its own directory name; any other is percent-encoded (the
# encoding's % never appears in a name kept as it is, so no two hosts share
# a directory), and one too long for a file name is cut and given a digest.
NAME_CHARS = frozenset('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-')
NAME_MAX = 200


def safe_name(host):
    """The directory name of the host's results in the rollout directory."""
    raw = host.encode('utf-8', 'surrogatepass')
    name = ''.join(chr(b) if chr(b) in NAME_CHARS else '%%%02X' % b for b in raw)
    if name.startswith('.') or name in SUMMARY_FILES or name.startswith('packages.') or not name:
        name = '%%%02X' % ord(name[0]) + name[1:] if name else '%'
    if len(name) > NAME_MAX:
        name = name[:NAME_MAX - 18] + '%~' + hashlib.sha256(raw).hexdigest()[:16]
    return name


# Characters that start Markdown (GFM) inline syntax or end a table cell,
# and HTML's, so that no host text can open a table, heading, link, comment
# or tag: each is shown as itself. An underscore starts emphasis only at a
# word's edge, and then only sets text in italics: report_written stays
# as it is.
MARKDOWN_ESCAPES = {'\\': '\\\\', '|': '\\|', '`': '\\`', '*': '\\*', '[': '\\[', ']': '\\]',
                    '~': '\\~', '&': '&amp;', '<': '&lt;', '>': '&gt;'}


def md_cell(value):
    """A table cell of summary.md: every control, format and separator
    character escaped (a CR or line separator would end the row), then
    Markdown's and HTML's own characters."""
    text = escape_controls(str(value))
    return ''.join(MARKDOWN_ESCAPES.get(ch, ch) for ch in text).strip() or '-'


def csv_cell(value):
    """A field of summary.csv. Control, format and separator characters are
    escaped (a bare CR would split the row for some readers, U+202E turns
    what follows around), and a text that a spreadsheet
    would take as a formula (leading =, +, -, @, tab or CR) gets a leading
    quote, as OWASP advises. Numbers are the controller's own; a lone - is
    the summary's placeholder, no formula."""
    if value is None:
        return ''
    if isinstance(value, int):
        return str(value)
    text = escape_controls(str(value))
    if text[:1] in ('=', '+', '-', '@') and text != '-':
        text = "'" + text
    return text


def adapters_text(row):
    if row['done'] == 'not attempted':
        return '-'
    if row['adapters'] is None:
        return 'unknown'
    return '%d (%d supported)' % (row['adapters'], row['supported'])


# The summary's columns: (Markdown heading, CSV field, the row's value for
# Markdown, for CSV). A column is one line here.
COLUMNS = (
    ('Host', 'host', lambda r: r['host'], lambda r: r['host']),
    ('Component', 'component', lambda r: r['component'] or '-', lambda r: r['component']),
    ('Adapters', 'adapters', adapters_text, lambda r: r['adapters']),
    (None, 'supported', None, lambda r: r['supported']),
    ('Due', 'due', lambda r: ' '.join(r['due']) or '-', lambda r: ' '.join(r['due'])),
    ('Done', 'done', lambda r: r['done'], lambda r: r['done']),
    ('Outcome', 'outcome', lambda r: r['outcome'], lambda r: r['outcome']),
    ('Exit code', 'exit_code', lambda r: r['exit_code'], lambda r: r['exit_code']),
    ('Verified', 'verification', lambda r: r['verification'].replace('_', ' ') or '-', lambda r: r['verification']),
    ('Package', 'package_sha256', lambda r: r['package_sha256'][:12] or '-', lambda r: r['package_sha256']),
    (None, 'vendor_sha256', None, lambda r: r['vendor_sha256']),
    (None, 'signers', None, lambda r: r['signers']),
)


def summary_markdown(rollout_id, check_mode, rows):
    shown = [c for c in COLUMNS if c[0]]
    lines = ['# Rollout %s%s' % (md_cell(rollout_id), ' (check mode)' if check_mode else ''), '',
             '| %s |' % ' | '.join(c[0] for c in shown), '|%s' % ('---|' * len(shown))]
    for row in rows:
        lines.append('| %s |' % ' | '.join(md_cell(c[2](row)) for c in shown))
    return '\n'.join(lines + packages_markdown(rows)) + '\n'


def packages_markdown(rows):
    """The lines that say in full what each Package column stands for: the
    archive's SHA-256, and the vendor archive's and its signers' when signed."""
    packages = sorted(set((r['package_sha256'], r['vendor_sha256'], r['signers']) for r in rows
                          if r['package_sha256']))
    if not packages:
        return []
    lines = ['', '## Packages', '', '| Package | SHA-256 of the archive sent | Vendor archive SHA-256 | Signed by |',
             '|---|---|---|---|']
    for sha256, vendor, signers in packages:
        lines.append('| %s |' % ' | '.join(md_cell(v) for v in (sha256[:12], sha256, vendor, signers)))
    return lines


# Per rollout, on every line of summary.csv, after the row's own columns.
RUN_COLUMNS = ('rollout_id', 'check_run')


def summary_csv(rows, rollout_id='', check_mode=False):
    out = io.StringIO()
    writer = csv.writer(out, quoting=csv.QUOTE_MINIMAL, lineterminator='\n')
    writer.writerow([c[1] for c in COLUMNS] + list(RUN_COLUMNS))
    run = [csv_cell(rollout_id), 'true' if check_mode else 'false']
    for row in rows:
        writer.writerow([csv_cell(c[3](row)) for c in COLUMNS] + run)
    return out.getvalue()


def host_files(result):
    """(name, bytes or None) of each file kept for the host. The log and the
    report keep every character but control, format and separator ones
    other than tab and newline, which are escaped, so that showing them
    cannot drive a terminal; the records are JSON in ASCII."""
    result = result or {}
    files = []
    for name, key in HOST_FILES:
        value = result.get(key)
        if value is None:
            data = None
        elif isinstance(value, dict):
            data = (json.dumps(value, indent=2, sort_keys=True) + '\n').encode('ascii')
        else:
            data = escape_controls(value, keep='\t\n').encode('utf-8', 'backslashreplace')
        files.append((name, data))
    return files


def keep_host(rollout_fd, row, result):
    """Writes the host's files and row into its directory, which is made in
    the judged rollout directory (or judged when it exists)."""
    directory = make_dir(rollout_fd, safe_name(row['host']), 0o755)
    try:
        # Nothing of an earlier run with the same id may pass for this one's,
        # nor anything of a result that was refused.
        for name, data in host_files(None if row['done'] == 'bad data from the host' else result):
            if data is None:
                remove_file(directory, name)
            else:
                write_file(directory, name, data)
        write_file(directory, ROW_FILE, (json.dumps(row, sort_keys=True) + '\n').encode('ascii'))
    finally:
        os.close(directory)


def load_row(rollout_fd, host):
    """The row an earlier batch of this rollout kept for the host, or None."""
    try:
        directory = os.open(safe_name(host), os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                            dir_fd=rollout_fd)
    except OSError:
        return None
    try:
        fd = os.open(ROW_FILE, FILE_FLAGS, dir_fd=directory)
        with os.fdopen(fd, 'rb') as f:
            row = json.loads(f.read(ROW_LIMIT).decode('utf-8'))
    except (OSError, ValueError):
        return None
    finally:
        os.close(directory)
    want = new_row(host, None)
    if not isinstance(row, dict) or row.get('host') != host or set(want) - set(row):
        return None
    return row


def failure_line(row):
    """Why the host failed, for the console: no control character of the host's reaches it."""
    return escape_controls('%s: %s (%s)%s' % (row['host'], row['done'], row['outcome'],
                                              ': ' + row['msg'] if row['msg'] else ''))


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(('rollout_dir', 'rollout_id', 'run_token', 'package_origins'))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        try:
            result.update(self.keep(self._task.args, task_vars))
        except AnsibleActionFail as e:
            # The refusal is said in msg; a traceback line before it would
            # only hide it.
            result.update(e.result)
            result.pop('exception', None)
        return result

    def keep(self, args, task_vars):
        rollout_dir = args.get('rollout_dir')
        rollout_id = args.get('rollout_id', '')
        # Rows of an earlier playbook run with the same rollout id are not this run's.
        token = args.get('run_token', '')
        origins = args.get('package_origins') or {}
        if not rollout_dir:
            raise AnsibleActionFail('rollout_dir is required')
        try:
            rollout_fd = open_dir(os.path.abspath(rollout_dir))
        except Untrusted as e:
            raise AnsibleActionFail('refused: %s' % e)
        try:
            batch = self.keep_batch(rollout_fd, task_vars, token, origins)
            rows = self.rows(rollout_fd, task_vars, token, batch, origins)
            write_file(rollout_fd, 'summary.md', summary_markdown(rollout_id, self.check_mode, rows).encode('utf-8'))
            write_file(rollout_fd, 'summary.csv', summary_csv(rows, rollout_id, self.check_mode).encode('utf-8'))
        finally:
            os.close(rollout_fd)
        failed_hosts = dict((host, failure_line(row)) for host, row in batch.items() if row['failed'])
        return dict(changed=False, failed_hosts=failed_hosts)

    @property
    def check_mode(self):
        return bool(self._play_context.check_mode)

    def keep_batch(self, rollout_fd, task_vars, token, origins):
        """Each host of the batch: its row, its files kept."""
        hostvars = task_vars['hostvars']
        batch = {}
        for host in task_vars.get('ansible_play_batch', []):
            hv = hostvars[host]
            module_result = hv.get('fchba_result')
            row = make_row(host, hv.get('fchba_component'), module_result, self.check_mode)
            row.update(package_fields(hv.get('fchba_package_src'), origins), run=token)
            try:
                skipped = isinstance(module_result, dict) and module_result.get('skipped')
                keep_host(rollout_fd, row, None if skipped else module_result)
            except (Untrusted, OSError) as e:
                row.update(failed=True, done='results not kept', msg=str(e))
            batch[host] = row
        return batch

    def rows(self, rollout_fd, task_vars, token, batch, origins):
        """The summary's rows over every host of the play, in inventory order."""
        hostvars = task_vars['hostvars']
        rows = []
        for host in task_vars.get('ansible_play_hosts_all', []):
            row = batch.get(host) or load_row(rollout_fd, host)
            if row is None or row.get('run') != token:
                hv = hostvars[host]
                row = dict(new_row(host, hv.get('fchba_component')), done='not attempted', failed=False,
                           **package_fields(hv.get('fchba_package_src'), origins))
            rows.append(row)
        return rows
