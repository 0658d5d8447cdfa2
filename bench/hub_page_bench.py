"""Figures of the hub's web page against the hub and simulator programs, in
headless Chromium (Selenium) and with plain WebSocket clients:

  - a front-panel change (the simulator's console) to the page showing it:
    median and worst of 20;
  - page load to interactive (the whole state drawn): median and worst of 10;
  - 100 event-stream clients (as many browsers' streams) hearing 20 changes:
    every client gets every change, with the hub's CPU time and RSS.

    /usr/bin/python3 bench/hub_page_bench.py --hub build/hub/hdmi-matrix-hub --sim build/sim/hdmi-matrix-sim
"""

import argparse
import base64
import json
import os
import selectors
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'web'))
from HubPageRig import Rig  # noqa: E402

from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

CHANGES = 20
LOADS = 10
CLIENTS = 100


def wait(driver, condition, timeout=10.0):
    return WebDriverWait(driver, timeout, poll_frequency=0.01).until(lambda d: condition(d))


def hub_usage(pid):
    """(CPU seconds so far, RSS in KiB) of a process."""
    with open(f'/proc/{pid}/stat') as stat:
        fields = stat.read().rsplit(')', 1)[1].split()
    ticks = os.sysconf('SC_CLK_TCK')
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    with open(f'/proc/{pid}/status') as status:
        rss = next(int(line.split()[1]) for line in status if line.startswith('VmRSS:'))
    return cpu, rss


class StreamClient:
    """One event-stream client: the upgrade, then whole text frames (a
    server's frames are not masked; nothing here is ever sent back but the
    upgrade)."""

    def __init__(self, port):
        self.socket = socket.create_connection(('127.0.0.1', port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.socket.sendall((f'GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n'
                             f'Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n'
                             f'Sec-WebSocket-Protocol: hdmi-matrix\r\n\r\n').encode())
        answer = b''
        while b'\r\n\r\n' not in answer:
            answer += self.socket.recv(4096)
        head, self.data = answer.split(b'\r\n\r\n', 1)
        if not head.startswith(b'HTTP/1.1 101'):
            raise RuntimeError(head.decode())
        self.socket.setblocking(False)
        self.messages = []

    def read(self):
        try:
            chunk = self.socket.recv(65536)
        except BlockingIOError:
            return
        self.data += chunk
        while len(self.data) >= 2:
            length = self.data[1] & 0x7F
            at = 2
            if length == 126:
                if len(self.data) < 4:
                    return
                length = int.from_bytes(self.data[2:4], 'big')
                at = 4
            elif length == 127:
                if len(self.data) < 10:
                    return
                length = int.from_bytes(self.data[2:10], 'big')
                at = 10
            if len(self.data) < at + length:
                return
            if self.data[0] & 0x0F == 1:
                self.messages.append((time.time(), json.loads(self.data[at:at + length])))
            self.data = self.data[at + length:]


def front_panel_to_page(sim, driver):
    driver.execute_script("""
        window.changes = [];
        new MutationObserver(() => window.changes.push([document.getElementById('row-1').dataset.input, Date.now()]))
            .observe(document.getElementById('row-1'), {attributes: true, attributeFilter: ['data-input']});""")
    delays = []
    for n in range(CHANGES):
        input = 2 + n % 7
        sent = time.time()
        sim.console(f'route 1 {input}')
        wait(driver, lambda d: any(c[0] == str(input) for c in d.execute_script('return window.changes')))
        seen = next(c[1] for c in driver.execute_script('return window.changes') if c[0] == str(input))
        delays.append(seen / 1000.0 - sent)
        driver.execute_script('window.changes = []')
    return delays


def load_to_interactive(driver, url):
    times = []
    for _ in range(LOADS):
        driver.get(url)
        wait(driver, lambda d: d.execute_script("return performance.getEntriesByName('hub-page-ready').length") > 0)
        times.append(driver.execute_script("return performance.getEntriesByName('hub-page-ready')[0].startTime")
                     / 1000.0)
    return times


def many_clients(sim, hub):
    pid = hub.process.pid
    cpu0, rss0 = hub_usage(pid)
    clients = [StreamClient(hub.port) for _ in range(CLIENTS)]
    selector = selectors.DefaultSelector()
    for client in clients:
        selector.register(client.socket, selectors.EVENT_READ, client)

    def pump(until):
        while True:
            for key, _ in selector.select(timeout=0.05):
                key.data.read()
            if until() or time.monotonic() > deadline:
                return

    deadline = time.monotonic() + 20
    pump(lambda: all(len(c.messages) >= 1 for c in clients))
    cpu1, rss1 = hub_usage(pid)
    lasts = []
    for n in range(CHANGES):
        input = 1 + n % 8
        sent = time.time()
        sim.process.stdin.write(f'route all {input}\n'.encode())
        sim.process.stdin.flush()
        deadline = time.monotonic() + 10

        def heard(client):
            return any(m['type'] == 'routing' and all(r['input'] == input for r in m['routing'])
                       for _, m in client.messages)
        pump(lambda: all(heard(c) for c in clients))
        missing = sum(not heard(c) for c in clients)
        if missing:
            raise RuntimeError(f'{missing} clients missed change {n}')
        lasts.append(max(next(t for t, m in c.messages if m['type'] == 'routing') for c in clients) - sent)
        for client in clients:
            client.messages.clear()
    cpu2, rss2 = hub_usage(pid)
    for client in clients:
        client.socket.close()
    return {'rss_before_kib': rss0, 'rss_100_clients_kib': rss1, 'rss_after_changes_kib': rss2,
            'cpu_connect_100_s': cpu1 - cpu0, 'cpu_20_changes_to_100_s': cpu2 - cpu1,
            'last_client_median_s': statistics.median(lasts), 'last_client_worst_s': max(lasts)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--hub', required=True)
    parser.add_argument('--sim', required=True)
    args = parser.parse_args()
    rig = Rig(args.hub, args.sim)
    try:
        sim = rig.simulator(f'ttyBENCH{os.getpid()}')
        hub = rig.hub(sim)
        driver = rig.browser()
        loads = load_to_interactive(driver, hub.url + '/')
        print(f'page load to interactive (whole state drawn), {LOADS} loads: '
              f'median {statistics.median(loads) * 1000:.1f} ms, worst {max(loads) * 1000:.1f} ms')
        delays = front_panel_to_page(sim, driver)
        print(f'front-panel change to the page updated, {CHANGES} changes: '
              f'median {statistics.median(delays) * 1000:.1f} ms, worst {max(delays) * 1000:.1f} ms')
        figures = many_clients(sim, hub)
        print(f'{CLIENTS} stream clients: hub RSS {figures["rss_before_kib"]} KiB before, '
              f'{figures["rss_100_clients_kib"]} KiB with them, {figures["rss_after_changes_kib"]} KiB after '
              f'{CHANGES} changes; hub CPU {figures["cpu_connect_100_s"] * 1000:.0f} ms to take them, '
              f'{figures["cpu_20_changes_to_100_s"] * 1000:.0f} ms for {CHANGES} changes to all; the last client '
              f'heard a change after median {figures["last_client_median_s"] * 1000:.1f} ms, '
              f'worst {figures["last_client_worst_s"] * 1000:.1f} ms')
    finally:
        rig.close()


if __name__ == '__main__':
    main()
