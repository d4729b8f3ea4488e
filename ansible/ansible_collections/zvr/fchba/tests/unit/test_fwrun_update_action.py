# SPDX-License-Identifier: Apache-2.0
"""The fwrun_update action: what it asks the host, when it sends the
archive, and what it leaves to clean up, against a host simulated by its
module calls and transfers.

Run: /usr/bin/python3 -m unittest discover -s ansible/ansible_collections/zvr/fchba/tests/unit
"""
import json
import os
import posixpath
import tempfile
import unittest
import warnings
from unittest import mock

from ansible.errors import AnsibleConnectionFailure, AnsibleError
from ansible.utils.collection_loader._collection_finder import _AnsibleCollectionFinder

HERE = os.path.dirname(os.path.abspath(__file__))
warnings.filterwarnings('ignore', 'AnsibleCollectionFinder has already been configured')
_AnsibleCollectionFinder(paths=[os.path.abspath(os.path.join(HERE, '../../../../..'))])._install()
from ansible_collections.zvr.fchba.plugins.action import fwrun_update  # noqa: E402
from fwrun_update_support import ANSWER, ANSWER_RECORD as RECORD, bad_answers  # noqa: E402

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
            result, _ = self.run_action(host, args)
            # A failed result, with no traceback line for Ansible to print before it.
            self.assertEqual((True, False), (result['failed'], 'exception' in result), label)
            self.assertEqual(([], []), (host.calls, host.sent), label)


class FlashingHost:
    """A host that holds the package and flashes: the update's check reads
    `verification`; a discovery after a reboot finds `due_after` or not."""

    def __init__(self, verification, due_after=False, lost_after=False):
        self.verification, self.due_after, self.lost_after = verification, due_after, lost_after
        self.calls = []

    def execute_module(self, module_name, module_args=None, task_vars=None):
        self.calls.append(dict(module_args))
        if module_args.get('mode') == 'discovery':
            if self.lost_after:
                raise AnsibleConnectionFailure('ssh: connect to host: No route to host')
            return dict(changed=False, outcome='report_written', update_due=self.due_after)
        # The module's require_verified.
        failed = bool(module_args.get('require_verified')) and self.verification != 'verified'
        return dict(changed=True, failed=failed, outcome='flashed', verification=self.verification, msg='flashed',
                    update=dict(outcome='flashed', verification=self.verification))


