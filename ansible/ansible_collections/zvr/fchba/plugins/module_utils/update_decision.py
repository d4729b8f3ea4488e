# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""What the fwrun_update module makes of a run record: whether the task
changed something or failed, whether an update would flash, the diff of the
firmware it flashes, and whether a flash counts as verified."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

# Outcomes after which the host is as it should be; anything else fails the task.
SUCCESS_OUTCOMES = frozenset(['listed', 'report_written', 'nothing_due', 'no_supported_hardware', 'flashed'])
FAILURE_OUTCOMES = frozenset(['report_failed', 'flash_not_applicable', 'flash_failed', 'engine_unavailable',
                              'log_unwritable', 'catalogue_unreadable', 'kit_failed', 'package_untrusted',
                              'run_in_progress', 'lock_unavailable', 'discovery_failed'])
RECORD_SCHEMA_VERSION = 1


def would_flash(record, force):
    """Whether an update run would start the engine, judged from a record."""
    supported = any(a.get('catalogue_entry') is not None for a in record.get('adapters') or [])
    return supported and (bool(record.get('update_due')) or force)


def decide(record, check_mode, force, fail_on_no_adapters):
    """Turns a record into (changed, failed, message)."""
    if not isinstance(record, dict):
        return False, True, 'the program left no readable run record'
    if record.get('schema_version') != RECORD_SCHEMA_VERSION:
        return False, True, 'unknown run record version %r' % (record.get('schema_version'),)
    outcome = record.get('outcome')
    if outcome == 'no_adapters':
        if fail_on_no_adapters:
            return False, True, 'no Fibre Channel adapter found'
        return False, False, 'no Fibre Channel adapter found: nothing to update'
    if outcome in FAILURE_OUTCOMES:
        return False, True, 'the run ended with %s (exit code %s)' % (outcome, record.get('exit_code'))
    if outcome not in SUCCESS_OUTCOMES:
        return False, True, 'unknown outcome %r (exit code %s)' % (outcome, record.get('exit_code'))
    if check_mode:
        # Changed says what an update would do, as Ansible's check mode expects.
        due = would_flash(record, force)
        return due, False, 'an update would run' if due else 'nothing would be flashed'
    return outcome == 'flashed', False, outcome


def firmware_diff(record, force):
    """Ansible's diff of what an update flashes on the host of `record`: per
    item it flashes (those due, every item of a supported adapter when
    forced), the active version before and the package's after; None when
    it flashes nothing."""
    if not isinstance(record, dict) or not would_flash(record, force):
        return None
    before, after = [], []
    for adapter in record.get('adapters') or []:
        if not isinstance(adapter, dict) or adapter.get('catalogue_entry') is None:
            continue
        for item in adapter.get('firmware') or []:
            if not isinstance(item, dict) or not (force or item.get('action') == 'upgrade'):
                continue
            label = '%s %s: ' % (adapter.get('name'), item.get('type'))
            before.append(label + str(item.get('active_version')) + '\n')
            after.append(label + str(item.get('package_version')) + '\n')
    return dict(before=''.join(before), after=''.join(after), before_header='active firmware',
                after_header='package firmware')


def verification_failure(record):
    """Why a flash recorded in `record` does not count as verified, or None when it does."""
    word = record.get('verification')
    if word == 'verified':
        return None
    if word is None:
        return 'the flash was not verified: the program did not check the adapters after it'
    return 'the flash was not verified (%s): an adapter does not report the package\'s version' % word
