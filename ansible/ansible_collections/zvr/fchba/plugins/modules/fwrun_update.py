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
        the discovery report (C(PROGRAM-discovery.xml)) are kept. Created with mode 0700 when missing; an
        existing one must belong to root and is set to mode 0700. The files of an earlier run are removed before
        the program runs.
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

import errno
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys

from ansible.module_utils.basic import AnsibleModule

PROGRAMS = {'brocade': 'fwrun', 'qlogic': 'fwrun-qlogic', 'emulex': 'fwrun-emulex'}

# Outcomes after which the host is as it should be; anything else fails the task.
SUCCESS_OUTCOMES = frozenset(['listed', 'report_written', 'nothing_due', 'no_supported_hardware', 'flashed'])
FAILURE_OUTCOMES = frozenset(['report_failed', 'flash_not_applicable', 'flash_failed', 'engine_unavailable',
                              'log_unwritable', 'catalogue_unreadable', 'kit_failed', 'package_untrusted',
                              'run_in_progress', 'lock_unavailable', 'discovery_failed'])
RECORD_SCHEMA_VERSION = 1

# Bounds on what is read back: a record or report is a few KiB, the log's
# part of one run a few more; anything near these is not ours.
RECORD_LIMIT = 16 << 20
REPORT_LIMIT = 16 << 20
LOG_LIMIT = 1 << 20


# Written into a package directory when it is unpacked: the SHA-256 of the
# archive it came from, which decides whether a later run may use it.
STAGED_DIGEST = '.fchba-archive.sha256'
# Kept in the result directory while an update runs and until its result was
# handed back: its process, and where the component log ended at its start.
PENDING = '%s-update.pending'
UPDATE_OUTPUT = ('%s-update.out', '%s-update.err')
SHA256_HEX = re.compile(r'^[0-9a-f]{64}$')


class Refused(Exception):
    """A path the module will not trust, with the reason as its message."""


class Missing(Refused):
    """The package is neither staged from the expected archive nor its archive present."""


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
        # Changed says what an update would do, as Ansible's check mode expects.
        due = would_flash(record, force)
        return due, False, 'an update would run' if due else 'nothing would be flashed'
    return outcome == 'flashed', False, outcome


def firmware_diff(record, force):
    """Ansible's diff of what an update flashes on the host of `record`: per
    item it flashes (those due, every item of a supported adapter when
    forced), the active version before and the package's after; None when
    it flashes nothing."""
    if not isinstance(record, dict) or not would_flash(record, force):
        return None
    before, after = [], []
    for adapter in record.get('adapters') or []:
        if not isinstance(adapter, dict) or adapter.get('catalogue_entry') is None:
            continue
        for item in adapter.get('firmware') or []:
            if not isinstance(item, dict) or not (force or item.get('action') == 'upgrade'):
                continue
            label = '%s %s: ' % (adapter.get('name'), item.get('type'))
            before.append(label + str(item.get('active_version')) + '\n')
            after.append(label + str(item.get('package_version')) + '\n')
    return dict(before=''.join(before), after=''.join(after), before_header='active firmware',
                after_header='package firmware')


def verification_failure(record):
    """Why a flash recorded in `record` does not count as verified, or None when it does."""
    word = record.get('verification')
    if word == 'verified':
        return None
    if word is None:
        return 'the flash was not verified: the program did not check the adapters after it'
    return 'the flash was not verified (%s): an adapter does not report the package\'s version' % word


def judge(st, path, want_dir, owner):
    """Refuses what `st` (of `path`, reached without following a link)
    describes unless it is a directory or regular file of `owner` that no
    group or other user may write."""
    kind = stat.S_ISDIR(st.st_mode) if want_dir else stat.S_ISREG(st.st_mode)
    if not kind:
        raise Refused('%s is not a %s' % (path, 'directory' if want_dir else 'regular file'))
    if st.st_uid != owner:
        raise Refused('%s belongs to uid %d, not %d' % (path, st.st_uid, owner))
    if st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        raise Refused('%s is writable by group or others (mode %04o)' % (path, stat.S_IMODE(st.st_mode)))


