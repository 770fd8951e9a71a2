"""Hostile and crowding peers on 127.0.0.1 for the integration tests and bench/net_flood.py:
the wire format written by hand, a reconnecting flood of "STAT" chunks that can only be
refused, a connect flood, many simultaneous joins and many peers streaming tiny messages."""
import errno
import multiprocessing
import selectors
import socket
import struct
import threading
import time

ONESHOT, REQUEST, RESPONSE = 0, 1, 2


def type_bytes(text):
    """A message type as it travels: the four characters last first."""
    value = 0
    for i, ch in enumerate(text.ljust(4)[:4]):
        value |= ord(ch) << (8 * i)
    return struct.pack(">I", value)


def message(kind, type_text, payload=b"", msg_id=0, code=0):
    header = 6 + (2 if kind >= REQUEST else 0) + (2 if kind == RESPONSE else 0)
    length = header + len(payload)
    out = type_bytes(type_text) + struct.pack(">H", kind << 14 | length)
    if kind >= REQUEST:
        out += struct.pack(">H", msg_id)
    if kind == RESPONSE:
        out += struct.pack(">H", code)
    return out + payload


def helo_request(node, game_version=1):
    return message(REQUEST, "HELO", struct.pack(">IHH", node & 0xFFFFFFFF, 1, game_version), msg_id=1)


def stat_chunk(offset, length, total, data=None):
    data = data if data is not None else b"\0" * length
    return message(ONESHOT, "STAT", struct.pack(">III", offset, length, total) + data)


def recv_exact(sock, n):
    out = b""
    while len(out) < n:
        part = sock.recv(n - len(out))
        if not part:
            raise ConnectionError("closed")
        out += part
    return out


def join(port, node, timeout=10):
    """Connects and completes the handshake as `node`; returns the socket, or None when the
    host refused or did not answer in time."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        s.sendall(helo_request(node))
        header = recv_exact(s, 10)
        length = struct.unpack(">H", header[4:6])[0] & 0x3FFF
        code = struct.unpack(">H", header[8:10])[0]
        recv_exact(s, length - 10)
        if header[:4] != type_bytes("HELO") or code != 0:
            s.close()
            return None
        return s
    except OSError:
        return None


class Flood(threading.Thread):
    """Base of the flooding threads: runs `step` until stopped or `seconds` passed."""

    def __init__(self, seconds):
        super().__init__(daemon=True)
        self.seconds = seconds
        self.stopped = threading.Event()

    def stop(self):
        self.stopped.set()
        self.join(30)

    def run(self):
        self.end = time.time() + self.seconds
        while not self.stopped.is_set() and time.time() < self.end:
            self.step()


class RefusedChunkFlood(Flood):
    """Joins as a fresh node, streams "STAT" chunks that any receiver must refuse (offset 5,
    length 1, total 3) until dropped, and joins again as the next node."""

    def __init__(self, port, seconds, first_node=1000):
        super().__init__(seconds)
        self.port = port
        self.node = first_node
        self.chunks = 0
        self.joins = 0
        self.burst = stat_chunk(5, 1, 3) * 3000

    def step(self):
        s = join(self.port, self.node, timeout=5)
        self.node += 1
        if not s:
            time.sleep(0.05)
            return
        self.joins += 1
        s.settimeout(1)
        try:
            while not self.stopped.is_set() and time.time() < self.end:
                s.sendall(self.burst)
                self.chunks += 3000
        except OSError:
            pass
        finally:
            s.close()


def _connect_loop(port, seconds, stopped, count, parallel):
    # Up to `parallel` connects in flight; each one that completes is closed at once.
    sel = selectors.DefaultSelector()
    end = time.time() + seconds
    in_flight = 0
    while not stopped.is_set() and time.time() < end:
        while in_flight < parallel:
            s = socket.socket()
            s.setblocking(False)
            if s.connect_ex(("127.0.0.1", port)) not in (0, errno.EINPROGRESS):
                s.close()
                break
            sel.register(s, selectors.EVENT_WRITE)
            in_flight += 1
        for key, _ in sel.select(timeout=0.05):
            sel.unregister(key.fileobj)
            key.fileobj.close()
            in_flight -= 1
            with count.get_lock():
                count.value += 1
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    sel.close()


class ConnectFlood:
    """Connects and closes again as fast as it can, many connects at a time, from a process of
    its own so that the test's own sockets do not wait for it."""

    def __init__(self, port, seconds, parallel=32):
        self.stopped = multiprocessing.Event()
        self.count = multiprocessing.Value("q", 0)
        self.process = multiprocessing.Process(target=_connect_loop,
                                               args=(port, seconds, self.stopped, self.count, parallel), daemon=True)

    def start(self):
        self.process.start()

    def stop(self):
        self.stopped.set()
        self.process.join(30)

    @property
    def connects(self):
        return self.count.value


def simultaneous_joins(port, count, first_node, timeout):
    """Opens `count` connections at once, each sending its HELO request; returns how many
    handshakes completed within `timeout` seconds and the seconds the last one took."""
    sel = selectors.DefaultSelector()
    start = time.time()
    pending = {}
    for i in range(count):
        s = socket.socket()
        s.setblocking(False)
        err = s.connect_ex(("127.0.0.1", port))
        if err not in (0, errno.EINPROGRESS):
            s.close()
            continue
        pending[s] = [helo_request(first_node + i), b""]
        sel.register(s, selectors.EVENT_WRITE | selectors.EVENT_READ)
    done, last = 0, 0.0
    while pending and time.time() - start < timeout:
        for key, events in sel.select(timeout=0.1):
            s = key.fileobj
            state = pending.get(s)
            if state is None:
                continue
            try:
                if events & selectors.EVENT_WRITE and state[0]:
                    n = s.send(state[0])
                    state[0] = state[0][n:]
                    if not state[0]:
                        sel.modify(s, selectors.EVENT_READ)
                if events & selectors.EVENT_READ:
                    data = s.recv(64)
                    if not data:
                        raise ConnectionError("closed")
                    state[1] += data
                    if len(state[1]) >= 14:
                        done += 1
                        last = time.time() - start
                        sel.unregister(s)
                        del pending[s]
                        s.close()
            except OSError:
                sel.unregister(s)
                del pending[s]
                s.close()
    for s in list(pending):
        s.close()
    sel.close()
    return done, last


class MessageFlood(Flood):
    """Joins as `count` nodes and streams empty one-shot messages on all of them."""

    def __init__(self, port, count, first_node, seconds):
        super().__init__(seconds)
        self.sockets = [join(port, first_node + i) for i in range(count)]
        self.joined = sum(1 for s in self.sockets if s)
        self.sent = 0
        self.burst = message(ONESHOT, "TINY") * 10000

    def run(self):
        sel = selectors.DefaultSelector()
        for s in self.sockets:
            if s:
                s.setblocking(False)
                sel.register(s, selectors.EVENT_WRITE)
        end = time.time() + self.seconds
        while not self.stopped.is_set() and time.time() < end and sel.get_map():
            for key, _ in sel.select(timeout=0.1):
                try:
                    self.sent += key.fileobj.send(self.burst)
                except BlockingIOError:
                    pass
                except OSError:
                    sel.unregister(key.fileobj)
        sel.close()
        for s in self.sockets:
            if s:
                s.close()
