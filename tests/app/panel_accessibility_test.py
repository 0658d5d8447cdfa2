"""The panel as a screen reader meets it: MyQuil on a private X server
(Xvfb, the xcb platform) with Qt's AT-SPI bridge on, read back over the
accessibility bus by the AT-SPI client library (pyatspi's GObject form), page
by page. Lists every control's role and name, and fails on a control with no
name or with the role and name of another control in view.

Run inside a private D-Bus session (dbus-run-session), which starts the
accessibility bus when the first client asks for it:

    dbus-run-session -- panel_accessibility_test.py --panel PATH [unittest options]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

# The accessibility bus is the one this test's own session starts, never one from outside.
os.environ.pop('AT_SPI_BUS_ADDRESS', None)

import gi  # noqa: E402
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

ARGS = None

# The roles a user acts on or reads a value from; the rest (labels, group
# frames, fillers) only carry text or hold controls.
CONTROL_ROLES = {
    'push button', 'toggle button', 'check box', 'radio button', 'combo box', 'text', 'entry',
    'password text', 'spin button', 'slider', 'page tab', 'page tab list',
}


def faults(controls):
    """The controls a screen reader user could not tell apart: (reason, role, name)."""
    found = []
    seen = {}
    for role, name in controls:
        if not name.strip():
            found.append(('unnamed', role, name))
            continue
        seen[(role, name)] = seen.get((role, name), 0) + 1
    found += [('ambiguous', role, name) for (role, name), count in seen.items() if count > 1]
    return found


# The roles whose own caption is on the screen: what a speech-input user says
# to press them, and what their spoken name must hold (WCAG 2.5.3, label in name).
CAPTIONED_ROLES = {'push button', 'toggle button', 'check box', 'radio button', 'page tab'}

# The captions on the controls in view, in the panel's own words: the main
# window's own controls and tabs, seen on every page, and each page's.
MAIN_CAPTIONS = {'Search', 'Connect', 'Get', 'Edit', 'Port Set', 'EDID Config', 'IP Config', 'System Config'}
PAGE_CAPTIONS = {
    'Port Set': {str(input) for input in range(1, 9)} | {'Status', 'Clear'},
    'EDID Config': {'Read', 'Apply', 'HDR', '3D', '2.0CH', '5.1CH', '7.1CH', '30Bit', '36Bit'},
    'IP Config': {'Get IP Config', 'Save IP Config', 'DHCP'},
    'System Config': {'Apply', 'On', 'Off', 'Reset'},
}


def holds(name, caption):
    """Whether the spoken name holds the caption as a whole, case aside."""
    return re.search(r'(?<!\w)' + re.escape(caption) + r'(?!\w)', name, re.IGNORECASE) is not None


def caption_faults(controls, captions):
    """Where spoken names and the captions in view part: a captioned control
    whose name holds none of them, and a caption that no control's name holds
    (reason, role, name or caption)."""
    captioned = [(role, name) for role, name in controls if role in CAPTIONED_ROLES]
    found = [('caption not spoken', role, name) for role, name in captioned
             if not any(holds(name, caption) for caption in captions)]
    found += [('no name holds', '', caption) for caption in sorted(captions)
              if not any(holds(name, caption) for _, name in captioned)]
    return found


def spoken_name(node):
    """The name a screen reader gives a control: its labels where it has them
    (Qt on Linux names a combo box that way, its own name being its item), else
    its accessible name."""
    labels = []
    for relation in node.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            labels += [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
    return ' '.join(label for label in labels if label) or node.get_name() or ''


def controls_in_view(window):
    """(role, name) of every control in view under window, in tree order."""
    out = []
    stack = [window]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        # What is not in view (the other pages) holds nothing in view.
        states = node.get_state_set()
        if not (states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)):
            continue
        role = node.get_role_name()
        if role in CONTROL_ROLES:
            out.append((role, spoken_name(node)))
            # A combo box's own list is read only while it is open.
            if role == 'combo box':
                continue
        stack.extend(node.get_child_at_index(i) for i in reversed(range(node.get_child_count())))
    return out


# What the bus says when an application, a window or a control comes or shows.
BUS_EVENTS = ('object:children-changed', 'object:state-changed:showing', 'object:state-changed:visible',
              'object:state-changed:checked', 'window:create', 'window:activate',
              'object:property-change:accessible-name')


def wait_for(condition, timeout, what):
    """The condition's value once it holds, looked at again on each event of the bus."""
    found = condition()
    if found:
        return found
    loop = GLib.MainLoop()
    seen = {}

    def heard(_event=None):
        result = condition()
        if result:
            seen['found'] = result
            loop.quit()
        return False

    listener = Atspi.EventListener.new(heard)
    for event in BUS_EVENTS:
        listener.register(event)
    timer = GLib.timeout_add(int(timeout * 1000), loop.quit)
    # What came between the first look and the listener's registration.
    GLib.idle_add(heard)
    loop.run()
    for event in BUS_EVENTS:
        listener.deregister(event)
    if 'found' not in seen:
        raise AssertionError(f'timed out waiting for {what}')
    GLib.source_remove(timer)
    return seen['found']


