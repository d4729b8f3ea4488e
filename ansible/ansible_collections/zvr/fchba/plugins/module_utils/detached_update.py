# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""The update run of the fwrun_update module: started in a session of its
own, its output into the result directory, and a mark kept there until its
result was handed back, so that the next call brings home an update whose
end nobody saw."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import subprocess

from ansible_collections.zvr.fchba.plugins.module_utils.host_files import create_at, read_at, write_whole
from ansible_collections.zvr.fchba.plugins.module_utils.run_results import LOG_LIMIT, RECORD_LIMIT


# Kept in the result directory while an update runs and until its result was
# handed back: its process, and where the component log ended at its start.
PENDING = '%s-update.pending'
UPDATE_OUTPUT = ('%s-update.out', '%s-update.err')


def process_start(pid):
    """The start time of process `pid` (clock ticks after boot), or None when
    there is none: with the pid, it names one process for good."""
    try:
        with open('/proc/%d/stat' % pid, 'rb') as f:
            return int(f.read().rsplit(b')', 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def take_pending(dir_fd, program, owner):
    """What an earlier call's update left when its result was never handed
    back: None when there is no mark; {'running': True} while it still runs
    (its program then holds the run lock); else its record, output and where
    the component log ended at its start. The mark, the record and the
    output count only as regular files of `owner` with one link."""
    data = read_at(dir_fd, PENDING % program, owner, 4096, whole=True)
    if data is None:
        return None
    try:
        mark = json.loads(data.decode('utf-8'))
        pid, start = int(mark['pid']), mark['start']
    except (ValueError, KeyError, TypeError):
        return {}
    if start is not None and process_start(pid) == start:
        return {'running': True}
    record = read_at(dir_fd, '%s-update.json' % program, owner, RECORD_LIMIT, whole=True)
    try:
        record = json.loads(record.decode('utf-8', errors='replace')) if record is not None else None
    except ValueError:
        record = None
    out, err = [(read_at(dir_fd, name % program, owner, LOG_LIMIT) or b'').decode('utf-8', errors='replace')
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


def run_detached(spawn, argv, cwd, dir_fd, program, mark, owner):
    """(rc, stdout, stderr) of an update started with `spawn`, its output in
    files of the result directory made afresh and a mark there until its
    result is handed back."""
    fds = []
    try:
        for name in UPDATE_OUTPUT:
            fds.append(create_at(dir_fd, name % program))
        proc = spawn(argv, cwd, fds[0], fds[1])
    finally:
        for fd in fds:
            os.close(fd)
    write_whole(dir_fd, PENDING % program, json.dumps(
        dict(pid=proc.pid, start=process_start(proc.pid), log=list(mark) if mark else None)).encode('utf-8'))
    rc = proc.wait()
    out, err = [(read_at(dir_fd, name % program, owner, LOG_LIMIT) or b'').decode('utf-8', errors='replace')
                for name in UPDATE_OUTPUT]
    return rc, out, err
