# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""Files on the controller, reached as the program on a host reaches them:
a path is walked from / one component at a time without following a link
blindly, each directory is judged on its descriptor, and what was judged is
what is used (the descriptor, never the name again). Standard library only;
used by the collection's action plugins, which run on the controller."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import errno
import hashlib
import os
import stat
import tarfile

DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
FILE_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
MAX_LINKS = 40
MAX_DEPTH = 64
WRITABLE = stat.S_IWGRP | stat.S_IWOTH


class Untrusted(Exception):
    """A path that may not be used, with the reason as its message."""


def trusted_owner(uid):
    """Root and the user the playbook runs as: nobody else may own what the
    controller reads, packs or writes into."""
    return uid in (0, os.geteuid())


def judge(st, path, final=True):
    """Refuses a file or directory that another user owns or may write. A
    directory above (not `final`) may be writable by others when sticky: they
    cannot replace an entry of ours in it."""
    if not trusted_owner(st.st_uid):
        raise Untrusted('%s belongs to uid %d, not to root or uid %d' % (path, st.st_uid, os.geteuid()))
    if st.st_mode & WRITABLE and (final or not (stat.S_ISDIR(st.st_mode) and st.st_mode & stat.S_ISVTX)):
        raise Untrusted('%s is writable by group or others (mode %04o)' % (path, stat.S_IMODE(st.st_mode)))


def judge_link(st, path):
    """A link's own mode means nothing; its owner decides who may re-point it."""
    if not trusted_owner(st.st_uid):
        raise Untrusted('%s is a link of uid %d, not of root or uid %d' % (path, st.st_uid, os.geteuid()))


def _components(path):
    return [c for c in path.split('/') if c and c != '.']


def open_dir(path, create_last=False, mode=0o700, file_ok=False):
    """A descriptor of the directory `path`, reached from / component by
    component: every directory on the way is root's or this user's and may
    not be written by others unless sticky; a link is followed only when it
    is root's or this user's (it then lies in a directory that passed), its
    target walked by the same rule. The directory itself may be written by
    no one else. With `create_last`, a missing last component is created
    (`mode`, whatever the umask) in the directory that was judged. With
    `file_ok`, the last component may be a regular file, judged the same way:
    its descriptor is returned then."""
    if not path.startswith('/'):
        raise Untrusted('%s is not an absolute path' % path)
    todo = _components(path)
    fd = os.open('/', DIR_FLAGS)
    shown = '/'
    links = 0
    try:
        st = os.fstat(fd)
        judge(st, shown, final=not todo)
        while todo:
            name = todo.pop(0)
            if name == '..':
                raise Untrusted('%s: ".." is not followed' % path)
            last = not todo
            here = os.path.join(shown, name)
            made = False
            try:
                st = os.stat(name, dir_fd=fd, follow_symlinks=False)
            except FileNotFoundError:
                if not (last and create_last):
                    raise Untrusted('%s: no such directory' % here)
                os.mkdir(name, mode, dir_fd=fd)
                made = True
                st = os.stat(name, dir_fd=fd, follow_symlinks=False)
            if stat.S_ISLNK(st.st_mode):
                judge_link(st, here)
                links += 1
                if links > MAX_LINKS:
                    raise Untrusted('%s: too many links' % path)
                target = os.readlink(name, dir_fd=fd)
                todo = _components(target) + todo
                if target.startswith('/'):
                    os.close(fd)
                    fd = os.open('/', DIR_FLAGS)
                    shown = '/'
                continue
            if last and file_ok and stat.S_ISREG(st.st_mode):
                child = os.open(name, FILE_FLAGS, dir_fd=fd)
                os.close(fd)
                fd = child
                st = os.fstat(fd)
                if not stat.S_ISREG(st.st_mode):
                    raise Untrusted('%s is not a regular file' % here)
                judge(st, here)
                return fd
            if not stat.S_ISDIR(st.st_mode):
                raise Untrusted('%s is not a directory' % here)
            child = os.open(name, DIR_FLAGS, dir_fd=fd)
            os.close(fd)
            fd = child
            shown = here
            if made:
                os.fchmod(fd, mode)
            judge(os.fstat(fd), shown, final=last)
        return fd
    except OSError as e:
        os.close(fd)
        raise Untrusted('%s: %s' % (path, os.strerror(e.errno)))
    except Untrusted:
        os.close(fd)
        raise


def make_dir(parent_fd, name, mode=0o700):
    """Creates `name` in the judged directory `parent_fd` (an existing one
    must be a directory of root's or this user's that no one else may write,
    not a link) and returns its descriptor."""
    try:
        os.mkdir(name, mode, dir_fd=parent_fd)
        created = True
    except FileExistsError:
        created = False
    try:
        fd = os.open(name, DIR_FLAGS, dir_fd=parent_fd)
    except OSError as e:
        raise Untrusted('%s: %s' % (name, 'a link or not a directory' if e.errno in (errno.ELOOP, errno.ENOTDIR)
                                    else os.strerror(e.errno)))
    try:
        if created:
            os.fchmod(fd, mode)
        judge(os.fstat(fd), name)
    except Untrusted:
        os.close(fd)
        raise
    return fd


def write_file(dir_fd, name, data, mode=0o644):
    """Writes `data` whole as `name` in `dir_fd`: a new file of fixed mode
    under a temporary name, then renamed over `name`, so a link planted
    there is replaced, never followed."""
    tmp = '.%s.tmp' % name
    try:
        os.unlink(tmp, dir_fd=dir_fd)
    except FileNotFoundError:
        pass
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, mode, dir_fd=dir_fd)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fchmod(fd, mode)
    finally:
        os.close(fd)
    os.rename(tmp, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)


