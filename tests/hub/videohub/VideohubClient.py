"""A Videohub Ethernet protocol client for the tests, written from the
protocol's public document alone (it shares nothing with the hub's parser):
the server sends blocks, each a header line ending in a colon (or ACK / NAK)
and its lines, ended by an empty line; lines end in LF."""

import socket
import time


class VideohubClient:
    def __init__(self, port, source='127.0.0.1', host='127.0.0.1', timeout=10.0, receive_buffer=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.bind((source, 0))
        self.sock.connect((host, port))
        self.timeout = timeout
        self.raw = b''       # every byte received, in order
        self.pending = b''   # received, not yet cut into blocks
        self.blocks = []     # (header, [lines]) not yet taken by the test
        self.closed = False

    def close(self):
        self.sock.close()

    def send(self, text):
        self.sock.sendall(text.encode('utf-8') if isinstance(text, str) else text)

    def _receive(self, deadline):
        self.sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return
        except ConnectionResetError:
            data = b''
        if not data:
            self.closed = True
            return
        self.raw += data
        self.pending += data
        while b'\n\n' in self.pending:
            block, self.pending = self.pending.split(b'\n\n', 1)
            lines = block.decode('utf-8').split('\n')
            header = lines[0][:-1] if lines[0].endswith(':') else lines[0]
            self.blocks.append((header, lines[1:]))

    def next_block(self, timeout=None):
        """The next block the server sent: (header, lines)."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while not self.blocks:
            if self.closed or time.monotonic() >= deadline:
                raise TimeoutError(f'no block; last bytes {self.raw[-200:]!r}')
            self._receive(deadline)
        return self.blocks.pop(0)

    def read_prelude(self):
        """The blocks up to END PRELUDE, as {header: lines}."""
        prelude = {}
        while True:
            header, lines = self.next_block()
            if header == 'END PRELUDE':
                return prelude
            prelude[header] = lines

    def answer(self, timeout=None):
        """The next ACK or NAK, with the blocks that came before it."""
        before = []
        while True:
            header, lines = self.next_block(timeout)
            if header in ('ACK', 'NAK'):
                return header, before
            before.append((header, lines))

    def expect(self, header, timeout=None):
        """The lines of the next block, which must have this header."""
        got, lines = self.next_block(timeout)
        if got != header:
            raise AssertionError(f'expected {header}, got {got} {lines}')
        return lines

    def quiet(self, seconds=0.3):
        """Nothing arrives for a while: the blocks that did, if any."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not self.closed:
            self._receive(deadline)
        arrived, self.blocks = self.blocks, []
        return arrived

    def wait_closed(self, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        while not self.closed and time.monotonic() < deadline:
            self._receive(deadline)
        return self.closed
