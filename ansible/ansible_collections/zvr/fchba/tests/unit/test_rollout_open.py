# SPDX-License-Identifier: Apache-2.0
"""The rollout_open action on the controller: which package sources and
results directories it trusts, and what it packs.

Run: /usr/bin/python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
"""
import base64
import hashlib
import io
import os
import shutil
import stat
import subprocess
import tarfile
import tempfile
import unittest
import warnings
from unittest import mock

from ansible.utils.collection_loader._collection_finder import _AnsibleCollectionFinder

HERE = os.path.dirname(os.path.abspath(__file__))
warnings.filterwarnings('ignore', 'AnsibleCollectionFinder has already been configured')
_AnsibleCollectionFinder(paths=[os.path.abspath(os.path.join(HERE, '../../../../..'))])._install()
from ansible_collections.zvr.fchba.plugins.action import rollout_close, rollout_open  # noqa: E402
from ansible_collections.zvr.fchba.plugins.module_utils.controller_files import Untrusted  # noqa: E402

OTHER = 65534
ROOT = os.geteuid() == 0


class Fixture(unittest.TestCase):
    def setUp(self):
        # Beside the tests, not below a sticky /tmp: the walk from / judges
        # every directory above, and the checkout's are the user's.
        self.dir = tempfile.mkdtemp(dir=os.path.dirname(HERE))
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir)
        self.src = os.path.join(self.dir, 'pkg')
        os.makedirs(os.path.join(self.src, 'noioctl'), 0o755)
        for name, mode in (('fwrun', 0o755), ('reference.xml', 0o644), ('noioctl/bcu', 0o755)):
            path = os.path.join(self.src, name)
            with open(path, 'w') as f:
                f.write(name)
            os.chmod(path, mode)
        os.symlink('noioctl/bcu', os.path.join(self.src, 'bcu'))
        self.out = os.path.join(self.dir, 'out')
        os.mkdir(self.out, 0o700)

    def pack(self, src=None, signatures=(), require=False, run=None):
        fd = os.open(self.out, os.O_RDONLY | os.O_DIRECTORY)
        try:
            return rollout_open.pack_one(src or self.src, list(signatures), require, fd, self.out,
                                         *([run] if run else []))
        finally:
            os.close(fd)


