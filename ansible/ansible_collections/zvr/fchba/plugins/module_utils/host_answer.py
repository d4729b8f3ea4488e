# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""What the controller takes from a host's answer to the fwrun_update
module. A host may be compromised, so its answer is data: only the keys the
module documents (its RETURN, read from the module's own file, so that a key
documented there is a key taken here) and a few of Ansible's own, each of
its documented type and within its size, with the run records' fields the
controller reads typed as well, and every text escaped for a terminal. Keys
only the controller may set (whether it rebooted the host, sent the
archive) and words only it may say (verified after its reboot) are refused
from the host. Runs on the controller only (the fwrun_update and
rollout_results actions); no module imports it."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os
import unicodedata

from ansible.parsing.plugin_docs import read_docstring

MODULE_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'modules',
                           'fwrun_update.py')

# The module reads records and reports of at most 16 MiB and the last 1 MiB
# of the log and of the update's output; a text of its own is short. A whole
# answer beyond ANSWER_LIMIT is refused before it is parsed.
RECORD_LIMIT = 16 << 20
REPORT_LIMIT = 16 << 20
LOG_LIMIT = 1 << 20
TEXT_LIMIT = 64 << 10
DICT_LIMIT = 1 << 20
NAME_LIMIT = 1024
LIST_LIMIT = 4096
DEPTH_LIMIT = 32
ANSWER_LIMIT = 128 << 20
PATH_LIMIT = 4096
LIMITS = {'record': RECORD_LIMIT, 'discovery': RECORD_LIMIT, 'update': RECORD_LIMIT, 'earlier_update': RECORD_LIMIT,
          'report': REPORT_LIMIT, 'component_log': LOG_LIMIT, 'stdout': LOG_LIMIT, 'stderr': LOG_LIMIT,
          'module_stdout': LOG_LIMIT, 'module_stderr': LOG_LIMIT, 'exception': LOG_LIMIT,
          'outcome': NAME_LIMIT, 'verification': NAME_LIMIT, 'program': NAME_LIMIT, 'mode': NAME_LIMIT,
          'record_path': PATH_LIMIT, 'report_path': PATH_LIMIT}
DEFAULT_LIMITS = {'str': TEXT_LIMIT, 'dict': DICT_LIMIT, 'list': TEXT_LIMIT}

TYPES = {'str': str, 'bool': bool, 'int': int, 'dict': dict, 'list': list}
# Ansible's own keys that a module's answer carries beside the documented
# ones (module_stdout, module_stderr and exception when it is no JSON).
ANSIBLE_KEYS = {'changed': ('bool', None), 'failed': ('bool', None), 'msg': ('str', None), 'diff': ('dict', None),
                'warnings': ('list', 'str'), 'exception': ('str', None), 'module_stdout': ('str', None),
                'module_stderr': ('str', None)}
# Set by Ansible itself on a task's result, never by a module.
EXECUTOR_KEYS = {'unreachable': ('bool', None), 'skipped': ('bool', None)}
# What the action alone knows and says: refused in a host's answer.
ACTION_KEYS = frozenset(['rebooted', 'archive_sent', 'bad_answer'])
# The words the module may say; the action's own (verified_after_reboot)
# only the action may.
WORDS = {'verification': ('verified', 'not_verified')}
RECORD_KEYS = ('record', 'discovery', 'update', 'earlier_update')
# The fields of a run record that the controller reads (None stands for
# JSON's null), and of its adapters and their firmware items.
RECORD_FIELDS = {'outcome': str, 'verification': str, 'update_due': bool, 'exit_code': int, 'mode': str,
                 'adapters': list}
ADAPTER_FIELDS = {'name': str, 'model': str, 'device_id': str, 'catalogue_entry': dict, 'firmware': list}
ITEM_FIELDS = {'type': str, 'action': str, 'active_version': str, 'package_version': str}

# Unicode categories a terminal or a viewer may act on: control characters
# (ESC and C1 start sequences, CR rewrites a line), format characters
# (U+202E turns text around, U+200B hides in it), lone surrogates and the
# line and paragraph separators.
UNSAFE_CATEGORIES = ('Cc', 'Cf', 'Cs', 'Zl', 'Zp')


class BadAnswer(Exception):
    """A host's answer the controller will not use, with why."""


def documented_keys(module_file=MODULE_FILE):
    """{key: (type, element type or None)} of the module's RETURN; a type
    this file does not know fails at once, never lets a key through."""
    returns = read_docstring(module_file, verbose=False, ignore_errors=False)['returndocs'] or {}
    keys = dict((str(k), (v.get('type'), v.get('elements'))) for k, v in returns.items())
    for key, (kind, elements) in keys.items():
        if kind not in TYPES or elements not in (None,) + tuple(TYPES):
            raise ValueError('%s: the return value %s has type %s (elements %s), which %s does not check' % (
                module_file, key, kind, elements, __name__))
    return keys


ANSWER_KEYS = dict(documented_keys(), **ANSIBLE_KEYS)
RESULT_KEYS = dict(ANSWER_KEYS, **EXECUTOR_KEYS)


