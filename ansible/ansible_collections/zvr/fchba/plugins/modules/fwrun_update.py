#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: fwrun_update
short_description: Discover, and update when due, the firmware of Fibre Channel adapters with a firmware package
description:
  - Runs one program of an unpacked firmware package (C(fwrun), C(fwrun-qlogic) or C(fwrun-emulex)) on the
    managed host, from the package directory, with C(--result) so that the program writes a machine-readable
    record of each run, and returns the records, the discovery report and what the runs appended to the
    component log. Nothing it returns is a file that an earlier run left.
  - In C(update) mode (the default) the program first runs a self-discovery (C(/d)); only when an update is due
    (or I(force) is set) and a supported adapter is present does it run again to flash. In C(discovery) mode,
    and in check mode, only the self-discovery runs.
  - The program is run with an argument list, never through a shell, and only when the package directory, the
    program and every directory above them belong to root and no group or other user may write to them.
  - With I(package_archive) and I(package_sha256), the package directory is used only when it was unpacked from
    an archive with that digest; otherwise it is unpacked afresh from the archive, and only when the archive's
    bytes have that digest. The archive is opened once, without following a link, and judged on that
    descriptor (with every directory above it); what is unpacked is read from the same descriptor, with owners
    and modes set by the module, never taken from the archive (no setuid bit, nothing others may write, no
    device, FIFO or link leaving the package), into a temporary directory renamed into place, so a package
    directory is always complete.
  - The task is C(changed) only when a flash ran and succeeded (outcome C(flashed)), or the package was unpacked
    from the archive that I(archive_src) sent; in check mode, when an update would start the flash engine
    (I(would_flash) in the return values).
  - With C(--diff), each firmware item that is flashed (or in check mode would be) shows its active version
    before and the package's version after.
  - The task fails on every outcome that leaves the host's firmware in doubt or the run refused
    (C(report_failed), C(flash_not_applicable), C(flash_failed), C(engine_unavailable), C(log_unwritable),
    C(catalogue_unreadable), C(kit_failed), C(package_untrusted), C(run_in_progress), C(lock_unavailable),
    C(discovery_failed)),
    on any outcome it does not know, when the program leaves no readable record, and, with
    I(require_verified), when a flash was not verified.
  - C(listed), C(report_written), C(nothing_due) and C(no_supported_hardware) succeed without a change.
    C(no_adapters) (the host has no Fibre Channel adapter at all) succeeds too, unless I(fail_on_no_adapters)
    is set.
  - The program itself writes C(/var/zvr/Component.log) and takes the lock C(/var/zvr/fwrun.lock); a second
    concurrent run on the same host fails with C(run_in_progress).
  - The update runs in a session of its own, its output into files of I(result_dir), and the module waits for
    it, so a dropped connection, a killed controller or a task timeout never cuts the flash. Until its result has
    been handed back, a mark in I(result_dir) remembers the run; the next call brings home the record, output
    and log lines of a run whose end nobody saw (I(finished_after_controller_left)).
  - Files in I(result_dir) (the mark, records, report, output) count only as regular files of root's with a
    single link, reached without following a link; the update's output files are created afresh, whatever lay
    at their names (a FIFO, a link) removed unopened.
  - The host's answer is data to the controller. The action passes on only the return values documented below,
    each of its type and within its size, the run records' fields it reads typed too, every text with its
    control, format and separator characters escaped (ESC, OSC sequences, U+202E never reach a terminal), and
    what follows the answer's JSON shown escaped. It never passes on the host's C(ansible_facts) or any other
    key, and an answer beyond 128 MiB is refused unparsed. A host claiming what only the action knows (that it
    was rebooted or verified after a reboot, that the archive was sent) is refused; a refused answer fails the
    task with C(bad data from the host) (I(bad_answer)).