class PackTest(Fixture):
    def test_packs_what_it_judged_by_its_digest(self):
        stem, digest, origin = self.pack()
        self.assertEqual(dict(vendor_sha256=None, signers=[]), origin)
        archive = os.path.join(self.out, stem + '.tar')
        with open(archive, 'rb') as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest)
        self.assertEqual(stem, digest)
        with tarfile.open(archive) as tar:
            members = {m.name: m for m in tar.getmembers()}
        self.assertEqual(['bcu', 'fwrun', 'noioctl', 'noioctl/bcu', 'reference.xml'], sorted(members))
        self.assertEqual({0}, {m.uid for m in members.values()})
        self.assertEqual(0o755, members['fwrun'].mode)
        self.assertEqual('noioctl/bcu', members['bcu'].linkname)
        # The same package packs to the same bytes, however it is named: a
        # host finds it staged.
        os.unlink(archive)
        cwd = os.getcwd()
        os.chdir(self.dir)
        try:
            self.assertEqual((stem, digest), self.pack('pkg/')[:2])
        finally:
            os.chdir(cwd)
        self.assertEqual([stem + '.tar'], os.listdir(self.out))

    def test_an_untrusted_package_is_refused(self):
        def chmod(mode, name='fwrun'):
            return lambda src: os.chmod(os.path.join(src, name), mode)

        def link(target, name='x'):
            return lambda src: os.symlink(target, os.path.join(src, name))

        def fifo(src):
            os.mkfifo(os.path.join(src, 'fifo'), 0o600)

        def chown(name, uid=OTHER):
            return lambda src: os.lchown(os.path.join(src, name) if name else src, uid, -1)

        def parent_writable(src):
            os.chmod(os.path.dirname(src), 0o775)

        cases = [
            ('a file others may write', chmod(0o777), 'writable by group or others'),
            ('a directory others may write', chmod(0o775, 'noioctl'), 'writable by group or others'),
            ('the package directory others may write', chmod(0o757, '.'), 'writable by group or others'),
            ('a directory above others may write', parent_writable, 'writable by group or others'),
            ('a setuid shell', chmod(0o4755), 'setuid or setgid'),
            ('a setgid file', chmod(0o2755), 'setuid or setgid'),
            ('a FIFO', fifo, 'a FIFO'),
            ('a link to /etc/shadow', link('/etc/shadow'), 'leads out of the package'),
            ('a link up and out', link('../../out'), 'leads out of the package'),
            ('a dangling link', link('noioctl/gone'), 'leads out of the package or to nothing'),
            ('a link through a file', link('fwrun/x'), 'to nothing'),
        ]
        if ROOT:
            cases += [
                ('a file of another user', chown('fwrun'), 'belongs to uid %d' % OTHER),
                ('a link of another user', chown('bcu'), 'link of uid %d' % OTHER),
                ('the package directory of another user', chown(''), 'belongs to uid %d' % OTHER),
            ]
        for label, spoil, why in cases:
            with self.subTest(label):
                src = os.path.join(self.dir, 'case')
                shutil.copytree(self.src, src, symlinks=True)
                os.chmod(src, 0o755)
                try:
                    spoil(src)
                    with self.assertRaisesRegex(Untrusted, why):
                        self.pack(src)
                    self.assertEqual([], os.listdir(self.out), 'nothing packed')
                finally:
                    os.chmod(self.dir, 0o755)
                    shutil.rmtree(src)

    def test_an_archive_is_checked_unpacked_and_judged(self):
        archive = os.path.join(self.dir, 'vendor.tar.gz')
        with tarfile.open(archive, 'w:gz') as tar:
            tar.add(self.src, 'pkg-1.0')
        os.chmod(archive, 0o644)
        stem, _digest, origin = self.pack(archive)
        with open(archive, 'rb') as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), origin['vendor_sha256'])
        with tarfile.open(os.path.join(self.out, stem + '.tar')) as tar:
            self.assertIn('noioctl/bcu', tar.getnames())
        with self.assertRaisesRegex(Untrusted, 'fchba_require_signature'):
            self.pack(archive, require=True)
        with self.assertRaisesRegex(Untrusted, 'a signature covers a package archive'):
            self.pack(signatures=[('x.sig', 'k.gpg', '')])
        with self.assertRaisesRegex(Untrusted, 'needs a keyring'):
            self.pack(archive, signatures=[(archive, '', '')])
        # Nothing of a hostile archive lands out of the private directory.
        for name in os.listdir(self.out):
            os.unlink(os.path.join(self.out, name))
        outside = os.path.join(self.dir, 'outside')
        for label, member, why in [('a path up', '../outside', 'a path out'), ('an absolute path', outside, 'a path out'),
                                   ('below a link', 'up/outside', 'below a link'),
                                   ('a link out', 'pkg/x', 'leads out of the package')]:
            with self.subTest(label):
                with tarfile.open(archive, 'w') as tar:
                    tar.add(self.src, 'pkg')
                    up = tarfile.TarInfo('up')
                    up.type, up.linkname = tarfile.SYMTYPE, self.dir
                    tar.addfile(up)
                    if member == 'pkg/x':
                        info = tarfile.TarInfo(member)
                        info.type, info.linkname = tarfile.SYMTYPE, '../../../outside'
                        tar.addfile(info)
                    else:
                        info = tarfile.TarInfo(member)
                        tar.addfile(info, io.BytesIO())
                with self.assertRaisesRegex(Untrusted, why):
                    self.pack(archive)
                self.assertFalse(os.path.lexists(outside))
                self.assertEqual([], os.listdir(self.out))


# gpgv's status lines as gpgv 2.2 writes them (--status-fd 1), for keys A
# and B; SUB is a signing subkey of A.
A = '4C5EB86D0108E360DC2F82010E634560E1EF347B'
B = 'F9319B1B236B5A802A1FBCDCA26F9AD56D412FC5'
SUB = '0123456789ABCDEF0123456789ABCDEF01234567'


def status(*lines):
    return ''.join('[GNUPG:] %s\n' % line for line in lines)