class Xvfb:
    """A private X server on the display number it picks itself."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(['Xvfb', '-displayfd', str(write), '-screen', '0', '1280x800x24',
                                         '-nolisten', 'tcp', '-noreset'], pass_fds=[write],
                                        stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise AssertionError('Xvfb did not start')
        self.display = f':{number}'

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class FaultsTest(unittest.TestCase):
    def test_unnamed_and_ambiguous_controls_are_found(self):
        cases = [
            ('all named and distinct', [('push button', 'Apply'), ('check box', 'Apply')], []),
            ('unnamed', [('push button', ''), ('text', ' ')],
             [('unnamed', 'push button', ''), ('unnamed', 'text', ' ')]),
            ('ambiguous', [('check box', '1'), ('check box', '1'), ('check box', '2')],
             [('ambiguous', 'check box', '1')]),
        ]
        for title, controls, expected in cases:
            with self.subTest(title):
                self.assertEqual(faults(controls), expected)


class CaptionFaultsTest(unittest.TestCase):
    def test_names_that_do_not_hold_the_captions_in_view_are_found(self):
        cases = [
            ('each caption in its name', [('push button', 'Get the device name'), ('radio button', 'Output 2, input 3'),
                                          ('text', 'Device name')], {'Get', '3'}, []),
            ('case aside', [('push button', 'Power on')], {'On'}, []),
            ('a caption inside a word is not held', [('push button', 'Ongoing')], {'On'},
             [('caption not spoken', 'push button', 'Ongoing'), ('no name holds', '', 'On')]),
            ('the name says what the caption no longer shows',
             [('toggle button', 'Edit the device name'), ('push button', 'Get the device name')],
             {'Save & Lock', 'Get'},
             [('caption not spoken', 'toggle button', 'Edit the device name'), ('no name holds', '', 'Save & Lock')]),
        ]
        for title, controls, captions, expected in cases:
            with self.subTest(title):
                self.assertEqual(caption_faults(controls, captions), expected)


class PanelAccessibilityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()
        runtime = tempfile.mkdtemp(prefix='panel-a11y-')
        os.chmod(runtime, 0o700)
        env = dict(os.environ, DISPLAY=cls.xvfb.display, QT_QPA_PLATFORM='xcb', XDG_RUNTIME_DIR=runtime,
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1', LC_ALL='C.UTF-8')
        cls.panel = subprocess.Popen([ARGS.panel], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            cls.window = wait_for(cls.find_window, 30, 'the panel on the accessibility bus')
        except BaseException:
            cls.stop()
            raise

    @classmethod
    def find_window(cls):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None or app.get_process_id() != cls.panel.pid:
                continue
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                if window is not None and window.get_name() == 'HDMI 2.0 8x8 Matrix':
                    return window
        return None

    @classmethod
    def stop(cls):
        cls.panel.terminate()
        try:
            cls.panel.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.panel.kill()
            cls.panel.wait()
        cls.xvfb.stop()

    @classmethod
    def tearDownClass(cls):
        cls.stop()

    def tabs(self):
        found = []
        stack = [self.window]
        while stack:
            node = stack.pop()
            if node.get_role_name() == 'page tab':
                found.append(node)
            stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
        return sorted(found, key=lambda tab: tab.get_index_in_parent())

    def find_control(self, caption):
        """The captioned control whose spoken name holds the caption."""
        stack = [self.window]
        while stack:
            node = stack.pop()
            if node.get_role_name() in CAPTIONED_ROLES and holds(spoken_name(node), caption):
                return node
            stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
        return None

    def click(self, node):
        """A click of the pointer through the X server in the middle of the control.
        (Its accessible Toggle action would only flip the state: the panel acts on clicks.)"""
        box = node.get_extents(Atspi.CoordType.SCREEN)
        subprocess.run(['xdotool', 'mousemove', '--sync', str(box.x + box.width // 2), str(box.y + box.height // 2),
                        'click', '1'], env=dict(os.environ, DISPLAY=self.xvfb.display), check=True, timeout=30)

    def caption_faults_in_view(self, captions):
        # Names as the panel gives them now: the client keeps a name only as
        # fresh as the change events it happened to be listening for.
        self.window.clear_cache()
        return caption_faults(controls_in_view(self.window), captions)

    def test_every_captioned_control_says_its_caption_as_it_changes(self):
        page = None
        for tab in self.tabs():
            page = tab.get_name()
            with self.subTest(page):
                tab.do_action(0)
                captions = MAIN_CAPTIONS | PAGE_CAPTIONS[page]
                # Once the page is in view its captions are; what is left is a name that does not say them.
                try:
                    wait_for(lambda: not self.caption_faults_in_view(captions), 10, f'the captions of {page}')
                except AssertionError:
                    pass
                self.assertEqual(self.caption_faults_in_view(captions), [])

        # The name toggle, pressed, shows "Save & Lock"; released, "Edit" again (on the last page in view).
        toggle = self.find_control('Edit')
        self.assertIsNotNone(toggle)
        for caption, pressed in (('Save & Lock', True), ('Edit', False)):
            with self.subTest(caption):
                self.click(toggle)
                wait_for(lambda: toggle.get_state_set().contains(Atspi.StateType.CHECKED) == pressed, 10,
                         f'the name toggle {"pressed" if pressed else "released"}')
                captions = (MAIN_CAPTIONS - {'Edit'}) | {caption} | PAGE_CAPTIONS[page]
                try:
                    wait_for(lambda: not self.caption_faults_in_view(captions), 10, f'"{caption}" spoken')
                except AssertionError:
                    pass
                self.assertEqual(self.caption_faults_in_view(captions), [])

    def test_every_control_on_every_page_has_a_name_of_its_own(self):
        # What each page must say, in context, as a sample of its controls.
        expected = {
            'Port Set': ['Output 6, input 3', 'All outputs, input 8', 'Output 1, input shown', 'Routing log'],
            'EDID Config': ['Input 2 HDR', 'Input 8 2.0CH', 'Input 5 mode', 'Input 3 Apply', 'Input 1 Read'],
            'IP Config': ['IP address, octet 3', 'Net mask, octet 1', 'Router IP address, octet 4', 'DHCP'],
            'System Config': ['Command', 'Power on', 'Power off', 'Reset to default settings'],
        }
        tabs = self.tabs()
        self.assertEqual([tab.get_name() for tab in tabs], list(expected))
        for tab in tabs:
            page = tab.get_name()
            with self.subTest(page):
                tab.do_action(0)
                controls = wait_for(lambda: (lambda found: set(expected[page]) <= {n for _, n in found} and found)(
                    controls_in_view(self.window)), 10, f'the controls of {page}')
                print(f'\n== {page}: {len(controls)} controls in view', file=sys.stderr)
                for role, name in controls:
                    print(f'  {role:14} {name}', file=sys.stderr)
                self.assertEqual(faults(controls), [])
                # The main window's own controls stay in view on every page, each named.
                names = {name for _, name in controls}
                self.assertLessEqual({'Port', 'Baud', 'Connect', 'Device name', 'Get the device name'}, names)


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--panel', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
