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
module: rollout_open
short_description: Judge the controller's directories and pack each package of a rollout once
description:
  - Runs on the controller only, once per rollout (the playbook's first play), and contacts no host.
  - Walks I(rollouts_dir) from C(/) one component at a time on descriptors. Every directory on the way must be
    root's or the controller user's and writable by no one else (one above may be sticky instead, as C(/tmp)
    is); a link is followed only when it is root's or the user's, and its target is walked by the same rule.
    Only then is the missing last component created, then C(ROLLOUT_ID/) and a private directory
    C(packages.XXXX/) in it (mode 0700, whatever the umask). An existing directory that fails is refused,
    never changed.
  - Each host's C(fchba_package_src) is taken once. A directory is the unpacked package; a regular file is the
    vendor's package archive (tar, compressed or not), which is copied into the private directory, checked
    against each detached OpenPGP signature the hosts name for it (C(fchba_package_signature)) with
    C(/usr/bin/gpgv) and the keyring C(fchba_keyring) alone, and unpacked there (files, directories and links only, nothing
    out of it or below a link, no owner, setuid, setgid or group and other write bit taken from it; the
    archive's one top directory is the package when it holds nothing else).
  - The package directory, every directory above it and every file, directory and link in it must be root's
    or the controller user's and writable by no one else; no file may carry a setuid or setgid bit, none may
    be a device, FIFO or socket, and a link must end at a file or directory of the package. The archive is
    written from the descriptors that were judged (owners root, times 0, so the same package packs to the
    same bytes) and named by the SHA-256 of the bytes written.
  - A package that fails any of this, a signature that is not good, and, when a host sets
    C(fchba_require_signature), a package without a signature, stop the whole rollout before anything is
    sent.
version_added: "1.2.0"
options:
  rollouts_dir:
    description: Where the rollouts' results land on the controller.
    type: path
    required: true
  rollout_id:
    description: The rollout's id, a plain name (letters, digits, C(.), C(_), C(:), C(+), C(-)).
    type: str
    required: true
  hosts:
    description: The rollout's hosts; their C(fchba_package_src), C(fchba_package_signature), C(fchba_keyring)
      and C(fchba_require_signature) are read.
    type: list
    elements: str
    required: true
author:
  - the fwrun developers
'''

EXAMPLES = r'''
- name: Judge the controller's directories and pack each package once
  zvr.fchba.rollout_open:
    rollouts_dir: /srv/rollouts
    rollout_id: 2026-12-fc
    hosts: "{{ query('ansible.builtin.inventory_hostnames', 'all') }}"
'''

RETURN = r'''
ansible_facts:
  description: Facts of the controller that the hosts' part reads.
  returned: success
  type: complex
  contains:
    fchba_rollout_path:
      description: The rollout's results directory.
      type: str
    fchba_packages_dir:
      description: The private directory holding the packed archives.
      type: str
    fchba_packages:
      description: Each package source (no trailing slash) and the name of its archive,
        C(fchba_packages_dir/NAME.tar) (the archive's SHA-256).
      type: dict
    fchba_package_digests:
      description: Each package source and the SHA-256 (64 hexadecimal digits) of its archive's bytes.
      type: dict
'''
