# SPDX-License-Identifier: Apache-2.0
"""The package as the fwrun_update module stages it: unpacked only from the
archive the controller sent, with the module's own owners and modes.

Run: /usr/bin/python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
"""
import hashlib
import io
import os
import shutil
import stat
import subprocess
import tarfile
import tempfile
import unittest

# Installs the collection's importer before the collection is imported.
from fwrun_update_support import DISCOVERED, FOREIGN_UID, RunFixture, record



class StagingTest(RunFixture, unittest.TestCase):
    def pack(self, name, members=None):
        """An archive of the package directory (or of `members`: (TarInfo,
        bytes or None) pairs) in the staging directory, and its SHA-256."""
        archive = os.path.join(self.stage, name)
        if members is None:
            subprocess.run(['tar', '-cf', archive, '-C', self.package, '.'], check=True)
        else:
            with tarfile.open(archive, 'w') as tar:
                for info, data in members:
                    info.size = len(data or b'')
                    tar.addfile(info, io.BytesIO(data) if data else None)
        os.chmod(archive, 0o600)
        with open(archive, 'rb') as f:
            return archive, hashlib.sha256(f.read()).hexdigest()

    def unpack_run(self, archive, digest, name='pkg-1', **params):
        target = os.path.join(self.stage, name)
        result, failed, calls = self.execute({'discovery': record(**DISCOVERED)}, package_dir=target,
                                             package_archive=archive, package_sha256=digest, **params)
        return target, result, failed, calls

    def test_unpacks_a_missing_package_once(self):
        archive, digest = self.pack('pkg-1.tar')
        os.makedirs(os.path.join(self.stage, 'pkg-1.partial/leftover'))
        for want_staged in (True, False):
            target, result, failed, calls = self.unpack_run(archive, digest.upper())
            self.assertEqual((want_staged, False, os.path.join(target, 'fwrun')),
                             (result['staged'], failed, calls[0][0]), result.get('msg'))
        self.assertEqual(0o700, stat.S_IMODE(os.lstat(target).st_mode))
        self.assertEqual(['.fchba-archive.sha256', 'fwrun'], sorted(os.listdir(target)))
        self.assertFalse(os.path.lexists(target + '.partial'))

        os.chmod(archive, 0o620)
        target, result, failed, calls = self.unpack_run(archive, digest, 'pkg-2')
        self.assertEqual((True, []), (failed, calls), 'a writable archive is not unpacked')
        self.assertFalse(os.path.lexists(target))

    def test_only_the_archive_sent_is_unpacked(self):
        # Each: how the archive or its place differs from what the controller
        # sent; nothing is unpacked and the program never runs.
        archive, digest = self.pack('pkg-1.tar')
        share = os.path.join(self.top, 'share')
        os.mkdir(share, 0o777)
        os.chmod(share, 0o777)
        shared = os.path.join(share, 'pkg-1.tar')
        shutil.copy(archive, shared)
        link = os.path.join(self.stage, 'link.tar')
        os.symlink(archive, link)
        swapped, _ = self.pack('swapped.tar', [(tarfile.TarInfo('fwrun'), b'#!/bin/sh\nid\n')])
        cases = [
            ('another archive at the name', swapped, digest, 'has SHA-256'),
            ('an archive in a directory others may write', shared, digest, 'writable by group or others'),
            ('a link to the archive', link, digest, 'is a link'),
            ('a digest that is no digest', archive, 'f' * 63, 'not 64 hexadecimal digits'),
        ]
        for label, path, sent, why in cases:
            target, result, failed, calls = self.unpack_run(path, sent)
            self.assertEqual((True, []), (failed, calls), label)
            self.assertIn(why, result['msg'], label)
            self.assertFalse(os.path.lexists(target), label)
            self.assertFalse(os.path.lexists(target + '.partial'), label)

    def test_a_staged_directory_counts_only_with_the_digest_sent(self):
        archive, digest = self.pack('pkg-1.tar')
        target = os.path.join(self.stage, 'pkg-1')
        # Each: what lies there before; the archive sent replaces it. A mark
        # with a second link was planted, whatever it says.
        forged = os.path.join(self.top, 'forged.sha256')
        for label, mark, linked in [('no digest written', None, False), ('another digest', 'e' * 64, False),
                                    ('the digest sent, with a second link', digest, True)]:
            os.mkdir(target, 0o700)
            with open(os.path.join(target, 'fwrun'), 'w') as f:
                f.write('#!/bin/sh\necho planted\n')
            os.chmod(os.path.join(target, 'fwrun'), 0o755)
            if mark:
                with open(forged if linked else os.path.join(target, '.fchba-archive.sha256'), 'w') as f:
                    f.write(mark + '\n')
                if linked:
                    os.link(forged, os.path.join(target, '.fchba-archive.sha256'))
            result, failed, calls = self.execute({}, package_dir=target, package_sha256=digest,
                                                 report_missing=True)
            self.assertEqual((True, False, []), (result['package_missing'], failed, calls), label)
            _, result, failed, calls = self.unpack_run(archive, digest)
            self.assertEqual((True, False, 1), (result['staged'], failed, len(calls)), label)
            with open(os.path.join(target, 'fwrun')) as f:
                self.assertEqual('#!/bin/sh\n', f.read(), label)
            self.assertFalse(os.path.lexists(target + '.old'), label)
            shutil.rmtree(target)

    def test_missing_package(self):
        # (label, package_dir, archive, report_missing) -> failed, with
        # package_missing reported instead of failing when asked.
        archive, digest = self.pack('pkg-1.tar')
        os.unlink(archive)
        cases = [
            ('no archive sent yet', os.path.join(self.stage, 'pkg-1'), archive),
            ('no staging directory yet', os.path.join(self.top, 'none/pkg-1'), os.path.join(self.top, 'none/p.tar')),
        ]
        for label, target, path in cases:
            for report in (False, True):
                result, failed, calls = self.execute({}, package_dir=target, package_archive=path,
                                                     package_sha256=digest, report_missing=report)
                self.assertEqual((not report, report, []), (failed, result['package_missing'], calls), label)

    def test_keeps_the_archive_sent_only_with_its_digest(self):
        # The archive as the action sends it: alone in a directory of its own,
        # which goes with it whatever the outcome. The staging directory is
        # missing: made root-only on the way.
        built, digest = self.pack('built.tar')
        with open(built, 'rb') as f:
            data = f.read()
        os.unlink(built)
        elsewhere = os.path.join(self.top, 'elsewhere.tar')
        with open(elsewhere, 'wb') as f:
            f.write(data)
        stage = os.path.join(self.top, 'new/stage')
        archive = os.path.join(stage, 'pkg-1.tar')

        def write(body):
            def send(path):
                with open(path, 'wb') as f:
                    f.write(body)
            return send
        # (label, how it is sent) -> kept and run
        cases = [
            ('other bytes', write(data[:-1] + b'x'), False),
            ('a link to the bytes', lambda path: os.symlink(elsewhere, path), False),
            ('the bytes packed', write(data), True),
        ]
        for label, send, good in cases:
            upload = os.path.join(tempfile.mkdtemp(dir=self.top), 'package.tar')
            send(upload)
            result, failed, calls = self.execute({'discovery': record(**DISCOVERED)},
                                                 package_dir=os.path.join(stage, 'pkg-1'), package_archive=archive,
                                                 package_sha256=digest, archive_upload=upload)
            self.assertEqual((not good, good, 1 if good else 0, True),
                             (failed, result['staged'], len(calls), result['archive_upload_removed']), label)
            self.assertFalse(os.path.lexists(os.path.dirname(upload)), label)
            self.assertEqual(good, os.path.exists(archive), label)
            self.assertFalse(os.path.lexists(archive + '.partial'), label)
        self.assertTrue(os.path.exists(elsewhere), 'a link sent is removed, never what it points to')
        for path, mode in [(os.path.join(self.top, 'new'), 0o700), (stage, 0o700), (archive, 0o600)]:
            st = os.lstat(path)
            self.assertEqual((mode, self.owner), (stat.S_IMODE(st.st_mode), st.st_uid), path)

    def test_owners_and_modes_are_the_modules(self):
        def member(name, kind=tarfile.REGTYPE, mode=0o644, link=''):
            info = tarfile.TarInfo(name)
            info.type, info.mode, info.linkname = kind, mode, link
            info.uid, info.gid = FOREIGN_UID, FOREIGN_UID
            return info
        good = [(member('.', tarfile.DIRTYPE, 0o777), None), (member('fwrun', mode=0o4777), b'#!/bin/sh\n'),
                (member('lib', tarfile.DIRTYPE, 0o2777), None), (member('lib/data', mode=0o666), b'x'),
                (member('lib/data-link', tarfile.SYMTYPE, link='data'), None)]
        archive, digest = self.pack('good.tar', good)
        target, result, failed, _ = self.unpack_run(archive, digest)
        self.assertFalse(failed, result.get('msg'))
        want = {'fwrun': 0o755, 'lib': 0o755, 'lib/data': 0o644, '.fchba-archive.sha256': 0o600}
        for name, mode in want.items():
            st = os.lstat(os.path.join(target, name))
            self.assertEqual((mode, self.owner), (stat.S_IMODE(st.st_mode), st.st_uid), name)
        # Each: one entry the package must not hold; nothing is unpacked.
        bad = [('an absolute link', member('x', tarfile.SYMTYPE, link='/etc/passwd')),
               ('a link leading out', member('x', tarfile.SYMTYPE, link='../../x')),
               ('a FIFO', member('x', tarfile.FIFOTYPE))]
        for i, (label, info) in enumerate(bad):
            archive, digest = self.pack('bad-%d.tar' % i, good[:2] + [(info, None)])
            target, result, failed, calls = self.unpack_run(archive, digest, 'bad-%d' % i)
            self.assertEqual((True, []), (failed, calls), label)
            self.assertFalse(os.path.lexists(target), label)
            self.assertFalse(os.path.lexists(target + '.partial'), label)


if __name__ == '__main__':
    unittest.main()