class RebootTest(unittest.TestCase):
    ARGS = dict(package_dir='/s/p', package_sha256=DIGEST, component='emulex', result_dir='/r', force=True)

    def run_action(self, host, args, reboot_result):
        task = mock.MagicMock()
        task.args = args
        task.async_val = 0
        action = fwrun_update.ActionModule(task, mock.MagicMock(), mock.MagicMock(), None, None, None)
        action._execute_module = host.execute_module
        reboots = []
        action._reboot = lambda reboot_args, task_vars: reboots.append(reboot_args) or dict(reboot_result)
        return action.run(task_vars={}), reboots

    def test_a_flash_waiting_for_a_reset_is_judged_after_the_reboot(self):
        # The reboot's message may quote the host: it reaches the console escaped.
        ok, failed = dict(rebooted=True), dict(failed=True, rebooted=False,
                                               msg='timed out waiting for the host\x1b]0;owned\x07')
        # (label, reboot, require_verified, check after the flash, due after the reboot (None: the host is
        # lost after it), reboot's result) -> (rebooted, verification, failed)
        cases = [
            ('never', 'never', True, 'not_verified', False, ok, (False, 'not_verified', True)),
            ('verified needs none', 'when_needed', True, 'verified', False, ok, (False, 'verified', False)),
            ('activated', 'when_needed', True, 'not_verified', False, ok, (True, 'verified_after_reboot', False)),
            ('still due', 'when_needed', True, 'not_verified', True, ok, (True, 'not_verified_after_reboot', True)),
            ('still due, not required', 'when_needed', False, 'not_verified', True, ok,
             (True, 'not_verified_after_reboot', False)),
            ('always', 'always', True, 'verified', False, ok, (True, 'verified_after_reboot', False)),
            ('reboot failed', 'when_needed', True, 'not_verified', False, failed,
             (True, 'not_verified_after_reboot', True)),
            ('lost after the reboot', 'when_needed', False, 'not_verified', None, ok,
             (True, 'not_verified_after_reboot', False)),
        ]
        for label, reboot, required, check, due_after, reboot_result, want in cases:
            host = FlashingHost(check, due_after, lost_after=due_after is None)
            # A reboot option left unset by the play arrives as None: the module never sees it either.
            args = dict(self.ARGS, require_verified=required, reboot=reboot, reboot_command='/sbin/reboot-now',
                        boot_time_command=None)
            result, reboots = self.run_action(host, args, reboot_result)
            self.assertEqual(want, (bool(reboots), result['verification'], bool(result.get('failed'))), label)
            # The options of the reboot are the action's: the module never sees them, nor a
            # require_verified that would fail the flash before the reboot.
            update_call = host.calls[0]
            self.assertFalse(set(update_call) & {'reboot', 'reboot_command', 'boot_time_command'}, label)
            self.assertEqual(required and reboot == 'never', update_call['require_verified'], label)
            if not reboots:
                self.assertEqual(1, len(host.calls), label)
                continue
            self.assertEqual([dict(reboot_command='/sbin/reboot-now')], reboots, label)
            self.assertIn('after the reboot', result['msg'], label)
            if reboot_result.get('rebooted'):
                # A discovery only, with the package's identity and nothing that would flash.
                self.assertEqual(dict(package_dir='/s/p', package_sha256=DIGEST, component='emulex', result_dir='/r',
                                      mode='discovery'), host.calls[1], label)
                if host.lost_after:
                    # The flash's record stays the task's result.
                    self.assertEqual('flashed', result['update']['outcome'], label)
                    self.assertIn('No route to host', result['msg'], label)
            else:
                self.assertEqual(1, len(host.calls), label)
                self.assertIn('timed out waiting for the host\\x1b]0;owned\\x07', result['msg'], label)

    def test_options_the_action_takes_are_refused_before_the_host_is_asked(self):
        for label, args in [('an unknown reboot word', dict(self.ARGS, reboot='yes')),
                            ('require_verified no boolean', dict(self.ARGS, reboot='when_needed',
                                                                 require_verified='maybe'))]:
            host = FlashingHost('not_verified')
            result, _ = self.run_action(host, args, dict(rebooted=True))
            self.assertEqual((True, False), (result['failed'], 'exception' in result), label)
            self.assertEqual([], host.calls, label)


HOSTILE = '\x1b]0;owned\x07\x1b[2J\u202e\u200b\x9b31m\r'
ESCAPED = '\\x1b]0;owned\\x07\\x1b[2J\\u202e\\u200b\\x9b31m\\x0d'


def action():
    task = mock.MagicMock()
    task.args = {}
    task.async_val = 0
    return fwrun_update.ActionModule(task, mock.MagicMock(), mock.MagicMock(), None, None, None)


def answer(data, junk=''):
    """What the connection hands the action from the host: its stdout."""
    return {'stdout': (data if isinstance(data, str) else json.dumps(data)) + junk, 'stderr': '', 'rc': 0}


