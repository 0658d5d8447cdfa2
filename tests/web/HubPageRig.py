"""The hub's page under test: a simulator program, a hub program on a free
port in front of it, and headless Chromium driven by Selenium, all started
here on loopback in a private runtime folder and stopped at the end."""

import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'


class Program:
    """A program with its output lines in a queue, read by a thread."""

    def __init__(self, args, env, stdin=False):
        self.process = subprocess.Popen(args, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            self.lines.put(raw.decode('latin-1').rstrip('\r\n'))

    def read_until(self, pattern, timeout=10.0):
        """The first output line that matches, as a match object."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f'no line matching {pattern!r}; seen: {self.seen[-20:]}')
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            self.seen.append(line)
            found = re.search(pattern, line)
            if found:
                return found

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Simulator(Program):
    """hdmi-matrix-sim with its console on standard input."""

    def __init__(self, program, env, name):
        super().__init__([program, '--name', name], env, stdin=True)
        self.name = name
        self.marks = 0
        self.read_until(rf'^{re.escape(name)} /dev/')

    def console(self, command, timeout=10.0):
        """The console's answer to a command: the lines it printed."""
        self.marks += 1
        mark = f'mark-{self.marks}'
        self.process.stdin.write(f'{command}\n{mark}\n'.encode('latin-1'))
        self.process.stdin.flush()
        answer = []
        deadline = time.monotonic() + timeout
        while True:
            line = self.lines.get(timeout=max(deadline - time.monotonic(), 0.01))
            if line.endswith(f'not understood (try help): {mark}'):
                return answer
            answer.append(line)

    def log(self):
        """Every command the device received, as text (GBK bytes as Latin-1)."""
        return self.console('log')

    def routing(self):
        """The simulator's routing: the input each output shows, outputs 1-8."""
        for line in self.console('state'):
            if line.startswith('routing '):
                return [int(pair.split('<-')[1]) for pair in line.split()[1:]]
        raise AssertionError('the simulator printed no routing')

    def set_commands_since(self, count):
        """The set commands (@T ...) among those received after the first count."""
        return [c for c in self.log()[count:] if c.startswith('@T')]


class Hub(Program):
    def __init__(self, program, env, port_name, folder, listen='127.0.0.1:0'):
        self.config = os.path.join(folder, 'hub.json')
        super().__init__([program, '--port', port_name, '--listen', listen, '--config', self.config,
                          '--share', f'ttyHUB{os.getpid()}{port_name[-1]}'], env)
        found = self.read_until(r'http: listening on http://[^:]+:(\d+)')
        self.port = int(found.group(1))
        self.url = f'http://127.0.0.1:{self.port}'
        self.read_until(r'link: connected to')

    def request(self, method, path, body=None, token=None):
        """An API request: (status, JSON answer)."""
        data = json.dumps({} if body is None else body).encode() if method in ('POST', 'PUT') else None
        request = urllib.request.Request(self.url + path, data=data, method=method)
        if data is not None:
            request.add_header('Content-Type', 'application/json')
        if token:
            request.add_header('Authorization', f'Bearer {token}')
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, json.loads(answer.read() or b'null')
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read() or b'null')


class Rig:
    def __init__(self, hub_program, sim_program):
        self.hub_program = hub_program
        self.sim_program = sim_program
        self.folder = tempfile.mkdtemp(prefix='hub-page-')
        runtime = os.path.join(self.folder, 'run')
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, LC_ALL='C.UTF-8')
        self.programs = []
        self.browsers = []

    def simulator(self, name):
        sim = Simulator(self.sim_program, self.env, name)
        self.programs.append(sim)
        return sim

    def hub(self, sim, listen='127.0.0.1:0'):
        folder = tempfile.mkdtemp(dir=self.folder)
        hub = Hub(self.hub_program, self.env, sim.name, folder, listen)
        self.programs.append(hub)
        return hub

    def browser(self, width=1280, height=1000):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        # No network beyond loopback here: Chromium's own background traffic stays off.
        for argument in ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                         '--disable-background-networking', '--disable-component-update', '--disable-sync',
                         '--disable-dev-shm-usage', '--hide-scrollbars',
                         f'--user-data-dir={tempfile.mkdtemp(dir=self.folder)}',
                         f'--window-size={width},{height}']:
            options.add_argument(argument)
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.browsers.append(driver)
        return driver

    def close(self):
        for driver in self.browsers:
            driver.quit()
        for program in reversed(self.programs):
            program.stop()
        shutil.rmtree(self.folder, ignore_errors=True)
