# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""Closes a rollout on the controller: removes the private directory of the
packed archives that rollout_open made, in the playbook's own process (no
module to start). Contacts no host."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os
import shutil

from ansible.plugins.action import ActionBase
from ansible_collections.zvr.fchba.plugins.module_utils.controller_files import Untrusted, open_dir


def close_rollout(packages_dir):
    """Removes `packages_dir`, a packages.XXXX directory of a rollout whose
    directory is judged first (only its owner could have put anything
    there); one already gone is no error."""
    parent, name = os.path.split(os.path.abspath(packages_dir))
    if not name.startswith('packages.'):
        raise Untrusted('%s is not the packages directory of a rollout' % packages_dir)
    parent_fd = open_dir(parent)
    try:
        os.stat(name, dir_fd=parent_fd, follow_symlinks=False)
    except FileNotFoundError:
        return
    finally:
        os.close(parent_fd)
    # rmtree removes links themselves, never what they point to.
    shutil.rmtree(os.path.join(parent, name))


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(('packages_dir',))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        packages_dir = self._task.args.get('packages_dir')
        # A refusal is said in msg, as a failed result: raised, Ansible would
        # print a traceback line before it.
        if not packages_dir:
            return dict(result, failed=True, msg='packages_dir is required')
        try:
            close_rollout(packages_dir)
        except (Untrusted, OSError) as e:
            return dict(result, failed=True, msg='cannot remove %s: %s' % (packages_dir, e))
        result.update(changed=False)
        return result