def escape_controls(text, keep='', categories=UNSAFE_CATEGORIES):
    """`text` with each character of `categories` written as \\xHH, \\uHHHH
    or \\UHHHHHHHH, apart from those in `keep`."""
    out = []
    for ch in text:
        if ch not in keep and unicodedata.category(ch) in categories:
            code = ord(ch)
            out.append('\\x%02x' % code if code < 0x100 else '\\u%04x' % code if code < 0x10000 else
                       '\\U%08x' % code)
        else:
            out.append(ch)
    return ''.join(out)


def escape_tree(value):
    """`value` with every text in it, keys too, escaped for a terminal (tab
    and newline kept)."""
    if isinstance(value, str):
        return escape_controls(value, keep='\t\n')
    if isinstance(value, dict):
        return dict((escape_tree(k), escape_tree(v)) for k, v in value.items())
    if isinstance(value, list):
        return [escape_tree(v) for v in value]
    return value


def check_size(value, budget, where, depth=0):
    """Refuses a JSON value nested deeper than DEPTH_LIMIT or larger than
    `budget` characters (about), stopping as soon as it knows: the cost is
    bounded by the budget, not by what the host sent. Returns what is left."""
    if depth > DEPTH_LIMIT:
        raise BadAnswer('%s is nested too deep' % where)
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
        raise BadAnswer('%s holds a %s' % (where, type(value).__name__))
    if budget < 0:
        raise BadAnswer('%s is larger than the controller takes' % where)
    return budget


def check_type(value, want, where, limit=None):
    """Refuses `value` unless it is a `want` (a bool is no int) within `limit`."""
    ok = isinstance(value, want) and not (want is int and isinstance(value, bool))
    if not ok:
        raise BadAnswer('%s is a %s, not a %s' % (where, type(value).__name__, want.__name__))
    if limit is not None:
        check_size(value, limit, where)


def check_fields(value, fields, where):
    """The fields of `fields` that `value` (a dict) holds, each None or of its type."""
    check_type(value, dict, where)
    for key, want in fields.items():
        if value.get(key) is not None:
            check_type(value[key], want, '%s.%s' % (where, key), NAME_LIMIT if want is str else None)


def check_list(value, where):
    check_type(value, list, where)
    if len(value) > LIST_LIMIT:
        raise BadAnswer('%s lists %d entries' % (where, len(value)))


def check_record(record, where, words):
    """The parts of a run record that the controller reads."""
    check_fields(record, RECORD_FIELDS, where)
    if words:
        check_word(record, 'verification', where)
    if record.get('adapters') is not None:
        check_list(record['adapters'], where + '.adapters')
    for n, adapter in enumerate(record.get('adapters') or []):
        at = '%s.adapters[%d]' % (where, n)
        check_fields(adapter, ADAPTER_FIELDS, at)
        if adapter.get('firmware') is not None:
            check_list(adapter['firmware'], at + '.firmware')
            for m, item in enumerate(adapter['firmware']):
                check_fields(item, ITEM_FIELDS, '%s.firmware[%d]' % (at, m))


def check_word(value, key, where):
    if value.get(key) is not None and value[key] not in WORDS[key]:
        raise BadAnswer('%s.%s is %r, not a word the module says' % (where, key, value[key]))


def check_result(result, keys=RESULT_KEYS, where='the result', words=False):
    """Refuses (BadAnswer) a result whose keys of `keys` are not of their
    documented types and sizes, or whose records' fields are not; with
    `words`, one that says a word only the controller may say."""
    check_type(result, dict, where)
    for key, (kind, elements) in keys.items():
        value = result.get(key)
        if value is None:
            continue
        check_type(value, TYPES[kind], '%s.%s' % (where, key), LIMITS.get(key, DEFAULT_LIMITS.get(kind)))
        if kind == 'list' and elements:
            for n, element in enumerate(value):
                check_type(element, TYPES[elements], '%s.%s[%d]' % (where, key, n))
        if key in RECORD_KEYS:
            check_record(value, '%s.%s' % (where, key), words)
        if words and key in WORDS:
            check_word(result, key, where)


def refusal(why):
    """The result that stands for an answer the controller refused."""
    why = escape_controls(why)
    return dict(failed=True, changed=False, bad_answer=why, msg='bad data from the host: %s' % why)


def filter_answer(answer):
    """The host's answer as the controller takes it: the documented keys
    alone, each checked and its texts escaped; a refusal (see refusal())
    when any is of another type, beyond its size, or only the
    controller's to say. Ansible's own _ansible_parsed is kept."""
    try:
        check_type(answer, dict, 'the answer')
        claimed = sorted(ACTION_KEYS.intersection(answer))
        if claimed:
            raise BadAnswer('the answer sets %s, which only the controller knows' % ', '.join(claimed))
        kept = dict((k, v) for k, v in answer.items() if k in ANSWER_KEYS)
        check_result(kept, ANSWER_KEYS, 'the answer', words=True)
    except BadAnswer as e:
        return dict(refusal(str(e)), _ansible_parsed=True)
    kept = escape_tree(kept)
    if '_ansible_parsed' in answer:
        kept['_ansible_parsed'] = answer['_ansible_parsed'] is True
    return kept