def good(key, primary=None, word='GOODSIG'):
    return ('NEWSIG', 'KEY_CONSIDERED %s 0' % key, '%s %s A <a@example.invalid>' % (word, key[-16:]),
            'VALIDSIG %s 2026-12-18 1797591299 0 4 0 22 8 00 %s' % (key, primary or key))


class SignatureTest(Fixture):
    def setUp(self):
        super().setUp()
        self.archive = os.path.join(self.dir, 'vendor.tar')
        with tarfile.open(self.archive, 'w') as tar:
            tar.add(self.src, 'pkg-1.0')
        os.chmod(self.archive, 0o644)
        self.keyring = os.path.join(self.dir, 'vendor.gpg')
        with open(self.keyring, 'wb') as f:
            f.write(b'\x99\x00\x33binary keyring')
        self.sigs = []
        for n in range(2):
            self.sigs.append(os.path.join(self.dir, 'vendor.tar.%d.sig' % n))
            with open(self.sigs[-1], 'wb') as f:
                f.write(b'signature %d' % n)

    def gpgv(self, returncode, out, err=b''):
        """A gpgv that answers `out` and records what it was asked, with the
        keyring it was given."""
        calls = []

        def run(argv, **kwargs):
            with open(argv[argv.index('--keyring') + 1], 'rb') as f:
                calls.append((argv, f.read()))
            return subprocess.CompletedProcess(argv, returncode, out.encode(), err)
        return run, calls

    def test_gpgv_status_as_gpgv_means_it(self):
        # (label, exit code, status, pinned fingerprint) -> the signers, or why it is refused
        cases = [
            ('good', 0, status(*good(A)), '', [A]),
            ('good, the key pinned', 0, status(*good(A)), A, [A]),
            ('by a subkey: its primary key signs', 0, status(*good(SUB, A)), A, [A]),
            ('two good signatures by two keys', 0, status(*(good(A) + good(B))), '', [A, B]),
            ('another key than the pinned one', 0, status(*good(B)), A, 'signed by %s, not by %s' % (B, A)),
            ('a revoked key', 0, status(*good(A, word='REVKEYSIG')), '', 'the signing key is revoked'),
            ('an expired key', 0, status('KEYEXPIRED 1577923200', *good(A, word='EXPKEYSIG')), '',
             'the signing key has expired'),
            ('an expired signature', 0, status('SIGEXPIRED deprecated', *good(A, word='EXPSIG')), '',
             'the signature has expired'),
            ('one good and one bad signature', 1,
             status(*(good(A) + ('NEWSIG', 'BADSIG %s A <a@example.invalid>' % A[-16:]))), '',
             'does not match the package'),
            ('a key not in the keyring', 2, status('NEWSIG', 'ERRSIG %s 22 8 00 1797591299 9 %s' % (B[-16:], B),
                                                   'NO_PUBKEY %s' % B[-16:]), '', 'not in the keyring'),
            ('good words, yet gpgv failed', 2, status(*good(A)), '', 'exited with 2'),
            ('GOODSIG without VALIDSIG', 0, status(*good(A)[:3]), '', 'reported no VALIDSIG'),
            ('VALIDSIG only inside another line', 0,
             status(*good(A)[:3]) + '[GNUPG:] NOTATION_DATA [GNUPG:] %s\n' % good(A)[3], '', 'reported no VALIDSIG'),
            ('VALIDSIG without the primary key', 0, status(*good(A)[:3], 'VALIDSIG %s 2026-12-18 1797591299' % A),
             '', 'no primary key fingerprint'),
        ]
        for label, returncode, out, pin, want in cases:
            with self.subTest(label):
                run, calls = self.gpgv(returncode, out, b'gpgv: the last line\n')
                if isinstance(want, list):
                    _, _, origin = self.pack(self.archive, [(self.sigs[0], self.keyring, pin)], run=run)
                    self.assertEqual(want, origin['signers'])
                    os.unlink(os.path.join(self.out, os.listdir(self.out)[0]))
                else:
                    with self.assertRaisesRegex(Untrusted, want):
                        self.pack(self.archive, [(self.sigs[0], self.keyring, pin)], run=run)
                    self.assertEqual([], os.listdir(self.out))
                self.assertEqual(1, len(calls))

    def test_every_signature_named_is_checked_with_its_own_files(self):
        # Two hosts name two signatures of one archive: both are checked,
        # each on copies of its own, and an armored keyring is read as the
        # binary one it carries.
        armored = os.path.join(self.dir, 'vendor.asc')
        with open(armored, 'w') as f:
            f.write('-----BEGIN PGP PUBLIC KEY BLOCK-----\nComment: the vendor\n\n%s\n%s\n=AbCd\n'
                    '-----END PGP PUBLIC KEY BLOCK-----\n' % (
                        base64.b64encode(b'\x99\x00\x33binary')[:8].decode(),
                        base64.b64encode(b'\x99\x00\x33binary')[8:].decode()))
        run, calls = self.gpgv(0, status(*good(A)))
        _, _, origin = self.pack(self.archive, [(self.sigs[0], self.keyring, ''), (self.sigs[1], armored, A)], run=run)
        self.assertEqual([A], origin['signers'])
        sigs = [argv[-2] for argv, _ in calls]
        self.assertEqual(2, len(set(sigs)), sigs)
        self.assertEqual([b'\x99\x00\x33binary keyring', b'\x99\x00\x33binary'], [ring for _, ring in calls])
        with open(armored, 'w') as f:
            f.write('-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nAAAA\n-----END PGP PRIVATE KEY BLOCK-----\n')
        with self.assertRaisesRegex(Untrusted, 'armored but holds no public key block'):
            self.pack(self.archive, [(self.sigs[1], armored, '')], run=run)


