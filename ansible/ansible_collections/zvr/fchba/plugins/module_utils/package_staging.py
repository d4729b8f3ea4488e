# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""The package on the managed host: a package directory used only when it
was unpacked from the archive with the digest the controller sent, else
unpacked afresh from that archive (the archive sent received first), with
the module's own owners and modes."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import errno
import hashlib
import os
import re
import shutil
import stat
import subprocess

from ansible_collections.zvr.fchba.plugins.module_utils.host_files import (
    DIR_FLAGS, Missing, Refused, judge, open_parent, read_at, unlink_at)


# Written into a package directory when it is unpacked: the SHA-256 of the
# archive it came from, which decides whether a later run may use it.
STAGED_DIGEST = '.fchba-archive.sha256'
SHA256_HEX = re.compile(r'^[0-9a-f]{64}$')
# Tar as the package's own: found only in the system's directories.
TAR_PATH = '/usr/bin:/bin'


def read_staged_digest(dir_fd, owner):
    """The digest written into a package directory at unpacking (a regular
    file of `owner` with one link), or None."""
    data = read_at(dir_fd, STAGED_DIGEST, owner, 128)
    return None if data is None else data.decode('ascii', errors='replace').strip()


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
                if digest is None or read_staged_digest(dir_fd, owner) == digest:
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
