"""The hub's web page in a real browser (headless Chromium through Selenium)
against the hub program and the simulator program: routing by a tap, front-
panel changes pushed live, presets both ways, refused names, a pulled and
replugged device, a 360-pixel phone screen driven by finger-sized taps, the
confirmations, labels kept when the page closes, and the token prompt beyond
loopback. axe-core (--axe, its axe.min.js) checks every view at WCAG 2.1 A and
AA. Writes the README's screenshots when given --screenshots DIR.

    hub_page_test.py --hub PATH --sim PATH --axe PATH [--screenshots DIR] [unittest options]
"""

import argparse
import json
import os
import sys
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from HubPageRig import Rig

ARGS = None


def wait(driver, condition, timeout=10.0, what='the page'):
    return WebDriverWait(driver, timeout, poll_frequency=0.02).until(lambda d: condition(d), message=what)


def pressed(driver, output, input):
    return driver.find_element(By.ID, f'route-{output}-{input}').get_attribute('aria-pressed') == 'true'


def tap(driver, element_id):
    # In the middle of the screen, as a person taps what they see (the sticky
    # header covers the top edge, where Selenium would scroll it).
    element = driver.find_element(By.ID, element_id)
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
    element.click()


def page_routing(driver):
    return driver.execute_script(
        "return [...Array(8).keys()].map(o => Number(document.getElementById('row-' + (o + 1)).dataset.input))")


AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']
AXE_SOURCE = None


