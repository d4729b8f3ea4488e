# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""One call of the fwrun_update module: the package staged and judged, the
result directory prepared, the discovery run, then the update when it is
due, and the result built from their records, report and log lines."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os

from ansible_collections.zvr.fchba.plugins.module_utils.detached_update import (
    run_detached, spawn_detached, take_pending)
from ansible_collections.zvr.fchba.plugins.module_utils.host_files import Missing, Refused, check_owned, read_at
from ansible_collections.zvr.fchba.plugins.module_utils.package_staging import (
    SHA256_HEX, receive_archive, remove_upload, stage_package)
from ansible_collections.zvr.fchba.plugins.module_utils.run_results import (
    REPORT_LIMIT, log_mark, prepare_result_dir, read_log_since, read_record, remove_stale)
from ansible_collections.zvr.fchba.plugins.module_utils.update_decision import (
    decide, firmware_diff, verification_failure, would_flash)


PROGRAMS = {'brocade': 'fwrun', 'qlogic': 'fwrun-qlogic', 'emulex': 'fwrun-emulex'}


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


def execute(p, check_mode, run, owner=0, top='/', diff=False, spawn=spawn_detached):
    """One module run: (result, failed). `run(argv, cwd=None)` returns
    (rc, stdout, stderr); `owner` and `top` are where trust ends (root and /
    on a host; a test's own uid and directory in the unit tests); with
    `diff`, the result holds Ansible's diff of the firmware; `spawn(argv,
    cwd, stdout_fd, stderr_fd)` starts the update and returns its process.
    `result['pending']` says whether the result dir holds a mark to clear
    once the result was handed back (clear_pending)."""
    program = program_name(p['program'], p['component'])
    mode = 'discovery' if check_mode else p['mode']
    result = dict(changed=False, program=program, mode=mode, staged=False, package_missing=False,
                  finished_after_controller_left=False, pending=False)
    package_dir = p['package_dir']
    program_path = os.path.join(package_dir, program)
    result_dir = p['result_dir']
    digest = p.get('package_sha256')
    upload = p.get('archive_upload')
    if digest is not None:
        digest = digest.lower()
        if not SHA256_HEX.match(digest):
            if upload:
                result['archive_upload_removed'] = remove_upload(upload)
            return dict(result, msg='package_sha256 is not 64 hexadecimal digits'), True
    try:
        try:
            if upload:
                try:
                    receive_archive(upload, p['package_archive'], digest, owner, top)
                finally:
                    result['archive_upload_removed'] = remove_upload(upload)
            result['staged'] = stage_package(package_dir, p.get('package_archive'), digest, owner, top)
        except Missing as e:
            if p.get('report_missing'):
                return dict(result, package_missing=True, msg='the package is not staged: %s' % e), False
            raise
        check_owned(program_path, False, owner)
        if not os.access(program_path, os.X_OK):
            raise Refused('%s is not executable' % program_path)
        dir_fd = prepare_result_dir(result_dir, owner, top)
    except Refused as e:
        return dict(result, msg='refused: %s' % e), True
    except OSError as e:
        return dict(result, msg='cannot stage the package in %s: %s' % (package_dir, e)), True
    try:
        return execute_in(p, check_mode, run, owner, diff, spawn, result, program_path, dir_fd)
    except Refused as e:
        return dict(result, msg='refused: %s' % e), True
    finally:
        os.close(dir_fd)


def execute_in(p, check_mode, run, owner, diff, spawn, result, program_path, dir_fd):
    """The part of execute() that runs the program, in the result directory
    `dir_fd`."""
    program, mode, package_dir, result_dir = result['program'], result['mode'], p['package_dir'], p['result_dir']
    earlier = take_pending(dir_fd, program, owner)
    names = ['%s-discovery.json' % program, '%s-update.json' % program, '%s-discovery.xml' % program]
    try:
        remove_stale(dir_fd, names)
    except Refused as e:
        return dict(result, msg='refused: %s' % e), True
    discovery_path, update_path, report_path = [os.path.join(result_dir, n) for n in names]
    result['report_path'] = report_path
    record_names = {discovery_path: names[0], update_path: names[1]}

    mark = log_mark(p['component_log'])
    if earlier is not None and not earlier.get('running'):
        # Brought home below; its mark goes once this result is handed back.
        result['pending'] = True
        if earlier.get('record') is not None:
            result.update(finished_after_controller_left=True, earlier_update=earlier['record'])
            if earlier.get('log') is not None:
                mark = earlier['log']

    def one_run(run_mode, record_path):
        cmd = build_command(program_path, run_mode, p['force'], record_path, report_path)
        if run_mode == 'update':
            result['pending'] = True
            rc, out, err = run_detached(spawn, cmd, package_dir, dir_fd, program, mark, owner)
        else:
            rc, out, err = run(cmd, cwd=package_dir)
        rec = read_record(dir_fd, record_names[record_path], owner)
        result.update(cmd=cmd, exit_code=rc, rc=rc, stdout=out, stderr=err, record_path=record_path)
        if isinstance(rec, dict):
            result['record'] = rec
            result['outcome'] = rec.get('outcome')
        return rec

    found = one_run('discovery', discovery_path)
    changed, failed, msg = decide(found, check_mode, p['force'], p['fail_on_no_adapters'])
    if isinstance(found, dict):
        result.update(discovery=found, update_due=bool(found.get('update_due')),
                      would_flash=would_flash(found, p['force']))
        if diff and firmware_diff(found, p['force']):
            result['diff'] = firmware_diff(found, p['force'])
        if (found.get('report') or {}).get('written'):
            text = read_at(dir_fd, names[2], owner, REPORT_LIMIT, whole=True)
            if text is not None:
                result['report'] = text.decode('utf-8', errors='replace')
    if not failed and mode == 'update' and result.get('would_flash'):
        update = one_run('update', update_path)
        changed, failed, msg = decide(update, False, p['force'], p['fail_on_no_adapters'])
        if isinstance(update, dict):
            result['update'] = update
            if 'verification' in update:
                result['verification'] = update['verification']
            if not failed and update.get('outcome') == 'flashed' and p['require_verified']:
                why = verification_failure(update)
                if why:
                    failed, msg = True, why

    if result['finished_after_controller_left'] and 'update' not in result:
        result['update'] = result['earlier_update']
        if 'verification' in result['update']:
            result['verification'] = result['update']['verification']
        msg = '%s; an earlier update finished after the controller left (%s)' % (msg, result['update'].get('outcome'))
    log, truncated = read_log_since(p['component_log'], mark, owner)
    if log is not None:
        result.update(component_log=log, component_log_truncated=truncated)
    result.update(changed=changed, msg=msg)
    return result, failed
