# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Copyright: the fwrun developers
"""Opens a rollout on the controller: takes the rollout's variables from
the inventory and extra vars (a host whose facts define one refuses the
rollout), judges the rollouts directory and every directory above it before
anything is created there, makes the rollout's directory and a private
directory inside it, checks each package archive's detached signatures as
gpgv means them, and packs each package once from the files it judged. The
archives' names and SHA-256 digests, and each vendor archive's digest and
signers, become facts of the controller for the hosts' part. Runs on the
controller only and contacts no host."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import base64
import binascii
import hashlib
import os
import re
import secrets
import shutil
import stat
import subprocess
import tarfile

from ansible.errors import AnsibleActionFail
from ansible.module_utils.parsing.convert_bool import boolean
from ansible.plugins.action import ActionBase
from ansible_collections.zvr.fchba.plugins.module_utils.controller_files import (
    FILE_FLAGS, Untrusted, make_dir, open_dir, pack_package)

GPGV = '/usr/bin/gpgv'
SIGNATURE_LIMIT = 1 << 20
KEYRING_LIMIT = 64 << 20
ROLLOUT_ID = re.compile(r'^[A-Za-z0-9][A-Za-z0-9._:+-]{0,127}$')


def source_key(src):
    """A package source as the role looks it up: no trailing slash."""
    return src.rstrip('/')


def copy_fd(fd, dir_fd, name, limit=None):
    """Copies what `fd` reads into a new file `name` of the private directory
    `dir_fd`; the copy is what is checked and used from here on. Returns the
    SHA-256 (hex) of the bytes copied."""
    out = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                  dir_fd=dir_fd)
    total = 0
    sha = hashlib.sha256()
    try:
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                return sha.hexdigest()
            total += len(chunk)
            if limit is not None and total > limit:
                raise Untrusted('%s is larger than %d bytes' % (name, limit))
            sha.update(chunk)
            view = memoryview(chunk)
            while view:
                view = view[os.write(out, view):]
    finally:
        os.close(out)


def open_signature(path):
    """A read descriptor of the signature file: what it holds is checked by
    gpgv, so anyone may own it, but it must be a regular file, no link."""
    try:
        fd = os.open(path, FILE_FLAGS)
    except OSError as e:
        raise Untrusted('%s: %s' % (path, os.strerror(e.errno)))
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise Untrusted('%s is not a regular file' % path)
    return fd


ARMOR_BLOCK = re.compile(rb'-----BEGIN PGP PUBLIC KEY BLOCK-----\r?\n(.*?)-----END PGP PUBLIC KEY BLOCK-----', re.S)


def dearmor(data):
    """The binary keyring that gpgv reads from `data`, which may be an
    ASCII-armored one (gpg --armor --export; gpgv finds no key in it): the
    base64 body of each key block, after its header lines. The CRC-24 line
    is left out unchecked, as current OpenPGP asks: gpgv checks the keys."""
    if not data.lstrip().startswith(b'-----BEGIN PGP '):
        return data
    blocks = ARMOR_BLOCK.findall(data)
    if not blocks:
        raise Untrusted('the keyring is ASCII-armored but holds no public key block')
    keys = []
    for block in blocks:
        lines = [line.strip() for line in block.split(b'\n')]
        body = lines[lines.index(b'') + 1:] if b'' in lines else lines
        body = [line for line in body if line and not line.startswith(b'=')]
        try:
            keys.append(base64.b64decode(b''.join(body), validate=True))
        except (binascii.Error, ValueError):
            raise Untrusted('the keyring is ASCII-armored, and its base64 is broken')
    return b''.join(keys)


# gpgv's status lines (--status-fd): a signature counts only with exit code
# 0, GOODSIG and VALIDSIG, and none of these. REVKEYSIG and EXPKEYSIG come
# with VALIDSIG and exit code 0: a good signature by a key that no longer
# counts.
STATUS_LINE = re.compile(r'^\[GNUPG:\] ([A-Z_]+)(?: (.*))?$', re.M)
REQUIRED_STATUS = ('GOODSIG', 'VALIDSIG')
REFUSED_STATUS = {'REVKEYSIG': 'the signing key is revoked', 'EXPKEYSIG': 'the signing key has expired',
                  'EXPSIG': 'the signature has expired', 'BADSIG': 'a signature does not match the package',
                  'ERRSIG': 'a signature cannot be checked', 'NO_PUBKEY': 'a signing key is not in the keyring'}
FINGERPRINT = re.compile(r'^[0-9A-F]{40}(?:[0-9A-F]{24})?$')


def fingerprint(text):
    """A key fingerprint as gpgv writes it (upper-case hexadecimal, no
    spaces), from one as gpg shows it, or None when it is none."""
    text = re.sub(r'\s', '', str(text)).upper()
    return text if FINGERPRINT.match(text) else None


def signers_from_status(returncode, status, pin=''):
    """The primary key fingerprints (VALIDSIG's last field) of the good
    signatures that gpgv reported with `returncode` and `status`, sorted;
    Untrusted unless the signature counts and, with `pin`, that key signed."""
    found = {}
    for match in STATUS_LINE.finditer(status):
        found.setdefault(match.group(1), []).append(match.group(2) or '')
    refused = [why for word, why in REFUSED_STATUS.items() if word in found]
    if refused:
        raise Untrusted('; '.join(refused))
    missing = [word for word in REQUIRED_STATUS if word not in found]
    if returncode != 0 or missing:
        raise Untrusted('gpgv %s' % ('exited with %d' % returncode if returncode != 0 else
                                     'reported no %s' % ' and no '.join(missing)))
    signers = set()
    for fields in found['VALIDSIG']:
        primary = fingerprint(fields.split(' ')[-1]) if len(fields.split(' ')) >= 10 else None
        if primary is None:
            raise Untrusted('gpgv named no primary key fingerprint')
        signers.add(primary)
    if pin and pin not in signers:
        raise Untrusted('it was signed by %s, not by %s (fchba_signer_fingerprint)' % (', '.join(sorted(signers)), pin))
    return sorted(signers)


def verify_signature(work, n, signature, keyring, pin='', run=subprocess.run):
    """Checks with gpgv, against the keyring alone, that `signature` is a
    good signature of work/archive by one of its keys (by `pin`'s key when
    given), and returns the signers' primary key fingerprints. The keyring
    is judged like the package (it decides what is trusted); it and the
    signature are copied next to the archive first, numbered `n` so that
    every signature named for the archive has its own, and gpgv reads what
    was judged."""
    if not keyring:
        raise Untrusted('the signature %s needs a keyring (fchba_keyring)' % signature)
    sig_name, ring_name, home = 'archive.%d.sig' % n, 'keyring.%d.gpg' % n, os.path.join(work.path, 'gnupg.%d' % n)
    fd = open_signature(signature)
    try:
        copy_fd(fd, work.fd, sig_name, SIGNATURE_LIMIT)
    finally:
        os.close(fd)
    fd = open_dir(os.path.abspath(keyring), file_ok=True)
    try:
        with os.fdopen(os.dup(fd), 'rb') as f:
            ring = f.read(KEYRING_LIMIT + 1)
    finally:
        os.close(fd)
    if len(ring) > KEYRING_LIMIT:
        raise Untrusted('%s is larger than %d bytes' % (keyring, KEYRING_LIMIT))
    try:
        ring = dearmor(ring)
    except Untrusted as e:
        raise Untrusted('%s: %s' % (keyring, e))
    out = os.open(ring_name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                  dir_fd=work.fd)
    with os.fdopen(out, 'wb') as f:
        f.write(ring)
    os.mkdir(home, 0o700)
    # An empty home of its own: no keyring of the user's is consulted.
    env = {'PATH': '/usr/bin:/bin', 'LC_ALL': 'C', 'GNUPGHOME': home}
    try:
        done = run([GPGV, '--homedir', home, '--keyring', os.path.join(work.path, ring_name),
                    '--status-fd', '1', os.path.join(work.path, sig_name), os.path.join(work.path, 'archive')],
                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                   timeout=300)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Untrusted('cannot run %s: %s' % (GPGV, e))
    try:
        return signers_from_status(done.returncode, done.stdout.decode('utf-8', 'replace'), pin)
    except Untrusted as e:
        # gpgv says why it failed on its standard error; for a key that no
        # longer counts, its last line there still reads "Good signature".
        why = done.stderr.decode('utf-8', 'replace').strip().splitlines() if done.returncode != 0 else []
        raise Untrusted('%s is not a good signature of the package by a key of %s: %s%s' % (
            signature, keyring, e, ' (%s)' % why[-1] if why else ''))


class WorkDir:
    """A directory of its own below the private directory, removed after use."""

    def __init__(self, parent_fd, parent_path):
        name = 'work.' + secrets.token_hex(8)
        self.fd = make_dir(parent_fd, name)
        self.path = os.path.join(parent_path, name)

    def close(self):
        os.close(self.fd)
        shutil.rmtree(self.path, ignore_errors=True)


def member_path(dest, name):
    """Where the archive's member `name` goes below `dest`: no absolute path,
    no .., and no directory on the way that is a link (only this process
    writes in the private directory, so what it sees stays)."""
    parts = [p for p in name.split('/') if p not in ('', '.')]
    if name.startswith('/') or '..' in parts or not parts:
        raise Untrusted('the package archive holds %r, a path out of the package' % name)
    path = dest
    for part in parts[:-1]:
        path = os.path.join(path, part)
        if os.path.islink(path):
            raise Untrusted('the package archive holds %r, below a link' % name)
        if not os.path.isdir(path):
            os.mkdir(path, 0o755)
            os.chmod(path, 0o755)
    return os.path.join(path, parts[-1])


def unpack_archive(work):
    """Unpacks work/archive (tar, compressed or not) into work/package: only
    files, directories and links, nothing out of it, no owner taken from
    the archive, modes without setuid, setgid or group and other write bits.
    Returns a descriptor of the package: the archive's one top directory
    when it holds nothing else."""
    dest = os.path.join(work.path, 'package')
    os.mkdir(dest, 0o700)
    try:
        with tarfile.open(os.path.join(work.path, 'archive'), 'r:*') as tar:
            for member in tar:
                path = member_path(dest, member.name)
                mode = member.mode & 0o755
                if member.isdir():
                    mode |= 0o700
                    if os.path.islink(path) or (os.path.lexists(path) and not os.path.isdir(path)):
                        raise Untrusted('the package archive holds %r twice' % member.name)
                    if not os.path.isdir(path):
                        os.mkdir(path, 0o700)
                    os.chmod(path, mode)
                elif member.isfile():
                    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
                    with os.fdopen(fd, 'wb') as out:
                        shutil.copyfileobj(tar.extractfile(member), out)
                        os.fchmod(out.fileno(), mode)
                elif member.issym():
                    os.symlink(member.linkname, path)
                else:
                    raise Untrusted('the package archive holds %r, neither file, directory nor link' % member.name)
    except (tarfile.TarError, EOFError, OSError) as e:
        raise Untrusted('cannot unpack the package archive: %s' % e)
    names = os.listdir(dest)
    top = os.path.join(dest, names[0]) if len(names) == 1 else None
    if top and os.path.isdir(top) and not os.path.islink(top):
        dest = top
    return open_dir(dest)


def pack_one(src, signatures, require, packages_fd, packages_path, run=subprocess.run):
    """Judges (and, for an archive, verifies and unpacks) one package source
    and packs it into the private directory. `signatures`: (signature,
    keyring, pinned fingerprint or '') each. Returns (stem, sha256, origin):
    origin holds the vendor archive's SHA-256 and the primary fingerprints
    of the keys whose signatures were checked (None and [] for a directory)."""
    work = WorkDir(packages_fd, packages_path)
    origin = dict(vendor_sha256=None, signers=[])
    try:
        fd = open_dir(os.path.abspath(src), file_ok=True)
        try:
            if stat.S_ISDIR(os.fstat(fd).st_mode):
                if signatures:
                    raise Untrusted('it is a directory: a signature covers a package archive, so '
                                    'fchba_package_src must name the archive it signs')
                if require:
                    raise Untrusted('it is a directory, and fchba_require_signature asks for a signed '
                                    'package archive')
            else:
                if require and not signatures:
                    raise Untrusted('it has no signature (fchba_package_signature), and '
                                    'fchba_require_signature is set')
                origin['vendor_sha256'] = copy_fd(fd, work.fd, 'archive')
                os.close(fd)
                fd = None
                signers = set()
                for n, (signature, keyring, pin) in enumerate(signatures):
                    signers.update(verify_signature(work, n, signature, keyring, pin, run))
                origin['signers'] = sorted(signers)
                fd = unpack_archive(work)
        except BaseException:
            if fd is not None:
                os.close(fd)
            raise
        try:
            out = os.open('package.tar', os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                          0o600, dir_fd=work.fd)
            try:
                sha256, _size = pack_package(fd, src, out)
            finally:
                os.close(out)
        finally:
            os.close(fd)
        os.rename('package.tar', sha256 + '.tar', src_dir_fd=work.fd, dst_dir_fd=packages_fd)
        return sha256, sha256, origin
    finally:
        work.close()


def open_rollout(rollouts_dir, rollout_id):
    """Judges the rollouts directory and all above it (creating only its last
    component, when missing), then makes the rollout's directory and a
    private directory in it: (rollout path, packages fd, packages path)."""
    if not ROLLOUT_ID.match(rollout_id or ''):
        raise Untrusted('the rollout id %r is not a plain name (letters, digits and . _ : + -)' % rollout_id)
    rollouts_fd = open_dir(os.path.abspath(rollouts_dir), create_last=True)
    try:
        rollout_fd = make_dir(rollouts_fd, rollout_id)
    finally:
        os.close(rollouts_fd)
    try:
        name = 'packages.' + secrets.token_hex(8)
        packages_fd = make_dir(rollout_fd, name)
    finally:
        os.close(rollout_fd)
    rollout_path = os.path.join(os.path.abspath(rollouts_dir), rollout_id)
    return rollout_path, packages_fd, os.path.join(rollout_path, name)


# What a host reports as facts (a module's ansible_facts, kept in a fact
# cache or by a play that gathered them) overrides the inventory's host and
# group vars: a host could choose what the controller packs and sends it.
ROLLOUT_PREFIX = 'fchba_'


def facts_chosen(host_vars):
    """The rollout's variables (fchba_*) that a host's facts define."""
    facts = host_vars.get('ansible_facts') or {}
    return sorted(str(k) for k in facts if str(k).startswith(ROLLOUT_PREFIX))


def plan(hosts, hostvars):
    """Each package source once, with the signatures the hosts name for it
    and whether any of them requires one: {src: (set of (sig, keyring,
    pinned fingerprint or '')), require)}. The rollout's variables come from
    the inventory, its host and group vars and the extra vars: a host whose
    facts define one refuses the whole rollout (Untrusted), as does a pinned
    fingerprint that is none or pins no signature."""
    sources = {}
    chosen = [(host, facts_chosen(hostvars[host])) for host in hosts]
    chosen = ['%s (%s)' % (host, ', '.join(names)) for host, names in chosen if names]
    if chosen:
        raise Untrusted('the facts of %s define the rollout\'s variables: a rollout takes them from the inventory '
                        'and the extra vars only, never from what a host reports; clear those facts (the fact '
                        'cache) and find out why the host reports them' % '; '.join(chosen[:10]))
    for host in hosts:
        hv = hostvars[host]
        src = source_key(str(hv.get('fchba_package_src') or ''))
        if not src:
            continue
        sigs, require = sources.get(src, (set(), False))
        signature = str(hv.get('fchba_package_signature') or '')
        pin = str(hv.get('fchba_signer_fingerprint') or '')
        if pin:
            if fingerprint(pin) is None:
                raise Untrusted('%s: fchba_signer_fingerprint %r is no key fingerprint (40 hexadecimal digits)' %
                                (host, pin))
            if not signature:
                raise Untrusted('%s: fchba_signer_fingerprint pins the key that signs the package, and '
                                'fchba_package_signature names no signature' % host)
            pin = fingerprint(pin)
        if signature:
            sigs.add((signature, str(hv.get('fchba_keyring') or ''), pin))
        require = require or boolean(hv.get('fchba_require_signature', False), strict=False)
        sources[src] = (sigs, require)
    return sources


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(('rollouts_dir', 'rollout_id', 'hosts'))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        try:
            result.update(self.open_and_pack(self._task.args, task_vars))
        except AnsibleActionFail as e:
            # The refusal is said in msg; a traceback line before it would
            # only hide it.
            result.update(e.result)
            result.pop('exception', None)
        return result

    def open_and_pack(self, args, task_vars):
        if not args.get('rollouts_dir'):
            raise AnsibleActionFail('rollouts_dir is required')
        try:
            sources = plan(args.get('hosts') or [], task_vars['hostvars'])
            rollout_path, packages_fd, packages_path = open_rollout(args['rollouts_dir'], args.get('rollout_id'))
        except Untrusted as e:
            raise AnsibleActionFail('refused: %s' % e)
        packages, digests, origins = {}, {}, {}
        try:
            for src in sorted(sources):
                sigs, require = sources[src]
                try:
                    packages[src], digests[src], origin = pack_one(src, sorted(sigs), require, packages_fd,
                                                                   packages_path)
                except (Untrusted, OSError) as e:
                    # One package the controller cannot vouch for stops the whole rollout.
                    shutil.rmtree(packages_path, ignore_errors=True)
                    raise AnsibleActionFail('refused: the package %s: %s; nothing was sent' % (src, e))
                origins[src] = dict(origin, sha256=digests[src])
        finally:
            os.close(packages_fd)
        return dict(changed=False, ansible_facts=dict(
            fchba_rollout_path=rollout_path, fchba_packages_dir=packages_path, fchba_packages=packages,
            fchba_package_digests=digests, fchba_package_origins=origins))