def axe_violations(driver):
    """axe-core's violations on the page as it stands: [(rule, [targets])]."""
    global AXE_SOURCE
    if AXE_SOURCE is None:
        with open(ARGS.axe, encoding='utf-8') as file:
            AXE_SOURCE = file.read()
    if not driver.execute_script('return typeof window.axe === "object"'):
        driver.execute_script(AXE_SOURCE)
    found = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        axe.run(document, {runOnly: {type: 'tag', values: arguments[0]}, resultTypes: ['violations']})
            .then(r => done(r.violations.map(v => [v.id, v.nodes.map(n => n.target.join(' '))])))
            .catch(e => done([['axe failed', [String(e)]]]));""", AXE_TAGS)
    return [tuple(v) for v in found]


# Figures the phone test measures, printed at the end for the record.
FIGURES = {}


def check_axe(test, driver, view):
    violations = axe_violations(driver)
    FIGURES[f'axe violations, {view}'] = len(violations)
    test.assertEqual(violations, [], f'axe-core on the {view} view')


def finger_tap(driver, element_id):
    """A tap of a finger: a touch 44 px across, off the control's centre by up
    to 15 px, where a 44 x 44 px control still takes it."""
    element = driver.find_element(By.ID, element_id)
    driver.execute_script("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'})", element)
    # A check box is tapped through its label, which holds it.
    box = driver.execute_script("""
        const target = arguments[0].type === 'checkbox' ? arguments[0].closest('label') : arguments[0];
        const r = target.getBoundingClientRect();
        const x = r.left + r.width / 2 + Math.min(15, r.width / 2 - 7), y = r.top + r.height / 2 + Math.min(15, r.height / 2 - 7);
        const hit = document.elementFromPoint(x, y);
        return {width: r.width, height: r.height, x, y, hit: !!hit && target.contains(hit)};""",
                                element)
    assert box['width'] >= 44 and box['height'] >= 44, f'{element_id} is {box["width"]} x {box["height"]} px'
    assert box['hit'], f'a finger on {element_id} lands on something else'
    finger = {'x': box['x'], 'y': box['y'], 'radiusX': 22, 'radiusY': 22}
    driver.execute_cdp_cmd('Input.dispatchTouchEvent', {'type': 'touchStart', 'touchPoints': [finger]})
    driver.execute_cdp_cmd('Input.dispatchTouchEvent', {'type': 'touchEnd', 'touchPoints': []})


def confirm_open(driver):
    return driver.execute_script("return document.getElementById('confirm-dialog').open")


def set_field(driver, element_id, text):
    # As typed: the value, then the input event the page listens for (send_keys
    # cannot type characters beyond the BMP).
    driver.execute_script("const f = document.getElementById(arguments[0]); f.value = arguments[1];"
                          "f.dispatchEvent(new Event('input', {bubbles: true}));", element_id, text)


class HubPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(ARGS.hub, ARGS.sim)
        cls.sim = cls.rig.simulator(f'ttyWEB{os.getpid()}')
        cls.hub = cls.rig.hub(cls.sim)
        cls.driver = cls.rig.browser()
        cls.driver.get(cls.hub.url + '/')
        wait(cls.driver, lambda d: d.find_element(By.TAG_NAME, 'body').get_attribute('data-ready') == 'true')
        # Proves the page is never reloaded: a reload loses it.
        cls.driver.execute_script('window.sameLoad = true')

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    def tearDown(self):
        self.assertTrue(self.driver.execute_script('return window.sameLoad === true'), 'the page was reloaded')
        errors = [entry for entry in self.driver.get_log('browser')
                  if entry['level'] == 'SEVERE' and 'Failed to load resource' not in entry['message']]
        self.assertEqual(errors, [], 'script errors or policy violations in the page')

    def wait_routing(self, routing, timeout=10.0):
        wait(self.driver, lambda d: page_routing(d) == routing, timeout, f'routing {routing} on the page')

    def test_a_tap_on_a_cell_routes_and_shows(self):
        check_axe(self, self.driver, 'desktop')
        before = len(self.sim.log())
        tap(self.driver, 'route-3-5')
        wait(self.driver, lambda d: pressed(d, 3, 5))
        deadline = time.monotonic() + 5
        while not self.sim.set_commands_since(before) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.sim.set_commands_since(before), ['@T 02 04 !'])
        self.assertEqual(self.sim.routing()[2], 5)
        self.assertFalse(pressed(self.driver, 3, 3))
        self.assertEqual(self.driver.find_element(By.ID, 'route-3-5').text, '5')

    def test_b_front_panel_change_shows_within_a_second(self):
        self.driver.execute_script("""
            window.changedAt = null;
            const cell = document.getElementById('route-6-2');
            new MutationObserver(() => {
                if (cell.getAttribute('aria-pressed') === 'true' && window.changedAt === null)
                    window.changedAt = Date.now();
            }).observe(cell, {attributes: true});""")
        sent = time.time()
        self.sim.console('route 6 2')
        wait(self.driver, lambda d: d.execute_script('return window.changedAt') is not None, 5.0)
        seen = self.driver.execute_script('return window.changedAt') / 1000.0
        self.assertLess(seen - sent, 1.0)
        self.assertTrue(pressed(self.driver, 6, 2))

    def test_c_preset_saved_on_the_page_is_recalled_from_the_api(self):
        saved = page_routing(self.driver)
        field = self.driver.find_element(By.ID, 'preset-name')
        field.send_keys('Lecture')
        field.send_keys(Keys.ENTER)
        wait(self.driver, lambda d: d.find_elements(By.CSS_SELECTOR, '[data-preset="Lecture"][data-action=recall]'))
        status, state = self.hub.request('GET', '/api/state')
        self.assertEqual(state['presets']['Lecture']['routing'], saved)
        self.sim.console('route all 7')
        self.wait_routing([7] * 8)
        before = len(self.sim.log())
        status, answer = self.hub.request('POST', '/api/presets/Lecture/recall')
        self.assertEqual(status, 200, answer)
        self.wait_routing(saved)
        self.assertEqual(self.sim.routing(), saved)
        self.assertEqual(self.sim.set_commands_since(before), answer['sent'])

    def test_d_preset_put_through_the_api_is_recalled_on_the_page(self):
        routing = [8, 7, 6, 5, 4, 3, 2, 1]
        status, answer = self.hub.request('PUT', '/api/presets/Film', {'routing': routing})
        self.assertEqual(status, 201, answer)
        button = wait(self.driver, lambda d: d.find_element(By.CSS_SELECTOR, '[data-preset="Film"][data-action=recall]'))
        self.assertEqual(button.get_attribute('aria-label'), 'Recall preset Film')
        before = len(self.sim.log())
        button.click()
        self.wait_routing(routing)
        self.assertEqual(self.sim.routing(), routing)
        commands = self.sim.set_commands_since(before)
        self.assertTrue(commands and all(c.startswith('@T ') and c.endswith(' !') for c in commands), commands)
        # Deleted on the page (two taps), gone from the API.
        delete = self.driver.find_element(By.CSS_SELECTOR, '[data-preset="Film"][data-action=delete]')
        delete.click()
        delete.click()
        wait(self.driver, lambda d: not d.find_elements(By.CSS_SELECTOR, '[data-preset="Film"]'))
        self.assertNotIn('Film', self.hub.request('GET', '/api/state')[1]['presets'])

    def test_e_a_refused_name_shows_the_apis_message_and_sends_nothing(self):
        cases = [('not GBK', 'Room \U0001F600'), ('too long', 'x' * 51), ('holds @T', 'Hall @T 2')]
        before = len(self.sim.log())
        for title, name in cases:
            with self.subTest(title):
                status, refusal = self.hub.request('POST', '/api/name', {'name': name})
                self.assertEqual(status, 400)
                set_field(self.driver, 'name-input', name)
                self.driver.find_element(By.ID, 'name-input').send_keys(Keys.ENTER)
                expected = f"Device name: {refusal['field']} {refusal['error']}"
                wait(self.driver, lambda d: d.find_element(By.ID, 'error-text').text == expected, what=expected)
                self.assertEqual(self.driver.find_element(By.ID, 'name-input').get_attribute('aria-invalid'), 'true')
        self.assertEqual(self.sim.set_commands_since(before), [])
        # A name the device takes clears the message and goes out as it is.
        set_field(self.driver, 'name-input', 'Hall 2')
        self.driver.find_element(By.ID, 'name-input').send_keys(Keys.ENTER)
        wait(self.driver, lambda d: d.find_element(By.ID, 'device-name').text == 'Hall 2')
        self.assertEqual(self.driver.find_element(By.ID, 'error-text').text, '')
        self.assertEqual(self.sim.set_commands_since(before), ['@T 19 type=Hall 2 !'])

    def test_f_hangup_shows_offline_and_plug_brings_the_whole_state_back(self):
        link = lambda d: d.find_element(By.ID, 'link')
        self.sim.console('hangup')
        wait(self.driver, lambda d: link(d).get_attribute('data-state') == 'offline')
        self.assertRegex(link(self.driver).text, r'^Offline since .+; reconnecting to ttyWEB')
        check_axe(self, self.driver, 'offline')
        # A failed request while offline is shown with the API's message.
        tap(self.driver, 'route-1-4')
        wait(self.driver, lambda d: 'the matrix is offline' in d.find_element(By.ID, 'error-text').text)
        # Changed while nobody hears: the page learns it only from the whole state read at the plug.
        self.sim.console('route 4 8')
        self.sim.console('name Back again')
        self.sim.console('plug')
        wait(self.driver, lambda d: link(d).get_attribute('data-state') == 'connected', 15.0)
        self.assertEqual(link(self.driver).text, f'Connected: {self.sim.name}')
        self.assertTrue(pressed(self.driver, 4, 8))
        self.assertEqual(self.driver.find_element(By.ID, 'device-name').text, 'Back again')
        self.assertEqual(page_routing(self.driver), self.sim.routing())

    def test_fa_in_standby_a_tap_says_why_and_the_cell_shows_the_device(self):
        power = lambda d: d.find_element(By.ID, 'power')
        error = lambda d: d.find_element(By.ID, 'error-text').text
        tap(self.driver, 'power-off')
        wait(self.driver, confirm_open, what='the confirmation')
        self.assertEqual(self.driver.switch_to.active_element.get_attribute('id'), 'confirm-cancel')
        tap(self.driver, 'confirm-ok')
        wait(self.driver, lambda d: power(d).get_attribute('data-power') == 'off', what='power off on the page')
        self.assertEqual(self.driver.switch_to.active_element.get_attribute('id'), 'power-off')
        self.assertEqual(power(self.driver).text, 'Power: off')
        before = list(self.sim.routing())
        shown = pressed(self.driver, 2, before[1])
        tap(self.driver, 'route-2-7' if before[1] != 7 else 'route-2-6')
        expected = 'the device is in standby and refused it; power it on first'
        wait(self.driver, lambda d: expected in error(d), what=expected)
        self.assertTrue(error(self.driver).startswith('Routing Output 2'), error(self.driver))
        # The cell shows what the device shows: the route it kept.
        self.assertEqual(page_routing(self.driver), before)
        self.assertEqual(pressed(self.driver, 2, before[1]), shown)
        self.assertEqual(self.sim.routing(), before)
        tap(self.driver, 'power-on')
        wait(self.driver, confirm_open, what='the confirmation')
        tap(self.driver, 'confirm-ok')
        wait(self.driver, lambda d: power(d).get_attribute('data-power') == 'on', what='power on on the page')
        self.assertEqual(power(self.driver).text, 'Power: on')
        self.assertEqual(error(self.driver), '')

    def test_fb_a_locked_output_shows_who_holds_it_and_the_page_lifts_it(self):
        error = lambda d: d.find_element(By.ID, 'error-text').text
        self.assertEqual(self.hub.request('POST', '/api/lock', {'output': 4, 'owner': 'desk 2'})[0], 200)
        wait(self.driver, lambda d: d.find_element(By.ID, 'out-lock-4').text == 'Locked by desk 2', what='the lock')
        self.assertTrue(self.driver.find_element(By.ID, 'locks-box').is_displayed())
        self.assertEqual(self.driver.find_element(By.ID, 'lock-4').text, 'Output 4 is locked by desk 2.\nUnlock Output 4')
        check_axe(self, self.driver, 'desktop, an output locked')
        # A tap on the locked output says who holds it; nothing reaches the device.
        before = list(self.sim.routing())
        log = len(self.sim.log())
        tap(self.driver, 'route-4-8' if before[3] != 8 else 'route-4-7')
        wait(self.driver, lambda d: 'output 4 is locked by desk 2' in error(d), what='the refusal')
        self.assertEqual([c for c in self.sim.log()[log:] if c.startswith('@T')], [])
        self.assertEqual(page_routing(self.driver), before)
        # Lifted from the page, after asking.
        tap(self.driver, 'unlock-4')
        wait(self.driver, confirm_open, what='the confirmation')
        self.assertEqual(self.driver.find_element(By.ID, 'confirm-title').text, 'Unlock')
        tap(self.driver, 'confirm-ok')
        wait(self.driver, lambda d: not d.find_element(By.ID, 'locks-box').is_displayed(), what='the lock lifted')
        self.assertEqual(self.driver.find_element(By.ID, 'out-lock-4').text, '')
        self.assertEqual(self.hub.request('GET', '/api/state')[1]['locks'], [])
        self.assertEqual(error(self.driver), '')

    def test_g_edid_offers_the_hubs_modes_and_rules(self):
        status, meta = self.hub.request('GET', '/api/meta')
        select = self.driver.find_element(By.ID, 'edid-mode-2')
        names = [o.text for o in select.find_elements(By.TAG_NAME, 'option')][1:]
        self.assertEqual(names, [m['name'] for m in meta['edid']['modes']])
        mode = next(m for m in meta['edid']['modes'] if m['name'] == '4K2K@60[YC444]')
        self.driver.execute_script("const s = document.getElementById('edid-mode-2'); s.value = arguments[0];"
                                   "s.dispatchEvent(new Event('change'));", str(mode['mode']))
        for option in meta['edid']['options']:
            box = self.driver.find_element(By.ID, f'edid-2-{option}')
            self.assertEqual(box.is_enabled(), option in mode['options'], option)
        # The channels exclude each other, as on the panel.
        tap(self.driver, 'edid-2-7.1CH')
        self.assertFalse(self.driver.find_element(By.ID, 'edid-2-2.0CH').is_selected())
        tap(self.driver, 'edid-2-HDR')
        before = len(self.sim.log())
        tap(self.driver, 'edid-apply-2')
        wait(self.driver, lambda d: len(self.sim.set_commands_since(before)) == 1, what='the EDID command')
        self.assertEqual(self.sim.set_commands_since(before), ['@T 06 03 88 !'])
        wait(self.driver, lambda d: self.hub.request('GET', '/api/state')[1]['edid'][1]['mode'] == 3)
        self.assertEqual(self.driver.find_element(By.ID, 'edid-mode-2').get_attribute('value'), '3')
        self.assertFalse(self.driver.find_element(By.ID, 'edid-2-48Bit').is_enabled())

    def test_ga_labels_edited_in_place_reach_the_hub_and_show_as_text(self):
        field = self.driver.find_element(By.ID, 'input-label-2')
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", field)
        field.send_keys('Camera')  # saved as typing stops, the focus still in the field
        wait(self.driver, lambda d: self.hub.request('GET', '/api/state')[1]['labels']['inputs'][1] == 'Camera')
        self.assertEqual(self.driver.switch_to.active_element.get_attribute('id'), 'input-label-2')
        wait(self.driver, lambda d: d.find_element(By.ID, 'announce').text == 'Labels saved.')
        wait(self.driver, lambda d: d.find_element(By.ID, 'in-label-2').text == 'Camera')
        self.assertEqual(self.driver.find_element(By.ID, 'route-3-2').get_attribute('aria-label'),
                         'Output 3 shows Input 2 Camera')
        # From users: markup in a label stays text.
        status, answer = self.hub.request('PUT', '/api/labels', {'outputs': ['<b>Projector</b>'] + [''] * 7})
        self.assertEqual(status, 200, answer)
        wait(self.driver, lambda d: d.find_element(By.ID, 'out-label-1').get_attribute('textContent') == '<b>Projector</b>')
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, '#grid b, #output-labels b'), [])
        self.assertEqual(self.driver.find_element(By.ID, 'output-label-1').get_attribute('value'), '<b>Projector</b>')

    def test_h_phone_width_has_no_horizontal_scrolling_and_every_control_is_reachable(self):
        self.driver.set_window_size(360, 800)
        wait(self.driver, lambda d: d.execute_script('return window.innerWidth') == 360)
        width = self.driver.execute_script('return [document.documentElement.scrollWidth, window.innerWidth]')
        self.assertLessEqual(width[0], width[1])
        controls = self.driver.execute_script("""
            return [...document.querySelectorAll('main button, main input, main select, header a, #errors button')]
                .filter(c => c.getClientRects().length > 0 && !c.disabled).map(c => c.id || c.dataset.preset + ':' + c.dataset.action);""")
        # Every control by the keyboard alone, each within the screen's width.
        body = self.driver.find_element(By.TAG_NAME, 'body')
        self.driver.execute_script('document.activeElement.blur(); window.scrollTo(0, 0)')
        reached = []
        outside = []
        # Each focus as it comes (one round trip for all the keys): where it is,
        # and whether it shows (the focus ring of :focus-visible).
        self.driver.execute_script("""
            window.focusLog = [];
            window.logFocus = () => {
                const c = document.activeElement; c.scrollIntoView({block: 'nearest'});
                const r = c.getBoundingClientRect(), style = getComputedStyle(c);
                focusLog.push([c.id || c.dataset.preset + ':' + c.dataset.action, r.left, r.right,
                               c.matches(':focus-visible') && style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2]);
            };
            document.addEventListener('focusin', logFocus);""")
        keys = ActionChains(self.driver)
        for _ in range(len(controls) + 5):
            keys.send_keys(Keys.TAB)
        keys.perform()
        log = self.driver.execute_script("document.removeEventListener('focusin', logFocus); return focusLog")
        for focused in log:
            if focused[1] < 0 or focused[2] > 360:
                outside.append(focused)
            reached.append(focused[0])
        self.assertEqual(outside, [])
        self.assertEqual([f[0] for f in log if not f[3]], [], 'focus without a visible ring')
        self.assertEqual([c for c in controls if c not in reached], [])
        self.assertLessEqual(self.driver.execute_script('return document.documentElement.scrollWidth'), 360)
        del body
        if ARGS.screenshots:
            self.hub.request('PUT', '/api/labels', {
                'inputs': ['Laptop', 'Camera', 'PC', 'Blu-ray', 'Guest HDMI', '', '', 'Signage'],
                'outputs': ['Projector', 'TV left', 'TV right', 'Lectern', 'Recorder', '', '', 'Foyer']})
            wait(self.driver, lambda d: d.find_element(By.ID, 'out-label-8').get_attribute('textContent') == 'Foyer')
            self.driver.execute_script('document.activeElement.blur()')
            self.driver.set_window_size(1280, 1000)
            self.screenshot('hub-page-desktop.png', 1280)
        self.driver.set_window_size(1280, 1000)

    def screenshot(self, name, width):
        os.makedirs(ARGS.screenshots, exist_ok=True)
        self.driver.set_window_size(width, 800)
        height = self.driver.execute_script('return document.documentElement.scrollHeight')
        self.driver.set_window_size(width, height)
        self.driver.execute_script('window.scrollTo(0, 0)')
        time.sleep(0.3)  # a frame drawn at the new size
        self.driver.save_screenshot(os.path.join(ARGS.screenshots, name))


class PhonePageTest(unittest.TestCase):
    """A 360 x 740 phone with a touch screen: the routing as one picker per
    output, every section but the routing folded, each a tap away, and every
    control at least 44 x 44 px, tapped as a finger does."""

    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(ARGS.hub, ARGS.sim)
        cls.sim = cls.rig.simulator(f'ttyPHO{os.getpid()}')
        cls.hub = cls.rig.hub(cls.sim)
        cls.hub.request('PUT', '/api/labels', {
            'inputs': ['Laptop', 'Camera', 'PC', 'Blu-ray player', 'Guest HDMI', '', '', 'Signage'],
            'outputs': ['Projector', 'TV left', 'TV right', 'Lectern', 'Recorder', '', '', 'Foyer']})
        cls.driver = cls.rig.browser()
        cls.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                                   {'width': 360, 'height': 740, 'deviceScaleFactor': 2, 'mobile': True})
        cls.driver.execute_cdp_cmd('Emulation.setTouchEmulationEnabled', {'enabled': True, 'maxTouchPoints': 5})
        cls.driver.get(cls.hub.url + '/')
        wait(cls.driver, lambda d: d.find_element(By.TAG_NAME, 'body').get_attribute('data-ready') == 'true')

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    def tearDown(self):
        errors = [entry for entry in self.driver.get_log('browser')
                  if entry['level'] == 'SEVERE' and 'Failed to load resource' not in entry['message']]
        self.assertEqual(errors, [], 'script errors or policy violations in the page')

    def open_section(self, name):
        finger_tap(self.driver, f'menu-{name}')
        wait(self.driver, lambda d: d.find_element(By.ID, f'{name}-title').get_attribute('aria-expanded') == 'true',
             what=f'the {name} section open')

    def confirm(self, answer, title, view):
        wait(self.driver, confirm_open, what='the confirmation')
        self.assertEqual(self.driver.find_element(By.ID, 'confirm-title').text, title)
        check_axe(self, self.driver, view)
        finger_tap(self.driver, 'confirm-ok' if answer else 'confirm-cancel')
        wait(self.driver, lambda d: not confirm_open(d), what='the confirmation closed')

    def sent_after(self, before, count, what):
        wait(self.driver, lambda d: len(self.sim.set_commands_since(before)) >= count, what=what)
        return self.sim.set_commands_since(before)

    def test_a_layout_fits_a_finger_and_the_routing_comes_first(self):
        d = self.driver
        self.assertEqual(d.execute_script('return [innerWidth, innerHeight]'), [360, 740])
        self.assertLessEqual(d.execute_script('return document.documentElement.scrollWidth'), 360)
        # The routing open, the rest folded and in the menu.
        folds = d.execute_script("return [...document.querySelectorAll('.fold')].map(b => [b.id, b.getAttribute('aria-expanded')])")
        self.assertEqual(folds[0], ['routing-title', 'true'])
        self.assertEqual({state for _, state in folds[1:]}, {'false'})
        self.assertFalse(d.find_element(By.ID, 'grid').is_displayed())
        # Each output a row: its label and the inputs by their labels in full.
        self.assertEqual(d.find_element(By.ID, 'pick-label-4').text, 'Output 4 Lectern')
        options = [o.text for o in d.find_elements(By.CSS_SELECTOR, '#pick-4 option')]
        self.assertEqual(options, ['Input 1 Laptop', 'Input 2 Camera', 'Input 3 PC', 'Input 4 Blu-ray player',
                                   'Input 5 Guest HDMI', 'Input 6', 'Input 7', 'Input 8 Signage'])
        FIGURES['phone page height, px'] = d.execute_script('return document.documentElement.scrollHeight')
        # A check box's target is its label, which holds it.
        small_targets = """
            return [...document.querySelectorAll('a[href], button, select, input:not([type=checkbox]), label.check')]
              .filter(c => c.getClientRects().length > 0)
              .map(c => { const r = c.getBoundingClientRect(); return [c.id || c.htmlFor || c.className, r.width, r.height]; })
              .filter(([, w, h]) => w < 44 || h < 44);"""
        small = d.execute_script(small_targets)
        FIGURES['phone tap targets under 44 x 44 px'] = len(small)
        self.assertEqual(small, [])
        check_axe(self, d, 'phone')
        # Every section open: each control still fits a finger and the screen.
        unfold = "for (const b of document.querySelectorAll('.fold:not(#routing-title)')) b.click()"
        d.execute_script(unfold)
        self.assertEqual(d.execute_script(small_targets), [])
        self.assertLessEqual(d.execute_script('return document.documentElement.scrollWidth'), 360)
        FIGURES['phone page height with every section open, px'] = d.execute_script(
            'return document.documentElement.scrollHeight')
        check_axe(self, d, 'phone, every section open')
        d.execute_script(unfold)

    def test_b_a_picker_routes_one_output_and_route_all_every_output(self):
        before = len(self.sim.log())
        finger_tap(self.driver, 'pick-3')
        Select(self.driver.find_element(By.ID, 'pick-3')).select_by_visible_text('Input 5 Guest HDMI')
        self.assertEqual(self.sent_after(before, 1, 'the route'), ['@T 02 04 !'])
        wait(self.driver, lambda d: self.sim.routing()[2] == 5, what='output 3 on input 5')
        wait(self.driver, lambda d: d.find_element(By.ID, 'pick-3').get_attribute('value') == '5')
        before = len(self.sim.log())
        Select(self.driver.find_element(By.ID, 'route-all-input')).select_by_value('2')
        finger_tap(self.driver, 'route-all')
        self.assertEqual(self.sent_after(before, 1, 'the route to all'), ['@T 04 01 !'])
        wait(self.driver, lambda d: [e.get_attribute('value') for e in d.find_elements(By.CSS_SELECTOR, '#picks select')]
             == ['2'] * 8, what='every picker on input 2')
        self.assertEqual(self.sim.routing(), [2] * 8)
        # Said politely, the focus left where it was.
        wait(self.driver, lambda d: d.find_element(By.ID, 'announce').text == 'The routing changed on 7 outputs.')
        self.assertEqual(self.driver.switch_to.active_element.get_attribute('id'), 'route-all')

    def test_c_power_asks_first_and_cancel_sends_nothing(self):
        self.open_section('power')
        before = len(self.sim.log())
        finger_tap(self.driver, 'power-off')
        self.confirm(False, 'Power Off', 'power off confirmation')
        finger_tap(self.driver, 'power-off')
        self.confirm(True, 'Power Off', 'power off confirmation')
        self.assertEqual(self.sent_after(before, 1, 'standby'), ['@T 0F 00 !'])
        wait(self.driver, lambda d: d.find_element(By.ID, 'power').text == 'Power: off')
        finger_tap(self.driver, 'power-on')
        self.confirm(True, 'Power On', 'power on confirmation')
        self.assertEqual(self.sent_after(before, 2, 'power on'), ['@T 0F 00 !', '@T 0F 01 !'])
        wait(self.driver, lambda d: d.find_element(By.ID, 'power').text == 'Power: on')

    def test_d_restart_and_defaults_ask_first(self):
        self.open_section('power')
        before = len(self.sim.log())
        finger_tap(self.driver, 'defaults')
        self.confirm(False, 'Default Setting', 'defaults confirmation')
        finger_tap(self.driver, 'restart')
        self.confirm(True, 'System Restart', 'restart confirmation')
        self.assertEqual(self.sent_after(before, 1, 'the restart'), ['@T 50 !'])
        wait(self.driver, lambda d: d.find_element(By.ID, 'announce').text == 'Restart: done.')

    def test_e_saving_over_a_preset_asks_first_and_can_take_the_edid(self):
        self.open_section('presets')
        status, answer = self.hub.request('PUT', '/api/presets/Evening', {'routing': [1] * 8})
        self.assertEqual(status, 201, answer)
        wait(self.driver, lambda d: d.find_elements(By.CSS_SELECTOR, '[data-preset="Evening"][data-action=recall]'))
        set_field(self.driver, 'preset-name', 'Evening')
        finger_tap(self.driver, 'preset-edid')
        self.assertTrue(self.driver.find_element(By.ID, 'preset-edid').is_selected())
        finger_tap(self.driver, 'preset-save')
        self.confirm(False, 'Replace preset', 'preset overwrite confirmation')
        self.assertEqual(self.hub.request('GET', '/api/state')[1]['presets']['Evening'], {'routing': [1] * 8})
        finger_tap(self.driver, 'preset-save')
        self.confirm(True, 'Replace preset', 'preset overwrite confirmation')
        state = self.hub.request('GET', '/api/state')[1]
        wait(self.driver, lambda d: 'edid' in self.hub.request('GET', '/api/state')[1]['presets']['Evening'],
             what='the preset with its EDID')
        state = self.hub.request('GET', '/api/state')[1]
        self.assertEqual(state['presets']['Evening']['routing'], [e['input'] for e in state['routing']])
        self.assertEqual(state['presets']['Evening']['edid'],
                         [{'mode': e['mode'], 'options': e['options']} for e in state['edid']])

    def test_aa_screenshot(self):
        if not ARGS.screenshots:
            self.skipTest('no --screenshots folder')
        d = self.driver
        d.execute_script('document.activeElement.blur(); window.scrollTo(0, 0)')
        # The whole page in one picture: a screen as tall as the page, the layout still the phone's.
        height = d.execute_script('return document.documentElement.scrollHeight')
        metrics = {'width': 360, 'height': height, 'deviceScaleFactor': 2, 'mobile': True}
        d.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', metrics)
        wait(d, lambda d: d.execute_script('return innerHeight') == height, what='the tall screen')
        os.makedirs(ARGS.screenshots, exist_ok=True)
        d.save_screenshot(os.path.join(ARGS.screenshots, 'hub-page-phone.png'))
        d.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', dict(metrics, height=740))
        wait(d, lambda d: d.execute_script('return innerHeight') == 740, what='the phone screen again')

    def test_z_a_label_typed_just_before_the_page_closes_is_kept(self):
        self.open_section('labels')
        field = self.driver.find_element(By.ID, 'output-label-6')
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", field)
        field.send_keys('Overflow')
        # Gone before the pause after typing is over: the page's last request carries it.
        self.driver.get('about:blank')
        wait(self.driver, lambda d: self.hub.request('GET', '/api/state')[1]['labels']['outputs'][5] == 'Overflow',
             what='the label at the hub')


class TokenPromptTest(unittest.TestCase):
    """Beyond loopback: the page asks for the token once and keeps it."""

    def setUp(self):
        self.rig = Rig(ARGS.hub, ARGS.sim)
        sim = self.rig.simulator(f'ttyTOK{os.getpid()}')
        self.hub = self.rig.hub(sim, listen='0.0.0.0:0')
        with open(os.path.join(os.path.dirname(self.hub.config), 'hub.token')) as file:
            self.token = file.read().strip()

    def tearDown(self):
        self.rig.close()

    def test_the_page_asks_for_the_token_and_keeps_it(self):
        driver = self.rig.browser()
        driver.get(self.hub.url + '/')
        dialog = wait(driver, lambda d: d.find_element(By.ID, 'token-dialog').is_displayed() and
                      d.find_element(By.ID, 'token-dialog'))
        self.assertEqual(self.hub.request('GET', '/api/state')[0], 401)
        check_axe(self, driver, 'token prompt')
        field = driver.find_element(By.ID, 'token-input')
        field.send_keys('0' * 64)
        field.send_keys(Keys.ENTER)
        wait(driver, lambda d: 'not accepted' in d.find_element(By.ID, 'token-why').text)
        self.assertTrue(dialog.is_displayed())
        field.clear()
        field.send_keys(self.token)
        field.send_keys(Keys.ENTER)
        wait(driver, lambda d: d.find_element(By.ID, 'link').get_attribute('data-state') == 'connected')
        self.assertFalse(dialog.is_displayed())
        # Kept for this address: a reload asks for nothing.
        driver.refresh()
        wait(driver, lambda d: d.find_element(By.ID, 'link').get_attribute('data-state') == 'connected')
        self.assertFalse(driver.find_element(By.ID, 'token-dialog').is_displayed())
        self.assertEqual(driver.execute_script("return localStorage.getItem('hdmi-matrix-hub.token')"), self.token)
        # Never in an address or the hub's log.
        self.assertFalse(any(self.token[:16] in line for line in self.hub.seen))


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--hub', required=True)
    parser.add_argument('--sim', required=True)
    parser.add_argument('--axe', required=True, help="axe-core's axe.min.js")
    parser.add_argument('--screenshots')
    ARGS, rest = parser.parse_known_args()
    if not os.path.isfile(ARGS.axe):
        sys.exit(f'axe-core is not at {ARGS.axe}: make build installs it (npm ci in the build folder)')
    program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    print(json.dumps(FIGURES, indent=1), file=sys.stderr)
    sys.exit(0 if program.result.wasSuccessful() else 1)
