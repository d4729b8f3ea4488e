# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""Runs the module fwrun_update and, with archive_src, sends the package
archive in the same task when the host needs it: the module is asked first,
and only a host that holds neither the staged package nor its archive gets
the archive (one transfer into a temporary directory of the connection's)
and a second call that stages it from there. A host that holds the package
costs one round trip, one that lacks it four (the call, the temporary
directory, the transfer, the call).

With reboot, a flash whose firmware waits for a reset reboots the host in
the same task (ansible.builtin.reboot's action) and discovers its adapters
again: the flash is judged by what they run then. A host that does not
reboot runs no task for it. See the module's documentation.

Every answer of the host's module passes _parse_returned_data, where it
turns from bytes into data, and nothing reads it before: an answer larger
than any the module gives is refused unparsed, what follows its JSON is
shown escaped, and only the documented keys of their types and sizes are
kept, their texts escaped for a terminal (host_answer). So the task returns
no fact of the host's, no key the module does not document, and no word
about a reboot that this action did not do."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os

from ansible.errors import AnsibleActionFail, AnsibleConnectionFailure, AnsibleError
from ansible.module_utils.json_utils import _filter_non_json_lines
from ansible.module_utils.parsing.convert_bool import boolean
from ansible.plugins.action import ActionBase
from ansible.utils.display import Display
from ansible_collections.zvr.fchba.plugins.module_utils.host_answer import (
    ANSWER_LIMIT, escape_controls, filter_answer, refusal)

display = Display()

MODULE = 'zvr.fchba.fwrun_update'
REBOOT_CHOICES = ('never', 'when_needed', 'always')
# What the reboot's action takes from this task.
REBOOT_ARGS = ('reboot_command', 'boot_time_command')
# What a discovery after the reboot takes from this task.
DISCOVERY_ARGS = ('package_dir', 'package_sha256', 'program', 'component', 'result_dir', 'component_log')
# How much of what follows the answer's JSON a warning shows.
JUNK_SHOWN = 1024


def reboot_due(result, reboot):
    """Whether the host's flash waits for a reset: it flashed and either
    every flash reboots or the check after it did not verify."""
    update = result.get('update')
    if reboot == 'never' or not isinstance(update, dict):
        return False
    return update.get('outcome') == 'flashed' and (reboot == 'always' or result.get('verification') != 'verified')


def judge_after_reboot(result, rebooted, rediscovered, require_verified):
    """The flash's result judged by the adapters after the reboot: active
    only when the host rebooted and a discovery then found nothing left to
    upgrade."""
    active = (bool(rebooted.get('rebooted')) and not rediscovered.get('failed')
              and not rediscovered.get('update_due', True))
    if rebooted.get('failed'):
        after = rebooted.get('msg') or 'the reboot failed'
    elif not rebooted.get('rebooted'):
        after = 'the host did not reboot'
    elif rediscovered.get('failed'):
        after = 'the discovery after it failed: %s' % (rediscovered.get('msg') or 'no result')
    else:
        after = 'the adapters run the package versions' if active else 'an adapter does not run the package version'
    return dict(result, rebooted=bool(rebooted.get('rebooted')),
                verification='verified_after_reboot' if active else 'not_verified_after_reboot',
                failed=bool(result.get('failed')) or (require_verified and not active),
                msg='%s; after the reboot: %s' % (result.get('msg') or '', after))


class ActionModule(ActionBase):
    # The temporary directory is made only for a host that needs the archive.
    TRANSFERS_FILES = False

    def _parse_returned_data(self, res, *args, **kwargs):
        """The host's answer, from the bytes it sent, as the controller takes
        it (host_answer.filter_answer)."""
        out = res.get('stdout') or ''
        size = len(out) + len(res.get('stderr') or '')
        if size > ANSWER_LIMIT:
            # Parsed, it would cost the controller many times its size.
            return dict(refusal('the answer is %d characters long, more than the module ever sends (%d)' % (
                size, ANSWER_LIMIT)), _ansible_parsed=False)
        try:
            text, junk = _filter_non_json_lines(out, objects_only=True)
        except ValueError:
            # No JSON at all: Ansible's MODULE FAILURE, filtered below.
            text, junk = out, []
        for line in junk:
            display.warning(escape_controls(line[:JUNK_SHOWN]) + (' [%d more characters]' % (len(line) - JUNK_SHOWN)
                                                                 if len(line) > JUNK_SHOWN else ''))
        return filter_answer(super(ActionModule, self)._parse_returned_data(dict(res, stdout=text), *args, **kwargs))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        try:
            result = self._run_task(result, task_vars)
        except AnsibleActionFail as e:
            # The refusal is said in msg; a traceback line before it would
            # only hide it.
            result.update(e.result)
            result.pop('exception', None)
        if isinstance(result.get('msg'), str):
            # The reboot's message may quote the host.
            result['msg'] = escape_controls(result['msg'], keep='\t\n')
        return result

    def _run_task(self, result, task_vars):
        args = dict(self._task.args)
        if 'archive_upload' in args:
            # The module removes that file: only this action names it.
            raise AnsibleActionFail('archive_upload is set by the action (with archive_src), not by the task')
        reboot = args.pop('reboot', None) or 'never'
        if reboot not in REBOOT_CHOICES:
            raise AnsibleActionFail('reboot must be one of %s, not %r' % (', '.join(REBOOT_CHOICES), reboot))
        reboot_args = dict((k, v) for k, v in ((k, args.pop(k, None)) for k in REBOOT_ARGS) if v is not None)
        try:
            # Unset (or null) is the module's default, false.
            require_verified = boolean(args.get('require_verified') or False)
        except TypeError as e:
            raise AnsibleActionFail('require_verified: %s' % e)
        if reboot != 'never':
            # The flash is judged after the reboot, not before it.
            args['require_verified'] = False

        result.update(self._run_module(args, task_vars))
        if reboot_due(result, reboot):
            rebooted = self._reboot(reboot_args, task_vars)
            rediscovered = {}
            if rebooted.get('rebooted') and not rebooted.get('failed'):
                discovery = dict((k, args[k]) for k in DISCOVERY_ARGS if k in args)
                try:
                    rediscovered = self._execute_module(MODULE, module_args=dict(discovery, mode='discovery'),
                                                        task_vars=task_vars)
                except AnsibleError as e:
                    # The flash's result stands: a host lost after the reboot is not verified, not unreachable.
                    rediscovered = dict(failed=True, msg=str(e))
            result = judge_after_reboot(result, rebooted, rediscovered, require_verified)
        return result

    def _reboot(self, reboot_args, task_vars):
        """ansible.builtin.reboot's action over this task's connection."""
        task = self._task.copy()
        task.args = dict(reboot_args)
        try:
            action = self._shared_loader_obj.action_loader.get(
                'ansible.builtin.reboot', task=task, connection=self._connection, play_context=self._play_context,
                loader=self._loader, templar=self._templar, shared_loader_obj=self._shared_loader_obj)
            return action.run(task_vars=task_vars)
        except AnsibleError as e:
            return dict(failed=True, rebooted=False, msg='the reboot failed: %s' % e)

    def _run_module(self, args, task_vars):
        """The module's result, the archive sent first when the host lacks it."""
        src = args.pop('archive_src', None)
        if not src:
            return self._execute_module(MODULE, module_args=args, task_vars=task_vars)
        if not args.get('package_archive') or not args.get('package_sha256'):
            raise AnsibleActionFail('archive_src needs package_archive and package_sha256')
        if not os.path.isabs(src) or not os.path.isfile(src):
            raise AnsibleActionFail('archive_src %s is not an absolute path of a file on the controller' % src)

        first = self._execute_module(MODULE, module_args=dict(args, report_missing=True), task_vars=task_vars)
        if first.get('failed') or not first.get('package_missing'):
            return dict(first, archive_sent=False)

        try:
            # Without pipelining the first call made one already; it is removed at the end.
            if self._connection._shell.tmpdir is None:
                self._make_tmp_path()
            upload = self._connection._shell.join_path(self._connection._shell.tmpdir, 'package.tar')
            self._transfer_file(src, upload)
            self._fixup_perms2((self._connection._shell.tmpdir, upload), execute=False)
        except AnsibleConnectionFailure:
            raise
        except AnsibleError as e:
            return dict(first, failed=True, archive_sent=False, msg='cannot send the archive %s: %s' % (src, e))

        second = self._execute_module(MODULE, module_args=dict(args, report_missing=False, archive_upload=upload),
                                      task_vars=task_vars)
        if second.pop('archive_upload_removed', False):
            # The module removed the file sent and its directory: nothing is left to clean up.
            self._connection._shell.tmpdir = None
        second['archive_sent'] = True
        # A package unpacked on the host is a change, as a copy task's would be.
        if second.get('staged') and not self._play_context.check_mode:
            second['changed'] = True
        return second
