"""The hub's Videohub Ethernet protocol front end end to end: the hub and
simulator programs on loopback, clients written from the protocol's public
document (VideohubClient.py), the API beside them, and the simulator's
console for the front panel, standby, ignored sets and a pulled cable.

    videohub_test.py --hub PATH --sim PATH [unittest options]
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'web'))
from HubPageRig import Hub, Program, Simulator  # noqa: E402
from VideohubClient import VideohubClient  # noqa: E402

ARGS = None


class VideohubHub(Hub):
    """The hub program with the Videohub front end on a free loopback port."""

    def __init__(self, program, env, port_name, folder, extra=(), share='v', videohub='127.0.0.1:0'):
        self.config = os.path.join(folder, 'hub.json')
        self.share = f'ttyHUB{os.getpid()}{share}{port_name[-1]}'
        Program.__init__(self, [program, '--port', port_name, '--listen', '127.0.0.1:0', '--config', self.config,
                                '--share', self.share, '--videohub', videohub, *extra], env)
        try:
            self.port = int(self.read_until(r'http: listening on http://[^:]+:(\d+)').group(1))
            self.url = f'http://127.0.0.1:{self.port}'
            self.videohub = int(self.read_until(r'videohub: listening on [^ ]+:(\d+)').group(1))
            self.read_until(r'link: connected to')
            # The log says so on the link's side; the hub's state follows on its
            # loop, which a Videohub client hears as the device present.
            probe = VideohubClient(self.videohub)
            try:
                while True:
                    header, lines = probe.next_block()
                    if header == 'VIDEOHUB DEVICE' and 'Device present: true' in lines:
                        break
            finally:
                probe.close()
        except BaseException:
            # A hub that never came up is not left running.
            self.stop()
            raise

    def state(self):
        status, body = self.request('GET', '/api/state')
        assert status == 200
        return body


def drain(program):
    """Every line a stopped program printed, into its seen lines."""
    while True:
        try:
            program.seen.append(program.lines.get(timeout=1))
        except Exception:  # queue.Empty: it said all it had
            return


class VideohubTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='hub-videohub-')
        runtime = os.path.join(self.folder, 'run')
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, LC_ALL='C.UTF-8')
        self.programs = []
        self.clients = []
        self.sim = Simulator(ARGS.sim, self.env, f'ttyVH{os.getpid() % 10000}{self.id()[-1]}')
        self.programs.append(self.sim)
        self.hub = self.start_hub()

    def start_hub(self, extra=(), share='v'):
        hub = VideohubHub(ARGS.hub, self.env, self.sim.name, tempfile.mkdtemp(dir=self.folder), extra, share)
        self.programs.append(hub)
        return hub

    def tearDown(self):
        for client in self.clients:
            client.close()
        for program in reversed(self.programs):
            program.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def client(self, source='127.0.0.1', **options):
        client = VideohubClient(self.hub.videohub, source=source, **options)
        self.clients.append(client)
        return client

    def connected(self, source='127.0.0.1'):
        client = self.client(source)
        client.read_prelude()
        return client

    def wait_log(self, pattern, timeout=10.0):
        try:
            return self.hub.read_until(pattern, timeout)
        except TimeoutError as error:
            drain(self.sim)
            raise AssertionError(f'{error}; the simulator said: {self.sim.seen[-10:]}') from None

    # ---- the prelude

    def test_prelude_is_the_documents_byte_for_byte(self):
        with open(os.path.join(HERE, 'prelude.txt'), 'rb') as file:
            expected = file.read()
        client = self.client()
        deadline = time.monotonic() + 10
        while len(client.raw) < len(expected) and time.monotonic() < deadline and not client.closed:
            client._receive(deadline)
        self.assertEqual(client.raw.decode(), expected.decode())
        # Nothing more until something changes.
        client.blocks = []
        self.assertEqual(client.quiet(), [])

    # ---- routing, labels and changes, seen by every client in order

    def test_two_clients_and_the_api_see_every_change_in_order(self):
        a, b = self.connected(), self.connected()
        a.send('VIDEO OUTPUT ROUTING:\n0 3\n2 5\n\n')
        self.assertEqual(a.answer(), ('ACK', []))
        self.assertEqual(a.expect('VIDEO OUTPUT ROUTING'), ['0 3', '2 5'])
        # The other client gets only the lines that changed, once the device shows them.
        self.assertEqual(b.expect('VIDEO OUTPUT ROUTING'), ['0 3', '2 5'])
        self.assertEqual(self.sim.routing(), [4, 2, 6, 4, 5, 6, 7, 8])
        self.assertEqual([e['input'] for e in self.hub.state()['routing']], [4, 2, 6, 4, 5, 6, 7, 8])
        # A route through the API, then the front panel: both clients, in that order.
        self.assertEqual(self.hub.request('POST', '/api/route', {'output': 2, 'input': 7})[0], 200)
        self.sim.console('route 8 1')
        for client in (a, b):
            self.assertEqual(client.expect('VIDEO OUTPUT ROUTING'), ['1 6'])
            self.assertEqual(client.expect('VIDEO OUTPUT ROUTING'), ['7 0'])
        # Labels from a client are the hub's labels: the API sees them, the other client hears the changed line.
        b.send('INPUT LABELS:\n2 Camera 3\n\n')
        self.assertEqual(b.answer(), ('ACK', []))
        self.assertEqual(b.expect('INPUT LABELS'), ['2 Camera 3'])
        self.assertEqual(a.expect('INPUT LABELS'), ['2 Camera 3'])
        self.assertEqual(self.hub.state()['labels']['inputs'][2], 'Camera 3')
        self.assertEqual(self.hub.request('PUT', '/api/labels', {'outputs': ['Stage', '', '', '', '', '', '', '']})[0], 200)
        for client in (a, b):
            self.assertEqual(client.expect('OUTPUT LABELS'), ['0 Stage'])
        # The hub's label rules: too long for the hub, refused whole.
        a.send('OUTPUT LABELS:\n1 ' + 'x' * 65 + '\n\n')
        self.assertEqual(a.answer(), ('NAK', []))
        # A header alone asks for the block as it stands.
        a.send('VIDEO OUTPUT ROUTING:\n\n')
        self.assertEqual(a.answer(), ('ACK', []))
        self.assertEqual(a.expect('VIDEO OUTPUT ROUTING'), ['0 3', '1 6', '2 5', '3 3', '4 4', '5 5', '6 6', '7 0'])
        a.send('PING:\n\n')
        self.assertEqual(a.answer(), ('ACK', []))
        self.assertEqual(b.quiet(), [])

    def test_friendly_name_sets_the_device_name(self):
        a, b = self.connected(), self.connected()
        a.send('VIDEOHUB DEVICE:\nFriendly name: Hall A\n\n')
        self.assertEqual(a.answer(), ('ACK', []))
        for client in (a, b):
            lines = client.expect('VIDEOHUB DEVICE')
            self.assertIn('Friendly name: Hall A', lines)
        self.assertEqual(self.hub.state()['name'], 'Hall A')
        # The device's own rules: a name it cannot take is refused.
        a.send('VIDEOHUB DEVICE:\nFriendly name: ' + 'n' * 60 + '\n\n')
        self.assertEqual(a.answer(), ('NAK', []))

    def test_what_the_hub_cannot_do_is_refused(self):
        a = self.connected()
        for block in ['VIDEO MONITORING OUTPUT ROUTING:\n0 1\n\n', 'SERIAL PORT ROUTING:\n0 1\n\n',
                      'PROCESSING UNIT ROUTING:\n0 1\n\n', 'CONFIGURATION:\nTake Mode: true\n\n',
                      'VIDEOHUB DEVICE:\nVideo outputs: 16\n\n', 'VIDEO OUTPUT ROUTING:\n8 1\n\n',
                      'VIDEO OUTPUT ROUTING:\n0 8\n\n', 'VIDEO OUTPUT ROUTING:\nzero one\n\n', 'NO SUCH BLOCK:\n\n']:
            a.send(block)
            self.assertEqual(a.answer(), ('NAK', []), block)
        a.send('CONFIGURATION:\nTake Mode: false\n\n')
        self.assertEqual(a.answer(), ('ACK', []))
        self.assertEqual([c for c in self.sim.log() if c.startswith('@T')], [])

    # ---- truthful: ACK only once the device shows it; NAK with the device's routing

    def test_ack_comes_only_after_the_device_shows_the_route(self):
        a = self.connected()
        before = len(self.sim.log())
        a.send('VIDEO OUTPUT ROUTING:\n4 1\n5 1\n\n')
        self.assertEqual(a.answer(), ('ACK', []))
        log = self.sim.log()[before:]
        # One burst of both routes, then the routing read back, all before the ACK.
        sets = [i for i, c in enumerate(log) if c.startswith('@T')]
        self.assertEqual(len(sets), 2, log)
        self.assertTrue(any(c.startswith('#') for c in log[sets[-1] + 1:]), log)

    def test_nak_in_standby_with_ignored_sets_and_offline_shows_the_real_routing(self):
        a, b = self.connected(), self.connected()
        self.sim.process.stdin.write(b'fault ignoreSets on\n')
        self.sim.process.stdin.flush()
        self.sim.console('state')
        a.send('VIDEO OUTPUT ROUTING:\n0 5\n\n')
        self.assertEqual(a.answer(), ('NAK', []))
        self.assertEqual(a.expect('VIDEO OUTPUT ROUTING'), ['0 0'])
        self.sim.console('fault none')
        self.sim.console('power off')
        a.send('VIDEO OUTPUT ROUTING:\n1 5\n\n')
        self.assertEqual(a.answer(), ('NAK', []))
        self.assertEqual(a.expect('VIDEO OUTPUT ROUTING'), ['1 1'])
        self.assertEqual(b.quiet(), [])
        self.sim.console('power on')
        # The cable pulled: every client hears the device is gone; a route is refused.
        self.sim.console('hangup')
        for client in (a, b):
            self.assertEqual(client.expect('VIDEOHUB DEVICE'), ['Device present: false'])
        a.send('VIDEO OUTPUT ROUTING:\n2 5\n\n')
        self.assertEqual(a.answer(), ('NAK', []))
        late = self.client()
        self.assertEqual(late.read_prelude(), {'PROTOCOL PREAMBLE': ['Version: 2.8'],
                                               'VIDEOHUB DEVICE': ['Device present: false']})
        # Plugged back: the device and all it has.
        self.sim.console('plug')
        for client in (a, b, late):
            self.assertEqual(client.expect('VIDEOHUB DEVICE')[0], 'Device present: true', client)
            self.assertEqual(client.expect('INPUT LABELS')[0], '0 Input 1')
            self.assertEqual(client.expect('OUTPUT LABELS')[0], '0 Output 1')
            self.assertEqual(client.expect('VIDEO OUTPUT LOCKS')[0], '0 U')
            self.assertEqual(client.expect('VIDEO OUTPUT ROUTING')[2], '2 2')

    # ---- output locks across every front end

    def test_a_lock_holds_against_every_other_front_end(self):
        a = self.connected('127.0.0.1')
        b = self.connected('127.0.0.2')
        # A route through the API and the command as it went on the line, for the shared port later.
        before = len(self.sim.log())
        self.assertEqual(self.hub.request('POST', '/api/route', {'output': 3, 'input': 4})[0], 200)
        route_command = [c for c in self.sim.log()[before:] if c.startswith('@T')][0]
        a.expect('VIDEO OUTPUT ROUTING')
        b.expect('VIDEO OUTPUT ROUTING')

        a.send('VIDEO OUTPUT LOCKS:\n2 O\n\n')
        self.assertEqual(a.answer(), ('ACK', []))
        self.assertEqual(a.expect('VIDEO OUTPUT LOCKS'), ['2 O'])
        self.assertEqual(b.expect('VIDEO OUTPUT LOCKS'), ['2 L'])
        self.assertEqual(self.hub.state()['locks'], [{'output': 3, 'owner': '127.0.0.1', 'kind': 'address'}])
        # Another address: refused, and told the device's routing.
        b.send('VIDEO OUTPUT ROUTING:\n2 0\n\n')
        self.assertEqual(b.answer(), ('NAK', []))
        self.assertEqual(b.expect('VIDEO OUTPUT ROUTING'), ['2 3'])
        b.send('VIDEO OUTPUT LOCKS:\n2 U\n\n')
        self.assertEqual(b.answer(), ('NAK', []))
        # The API, its route-all and a preset: 423 with who holds it; nothing reaches the device.
        before = len(self.sim.log())
        status, body = self.hub.request('POST', '/api/route', {'output': 3, 'input': 1})
        self.assertEqual((status, body['error']), (423, 'output 3 is locked by 127.0.0.1 (Videohub)'))
        self.assertEqual(self.hub.request('POST', '/api/route', {'output': 'all', 'input': 1})[0], 423)
        self.assertEqual(self.hub.request('PUT', '/api/presets/p', {'routing': [None, None, 1, None, None, None, None, None]})[0], 201)
        self.assertEqual(self.hub.request('POST', '/api/presets/p/recall')[0], 423)
        # A program on the shared port: its route to the locked output is not passed on.
        port = os.path.join(self.env['XDG_RUNTIME_DIR'], 'hdmi-matrix', 'ports', self.hub.share)
        fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
        try:
            os.write(fd, route_command.encode('latin-1'))
            self.wait_log(r'sharing: a client.s command was not passed on \(output 3 is locked by 127\.0\.0\.1')
        finally:
            os.close(fd)
        self.assertEqual([c for c in self.sim.log()[before:] if c.startswith('@T')], [])
        # The owner itself routes it.
        a.send('VIDEO OUTPUT ROUTING:\n2 6\n\n')
        self.assertEqual(a.answer(), ('ACK', []))
        # The lock outlasts the connection; the same address sees O again, others L.
        a.close()
        again = self.client('127.0.0.1').read_prelude()
        self.assertEqual(again['VIDEO OUTPUT LOCKS'][2], '2 O')
        self.assertEqual(self.client('127.0.0.3').read_prelude()['VIDEO OUTPUT LOCKS'][2], '2 L')
        # F forces it, from anyone.
        b.expect('VIDEO OUTPUT ROUTING')
        b.send('VIDEO OUTPUT LOCKS:\n2 F\n\n')
        self.assertEqual(b.answer(), ('ACK', []))
        self.assertEqual(b.expect('VIDEO OUTPUT LOCKS'), ['2 U'])
        self.assertEqual(self.hub.state()['locks'], [])
        self.assertEqual(self.hub.request('POST', '/api/route', {'output': 3, 'input': 1})[0], 200)

    def test_api_locks_belong_to_their_owner_name(self):
        a = self.connected()
        status, body = self.hub.request('POST', '/api/lock', {'output': 5, 'owner': 'alice'})
        self.assertEqual((status, body), (200, {'locks': [{'output': 5, 'owner': 'alice', 'kind': 'name'}]}))
        self.assertEqual(a.expect('VIDEO OUTPUT LOCKS'), ['4 L'])
        a.send('VIDEO OUTPUT ROUTING:\n4 0\n\n')
        self.assertEqual(a.answer(), ('NAK', []))
        self.assertEqual(self.hub.request('POST', '/api/route', {'output': 5, 'input': 1})[0], 423)
        self.assertEqual(self.hub.request('POST', '/api/route', {'output': 5, 'input': 1, 'owner': 'bob'})[0], 423)
        self.assertEqual(self.hub.request('POST', '/api/route', {'output': 5, 'input': 2, 'owner': 'alice'})[0], 200)
        self.assertEqual(self.hub.request('POST', '/api/lock', {'output': 5, 'owner': 'bob'}),
                         (423, {'error': 'output 5 is locked by alice', 'field': 'output'}))
        self.assertEqual(self.hub.request('POST', '/api/unlock', {'output': 5, 'owner': 'bob'})[0], 423)
        self.assertEqual(self.hub.request('POST', '/api/unlock', {'output': 5, 'force': True}), (200, {'locks': []}))
        self.assertEqual(self.hub.request('POST', '/api/lock', {'output': 9, 'owner': 'x'})[0], 400)
        self.assertEqual(self.hub.request('POST', '/api/lock', {'output': 1, 'owner': ''})[0], 400)

    def test_mqtt_hears_the_lock_refusal(self):
        broker_folder = tempfile.mkdtemp(dir=self.folder)
        with socket.socket() as probe:
            probe.bind(('127.0.0.1', 0))
            broker_port = probe.getsockname()[1]
        conf = os.path.join(broker_folder, 'mosquitto.conf')
        with open(conf, 'w') as file:
            file.write(f'persistence false\nlistener {broker_port} 127.0.0.1\nallow_anonymous true\n')
        self.programs.append(Program(['/usr/sbin/mosquitto', '-c', conf], self.env))
        # This hub takes the device from the one every test starts.
        self.hub.stop()
        hub = self.start_hub(['--mqtt', f'mqtt://127.0.0.1:{broker_port}', '--id', 'vh', '--discovery-prefix', ''],
                             share='m')
        if not any('mqtt: connected' in line for line in hub.seen):
            hub.read_until(r'mqtt: connected')
        self.assertEqual(hub.request('POST', '/api/lock', {'output': 2, 'owner': 'desk'})[0], 200)
        # -d: it says when the broker has taken its subscription (line by line, through stdbuf).
        sub = Program(['stdbuf', '-oL', '/usr/bin/mosquitto_sub', '-d', '-p', str(broker_port),
                       '-t', 'hdmi-matrix/vh/error', '-C', '1'], self.env)
        self.programs.append(sub)
        sub.read_until(r'received SUBACK')
        subprocess.run(['/usr/bin/mosquitto_pub', '-p', str(broker_port), '-t', 'hdmi-matrix/vh/output/2/set',
                        '-m', '5'], check=True, env=self.env)
        error = json.loads(sub.read_until(r'^\{.*\}$').group(0))
        self.assertEqual((error['status'], error['error']), (423, 'output 2 is locked by desk'))

    # ---- hostile input

    def test_hostile_input_is_refused_and_the_connection_goes_on(self):
        a = self.connected()
        other = self.connected()
        cases = [
            ('an over-long line', 'INPUT LABELS:\n0 ' + 'x' * 100000 + '\n\n'),
            ('an endless block, then its end', 'INPUT LABELS:\n' + '0 y\n' * 50000 + '\n'),
            ('bytes that are not text', b'INPUT LABELS:\n0 \x00\x01\xff\xfe\n\n'),
            ('a header of bytes that are not text', b'\xff\xfe:\n\n'),
        ]
        for what, block in cases:
            a.send(block)
            self.assertEqual(a.answer(), ('NAK', []), what)
            # Meanwhile another client is served.
            other.send('PING:\n\n')
            self.assertEqual(other.answer(), ('ACK', []), what)
        self.assertEqual(self.hub.state()['labels']['inputs'][0], '')
        # Ten thousand blocks in one write: ten thousand answers, in order.
        replies = []
        writer = threading.Thread(target=lambda: a.send('PING:\n\nCONFIGURATION:\n\n' * 5000))
        writer.start()
        for _ in range(5000):
            replies.append(a.answer()[0])
            replies.append(a.answer()[0])
            self.assertEqual(a.expect('CONFIGURATION'), ['Take Mode: false'])
        writer.join()
        self.assertEqual(replies, ['ACK'] * 10000)
        a.send('PING:\n\n')
        self.assertEqual(a.answer(), ('ACK', []))

    def test_a_client_that_never_reads_is_dropped_and_others_go_on(self):
        stuck = self.client(receive_buffer=4096)
        flood = threading.Thread(target=self._flood, args=(stuck,), daemon=True)
        flood.start()
        other = self.connected()
        other.send('VIDEO OUTPUT ROUTING:\n6 2\n\n')
        self.assertEqual(other.answer(), ('ACK', []))
        self.assertEqual(other.expect('VIDEO OUTPUT ROUTING'), ['6 2'])
        self.wait_log(r'videohub: 127\.0\.0\.1 dropped: it', timeout=30)
        other.send('PING:\n\n')
        self.assertEqual(other.answer(), ('ACK', []))

    @staticmethod
    def _flood(client):
        try:
            for _ in range(200):
                client.send('VIDEO OUTPUT ROUTING:\n\n' * 1000)
        except OSError:
            pass

    def test_connections_are_capped_per_address(self):
        held = [self.client('127.0.0.9') for _ in range(32)]
        for client in held:
            client.read_prelude()
        extra = self.client('127.0.0.9')
        self.assertTrue(extra.wait_closed())
        self.wait_log(r'videohub: 127\.0\.0\.9 refused: too many connections \(32 from one address\)')
        self.connected('127.0.0.10')


class VideohubAccessTest(unittest.TestCase):
    """Beyond loopback only with --videohub-allow; others are closed at once."""

    def test_options_beyond_loopback(self):
        for args, fault in [(['--videohub', '0.0.0.0:9990'], "'--videohub' beyond loopback needs '--videohub-allow"),
                            (['--videohub-allow', '10.0.0.0/8'], "'--videohub-allow' goes with '--videohub'"),
                            (['--videohub', '0.0.0.0:9990', '--videohub-allow', '10.0.0.0/33'],
                             "'--videohub-allow' takes address ranges"),
                            (['--videohub', 'port'], "'--videohub' takes [ADDRESS:]PORT")]:
            done = subprocess.run([ARGS.hub, '--port', 'ttyNONE', *args], capture_output=True, text=True)
            self.assertEqual(done.returncode, 2, args)
            self.assertIn(fault, done.stderr)

    def test_a_client_from_elsewhere_is_closed_at_once(self):
        own = next((a for a in subprocess.run(['hostname', '-I'], capture_output=True, text=True).stdout.split()
                    if ':' not in a and not a.startswith('127.')), None)
        if own is None:
            self.skipTest('no address beyond loopback on this machine')
        folder = tempfile.mkdtemp(prefix='hub-videohub-')
        runtime = os.path.join(folder, 'run')
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, LC_ALL='C.UTF-8')
        sim = Simulator(ARGS.sim, env, f'ttyVA{os.getpid() % 10000}')
        hub = Program([ARGS.hub, '--port', sim.name, '--listen', '127.0.0.1:0', '--config', os.path.join(folder, 'h.json'),
                       '--share', f'ttyHUB{os.getpid()}a', '--videohub', '0.0.0.0:0', '--videohub-allow', '198.51.100.0/24'],
                      env)
        try:
            port = int(hub.read_until(r'videohub: listening on 0\.0\.0\.0:(\d+); anyone from loopback or '
                                      r'198\.51\.100\.0/24 can route').group(1))
            hub.read_until(r'link: connected to')
            refused = VideohubClient(port, source=own, host=own)
            self.assertTrue(refused.wait_closed())
            self.assertEqual(refused.raw, b'')
            hub.read_until(rf'videohub: {re.escape(own)} refused: not in --videohub-allow')
            allowed = VideohubClient(port)
            self.assertEqual(allowed.read_prelude()['PROTOCOL PREAMBLE'], ['Version: 2.8'])
            allowed.close()
            refused.close()
        finally:
            hub.stop()
            sim.stop()
            shutil.rmtree(folder, ignore_errors=True)


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""


class VideohubDnsSdTest(unittest.TestCase):
    """The announcement as avahi-browse sees it, against an avahi-daemon of the
    test's own on a D-Bus system bus of its own (as the broker tests start
    their own Mosquitto); the hub beyond loopback only."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest('avahi-daemon runs only as root')
        self.folder = tempfile.mkdtemp(prefix='hub-dnssd-')
        runtime = os.path.join(self.folder, 'run')
        os.mkdir(runtime, 0o700)
        bus = os.path.join(self.folder, 'bus')
        with open(os.path.join(self.folder, 'bus.conf'), 'w') as file:
            file.write(BUS_CONFIG.format(path=bus))
        with open(os.path.join(self.folder, 'avahi.conf'), 'w') as file:
            file.write(AVAHI_CONFIG)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, LC_ALL='C.UTF-8',
                        DBUS_SYSTEM_BUS_ADDRESS=f'unix:path={bus}')
        self.programs = []
        self.programs.append(Program(['dbus-daemon', '--config-file', os.path.join(self.folder, 'bus.conf'),
                                      '--nofork', '--print-address'], self.env))
        self.programs[-1].read_until(r'^unix:path=')
        # Its pid file is the system's one: another run's daemon is waited out.
        deadline = time.monotonic() + 60
        while True:
            daemon = Program(['avahi-daemon', '-f', os.path.join(self.folder, 'avahi.conf'), '--no-drop-root',
                              '--no-chroot', '--no-rlimits'], self.env)
            self.programs.append(daemon)
            try:
                daemon.read_until(r'Server startup complete|already running', timeout=20)
            except TimeoutError:
                self.fail(f'avahi-daemon did not start: {daemon.seen}')
            if 'complete' in daemon.seen[-1]:
                break
            daemon.stop()
            self.assertLess(time.monotonic(), deadline, 'another avahi-daemon kept running')
            time.sleep(1)
        self.sim = Simulator(ARGS.sim, self.env, f'ttyVD{os.getpid() % 10000}')
        self.programs.append(self.sim)

    def tearDown(self):
        for program in reversed(self.programs):
            program.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def browse(self, want, timeout=15.0):
        """The resolved _blackmagic._tcp services avahi-browse lists, once want holds for them."""
        deadline = time.monotonic() + timeout
        while True:
            done = subprocess.run(['avahi-browse', '-r', '-t', '-p', '_blackmagic._tcp'], capture_output=True,
                                  text=True, env=self.env, timeout=30)
            # Parsable output escapes names: a byte as a backslash and three decimal digits.
            found = [[re.sub(r'\\(\d{3})', lambda m: chr(int(m.group(1))), field) for field in line.split(';')]
                     for line in done.stdout.splitlines() if line.startswith('=')]
            if want(found) or time.monotonic() > deadline:
                return found
            time.sleep(0.2)

    def test_the_service_is_announced_beyond_loopback_and_follows_the_name(self):
        hub = VideohubHub(ARGS.hub, self.env, self.sim.name, self.folder, ['--videohub-allow', '192.0.2.0/24'],
                          share='d', videohub='0.0.0.0:0')
        self.programs.append(hub)
        hub.read_until(r"dns-sd: announced as 'HDMI Matrix 8x8' \(_blackmagic\._tcp, port \d+\)")
        found = self.browse(lambda found: any(e[3] == 'HDMI Matrix 8x8' for e in found))
        entry = next(e for e in found if e[3] == 'HDMI Matrix 8x8')
        self.assertEqual((entry[4], int(entry[8])), ('_blackmagic._tcp', hub.videohub))
        txt = re.findall(r'"([^"]*)"', entry[9])
        for record in ['txtvers=1', 'name=HDMI Matrix 8x8', 'class=Videohub', 'protocol version=2.8',
                       'unique id=0248444D5801']:
            self.assertIn(record, txt)
        # A new name from a control tool: announced under it.
        client = VideohubClient(hub.videohub)
        client.read_prelude()
        client.send('VIDEOHUB DEVICE:\nFriendly name: Hall B\n\n')
        self.assertEqual(client.answer(), ('ACK', []))
        client.close()
        # The old name goes once its goodbye has passed (a second, as mDNS has it).
        found = self.browse(lambda found: {e[3] for e in found} == {'Hall B'})
        self.assertIn('Hall B', [e[3] for e in found])
        self.assertNotIn('HDMI Matrix 8x8', [e[3] for e in found])

    def test_no_announcement_on_loopback_and_one_line_without_avahi(self):
        hub = VideohubHub(ARGS.hub, self.env, self.sim.name, self.folder, [], share='d')
        self.programs.append(hub)
        self.assertEqual(self.browse(lambda found: found != [], timeout=2), [])
        hub.stop()
        drain(hub)
        self.assertEqual([line for line in hub.seen if 'dns-sd' in line], [])
        env = dict(self.env, DBUS_SYSTEM_BUS_ADDRESS=f'unix:path={self.folder}/no-bus')
        alone = VideohubHub(ARGS.hub, env, self.sim.name, self.folder, ['--videohub-allow', '192.0.2.0/24'],
                            share='e', videohub='0.0.0.0:0')
        self.programs.append(alone)
        alone.stop()
        drain(alone)
        self.assertEqual([re.sub(r'\(.*\)', '(...)', line) for line in alone.seen if 'dns-sd' in line],
                         ['hdmi-matrix-hub: dns-sd: Avahi is not running (...); the Videohub service is not announced'])


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--hub', required=True)
    parser.add_argument('--sim', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
