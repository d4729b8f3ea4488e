# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""Runs the module fwrun_update and, with archive_src, sends the package
archive in the same task when the host needs it: the module is asked first,
and only a host that holds neither the staged package nor its archive gets
the archive (one transfer into a temporary directory of the connection's)
and a second call that stages it from there. A host that holds the package
costs one round trip, one that lacks it four (the call, the temporary
directory, the transfer, the call). See the module's documentation."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os

from ansible.errors import AnsibleActionFail, AnsibleConnectionFailure, AnsibleError
from ansible.plugins.action import ActionBase

MODULE = 'zvr.fchba.fwrun_update'


class ActionModule(ActionBase):
    # The temporary directory is made only for a host that needs the archive.
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = dict(self._task.args)
        if 'archive_upload' in args:
            # The module removes that file: only this action names it.
            raise AnsibleActionFail('archive_upload is set by the action (with archive_src), not by the task')
        src = args.pop('archive_src', None)
        if not src:
            result.update(self._execute_module(MODULE, module_args=args, task_vars=task_vars))
            return result
        if not args.get('package_archive') or not args.get('package_sha256'):
            raise AnsibleActionFail('archive_src needs package_archive and package_sha256')
        if not os.path.isabs(src) or not os.path.isfile(src):
            raise AnsibleActionFail('archive_src %s is not an absolute path of a file on the controller' % src)

        first = self._execute_module(MODULE, module_args=dict(args, report_missing=True), task_vars=task_vars)
        if first.get('failed') or not first.get('package_missing'):
            result.update(first, archive_sent=False)
            return result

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
            result.update(first, failed=True, archive_sent=False, msg='cannot send the archive %s: %s' % (src, e))
            return result

        second = self._execute_module(MODULE, module_args=dict(args, report_missing=False, archive_upload=upload),
                                      task_vars=task_vars)
        if second.pop('archive_upload_removed', False):
            # The module removed the file sent and its directory: nothing is left to clean up.
            self._connection._shell.tmpdir = None
        result.update(second, archive_sent=True)
        # A package unpacked on the host is a change, as a copy task's would be.
        if second.get('staged') and not self._play_context.check_mode:
            result['changed'] = True
        return result