version_added: "1.0.0"
options:
  package_dir:
    description:
      - The unpacked package directory on the managed host (C(reference.xml), the vendor's engine files and the
        program). It, its program and every directory above it must belong to root and be writable by root
        alone.
    type: path
    required: true
  package_archive:
    description:
      - A tar archive of the package on the managed host (root's, writable by root alone, below directories of the
        same kind), unpacked into I(package_dir) when that is missing or was not unpacked from an archive with
        I(package_sha256). The archive is kept, so that a copy task sending it again finds it in place.
    type: path
  package_sha256:
    description:
      - The SHA-256 of I(package_archive) (64 hexadecimal digits), as the controller took it from the bytes it
        packed. Only an archive with this digest is unpacked, and a package directory is used only when the
        digest written into it at unpacking is this one. Required with I(package_archive).
    type: str
  report_missing:
    description:
      - When the package is neither staged from an archive with I(package_sha256) nor its archive present at
        I(package_archive), return I(package_missing) without running anything, instead of failing, so that the
        caller can send the archive and call again.
    type: bool
    default: false
  archive_src:
    description:
      - On the controller, the absolute path of the package archive to send when the host needs it. The action
        asks the host first (as I(report_missing) does); only when the package is neither staged from an archive
        with I(package_sha256) nor its archive present is the archive sent, in the same task, and the module
        called again with it in I(archive_upload). A host that holds the package costs one call.
      - Needs I(package_archive) and I(package_sha256).
    type: path
  archive_upload:
    description:
      - Set by the action with I(archive_src), not by hand. The archive as sent to the host, alone in a directory
        of the connection's temporary directory. Its bytes are copied into I(package_archive) (the missing
        directories above it made with mode 0700) and kept only when they have I(package_sha256); the file sent
        and its directory are removed either way.
    type: path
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
      - C(discovery) writes the self-discovery report only; C(update) discovers, then flashes when an upgrade is
        due (or I(force) is set).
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
      - Directory on the managed host where the records (C(PROGRAM-discovery.json), C(PROGRAM-update.json)) and
        the discovery report (C(PROGRAM-discovery.xml)) are kept. Created with mode 0700 (as any missing
        directory above it) when missing. It and every directory above it must belong to root and be writable by
        root alone. One that group or others may write is refused, never adopted, since it may hold what they
        left there; one that others may read is set to mode 0700. The files of an earlier run are removed
        before the program runs.
    type: path
    default: /var/lib/fchba/results
  component_log:
    description:
      - The program's component log, of which the module returns what its runs appended. Read only when it is a
        regular file of root's with a single link, and never through a symbolic link.
    type: path
    default: /var/zvr/Component.log
  fail_on_no_adapters:
    description:
      - Fail when the program finds no Fibre Channel adapter at all (outcome C(no_adapters)).
    type: bool
    default: false
  require_verified:
    description:
      - Fail when a flash ran but its record does not say C(verified) (the adapters, read again after the flash,
        do not all report the package's versions, or the program does not check).
    type: bool
    default: false
  reboot:
    description:
      - For firmware that takes effect only at a reset. C(when_needed) reboots the host, in the same task, when a
        flash ran and the check after it did not say C(verified); C(always) after every flash; C(never) does not.
        The reboot is C(ansible.builtin.reboot)'s action over the task's connection; then a discovery runs, and
        the flash is verified (I(verification) C(verified_after_reboot)) only when it finds nothing left to
        upgrade, else C(not_verified_after_reboot). I(require_verified) then judges that final state.
      - Taken by the action, never passed to the host's module.
    type: str
    choices: [never, when_needed, always]
    default: never
    version_added: "1.4.0"
  reboot_command:
    description: The reboot's I(reboot_command) (C(ansible.builtin.reboot)'s default when unset).
    type: str
    version_added: "1.4.0"
  boot_time_command:
    description: The reboot's I(boot_time_command) (C(ansible.builtin.reboot)'s default when unset).
    type: str
    version_added: "1.4.0"
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying target.
    support: partial
    details: A check run never flashes, but writes on the host what a discovery writes (the archive sent with
      I(archive_src), the unpacked package, the discovery record and report, the component log's lines);
      C(changed) says whether an update would flash.
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check_mode), when in
      diff mode.
    support: full
    details: Each firmware item flashed (or due) with its active version before and the package's after.
  platform:
    description: Target OS/families that can be operated against.
    support: full
    platforms: posix
