#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers

# The work is done by the action plugin of the same name on the controller;
# this file holds its documentation.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: rollout_close
short_description: Remove the packed archives of a rollout on the controller
description:
  - Runs on the controller only, once per rollout (the playbook's last play), in the playbook's own process, and
    contacts no host.
  - Removes the private directory C(packages.XXXX/) that M(zvr.fchba.rollout_open) made in the rollout's
    directory, after judging that directory and every one above it as M(zvr.fchba.rollout_open) does. A link
    in it is removed, never what it points to. A directory already gone is no error.
version_added: "1.3.0"
options:
  packages_dir:
    description: The private directory of the packed archives (C(fchba_packages_dir)).
    type: path
    required: true
author:
  - the fwrun developers
'''

EXAMPLES = r'''
- name: Remove the packed archives
  zvr.fchba.rollout_close:
    packages_dir: "{{ fchba_packages_dir }}"
'''

RETURN = r'''
'''