def check_owned(path, want_dir, owner):
    """Refuses `path` unless it is (not through a link) a directory or regular
    file of `owner` that no group or other user may write."""
    try:
        st = os.lstat(path)
    except OSError as e:
        raise Refused('%s: %s' % (path, os.strerror(e.errno)))
    judge(st, path, want_dir, owner)


def check_ancestors(path, owner, top='/'):
    """Refuses `path` unless every directory above it, up to and including
    `top`, is a directory of `owner` that no one else may write: otherwise
    someone else could swap what lies below."""
    path = os.path.abspath(path)
    top = os.path.abspath(top)
    parent = os.path.dirname(path)
    while True:
        check_owned(parent, True, owner)
        if parent == top or parent == os.path.dirname(parent):
            return
        parent = os.path.dirname(parent)


def open_nofollow(path):
    """A read descriptor on `path` when it is a regular file reached without
    following a link, else None. O_NONBLOCK keeps a FIFO from blocking the open."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | getattr(os, 'O_CLOEXEC', 0))
    except OSError:
        return None, None
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        os.close(fd)
        return None, None
    return fd, st


def read_bounded(path, limit):
    """The bytes of the regular file `path` (no link followed), or None when
    it is missing, not a regular file or larger than `limit`."""
    fd, st = open_nofollow(path)
    if fd is None:
        return None
    try:
        data = read_fd(fd, 0, limit + 1)
        return data if len(data) <= limit else None
    finally:
        os.close(fd)


def read_fd(fd, offset, count):
    chunks = []
    while count > 0:
        chunk = os.pread(fd, min(count, 1 << 16), offset)
        if not chunk:
            break
        chunks.append(chunk)
        offset += len(chunk)
        count -= len(chunk)
    return b''.join(chunks)


def read_record(path):
    """The record at `path` as a dict, or None when it is missing, not a
    regular file (links are not followed), too large or not JSON."""
    data = read_bounded(path, RECORD_LIMIT)
    if data is None:
        return None
    try:
        return json.loads(data.decode('utf-8', errors='replace'))
    except ValueError:
        return None


def log_mark(path):
    """Where the component log ends before a run: (device, inode, size), or
    None when there is no regular file there."""
    fd, st = open_nofollow(path)
    if fd is None:
        return None
    os.close(fd)
    return st.st_dev, st.st_ino, st.st_size


def read_log_since(path, mark, owner, limit=LOG_LIMIT):
    """(text, truncated): what was appended to the component log after
    `mark`, at most its last `limit` bytes; (None, False) when the log is not
    a regular file of `owner` with one link (a link planted there could lead
    to another file, which must not leave the host)."""
    fd, st = open_nofollow(path)
    if fd is None:
        return None, False
    try:
        if st.st_uid != owner or st.st_nlink != 1:
            return None, False
        start = 0
        if mark is not None and mark[:2] == (st.st_dev, st.st_ino) and mark[2] <= st.st_size:
            start = mark[2]
        truncated = st.st_size - start > limit
        if truncated:
            start = st.st_size - limit
        data = read_fd(fd, start, st.st_size - start)
        return data.decode('utf-8', errors='replace'), truncated
    finally:
        os.close(fd)


def prepare_result_dir(path, owner, top='/'):
    """Makes `path` a directory of `owner` with mode 0700, creating it when
    missing. One of another owner is refused: it may hold what that user
    planted. Returns a descriptor on it."""
    parent = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(parent):
        try:
            os.makedirs(parent, 0o755)
        except OSError as e:
            raise Refused('cannot create %s: %s' % (parent, os.strerror(e.errno)))
    check_ancestors(path, owner, top)
    try:
        os.mkdir(path, 0o700)
    except OSError as e:
        if e.errno != errno.EEXIST:
            raise Refused('cannot create %s: %s' % (path, os.strerror(e.errno)))
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
    except OSError as e:
        raise Refused('%s is not a directory (%s)' % (path, os.strerror(e.errno)))
    st = os.fstat(fd)
    if st.st_uid != owner:
        os.close(fd)
        raise Refused('%s belongs to uid %d, not %d' % (path, st.st_uid, owner))
    if stat.S_IMODE(st.st_mode) != 0o700:
        os.fchmod(fd, 0o700)
    return fd


def remove_stale(dir_fd, names):
    """Removes what an earlier run left under these names, so that nothing of
    it can pass for this run's. A directory there is refused."""
    for name in names:
        try:
            os.unlink(name, dir_fd=dir_fd)
        except OSError as e:
            if e.errno == errno.ENOENT:
                continue
            raise Refused('cannot remove the earlier %s: %s' % (name, os.strerror(e.errno)))


DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | getattr(os, 'O_CLOEXEC', 0)


def open_parent(path, owner, top='/', create=False):
    """(descriptor, name): the directory holding `path`, reached from `top`
    one name at a time without following a link, each directory judged on
    its own descriptor, so that what was judged is what is used. Raises
    Missing when a directory on the way does not exist, or with `create`
    makes it, mode 0700, in the directory judged above it."""
    path = os.path.abspath(path)
    top = os.path.abspath(top)
    rel = os.path.relpath(os.path.dirname(path), top)
    if rel == '..' or rel.startswith('../'):
        raise Refused('%s is not below %s' % (path, top))
    walked = top
    fd = None
    try:
        for name in [None] + [n for n in rel.split('/') if n != '.']:
            walked = top if name is None else os.path.join(walked, name)
            try:
                next_fd = os.open(top if name is None else name, DIR_FLAGS, dir_fd=fd)
            except OSError as e:
                if e.errno != errno.ENOENT:
                    raise Refused('%s is a link or not a directory (%s)' % (walked, os.strerror(e.errno)))
                if not create or name is None:
                    raise Missing('no directory %s' % walked)
                next_fd = make_dir_at(fd, name, walked)
            if fd is not None:
                os.close(fd)
            fd = next_fd
            judge(os.fstat(fd), walked, True, owner)
        held, fd = fd, None
        return held, os.path.basename(path)
    finally:
        if fd is not None:
            os.close(fd)


def make_dir_at(dir_fd, name, path):
    """A descriptor on the directory dir_fd/name, made with mode 0700 whatever
    the umask; one made meanwhile by someone else is left as it is, for the
    caller to judge."""
    try:
        os.mkdir(name, 0o700, dir_fd=dir_fd)
        made = True
    except OSError as e:
        if e.errno != errno.EEXIST:
            raise Refused('cannot create %s: %s' % (path, os.strerror(e.errno)))
        made = False
    try:
        fd = os.open(name, DIR_FLAGS, dir_fd=dir_fd)
    except OSError as e:
        raise Refused('%s is a link or not a directory (%s)' % (path, os.strerror(e.errno)))
    if made:
        try:
            os.fchmod(fd, 0o700)
        except BaseException:
            os.close(fd)
            raise
    return fd


def read_staged_digest(dir_fd):
    """The digest written into a package directory at unpacking, or None."""
    try:
        fd = os.open(STAGED_DIGEST, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | getattr(os, 'O_CLOEXEC', 0),
                     dir_fd=dir_fd)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        return read_fd(fd, 0, 128).decode('ascii', errors='replace').strip()
    finally:
        os.close(fd)


# Tar as the package's own: found only in the system's directories.
TAR_PATH = '/usr/bin:/bin'


