# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""The fwrun_update module's result directory and what the program's runs
leave there and in the component log: the directory made the module's own
before a run, an earlier run's files removed, the records, report and log
lines read back bounded and without following a link."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import errno
import json
import os
import stat

from ansible_collections.zvr.fchba.plugins.module_utils.host_files import (
    Refused, check_ancestors, open_nofollow, read_bounded, read_fd)


# Bounds on what is read back: a record or report is a few KiB, the log's
# part of one run a few more; anything near these is not ours.
RECORD_LIMIT = 16 << 20
REPORT_LIMIT = 16 << 20
LOG_LIMIT = 1 << 20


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