notes:
  - Needs root on the managed host (C(become)); the program reads the adapters and writes C(/var/zvr).
author:
  - the fwrun developers (@zvr)
'''

EXAMPLES = r'''
- name: Report what an update would do
  zvr.fchba.fwrun_update:
    package_dir: /var/lib/fchba/stage/fc-2024.1
    component: qlogic
    mode: discovery
  register: found

- name: Unpack the package when needed, discover, and update the adapters when the package carries newer firmware
  zvr.fchba.fwrun_update:
    package_dir: /var/lib/fchba/stage/fc-2024.1
    package_archive: /var/lib/fchba/stage/fc-2024.1.tar
    package_sha256: 9f2c6a41e0d7b3c58a1f64e2d09b7c3a5e8f1d2b4c6a8e0f1a3c5e7b9d1f3a5c
    program: fwrun
    require_verified: true
  become: true
  register: update

- name: Send the archive only to a host that does not hold the package yet, then discover and update
  zvr.fchba.fwrun_update:
    package_dir: /var/lib/fchba/stage/fc-2024.1
    package_archive: /var/lib/fchba/stage/fc-2024.1.tar
    package_sha256: 9f2c6a41e0d7b3c58a1f64e2d09b7c3a5e8f1d2b4c6a8e0f1a3c5e7b9d1f3a5c
    archive_src: /srv/packages/fc-2024.1.tar
    component: brocade
  become: true

- name: Flash again even though nothing is due
  zvr.fchba.fwrun_update:
    package_dir: /var/lib/fchba/stage/fc-2024.1
    component: emulex
    force: true
'''

RETURN = r'''
record:
  description: The record of the last run (the update when it ran, else the discovery; see
    docs/run-record.schema.json in the project).
  returned: when the program wrote one
  type: dict
discovery:
  description: The record of the self-discovery run.
  returned: when the program wrote one
  type: dict
update:
  description: The record of the update run.
  returned: when an update ran and the program wrote a record
  type: dict
report:
  description: The discovery report (XML text) that this run wrote.
  returned: when the discovery run wrote its report
  type: str
component_log:
  description: What this module's runs appended to the component log, at most its last 1 MiB.
  returned: when the component log could be read safely
  type: str
component_log_truncated:
  description: Whether more was appended than I(component_log) returns.
  returned: when component_log is returned
  type: bool
outcome:
  description: How the last run ended, finer than the exit code (C(flashed), C(nothing_due), C(flash_failed), ...).
  returned: when the program wrote a record
  type: str
  sample: nothing_due
exit_code:
  description: The last run's exit code.
  returned: when the program ran
  type: int
  sample: 3
rc:
  description: The last run's exit code, as I(exit_code).
  returned: when the program ran
  type: int
  sample: 3
update_due:
  description: Whether some firmware item of a supported adapter asks for an upgrade.
  returned: when the program wrote a record
  type: bool
would_flash:
  description: Whether an update run starts (or started) the flash engine (an update is due or forced, and a
    supported adapter is present).
  returned: when the program wrote a record
  type: bool
verification:
  description: C(verified) when every flashed item reports the package's version afterwards, C(not_verified)
    otherwise; from the update's record. After a reboot (see I(reboot)), C(verified_after_reboot) or
    C(not_verified_after_reboot).
  returned: when the update's record carries it
  type: str
rebooted:
  description: Whether the host was rebooted after the flash (see I(reboot)).
  returned: when I(reboot) asked for a reboot
  type: bool
  version_added: "1.4.0"
