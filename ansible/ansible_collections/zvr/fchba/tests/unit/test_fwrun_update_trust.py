# SPDX-License-Identifier: Apache-2.0
"""What the fwrun_update module trusts on the host: paths that another user
owns or may write are refused before the program runs.

Run: /usr/bin/python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
"""
import os
import stat
import subprocess
import unittest

# Installs the collection's importer before the collection is imported.
from fwrun_update_support import AS_ROOT, DISCOVERED, FOREIGN_UID, RunFixture, record



class TrustTest(RunFixture, unittest.TestCase):
    @unittest.skipUnless(AS_ROOT, 'needs root to give files away')
    def test_other_users_paths_are_refused(self):
        # Each: what another user owns; the program must not run.
        archive = os.path.join(self.stage, 'pkg.tar')
        cases = [
            ('result directory', self.results, True, {}),
            ('package directory', self.package, False, {}),
            ('program', self.program, False, {}),
            ('staging directory', self.stage, False, {}),
            ('archive', archive, False, {'package_dir': os.path.join(self.stage, 'new'),
                                         'package_archive': archive, 'package_sha256': '0' * 64}),
        ]
        for label, path, is_dir, params in cases:
            if is_dir:
                os.mkdir(path, 0o700)
            elif not os.path.exists(path):
                subprocess.run(['tar', '-cf', path, '-C', self.package, '.'], check=True)
            os.chown(path, FOREIGN_UID, -1)
            result, failed, calls = self.execute({'discovery': record(**DISCOVERED)}, **params)
            self.assertEqual((True, []), (failed, calls), label)
            self.assertIn('belongs to uid %d' % FOREIGN_UID, result['msg'], label)
            os.chown(path, 0, -1)
            if is_dir:
                os.rmdir(path)

    def test_writable_paths_are_refused(self):
        for label, path in [('package directory', self.package), ('program', self.program),
                            ('staging directory', self.stage), ('above the staging directory', self.top)]:
            mode = stat.S_IMODE(os.lstat(path).st_mode)
            os.chmod(path, mode | 0o020)
            result, failed, calls = self.execute({'discovery': record(**DISCOVERED)})
            os.chmod(path, mode)
            self.assertEqual((True, []), (failed, calls), label)
            self.assertIn('writable by group or others', result['msg'], label)


if __name__ == '__main__':
    unittest.main()
