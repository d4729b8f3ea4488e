# SPDX-License-Identifier: Apache-2.0
"""The fwrun_update action: what it asks the host, when it sends the
archive, and what it leaves to clean up, against a host simulated by its
module calls and transfers.

Run: /usr/bin/python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
"""
import os
import posixpath
import tempfile
import unittest
import warnings
from unittest import mock

from ansible.errors import AnsibleActionFail, AnsibleError
from ansible.utils.collection_loader._collection_finder import _AnsibleCollectionFinder

HERE = os.path.dirname(os.path.abspath(__file__))
warnings.filterwarnings('ignore', 'AnsibleCollectionFinder has already been configured')
_AnsibleCollectionFinder(paths=[os.path.abspath(os.path.join(HERE, '../../../../..'))])._install()
from ansible_collections.zvr.fchba.plugins.action import fwrun_update  # noqa: E402

DIGEST = 'a' * 64
TMP = '/home/u/.ansible/tmp/ansible-tmp-1'


class Host:
    """The module's answers: the package staged or not, what a call with the
    archive sent does with it."""

    def __init__(self, staged, removes=True, send_fails=False):
        self.staged, self.removes, self.send_fails = staged, removes, send_fails
        self.calls, self.sent = [], []

    def execute_module(self, module_name, module_args=None, task_vars=None):
        self.calls.append(dict(module_args))
        if module_args.get('archive_upload'):
            self.staged = True
            return dict(changed=False, staged=True, outcome='nothing_due',
                        archive_upload_removed=self.removes)
        if not self.staged:
            return dict(changed=False, staged=False, package_missing=True, msg='the package is not staged')
        return dict(changed=False, staged=False, outcome='nothing_due')

    def transfer(self, src, dest):
        if self.send_fails:
            raise AnsibleError('No space left on device')
        self.sent.append((src, dest))


class ActionTest(unittest.TestCase):
    def setUp(self):
        fd, self.src = tempfile.mkstemp()
        os.close(fd)
        self.addCleanup(os.unlink, self.src)
        self.args = dict(package_dir='/s/p', package_archive='/s/p.tar', package_sha256=DIGEST, component='qlogic',
                         archive_src=self.src)

    def run_action(self, host, args, check_mode=False, pipelining=True):
        task = mock.MagicMock()
        task.args = args
        task.async_val = 0
        task.check_mode = check_mode
        context = mock.MagicMock()
        context.check_mode = check_mode
        connection = mock.MagicMock()
        connection._shell.tmpdir = None
        connection._shell.join_path = posixpath.join
        action = fwrun_update.ActionModule(task, connection, context, None, None, None)

        def make_tmp_path():
            self.assertIsNone(connection._shell.tmpdir, 'one temporary directory at a time')
            connection._shell.tmpdir = TMP
            return TMP

        def execute_module(*args, **kwargs):
            if not pipelining and connection._shell.tmpdir is None:
                make_tmp_path()
            return host.execute_module(*args, **kwargs)
        action._execute_module = execute_module
        action._make_tmp_path = make_tmp_path
        action._transfer_file = host.transfer
        action._fixup_perms2 = mock.MagicMock()
        return action.run(task_vars={}), connection._shell.tmpdir

    def test_sends_the_archive_only_to_a_host_that_lacks_the_package(self):
        upload = TMP + '/package.tar'
        # (label, host, check mode) -> (module calls with an upload, sent, failed, changed, tmpdir left)
        cases = [
            ('held', Host(staged=True), False, ([None], [], False, False, None)),
            ('missing', Host(staged=False), False, ([None, upload], [(self.src, upload)], False, True, None)),
            ('missing, check mode', Host(staged=False), True,
             ([None, upload], [(self.src, upload)], False, False, None)),
            ('missing, the file sent left there', Host(staged=False, removes=False), False,
             ([None, upload], [(self.src, upload)], False, True, TMP)),
            ('missing, the transfer fails', Host(staged=False, send_fails=True), False, ([None], [], True, False, TMP)),
            # The first call leaves its temporary directory: the archive goes there, and it is removed at the end.
            ('missing, no pipelining', Host(staged=False, removes=False), False,
             ([None, upload], [(self.src, upload)], False, True, TMP), False),
        ]
        for label, host, check_mode, want, *pipelining in cases:
            result, tmpdir = self.run_action(host, dict(self.args), check_mode, *pipelining)
            got = ([c.get('archive_upload') for c in host.calls], host.sent, bool(result.get('failed')),
                   result['changed'], tmpdir)
            self.assertEqual(want, got, label)
            self.assertEqual([True] + [False] * (len(host.calls) - 1), [c['report_missing'] for c in host.calls],
                             label)
            self.assertTrue(all('archive_src' not in c for c in host.calls), label)
            self.assertEqual(bool(host.sent), result['archive_sent'], label)
            self.assertNotIn('archive_upload_removed', result, label)
            if host.send_fails:
                # The summary's "package not staged".
                self.assertTrue(result['package_missing'], label)
                self.assertIn('No space left on device', result['msg'], label)

    def test_without_archive_src_the_module_runs_as_asked(self):
        host = Host(staged=False)
        args = dict(self.args, report_missing=False)
        del args['archive_src']
        result, _ = self.run_action(host, args)
        self.assertEqual(([args], []), (host.calls, host.sent))
        self.assertTrue(result['package_missing'])

    def test_refused_arguments(self):
        # (label, arguments) -> refused before the host is asked anything
        cases = [
            ('an upload named by the task', dict(self.args, archive_upload='/etc/passwd')),
            ('no digest', dict(self.args, package_sha256=None)),
            ('no archive on the host', dict(self.args, package_archive=None)),
            ('a relative source', dict(self.args, archive_src='p.tar')),
            ('a source that is no file', dict(self.args, archive_src=os.path.dirname(self.src))),
        ]
        for label, args in cases:
            host = Host(staged=False)
            with self.assertRaises(AnsibleActionFail, msg=label):
                self.run_action(host, args)
            self.assertEqual(([], []), (host.calls, host.sent), label)


if __name__ == '__main__':
    unittest.main()
