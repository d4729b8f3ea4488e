# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""Keeps what each host of a batch found and did on the controller, and
writes the fleet summary. Runs on the controller only (run_once per batch):
it reads the results the role registered on each host, so no host is
contacted again for them.

What a host returns is data from a machine that may be compromised: each
field is type-checked and bounded before use, and every text is escaped for
where it goes (Markdown, CSV, the kept log). A host whose data fails fails
alone; the summary of the others is written all the same."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import csv
import hashlib
import io
import json
import os
import unicodedata

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase
from ansible_collections.zvr.fchba.plugins.module_utils.controller_files import (
    FILE_FLAGS, Untrusted, make_dir, open_dir, remove_file, write_file)

# The files kept per host, and where each comes from in the module's result.
HOST_FILES = (('discovery.json', 'discovery'), ('update.json', 'update'),
              ('discovery.xml', 'report'), ('Component.log', 'component_log'))
ROW_FILE = 'row.json'
SUMMARY_FILES = ('summary.md', 'summary.csv')
SKIPPED = {'no_adapters': 'skipped: no adapters', 'no_supported_hardware': 'skipped: none supported'}

# What the module returns is far below these (it reads records and reports
# of at most 16 MiB and the log's last 1 MiB); more is not the module's.
RECORD_LIMIT = 16 << 20
REPORT_LIMIT = 16 << 20
LOG_LIMIT = 1 << 20
TEXT_LIMIT = 64 << 10
NAME_LIMIT = 1024
LIST_LIMIT = 4096
DEPTH_LIMIT = 32
ROW_LIMIT = 1 << 20

# (type, limit) of each field of a module result the summary or the kept
# files use; a field of another type or beyond its limit fails the host.
RESULT_FIELDS = {
    'failed': (bool, None), 'skipped': (bool, None), 'unreachable': (bool, None), 'changed': (bool, None),
    'would_flash': (bool, None), 'package_missing': (bool, None), 'msg': (str, TEXT_LIMIT),
    'outcome': (str, NAME_LIMIT),
    'exit_code': (int, None), 'record_path': (str, NAME_LIMIT), 'verification': (str, NAME_LIMIT),
    'discovery': (dict, RECORD_LIMIT), 'update': (dict, RECORD_LIMIT), 'report': (str, REPORT_LIMIT),
    'component_log': (str, LOG_LIMIT),
}
ADAPTER_TEXTS = ('name', 'model', 'device_id')


class BadData(Exception):
    """A host's result the controller will not use, with why."""


def check_size(value, budget, where, depth=0):
    """Refuses a JSON value nested deeper than DEPTH_LIMIT or larger than
    `budget` characters (about), stopping as soon as it knows: the cost is
    bounded by the budget, not by what the host sent. Returns what is left."""
    if depth > DEPTH_LIMIT:
        raise BadData('%s is nested too deep' % where)
    if isinstance(value, str):
        budget -= len(value) + 2
    elif isinstance(value, dict):
        budget -= 2
        for k, v in value.items():
            if budget < 0:
                break
            budget = check_size(v, check_size(k, budget, where, depth + 1), where, depth + 1)
    elif isinstance(value, list):
        budget -= 2
        for v in value:
            if budget < 0:
                break
            budget = check_size(v, budget, where, depth + 1)
    elif value is None or isinstance(value, (bool, int, float)):
        budget -= 8
    else:
        raise BadData('%s holds a %s' % (where, type(value).__name__))
    if budget < 0:
        raise BadData('%s is larger than the controller takes' % where)
    return budget


def check_type(value, want, where, limit=None):
    ok = isinstance(value, want) and not (want is int and isinstance(value, bool))
    if not ok:
        raise BadData('%s is a %s, not a %s' % (where, type(value).__name__, want.__name__))
    if limit is not None:
        check_size(value, limit, where)


def check_record(record, where):
    """The parts of a run record the summary reads."""
    for key in ('outcome', 'verification'):
        if record.get(key) is not None:
            check_type(record[key], str, '%s.%s' % (where, key), NAME_LIMIT)
    adapters = record.get('adapters')
    if adapters is None:
        return
    check_type(adapters, list, where + '.adapters')
    if len(adapters) > LIST_LIMIT:
        raise BadData('%s lists %d adapters' % (where, len(adapters)))
    for n, adapter in enumerate(adapters):
        at = '%s.adapters[%d]' % (where, n)
        check_type(adapter, dict, at)
        for key in ADAPTER_TEXTS:
            if adapter.get(key) is not None:
                check_type(adapter[key], str, '%s.%s' % (at, key), NAME_LIMIT)
        firmware = adapter.get('firmware')
        if firmware is not None:
            check_type(firmware, list, at + '.firmware')
            for m, item in enumerate(firmware):
                check_type(item, dict, '%s.firmware[%d]' % (at, m))
                if item.get('action') is not None:
                    check_type(item['action'], str, '%s.firmware[%d].action' % (at, m), NAME_LIMIT)


def check_result(result, where):
    """Refuses (BadData) a registered result the summary cannot take as it is."""
    if result is None:
        return
    check_type(result, dict, where)
    for key, (want, limit) in RESULT_FIELDS.items():
        if result.get(key) is not None:
            check_type(result[key], want, '%s.%s' % (where, key), limit)
    for key in ('discovery', 'update'):
        if result.get(key) is not None:
            check_record(result[key], '%s.%s' % (where, key))


def adapters_known(record):
    """Whether the record's run got as far as looking: a run refused before
    discovery lists no adapters, which says nothing about the host."""
    return isinstance(record, dict) and (bool(record.get('adapters')) or record.get('outcome') == 'no_adapters')


