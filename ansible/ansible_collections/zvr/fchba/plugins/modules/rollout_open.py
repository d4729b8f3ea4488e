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
  - The rollout's variables (C(fchba_*)) come from the inventory, its host and group vars and the extra vars,
    never from what a host reports. Facts override host and group vars, so when the facts of any host of the
    rollout (a fact cache, an earlier play that gathered them) define one, the whole rollout is refused before
    anything is made or packed.
  - Walks I(rollouts_dir) from C(/) one component at a time on descriptors. Every directory on the way must be
    root's or the controller user's and writable by no one else (one above may be sticky instead, as C(/tmp)
    is); a link is followed only when it is root's or the user's, and its target is walked by the same rule.
    Only then is the missing last component created, then C(ROLLOUT_ID/) and a private directory
    C(packages.XXXX/) in it (mode 0700, whatever the umask). An existing directory that fails is refused,
    never changed.
  - Each host's C(fchba_package_src) is taken once. A directory is the unpacked package; a regular file is the
    vendor's package archive (tar, compressed or not), which is copied into the private directory, checked
    against each detached OpenPGP signature the hosts name for it (C(fchba_package_signature)) with
    C(/usr/bin/gpgv) and the keyring C(fchba_keyring) alone (binary, or ASCII-armored as C(gpg --armor --export)
    writes it), and unpacked there (files, directories and links only, nothing out of it or below a link, no
    owner, setuid, setgid or group and other write bit taken from it; the archive's one top directory is the
    package when it holds nothing else).
  - A signature counts as gpgv means it, with exit code 0 and the status lines C(GOODSIG) and C(VALIDSIG), and none of
    C(REVKEYSIG) (a revoked key), C(EXPKEYSIG) (an expired key), C(EXPSIG), C(BADSIG), C(ERRSIG) or C(NO_PUBKEY).
    A host's C(fchba_signer_fingerprint) pins the primary key that must have signed (C(VALIDSIG)'s last field;
    spaces and case as C(gpg) shows it do not matter). Every signature the hosts name for one archive is checked.
  - The package directory, every directory above it and every file, directory and link in it must be root's
    or the controller user's and writable by no one else; no file may carry a setuid or setgid bit, none may
    be a device, FIFO or socket, and a link must end at a file or directory of the package. The archive is
    written from the descriptors that were judged (owners root, times 0, so the same package packs to the
    same bytes) and named by the SHA-256 of the bytes written.
  - A package that fails any of this, a signature that is not good, and, when a host sets
    C(fchba_require_signature) or C(fchba_signer_fingerprint), a package without a signature, stop the whole
    rollout before anything is sent.
  - A refusal is a failed result whose message says why.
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
    description: The rollout's hosts; their C(fchba_package_src), C(fchba_package_signature), C(fchba_keyring),
      C(fchba_signer_fingerprint) and C(fchba_require_signature) are read.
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
    fchba_package_origins:
      description: Each package source and what was rolled out of it, for the results (C(sha256), the archive's
        SHA-256; C(vendor_sha256), the vendor archive's, null for a package directory; C(signers), the primary
        key fingerprints of the signatures checked).
      type: dict
'''
