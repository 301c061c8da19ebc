"""scripts/check-layers on a copy of the tree with one fault planted at a
time: it fails and names the planted line; the unchanged copy passes."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(__file__, '..', '..', '..'))
CHECK = os.path.join(ROOT, 'scripts', 'check-layers')
COPIED = ['zentravolis', 'station', 'tests', 'simulator', 'plenkor']

# (file, line planted at its end, what the check must say about that line)
PLANTS = [
    ('zentravolis/operator_ui/operator_ui.cpp', '#include "dispatch/plugin_state.h"',
     'includes dispatch/plugin_state.h: dispatch/ is above operator_ui/'),
    ('zentravolis/platform/clock.cpp', '#include "kinds/item_contract.h"',
     'includes kinds/item_contract.h: kinds/ is above platform/'),
    ('zentravolis/platform/linux/termios_port.cpp', '#include "../../transport/serial_port.h"',
     'includes ../../transport/serial_port.h: transport/ is above platform/'),
    ('zentravolis/transport/port_table.cpp', '#include "../../station/console.h"',
     'includes station/console.h, a folder above zentravolis/'),
    ('zentravolis/kinds/item_contract.h', '#include "station/plan.h"',
     'includes station/plan.h, a folder above zentravolis/'),
    ('zentravolis/dispatch/run_end.cpp', '#include "transport/port_table.h"',
     'includes transport/port_table.h: transport/ offers transport/transport.h'),
    ('zentravolis/fixture/keypad_item.cpp', '#include "plenkor.h"',
     'only host/ includes the host library (plenkor.h)'),
    ('zentravolis/dispatch/plugin_state.h', 'using namespace kinds;',
     'a header holds `using namespace kinds;`'),
    ('tests/support/plugin_state.h', '  using namespace dispatch;',
     'a header holds `using namespace dispatch;`'),
    ('station/plugin_binding.cpp', '#include "trace_view.h"',
     'plugin_binding -> trace_view'),
]


def run_check(root):
    done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return done.returncode, done.stdout


class PlantedFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='check-layers-')
        ignore = shutil.ignore_patterns('build', '.deps', '*.o')
        for folder in COPIED:
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(cls.tmp, folder), ignore=ignore)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_the_copy_as_it_is_passes(self):
        code, out = run_check(self.tmp)
        self.assertEqual(code, 0, out)
        self.assertTrue(out.startswith('check-layers: includes run one way'), out)

    def test_each_planted_fault_fails_the_check_at_its_line(self):
        for relative, line, said in PLANTS:
            with self.subTest(file=relative, line=line):
                path = os.path.join(self.tmp, relative)
                with open(path, encoding='utf-8') as f:
                    kept = f.read()
                planted = kept if kept.endswith('\n') else kept + '\n'
                number = planted.count('\n') + 1
                try:
                    with open(path, 'w', encoding='utf-8') as f:
                        f.write(planted + line + '\n')
                    code, out = run_check(self.tmp)
                finally:
                    with open(path, 'w', encoding='utf-8') as f:
                        f.write(kept)
                self.assertEqual(code, 1, out)
                faults = out.splitlines()
                self.assertEqual(len(faults), 1, out)
                if relative.startswith('station/'):
                    # The cycle is named at the include of its first file.
                    self.assertRegex(faults[0], r'^station/.*: include cycle in station/: .*' + said)
                else:
                    self.assertEqual(faults[0], '%s:%d: %s' % (relative, number, said))


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