class AnswerTest(unittest.TestCase):
    """What the action keeps of what a host sends back."""

    def test_only_the_documented_keys_pass_escaped(self):
        hostile = dict(ANSWER, msg='flashed ' + HOSTILE, warnings=['w' + HOSTILE], exception='Traceback' + HOSTILE,
                       ansible_facts={'fchba_package_src': '/root/.ssh'}, add_host={'host_name': 'x'},
                       _ansible_notify=['h'], _ansible_no_log=False, undocumented=1,
                       update=dict(RECORD, adapters=[dict(RECORD['adapters'][0], name='a' + HOSTILE)]),
                       diff=dict(before='a' + HOSTILE, after='b'), report='<kx>\x01\x7f</kx>')
        got = action()._parse_returned_data(answer(hostile))
        self.assertEqual(sorted(set(ANSWER) | {'warnings', 'exception', 'diff', '_ansible_parsed'}), sorted(got))
        self.assertEqual(('flashed ' + ESCAPED, ['w' + ESCAPED], 'Traceback' + ESCAPED, 'a' + ESCAPED, 'a' + ESCAPED),
                         (got['msg'], got['warnings'], got['exception'], got['update']['adapters'][0]['name'],
                          got['diff']['before']))
        self.assertEqual('<kx>\\x01\\x7f</kx>', got['report'])
        self.assertEqual((RECORD, True), (got['discovery'], got['_ansible_parsed']))

    def test_junk_after_the_answer_is_shown_escaped(self):
        with mock.patch.object(fwrun_update, 'display') as display:
            got = action()._parse_returned_data(answer(ANSWER, '\n' + HOSTILE + 'x' * 5000))
        self.assertEqual('flashed', got['outcome'])
        shown = ' '.join(call.args[0] for call in display.warning.call_args_list)
        self.assertIn('\\x1b]0;owned\\x07\\x1b[2J\\u202e\\u200b\\x9b31m', shown)
        self.assertNotIn('\x1b', shown)
        self.assertLess(len(shown), 2000)

    def test_a_wrong_type_or_size_refuses_the_whole_answer(self):
        # What only the controller knows: a host claiming its reboot.
        claims = [
            ('rebooted claimed', {'rebooted': True}, 'rebooted'),
            ('verified after a reboot claimed', {'verification': 'verified_after_reboot'}, 'verification'),
            ('the same in the record', {'update': dict(RECORD, verification='verified_after_reboot')},
             'verification'),
            ('the archive claimed sent', {'archive_sent': True}, 'archive_sent'),
            ('a refusal claimed', {'bad_answer': 'no'}, 'bad_answer'),
        ]
        for label, change, why in bad_answers() + claims:
            with self.subTest(label):
                got = action()._parse_returned_data(answer(dict(ANSWER, **change)))
                self.assertEqual(['_ansible_parsed', 'bad_answer', 'changed', 'failed', 'msg'], sorted(got))
                self.assertTrue(got['failed'])
                self.assertIn(why, got['bad_answer'])
                self.assertTrue(got['msg'].startswith('bad data from the host: '), got['msg'])

    def test_an_answer_larger_than_the_module_sends_is_not_parsed(self):
        sent = answer(dict(ANSWER, msg='x' * 2000))
        with mock.patch.object(fwrun_update, 'ANSWER_LIMIT', 1000), \
                mock.patch.object(json, 'loads', side_effect=AssertionError('parsed')) as loads:
            got = action()._parse_returned_data(sent)
        self.assertEqual(0, loads.call_count)
        self.assertTrue(got['failed'])
        self.assertIn('more than the module ever sends', got['bad_answer'])

    def test_a_host_claiming_a_reboot_does_not_pass_require_verified(self):
        # The module's require_verified is the host's to judge; a host that
        # says it was rebooted and verified after it is refused, not believed.
        claims = dict(ANSWER, rebooted=True, verification='verified_after_reboot', failed=False)
        for reboot in ('never', 'when_needed'):
            act = action()
            act._task.args = dict(RebootTest.ARGS, require_verified=True, reboot=reboot)
            act._execute_module = lambda *a, **k: act._parse_returned_data(answer(claims))
            act._reboot = mock.MagicMock(return_value=dict(failed=True, rebooted=False, msg='no reboot'))
            result = act.run(task_vars={})
            self.assertTrue(result['failed'], reboot)
            self.assertNotIn(result.get('verification'), ('verified', 'verified_after_reboot'), reboot)
            self.assertFalse(result.get('rebooted'), reboot)
            act._reboot.assert_not_called()


if __name__ == '__main__':
    unittest.main()