class PlanTest(unittest.TestCase):
    def test_the_rollouts_variables_come_from_the_inventory_alone(self):
        inventory = {'fchba_package_src': '/srv/p/a.tar', 'fchba_package_signature': '/srv/p/a.tar.sig',
                     'fchba_keyring': '/srv/k.gpg'}
        sources = rollout_open.plan(['h1', 'h2'], {'h1': dict(inventory, fchba_signer_fingerprint=A.lower()),
                                                   'h2': dict(inventory, ansible_facts={'hostname': 'h2'})})
        self.assertEqual({'/srv/p/a.tar': ({('/srv/p/a.tar.sig', '/srv/k.gpg', A),
                                            ('/srv/p/a.tar.sig', '/srv/k.gpg', '')}, False)}, sources)
        # (label, the second host's vars) -> why the rollout is refused
        cases = [
            ('a fact naming the package', dict(inventory, ansible_facts={'fchba_package_src': '/root/.ssh'}),
             r'facts of h2 \(fchba_package_src\) define'),
            ('a fact naming the component alone', {'fchba_package_src': '/srv/p/b',
                                                   'ansible_facts': {'fchba_component': 'qlogic'}},
             r'h2 \(fchba_component\)'),
            ('a pin that is no fingerprint', dict(inventory, fchba_signer_fingerprint='vendor'), 'no key fingerprint'),
            ('a pin without a signature', {'fchba_package_src': '/srv/p/b', 'fchba_signer_fingerprint': A},
             'names no signature'),
        ]
        for label, second, why in cases:
            with self.subTest(label):
                with self.assertRaisesRegex(Untrusted, why):
                    rollout_open.plan(['h1', 'h2'], {'h1': inventory, 'h2': second})


