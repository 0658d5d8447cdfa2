"""The hub's web page in a real browser (headless Chromium through Selenium)
against the hub program and the simulator program: routing by a tap, front-
panel changes pushed live, presets both ways, refused names, a pulled and
replugged device, a 360-pixel phone screen, and the token prompt beyond
loopback. Writes the README's screenshots when given --screenshots DIR.

    hub_page_test.py --hub PATH --sim PATH [--screenshots DIR] [unittest options]
"""

import argparse
import os
import sys
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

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
        wait(self.driver, lambda d: power(d).get_attribute('data-power') == 'off', what='power off on the page')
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
        wait(self.driver, lambda d: power(d).get_attribute('data-power') == 'on', what='power on on the page')
        self.assertEqual(power(self.driver).text, 'Power: on')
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
        field.send_keys('Camera')
        field.send_keys(Keys.TAB)  # the label is saved as the field is left
        wait(self.driver, lambda d: self.hub.request('GET', '/api/state')[1]['labels']['inputs'][1] == 'Camera')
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
        for _ in range(len(controls) + 5):
            self.driver.switch_to.active_element.send_keys(Keys.TAB)
            focused = self.driver.execute_script("""
                const c = document.activeElement; c.scrollIntoView({block: 'nearest'});
                const r = c.getBoundingClientRect();
                return [c.id || c.dataset.preset + ':' + c.dataset.action, r.left, r.right];""")
            if focused[1] < 0 or focused[2] > 360:
                outside.append(focused)
            reached.append(focused[0])
        self.assertEqual(outside, [])
        self.assertEqual([c for c in controls if c not in reached], [])
        self.assertLessEqual(self.driver.execute_script('return document.documentElement.scrollWidth'), 360)
        del body
        if ARGS.screenshots:
            self.hub.request('PUT', '/api/labels', {
                'inputs': ['Laptop', 'Camera', 'PC', 'Blu-ray', 'Guest HDMI', '', '', 'Signage'],
                'outputs': ['Projector', 'TV left', 'TV right', 'Lectern', 'Recorder', '', '', 'Foyer']})
            wait(self.driver, lambda d: d.find_element(By.ID, 'out-label-8').text == 'Foyer')
            self.driver.execute_script('document.activeElement.blur()')
            self.screenshot('hub-page-phone.png', 360)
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
    parser.add_argument('--screenshots')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
