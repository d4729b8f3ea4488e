#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: fwrun_update
short_description: Discover or update the firmware of Fibre Channel adapters with a firmware package
description:
  - Runs one program of an unpacked firmware package (C(fwrun), C(fwrun-qlogic) or C(fwrun-emulex)) on the
    managed host, from the package directory, with C(--result) so that the program writes a machine-readable
    record of the run, and returns that record.
  - The program is run with an argument list, never through a shell.
  - In check mode the module only runs a self-discovery (C(/d)) and reports whether an update is due; it never
    flashes.
  - The task is C(changed) only when a flash ran and succeeded (outcome C(flashed)), or, in check mode, when an
    update would run.
  - The task fails on every outcome that leaves the host's firmware in doubt or the run refused
    (C(report_failed), C(flash_not_applicable), C(flash_failed), C(engine_unavailable), C(log_unwritable),
    C(catalogue_unreadable), C(kit_failed), C(package_untrusted), C(run_in_progress), C(lock_unavailable)),
    on any outcome it does not know, and when the program leaves no readable record.
  - C(listed), C(report_written), C(nothing_due) and C(no_supported_hardware) succeed without a change.
    C(no_adapters) (the host has no Fibre Channel adapter at all) succeeds too, unless I(fail_on_no_adapters)
    is set.
  - The program itself writes C(/var/zvr/Component.log) and takes the lock C(/var/zvr/fwrun.lock); a second
    concurrent run on the same host fails with C(run_in_progress).
version_added: "1.0.0"
options:
  package_dir:
    description:
      - The unpacked package directory on the managed host (C(reference.xml), the vendor's engine files and the
        program). The program refuses a directory that group or others can write.
    type: path
    required: true
  program:
    description:
      - The program to run, a file name inside I(package_dir).
      - Mutually exclusive with I(component).
    type: str
    choices: [fwrun, fwrun-qlogic, fwrun-emulex]
  component:
    description:
      - The adapter family, as an alternative to I(program) (C(brocade) runs C(fwrun), C(qlogic) runs
        C(fwrun-qlogic), C(emulex) runs C(fwrun-emulex)).
    type: str
    choices: [brocade, qlogic, emulex]
  mode:
    description:
      - C(discovery) writes the self-discovery report only; C(update) flashes when an upgrade is due (or
        I(force) is set).
    type: str
    choices: [discovery, update]
    default: update
  force:
    description:
      - Flash even when no firmware item asks for an upgrade.
    type: bool
    default: false
  result_dir:
    description:
      - Directory on the managed host where the record (C(PROGRAM-MODE.json)) and the discovery report
        (C(PROGRAM-discovery.xml)) are kept. Created with mode 0700 when missing.
    type: path
    default: /var/lib/fchba/results
  fail_on_no_adapters:
    description:
      - Fail when the program finds no Fibre Channel adapter at all (outcome C(no_adapters)).
    type: bool
    default: false
notes:
  - Needs root on the managed host (C(become)); the program reads the adapters and writes C(/var/zvr).
  - Supports check mode.
author:
  - the fwrun developers
'''

EXAMPLES = r'''
- name: Report what an update would do
  zvr.fchba.fwrun_update:
    package_dir: /var/lib/fchba/stage/fc-2024.1
    component: qlogic
    mode: discovery
  register: found

- name: Update the adapters when the package carries newer firmware
  zvr.fchba.fwrun_update:
    package_dir: /var/lib/fchba/stage/fc-2024.1
    program: fwrun
    result_dir: /var/lib/fchba/results
  become: true
  register: update

- name: Flash again even though nothing is due
  zvr.fchba.fwrun_update:
    package_dir: /var/lib/fchba/stage/fc-2024.1
    component: emulex
    force: true
'''

RETURN = r'''
record:
  description: The run record that the program wrote (see docs/run-record.schema.json in the project).
  returned: when the program wrote one
  type: dict
outcome:
  description: How the run ended, finer than the exit code (C(flashed), C(nothing_due), C(flash_failed), ...).
  returned: when the program wrote a record
  type: str
  sample: nothing_due
exit_code:
  description: The program's exit code.
  returned: always
  type: int
  sample: 3
update_due:
  description: Whether some firmware item of a supported adapter asks for an upgrade.
  returned: when the program wrote a record
  type: bool
would_flash:
  description: Whether an update run would start the flash engine (an update is due or forced, and a supported
    adapter is present).
  returned: when the program wrote a record
  type: bool
program:
  description: The program that ran.
  returned: always
  type: str
  sample: fwrun-qlogic
mode:
  description: What ran, C(discovery) or C(update); C(discovery) in check mode.
  returned: always
  type: str