def new_row(host, component):
    return dict(host=host, component=component, adapters=None, supported=None, due=[], done='', outcome='-',
                exit_code='-', verification='', failed=True, msg='')


def make_row(host, component, result, check_mode):
    """One host's line of the summary, from its registered module result;
    data the controller will not use fails the host."""
    row = new_row(host, component)
    try:
        check_result(result, 'the module result')
    except BadData as e:
        return dict(row, done='bad data from the host', msg=str(e))
    result = result or {}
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


def escape_controls(text, keep='', categories=('Cc', 'Cs')):
    """`text` with each character of `categories` (control characters and
    lone surrogates, and more when asked) written as \\xHH or \\uHHHH, apart
    from those in `keep`."""
    out = []
    for ch in text:
        if ch not in keep and unicodedata.category(ch) in categories:
            code = ord(ch)
            out.append('\\x%02x' % code if code < 0x100 else '\\u%04x' % code if code < 0x10000 else
                       '\\U%08x' % code)
        else:
            out.append(ch)
    return ''.join(out)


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
    text = escape_controls(str(value), categories=('Cc', 'Cs', 'Cf', 'Zl', 'Zp'))
    return ''.join(MARKDOWN_ESCAPES.get(ch, ch) for ch in text).strip() or '-'


def csv_cell(value):
    """A field of summary.csv. Control characters are escaped (a bare CR
    would split the row for some readers), and a text that a spreadsheet
    would take as a formula (leading =, +, -, @, tab or CR) gets a leading
    quote, as OWASP advises. Numbers are the controller's own; a lone - is
    the summary's placeholder, no formula."""
    if value is None:
        return ''
    if isinstance(value, int):
        return str(value)
    text = escape_controls(str(value), categories=('Cc', 'Cs', 'Zl', 'Zp'))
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
)


def summary_markdown(rollout_id, check_mode, rows):
    shown = [c for c in COLUMNS if c[0]]
    lines = ['# Rollout %s%s' % (md_cell(rollout_id), ' (check mode)' if check_mode else ''), '',
             '| %s |' % ' | '.join(c[0] for c in shown), '|%s' % ('---|' * len(shown))]
    for row in rows:
        lines.append('| %s |' % ' | '.join(md_cell(c[2](row)) for c in shown))
    return '\n'.join(lines) + '\n'


def summary_csv(rows):
    out = io.StringIO()
    writer = csv.writer(out, quoting=csv.QUOTE_MINIMAL, lineterminator='\n')
    writer.writerow([c[1] for c in COLUMNS])
    for row in rows:
        writer.writerow([csv_cell(c[3](row)) for c in COLUMNS])
    return out.getvalue()


def host_files(result):
    """(name, bytes or None) of each file kept for the host. The log keeps
    every byte but control characters other than tab and newline, which are
    escaped, so that showing it cannot drive a terminal."""
    result = result or {}
    files = []
    for name, key in HOST_FILES:
        value = result.get(key)
        if value is None:
            data = None
        elif isinstance(value, dict):
            data = (json.dumps(value, indent=2, sort_keys=True) + '\n').encode('ascii')
        elif key == 'component_log':
            data = escape_controls(value, keep='\t\n').encode('utf-8', 'backslashreplace')
        else:
            data = value.encode('utf-8', 'backslashreplace')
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
                                              ': ' + row['msg'] if row['msg'] else ''),
                           categories=('Cc', 'Cs', 'Cf', 'Zl', 'Zp'))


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
        try:
            rollout_fd = open_dir(os.path.abspath(rollout_dir))
        except Untrusted as e:
            raise AnsibleActionFail('refused: %s' % e)
        try:
            batch = self.keep_batch(rollout_fd, task_vars, token)
            rows = self.rows(rollout_fd, task_vars, token, batch)
            write_file(rollout_fd, 'summary.md', summary_markdown(rollout_id, self.check_mode, rows).encode('utf-8'))
            write_file(rollout_fd, 'summary.csv', summary_csv(rows).encode('utf-8'))
        finally:
            os.close(rollout_fd)
        failed_hosts = dict((host, failure_line(row)) for host, row in batch.items() if row['failed'])
        result.update(changed=False, failed_hosts=failed_hosts)
        return result

    @property
    def check_mode(self):
        return bool(self._play_context.check_mode)

    def keep_batch(self, rollout_fd, task_vars, token):
        """Each host of the batch: its row, its files kept."""
        hostvars = task_vars['hostvars']
        batch = {}
        for host in task_vars.get('ansible_play_batch', []):
            hv = hostvars[host]
            module_result = hv.get('fchba_result')
            row = make_row(host, hv.get('fchba_component'), module_result, self.check_mode)
            row['run'] = token
            try:
                skipped = isinstance(module_result, dict) and module_result.get('skipped')
                keep_host(rollout_fd, row, None if skipped else module_result)
            except (Untrusted, OSError) as e:
                row.update(failed=True, done='results not kept', msg=str(e))
            batch[host] = row
        return batch

    def rows(self, rollout_fd, task_vars, token, batch):
        """The summary's rows over every host of the play, in inventory order."""
        hostvars = task_vars['hostvars']
        rows = []
        for host in task_vars.get('ansible_play_hosts_all', []):
            row = batch.get(host) or load_row(rollout_fd, host)
            if row is None or row.get('run') != token:
                row = dict(new_row(host, hostvars[host].get('fchba_component')), done='not attempted',
                           failed=False)
            rows.append(row)
        return rows
