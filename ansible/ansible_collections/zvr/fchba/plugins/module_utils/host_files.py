# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""Files on the managed host as the fwrun_update module reaches them: a path
and every directory above it judged (its owner's alone, written by nobody
else), files read and written without following a link, on the descriptor
that was judged. Standard library only: AnsiBallZ ships it to the host with
the module."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import errno
import os
import stat


class Refused(Exception):
    """A path the module will not trust, with the reason as its message."""


class Missing(Refused):
    """The package is neither staged from the expected archive nor its archive present."""


DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | getattr(os, 'O_CLOEXEC', 0)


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


FILE_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | getattr(os, 'O_CLOEXEC', 0)


def open_nofollow(path):
    """A read descriptor on `path` when it is a regular file reached without
    following a link, else None. O_NONBLOCK keeps a FIFO from blocking the open."""
    try:
        fd = os.open(path, FILE_FLAGS)
    except OSError:
        return None, None
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        os.close(fd)
        return None, None
    return fd, st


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


def open_owned_at(dir_fd, name, owner):
    """A read descriptor on dir_fd/name when it is a regular file of `owner`
    with a single link, reached without following a link, else None. Only
    such a file can be one that the module or the program wrote: another
    user's file, or a second link to a file of root's, was planted."""
    try:
        fd = os.open(name, FILE_FLAGS, dir_fd=dir_fd)
    except OSError:
        return None
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode) or st.st_uid != owner or st.st_nlink != 1:
        os.close(fd)
        return None
    return fd


def read_at(dir_fd, name, owner, limit, whole=False):
    """The bytes of dir_fd/name when open_owned_at takes it, else None: its
    first `limit` bytes, or with `whole` None when it holds more."""
    fd = open_owned_at(dir_fd, name, owner)
    if fd is None:
        return None
    try:
        data = read_fd(fd, 0, limit + 1)
    finally:
        os.close(fd)
    if len(data) > limit:
        return None if whole else data[:limit]
    return data


def create_at(dir_fd, name, mode=0o600):
    """A write descriptor on a new file dir_fd/name with `mode` whatever the
    umask. What lay at the name is removed unopened first and the file made
    with O_EXCL, so that no earlier file, hard link or FIFO there is ever
    opened: written through, truncated, or blocking the open."""
    try:
        unlink_at(dir_fd, name)
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | getattr(os, 'O_CLOEXEC', 0), mode,
                     dir_fd=dir_fd)
    except OSError as e:
        raise Refused('cannot create %s: %s' % (name, os.strerror(e.errno)))
    try:
        os.fchmod(fd, mode)
    except BaseException:
        os.close(fd)
        raise
    return fd


def write_whole(dir_fd, name, data):
    """`data` as dir_fd/name, mode 0600, whole: a temporary name, then renamed."""
    tmp = '.%s.tmp' % name
    fd = create_at(dir_fd, tmp)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
    finally:
        os.close(fd)
    os.rename(tmp, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)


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


def unlink_at(dir_fd, name):
    """Removes the file dir_fd/name when there is one."""
    try:
        os.unlink(name, dir_fd=dir_fd)
    except OSError as e:
        if e.errno != errno.ENOENT:
            raise
