# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""The fwrun_update module's result directory and what the program's runs
leave there and in the component log: the directory made, or taken only
when no one else could have written it, an earlier run's files removed, the
records, report and log lines read back bounded, without following a link,
and only from files of root's with one link."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import errno
import json
import os
import stat

from ansible_collections.zvr.fchba.plugins.module_utils.host_files import (
    Refused, judge, make_dir_at, open_nofollow, open_parent, read_at, read_fd)


# Bounds on what is read back: a record or report is a few KiB, the log's
# part of one run a few more; anything near these is not ours.
RECORD_LIMIT = 16 << 20
REPORT_LIMIT = 16 << 20
LOG_LIMIT = 1 << 20


def read_record(dir_fd, name, owner):
    """The record dir_fd/name as a dict, or None when it is missing, not a
    regular file of `owner` with one link (links are not followed), too
    large or not JSON."""
    data = read_at(dir_fd, name, owner, RECORD_LIMIT, whole=True)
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
    """A descriptor on the result directory `path`, reached from `top` one
    directory at a time without following a link, and made (mode 0700, as
    any missing directory above it) when missing. It and every directory
    above it must be `owner`'s and writable by no one else: one that others
    could have written may hold what they planted (a mark, a record, a FIFO,
    a link), so it is refused, never adopted. One that others may read is
    narrowed to 0700."""
    parent_fd, name = open_parent(path, owner, top, create=True)
    try:
        fd = make_dir_at(parent_fd, name, path)
    finally:
        os.close(parent_fd)
    try:
        st = os.fstat(fd)
        judge(st, path, True, owner)
        if stat.S_IMODE(st.st_mode) != 0o700:
            os.fchmod(fd, 0o700)
    except BaseException:
        os.close(fd)
        raise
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
