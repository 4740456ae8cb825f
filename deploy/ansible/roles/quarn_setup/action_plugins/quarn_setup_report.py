# The one change a machine reports for its side, with the side's version before and after as the
# change's difference (shown with --diff). It runs on the controller alone and touches nothing.
from ansible.module_utils.parsing.convert_bool import boolean
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(('changed', 'side', 'before', 'after'))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = self._task.args
        side = args.get('side', '')
        before = args.get('before') or ''
        after = args.get('after') or ''
        result['changed'] = boolean(args.get('changed', False), strict=False)
        result['diff'] = {
            'before_header': 'Quarn %s' % side,
            'after_header': 'Quarn %s' % side,
            'before': 'version: %s\n' % (before or '(not installed)'),
            'after': 'version: %s\n' % (after or '(not installed)'),
        }
        return result