def settle_tree(top):
    """Gives every entry unpacked below `top` the module's own modes (0755 for
    directories and executables, 0644 for other files: no setuid bit, nothing
    others may write; only whether a file is executable comes from the
    archive), and refuses a device, FIFO or socket, or a link that is absolute
    or leads out of `top`."""
    real_top = os.path.realpath(top)
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            shown = os.path.relpath(path, top)
            if stat.S_ISLNK(st.st_mode):
                target = os.readlink(path)
                inside = os.path.realpath(path)
                if os.path.isabs(target) or os.path.commonpath([inside, real_top]) != real_top:
                    raise Refused('the archive\'s %s is a link leading out of the package (%s)' % (shown, target))
            elif stat.S_ISDIR(st.st_mode):
                os.chmod(path, 0o755)
            elif stat.S_ISREG(st.st_mode):
                os.chmod(path, 0o755 if st.st_mode & stat.S_IXUSR else 0o644)
            else:
                raise Refused('the archive\'s %s is not a file, directory or link' % shown)


def remove_path(path):
    """Removes what lies at `path` (a link itself, never its target)."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


def unpack(package_dir, archive, digest, owner, top='/'):
    """Unpacks `archive` into `package_dir`, replacing what is there, when the
    archive and every directory above it pass and its bytes have `digest`.
    Tar reads the descriptor that was judged and hashed, never the name."""
    tar = shutil.which('tar', path=TAR_PATH)
    if tar is None:
        raise Refused('no tar in %s' % TAR_PATH)
    parent_fd, name = open_parent(archive, owner, top)
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | getattr(os, 'O_CLOEXEC', 0),
                     dir_fd=parent_fd)
    except OSError as e:
        if e.errno == errno.ENOENT:
            raise Missing('no package archive %s' % archive)
        raise Refused('%s is a link or cannot be opened (%s)' % (archive, os.strerror(e.errno)))
    finally:
        os.close(parent_fd)
    # Below a directory that only root may write (judged with the package's
    # parent), so these names stay root's own.
    partial = package_dir + '.partial'
    try:
        judge(os.fstat(fd), archive, False, owner)
        sha = hashlib.sha256()
        offset = 0
        while True:
            chunk = os.pread(fd, 1 << 20, offset)
            if not chunk:
                break
            sha.update(chunk)
            offset += len(chunk)
        if sha.hexdigest() != digest:
            raise Refused('%s has SHA-256 %s, not the %s it was sent with' % (archive, sha.hexdigest(), digest))
        os.lseek(fd, 0, os.SEEK_SET)
        remove_path(partial)
        os.mkdir(partial, 0o700)
        done = subprocess.run([tar, '--extract', '--file=-', '--directory=' + partial, '--no-same-owner',
                               '--no-same-permissions'], stdin=fd, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env={'PATH': TAR_PATH, 'LC_ALL': 'C'})
        if done.returncode != 0:
            raise Refused('cannot unpack %s: %s' % (archive, done.stderr.decode('utf-8', 'replace').strip()))
        settle_tree(partial)
        remove_path(os.path.join(partial, STAGED_DIGEST))
        mark = os.open(os.path.join(partial, STAGED_DIGEST), os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW,
                       0o600)
        try:
            os.write(mark, (digest + '\n').encode('ascii'))
        finally:
            os.close(mark)
        os.chmod(partial, 0o700)
    except (Refused, OSError):
        shutil.rmtree(partial, ignore_errors=True)
        raise
    finally:
        os.close(fd)
    old = package_dir + '.old'
    if os.path.lexists(package_dir):
        remove_path(old)
        os.rename(package_dir, old)
    os.rename(partial, package_dir)
    remove_path(old)


def receive_archive(upload, archive, digest, owner, top='/'):
    """Copies the archive the controller sent to `upload` into `archive`,
    making the missing directories above it (mode 0700), and keeps it only
    when the bytes written have `digest`: whoever could change the file sent
    changes nothing that is used. Written to a temporary name, then renamed."""
    try:
        src = os.open(upload, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | getattr(os, 'O_CLOEXEC', 0))
    except OSError as e:
        raise Refused('cannot open the archive sent, %s: %s' % (upload, os.strerror(e.errno)))
    try:
        if not stat.S_ISREG(os.fstat(src).st_mode):
            raise Refused('the archive sent, %s, is not a regular file' % upload)
        parent_fd, name = open_parent(archive, owner, top, create=True)
        partial = name + '.partial'
        try:
            unlink_at(parent_fd, partial)
            out = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | getattr(os, 'O_CLOEXEC', 0),
                          0o600, dir_fd=parent_fd)
            try:
                os.fchmod(out, 0o600)
                sha = hashlib.sha256()
                while True:
                    chunk = os.read(src, 1 << 20)
                    if not chunk:
                        break
                    sha.update(chunk)
                    view = memoryview(chunk)
                    while view:
                        view = view[os.write(out, view):]
            finally:
                os.close(out)
            if sha.hexdigest() != digest:
                raise Refused('the archive sent has SHA-256 %s, not %s' % (sha.hexdigest(), digest))
            os.rename(partial, name, src_dir_fd=parent_fd, dst_dir_fd=parent_fd)
        except BaseException:
            try:
                unlink_at(parent_fd, partial)
            except OSError:
                pass
            raise
        finally:
            os.close(parent_fd)
    finally:
        os.close(src)


def unlink_at(dir_fd, name):
    """Removes the file dir_fd/name when there is one."""
    try:
        os.unlink(name, dir_fd=dir_fd)
    except OSError as e:
        if e.errno != errno.ENOENT:
            raise


def remove_upload(upload):
    """Removes the archive sent and the directory it was sent into, which
    holds nothing else; whether both went."""
    try:
        os.unlink(upload)
        os.rmdir(os.path.dirname(upload))
    except OSError:
        return False
    return True


def stage_package(package_dir, archive, digest, owner, top='/'):
    """Makes sure `package_dir` holds the package: a directory of `owner` that
    only it may write, below directories of the same kind. With `digest`, a
    package directory counts only when it was unpacked from an archive with
    that digest; else it is unpacked from `archive`. Without `digest` the
    directory is used as it is. Returns whether it unpacked; raises Missing
    when it needs the archive and there is none."""
    parent_fd, name = open_parent(package_dir, owner, top)
    try:
        try:
            dir_fd = os.open(name, DIR_FLAGS, dir_fd=parent_fd)
        except OSError as e:
            if e.errno != errno.ENOENT:
                raise Refused('%s is a link or not a directory (%s)' % (package_dir, os.strerror(e.errno)))
            dir_fd = None
        if dir_fd is not None:
            try:
                judge(os.fstat(dir_fd), package_dir, True, owner)
                if digest is None or read_staged_digest(dir_fd) == digest:
                    return False
            finally:
                os.close(dir_fd)
    finally:
        os.close(parent_fd)
    if digest is None:
        raise Missing('no package directory %s' % package_dir)
    if not archive:
        raise Missing('%s was not unpacked from the archive with SHA-256 %s' % (package_dir, digest))
    unpack(package_dir, archive, digest, owner, top)
    return True


def process_start(pid):
    """The start time of process `pid` (clock ticks after boot), or None when
    there is none: with the pid, it names one process for good."""
    try:
        with open('/proc/%d/stat' % pid, 'rb') as f:
            return int(f.read().rsplit(b')', 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def write_whole(dir_fd, name, data):
    """`data` as dir_fd/name, mode 0600, whole: a temporary name, then renamed."""
    tmp = '.%s.tmp' % name
    try:
        os.unlink(tmp, dir_fd=dir_fd)
    except OSError as e:
        if e.errno != errno.ENOENT:
            raise
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | getattr(os, 'O_CLOEXEC', 0), 0o600,
                 dir_fd=dir_fd)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
    finally:
        os.close(fd)
    os.rename(tmp, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)


def read_at(dir_fd, name, limit):
    """The bytes of the regular file dir_fd/name (no link followed), or None."""
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | getattr(os, 'O_CLOEXEC', 0), dir_fd=dir_fd)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        data = read_fd(fd, 0, limit + 1)
        return data if len(data) <= limit else data[-limit:]
    finally:
        os.close(fd)


def take_pending(dir_fd, program):
    """What an earlier call's update left when its result was never handed
    back: None when there is no mark; {'running': True} while it still runs
    (its program then holds the run lock); else its record, output and where
    the component log ended at its start."""
    data = read_at(dir_fd, PENDING % program, 4096)
    if data is None:
        return None
    try:
        mark = json.loads(data.decode('utf-8'))
        pid, start = int(mark['pid']), mark['start']
    except (ValueError, KeyError, TypeError):
        return {}
    if start is not None and process_start(pid) == start:
        return {'running': True}
    record = read_at(dir_fd, '%s-update.json' % program, RECORD_LIMIT)
    try:
        record = json.loads(record.decode('utf-8', errors='replace')) if record is not None else None
    except ValueError:
        record = None
    out, err = [(read_at(dir_fd, name % program, LOG_LIMIT) or b'').decode('utf-8', errors='replace')
                for name in UPDATE_OUTPUT]
    log = mark.get('log')
    return dict(record=record if isinstance(record, dict) else None, stdout=out, stderr=err,
                log=tuple(log) if isinstance(log, list) and len(log) == 3 else None)


def clear_pending(result_dir, program):
    """Forgets an update once its result was handed back."""
    for name in (PENDING,) + UPDATE_OUTPUT:
        try:
            os.unlink(os.path.join(result_dir, name % program))
        except OSError:
            pass


def spawn_detached(argv, cwd, out_fd, err_fd):
    """Starts `argv` in a session of its own, so that the signals and the end
    of the connection the module runs in never reach it."""
    return subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out_fd, stderr=err_fd, close_fds=True,
                            start_new_session=True)


def run_detached(spawn, argv, cwd, dir_fd, program, mark):
    """(rc, stdout, stderr) of an update started with `spawn`, its output in
    the result directory and a mark there until its result is handed back."""
    fds = [os.open(name % program, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW |
                   getattr(os, 'O_CLOEXEC', 0), 0o600, dir_fd=dir_fd) for name in UPDATE_OUTPUT]
    try:
        proc = spawn(argv, cwd, fds[0], fds[1])
    finally:
        for fd in fds:
            os.close(fd)
    write_whole(dir_fd, PENDING % program, json.dumps(
        dict(pid=proc.pid, start=process_start(proc.pid), log=list(mark) if mark else None)).encode('utf-8'))
    rc = proc.wait()
    out, err = [(read_at(dir_fd, name % program, LOG_LIMIT) or b'').decode('utf-8', errors='replace')
                for name in UPDATE_OUTPUT]
    return rc, out, err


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
    finally:
        os.close(dir_fd)


def execute_in(p, check_mode, run, owner, diff, spawn, result, program_path, dir_fd):
    """The part of execute() that runs the program, in the result directory
    `dir_fd`."""
    program, mode, package_dir, result_dir = result['program'], result['mode'], p['package_dir'], p['result_dir']
    earlier = take_pending(dir_fd, program)
    names = ['%s-discovery.json' % program, '%s-update.json' % program, '%s-discovery.xml' % program]
    try:
        remove_stale(dir_fd, names)
    except Refused as e:
        return dict(result, msg='refused: %s' % e), True
    discovery_path, update_path, report_path = [os.path.join(result_dir, n) for n in names]
    result['report_path'] = report_path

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
            rc, out, err = run_detached(spawn, cmd, package_dir, dir_fd, program, mark)
        else:
            rc, out, err = run(cmd, cwd=package_dir)
        rec = read_record(record_path)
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
            text = read_bounded(report_path, REPORT_LIMIT)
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
