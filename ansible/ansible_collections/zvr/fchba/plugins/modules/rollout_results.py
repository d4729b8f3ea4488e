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
module: rollout_results
short_description: Keep a batch's results on the controller and write the fleet summary
description:
  - Runs on the controller only, once per batch (C(run_once)), and contacts no host.
  - For each host of the batch, reads what the role registered (C(fchba_result) from M(zvr.fchba.fwrun_update),
    which also says whether the package could be sent) and writes C(ROLLOUT_DIR/HOST/) with C(discovery.json),
    C(update.json), C(discovery.xml) and C(Component.log) as far as this run produced them (files of an earlier
    run with the same rollout id are removed), and the host's summary row.
  - Then writes C(summary.md) and C(summary.csv) over every host of the play, in inventory order; a host of a
    batch not yet run is C(not attempted), one that could not be reached C(never reached) with its adapters
    unknown. Each row names what was rolled out, from the controller's own record (I(package_origins)), the
    SHA-256 of the archive sent and, for a signed vendor archive, its SHA-256 and the signers' fingerprints;
    C(summary.csv) carries the rollout id and whether it was a check run on every line.
  - A host's result is data. Each field the summary reads is checked for its type and size (the module's
    documented return values), and a host whose result fails shows C(bad data from the host) and keeps nothing
    but its row. Control, format and separator characters (ESC, CR, U+202E, U+200B) are escaped in the summary
    and in the kept report and log.
  - Files are written whole under a temporary name and renamed into place. The rollout directory and each host
    directory must be directories of the controller's user (or root's) that no one else may write.
version_added: "1.0.0"
options:
  rollout_dir:
    description: The rollout's results directory on the controller.
    type: path
    required: true
  rollout_id:
    description: The rollout's id, for the summary's title.
    type: str
  run_token:
    description: A value unique to this playbook run; summary rows that another run with the same rollout id
      left are not taken as this run's.
    type: str
  package_origins:
    description: What M(zvr.fchba.rollout_open) packed per package source (its fact C(fchba_package_origins));
      each host's is found by its C(fchba_package_src).
    type: dict
author:
  - the fwrun developers
'''

EXAMPLES = r'''
- name: Keep each host's results and write the fleet summary
  zvr.fchba.rollout_results:
    rollout_dir: /srv/rollouts/2026-12-fc
    rollout_id: 2026-12-fc
    run_token: "{{ fchba_packages_dir }}"
    package_origins: "{{ hostvars['localhost'].fchba_package_origins }}"
  register: fchba_summary
  run_once: true
'''

RETURN = r'''
failed_hosts:
  description: The hosts of the batch whose run failed or that could not be reached, each with why.
  returned: always
  type: dict
'''