class RolloutDirTest(Fixture):
    def test_made_private_whatever_the_umask(self):
        old = os.umask(0)
        try:
            path, fd, packages = rollout_open.open_rollout(os.path.join(self.dir, 'rollouts'), 'r1')
        finally:
            os.umask(old)
        os.close(fd)
        for p in (os.path.dirname(path), path, packages):
            self.assertEqual(0o700, stat.S_IMODE(os.lstat(p).st_mode), p)
        self.assertEqual(os.path.join(self.dir, 'rollouts', 'r1'), path)

    def test_refused_before_anything_changes(self):
        victim = os.path.join(self.dir, 'victim')
        os.mkdir(victim, 0o755)
        rollouts = os.path.join(self.dir, 'rollouts')
        os.mkdir(rollouts, 0o700)
        os.symlink(victim, os.path.join(rollouts, 'r1'))
        cases = [('a link at the rollout id', rollouts, 'r1', 'a link'),
                 ('an id that climbs', rollouts, '../victim', 'not a plain name'),
                 ('a rollouts directory others may write', os.path.join(self.dir, 'shared'), 'r2', 'writable')]
        os.mkdir(os.path.join(self.dir, 'shared'), 0o777)
        os.chmod(os.path.join(self.dir, 'shared'), 0o777)
        if ROOT:
            os.mkdir(os.path.join(self.dir, 'eves'), 0o700)
            os.symlink(victim, os.path.join(self.dir, 'eves', 'r3'))
            os.lchown(os.path.join(self.dir, 'eves'), OTHER, -1)
            cases.append(("another user's rollouts directory", os.path.join(self.dir, 'eves'), 'r3',
                          'belongs to uid'))
        for label, where, rollout_id, why in cases:
            with self.subTest(label):
                with self.assertRaisesRegex(Untrusted, why):
                    rollout_open.open_rollout(where, rollout_id)
                self.assertEqual(([], 0o755), (os.listdir(victim), stat.S_IMODE(os.stat(victim).st_mode)))
        self.assertEqual(['r1'], os.listdir(rollouts))


class CloseTest(Fixture):
    def test_removes_the_archives_and_nothing_else(self):
        path, fd, packages = rollout_open.open_rollout(os.path.join(self.dir, 'rollouts'), 'r1')
        os.close(fd)
        with open(os.path.join(packages, 'a.tar'), 'w') as f:
            f.write('archive')
        os.mkdir(os.path.join(packages, 'work'))
        os.symlink(self.src, os.path.join(packages, 'work', 'src'))
        package = sorted(os.listdir(self.src))
        for _ in range(2):
            rollout_close.close_rollout(packages)
            self.assertEqual([], os.listdir(path))
        self.assertEqual(package, sorted(os.listdir(self.src)), 'a link is no way out')

    def test_refused(self):
        # (label, directory given) -> refused, nothing removed
        shared = os.path.join(self.dir, 'shared')
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        os.mkdir(os.path.join(shared, 'packages.1'))
        cases = [('not a packages directory', self.src, 'not the packages directory'),
                 ('in a directory others may write', os.path.join(shared, 'packages.1'), 'writable')]
        for label, where, why in cases:
            with self.subTest(label):
                with self.assertRaisesRegex(Untrusted, why):
                    rollout_close.close_rollout(where)
                self.assertTrue(os.path.isdir(where), label)


class ActionTest(Fixture):
    def run_action(self, module, args, task_vars):
        task = mock.MagicMock()
        task.args = args
        task.async_val = 0
        return module.ActionModule(task, mock.MagicMock(), mock.MagicMock(), None, None, None).run(
            task_vars=task_vars)

    def test_refusals_are_failed_results_that_say_why(self):
        # Each: a refusal of the action's own, said in msg with no traceback
        # line (Ansible prints "An exception occurred" before any result with
        # an exception in it).
        rollouts = os.path.join(self.dir, 'rollouts')
        hostvars = {'h': {'fchba_package_src': self.src, 'ansible_facts': {'fchba_package_src': '/root/.ssh'}}}
        cases = [
            ('open: a host choosing its package', rollout_open,
             dict(rollouts_dir=rollouts, rollout_id='r1', hosts=['h']), 'the facts of h'),
            ('close: not a packages directory', rollout_close, dict(packages_dir=self.src), 'not the packages'),
        ]
        for label, module, args, why in cases:
            with self.subTest(label):
                result = self.run_action(module, args, {'hostvars': hostvars})
                self.assertEqual((True, False), (result['failed'], 'exception' in result))
                self.assertIn(why, result['msg'])
        self.assertFalse(os.path.exists(rollouts), 'nothing made for a refused rollout')
        result = self.run_action(rollout_open, dict(rollouts_dir=rollouts, rollout_id='r1', hosts=['h']),
                                 {'hostvars': {'h': {'fchba_package_src': self.src}}})
        self.assertEqual(['fchba_package_digests', 'fchba_package_origins', 'fchba_packages', 'fchba_packages_dir',
                          'fchba_rollout_path'], sorted(result['ansible_facts']))
        self.assertFalse(result.get('failed'))


if __name__ == '__main__':
    unittest.main()