record_path:
  description: Where the record lies on the managed host.
  returned: always
  type: str
  sample: /var/lib/fchba/results/fwrun-update.json
report_path:
  description: Where the discovery report lies on the managed host, when discovery ran.
  returned: when discovery ran
  type: str
cmd:
  description: The argument list that ran.
  returned: always
  type: list
  elements: str
stdout:
  description: The program's console output.
  returned: always
  type: str
stderr:
  description: The program's standard error.
  returned: always
  type: str
'''

import json
import os

from ansible.module_utils.basic import AnsibleModule

PROGRAMS = {'brocade': 'fwrun', 'qlogic': 'fwrun-qlogic', 'emulex': 'fwrun-emulex'}

# Outcomes after which the host is as it should be; anything else fails the task.
SUCCESS_OUTCOMES = frozenset(['listed', 'report_written', 'nothing_due', 'no_supported_hardware', 'flashed'])
FAILURE_OUTCOMES = frozenset(['report_failed', 'flash_not_applicable', 'flash_failed', 'engine_unavailable',
                              'log_unwritable', 'catalogue_unreadable', 'kit_failed', 'package_untrusted',
                              'run_in_progress', 'lock_unavailable'])
RECORD_SCHEMA_VERSION = 1


def program_name(program, component):
    """The program file to run, from either parameter."""
    if program:
        return program
    return PROGRAMS.get(component)


def build_command(program_path, mode, force, record_path, report_path):
    """The argument list of one run: --result first, then /d or /f."""
    cmd = [program_path, '--result', record_path]
    if mode == 'discovery':
        cmd += ['/d', report_path]
    elif force:
        cmd.append('/f')
    return cmd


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
        flash = would_flash(record, force)
        return flash, False, 'an update would run' if flash else 'nothing would be flashed'
    return outcome == 'flashed', False, outcome


def read_record(path):
    """The record at `path` as a dict, or None when it is missing or not JSON."""
    try:
        with open(path, 'rb') as f:
            return json.loads(f.read().decode('utf-8', errors='replace'))
    except (IOError, OSError, ValueError):
        return None


def make_result_dir(module, path):
    if os.path.islink(path):
        module.fail_json(msg='result_dir %s is a symbolic link' % path)
    if not os.path.isdir(path):
        try:
            os.makedirs(path, 0o700)
        except OSError as e:
            module.fail_json(msg='cannot create result_dir %s: %s' % (path, e))
    os.chmod(path, 0o700)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            package_dir=dict(type='path', required=True),
            program=dict(type='str', choices=sorted(PROGRAMS.values())),
            component=dict(type='str', choices=sorted(PROGRAMS)),
            mode=dict(type='str', choices=['discovery', 'update'], default='update'),
            force=dict(type='bool', default=False),
            result_dir=dict(type='path', default='/var/lib/fchba/results'),
            fail_on_no_adapters=dict(type='bool', default=False),
        ),
        mutually_exclusive=[('program', 'component')],
        required_one_of=[('program', 'component')],
        supports_check_mode=True,
    )
    p = module.params
    package_dir = p['package_dir']
    program = program_name(p['program'], p['component'])
    mode = 'discovery' if module.check_mode else p['mode']
    result_dir = p['result_dir']

    program_path = os.path.join(package_dir, program)
    if not os.path.isdir(package_dir):
        module.fail_json(msg='no package directory %s' % package_dir, program=program, mode=mode)
    if not os.access(program_path, os.X_OK):
        module.fail_json(msg='%s is not an executable in the package' % program_path, program=program, mode=mode)
    make_result_dir(module, result_dir)

    record_path = os.path.join(result_dir, '%s-%s.json' % (program, mode))
    report_path = os.path.join(result_dir, '%s-discovery.xml' % program) if mode == 'discovery' else None
    # A record left by an earlier run must never pass for this run's.
    if os.path.lexists(record_path):
        os.unlink(record_path)
    cmd = build_command(program_path, mode, p['force'], record_path, report_path)
    rc, stdout, stderr = module.run_command(cmd, cwd=package_dir)

    record = read_record(record_path)
    changed, failed, msg = decide(record, module.check_mode, p['force'], p['fail_on_no_adapters'])
    result = dict(changed=changed, msg=msg, program=program, mode=mode, cmd=cmd, exit_code=rc,
                  stdout=stdout, stderr=stderr, record_path=record_path)
    if report_path:
        result['report_path'] = report_path
    if isinstance(record, dict):
        result.update(record=record, outcome=record.get('outcome'), update_due=bool(record.get('update_due')),
                      would_flash=would_flash(record, p['force']))
    if failed:
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