def remove_file(dir_fd, name):
    try:
        os.unlink(name, dir_fd=dir_fd)
    except FileNotFoundError:
        pass


def open_file(path):
    """(descriptor, stat) of the regular file `path`, reached as open_dir
    reaches a directory and judged the same way."""
    fd = open_dir(path, file_ok=True)
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        os.close(fd)
        raise Untrusted('%s is not a regular file' % path)
    return fd, st


class _HashingWriter:
    """A file object over a descriptor that takes the SHA-256 of every byte
    written, so the digest is of the bytes packed, never read back by name."""

    def __init__(self, fd):
        self.fd = fd
        self.sha256 = hashlib.sha256()
        self.size = 0

    def write(self, data):
        view = memoryview(data)
        self.sha256.update(view)
        self.size += len(view)
        while view:
            view = view[os.write(self.fd, view):]
        return len(data)

    def tell(self):
        return self.size


def _kind(mode):
    for test, word in ((stat.S_ISFIFO, 'a FIFO'), (stat.S_ISCHR, 'a character device'),
                       (stat.S_ISBLK, 'a block device'), (stat.S_ISSOCK, 'a socket')):
        if test(mode):
            return word
    return 'not a file, directory or link'


def _resolve(entries, rel, target):
    """Where the package's link `rel` -> `target` ends, as a path inside the
    package, or None when it leaves the package or ends at nothing in it."""
    seen = 0
    parts = rel.split('/')[:-1]
    todo = target.split('/')
    if target.startswith('/'):
        return None
    while todo:
        name = todo.pop(0)
        if name in ('', '.'):
            continue
        if name == '..':
            if not parts:
                return None
            parts.pop()
            continue
        here = '/'.join(parts + [name])
        kind = entries.get(here)
        if kind is None:
            return None
        if isinstance(kind, tuple):
            seen += 1
            if seen > MAX_LINKS:
                return None
            if kind[1].startswith('/'):
                return None
            todo = kind[1].split('/') + todo
            continue
        if todo and kind != 'dir':
            return None
        parts.append(name)
    return '/'.join(parts)


def pack_package(src_fd, shown, out_fd):
    """Judges the package tree below the directory `src_fd` (reached and
    judged by open_dir) and writes it as a tar archive to `out_fd`, each file
    read from the descriptor that was judged. Every file, directory and link
    must be root's or this user's, writable by no one else, without setuid
    or setgid bits; a link must end at a file or directory of the package.
    Owners are stored as root and times as 0, so the same package packs to
    the same bytes. Returns the archive's SHA-256 (hex) and size."""
    out = _HashingWriter(out_fd)
    entries = {}
    links = []
    with tarfile.open(fileobj=out, mode='w', format=tarfile.GNU_FORMAT) as tar:
        def add(dir_fd, rel, depth):
            if depth > MAX_DEPTH:
                raise Untrusted('%s: directories nested too deep' % shown)
            for name in sorted(os.listdir(dir_fd)):
                path = rel + name
                where = '%s/%s' % (shown, path)
                st = os.stat(name, dir_fd=dir_fd, follow_symlinks=False)
                if stat.S_ISLNK(st.st_mode):
                    judge_link(st, where)
                    target = os.readlink(name, dir_fd=dir_fd)
                    entries[path] = ('link', target)
                    links.append((path, target, where))
                    info = tarfile.TarInfo(path)
                    info.type, info.linkname, info.mode = tarfile.SYMTYPE, target, 0o777
                    tar.addfile(_owned_by_root(info))
                    continue
                if not (stat.S_ISDIR(st.st_mode) or stat.S_ISREG(st.st_mode)):
                    raise Untrusted('%s is %s' % (where, _kind(st.st_mode)))
                flags = DIR_FLAGS if stat.S_ISDIR(st.st_mode) else FILE_FLAGS
                try:
                    fd = os.open(name, flags, dir_fd=dir_fd)
                except OSError as e:
                    raise Untrusted('%s: %s' % (where, os.strerror(e.errno)))
                try:
                    st = os.fstat(fd)
                    judge(st, where)
                    if st.st_mode & (stat.S_ISUID | stat.S_ISGID):
                        raise Untrusted('%s has the setuid or setgid bit (mode %04o)' % (where,
                                                                                      stat.S_IMODE(st.st_mode)))
                    info = tarfile.TarInfo(path)
                    info.mode = stat.S_IMODE(st.st_mode)
                    if stat.S_ISDIR(st.st_mode):
                        entries[path] = 'dir'
                        info.type = tarfile.DIRTYPE
                        tar.addfile(_owned_by_root(info))
                        add(fd, path + '/', depth + 1)
                    elif stat.S_ISREG(st.st_mode):
                        entries[path] = 'file'
                        info.size = st.st_size
                        with os.fdopen(os.dup(fd), 'rb') as f:
                            tar.addfile(_owned_by_root(info), f)
                    else:
                        raise Untrusted('%s is %s' % (where, _kind(st.st_mode)))
                finally:
                    os.close(fd)

        judge(os.fstat(src_fd), shown)
        add(src_fd, '', 0)
        for path, target, where in links:
            if _resolve(entries, path, target) is None:
                raise Untrusted('%s -> %s leads out of the package or to nothing in it' % (where, target))
    return out.sha256.hexdigest(), out.size


def _owned_by_root(info):
    info.uid = info.gid = 0
    info.uname = info.gname = ''
    info.mtime = 0
    return info