staged:
  description: Whether the package was unpacked from I(package_archive) by this run.
  returned: always
  type: bool
finished_after_controller_left:
  description: Whether this call brought home the update of an earlier call that ended after its controller
    left (the connection dropped, the controller was killed or the task timed out); its record is in
    I(earlier_update), and in I(update) when this call flashed nothing itself.
  returned: always
  type: bool
earlier_update:
  description: The record of the update an earlier call started and never handed back.
  returned: when I(finished_after_controller_left)
  type: dict
package_missing:
  description: Whether the package was neither staged nor its archive present (only with I(report_missing); then
    nothing ran), or, with I(archive_src), whether the archive could not be sent.
  returned: always
  type: bool
archive_sent:
  description: Whether the archive of I(archive_src) was sent to the host by this task.
  returned: with I(archive_src)
  type: bool
archive_upload_removed:
  description: Whether the module removed the archive sent (I(archive_upload)) and the directory it was sent into,
    so that the action has nothing left there to clean up.
  returned: with I(archive_upload)
  type: bool
bad_answer:
  description: Set by the action, never by the module. Why the controller refused the host's answer (a key of
    another type or beyond its size, a key or word that only the controller may set, an answer too large to
    parse); the task then fails with C(bad data from the host) and returns nothing else of the answer.
  returned: when the controller refused the host's answer
  type: str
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
  description: Where the last record lies on the managed host.
  returned: when the program ran
  type: str
  sample: /var/lib/fchba/results/fwrun-update.json
report_path:
  description: Where the discovery report lies on the managed host.
  returned: when the program ran
  type: str
cmd:
  description: The argument list of the last run.
  returned: when the program ran
  type: list
  elements: str
stdout:
  description: The last run's console output.
  returned: when the program ran
  type: str
stderr:
  description: The last run's standard error.
  returned: when the program ran
  type: str
'''

import sys

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zvr.fchba.plugins.module_utils.detached_update import clear_pending
from ansible_collections.zvr.fchba.plugins.module_utils.update_run import PROGRAMS, execute


def main():
    module = AnsibleModule(
        argument_spec=dict(
            package_dir=dict(type='path', required=True),
            package_archive=dict(type='path'),
            package_sha256=dict(type='str'),
            report_missing=dict(type='bool', default=False),
            archive_src=dict(type='path'),
            archive_upload=dict(type='path'),
            program=dict(type='str', choices=sorted(PROGRAMS.values())),
            component=dict(type='str', choices=sorted(PROGRAMS)),
            mode=dict(type='str', choices=['discovery', 'update'], default='update'),
            force=dict(type='bool', default=False),
            result_dir=dict(type='path', default='/var/lib/fchba/results'),
            component_log=dict(type='path', default='/var/zvr/Component.log'),
            fail_on_no_adapters=dict(type='bool', default=False),
            require_verified=dict(type='bool', default=False),
        ),
        mutually_exclusive=[('program', 'component')],
        required_one_of=[('program', 'component')],
        required_by={'package_archive': 'package_sha256', 'archive_src': ('package_archive', 'package_sha256'),
                     'archive_upload': ('package_archive', 'package_sha256')},
        supports_check_mode=True,
    )

    def run(argv, cwd=None):
        return module.run_command(argv, cwd=cwd)

    result, failed = execute(module.params, module.check_mode, run, diff=module._diff)
    pending = result.pop('pending', False)
    try:
        if failed:
            module.fail_json(**result)
        # Explicit: a run that went well often ends with a code other than 0
        # (3: nothing due, 1: flashed), which Ansible would take for a failure.
        module.exit_json(failed=False, **result)
    except SystemExit:
        # Only a result that reached the connection counts as handed back:
        # on a closed one the flush fails and the mark stays for the next call.
        sys.stdout.flush()
        if pending:
            clear_pending(module.params['result_dir'], result['program'])
        raise


if __name__ == '__main__':
    main()
