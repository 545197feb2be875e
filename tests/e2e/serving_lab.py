"""Clients that misbehave on purpose, and the figures of a running exporter, for the tests and
benchmarks of serving under pressure. Loopback only; every loop is bounded."""

import os
import resource
import selectors
import socket
import time


def raise_descriptor_limit():
    """Takes the hard limit on open descriptors as the soft one: holding thousands of connections
    needs it on the client side too."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def lease_file(n, hostname="h", partial=False):
    """n active lease blocks (ending a day from now), and a block cut off half-way when partial."""
    ends = time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(time.time() + 86400))
    blocks = [
        f"lease 10.{i // 62500 % 250}.{i // 250 % 250}.{i % 250 + 1} {{\n  starts 1 2024/01/01 00:00:00;\n"
        f"  ends 1 {ends};\n  binding state active;\n"
        f"  hardware ethernet 02:00:{i >> 24 & 255:02x}:{i >> 16 & 255:02x}:{i >> 8 & 255:02x}:{i & 255:02x};\n"
        f"  client-hostname \"{hostname}{i}\";\n}}\n"
        for i in range(n)]
    if partial:
        blocks.append(f"lease 10.255.0.1 {{\n  starts 1 2024/01/01 00:00:00;\n  ends 1 {ends};\n  hardw")
    return "".join(blocks)


def proc_status(pid, field):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} in /proc/{pid}/status")


def threads(pid):
    return proc_status(pid, "Threads")


def rss_kb(pid):
    return proc_status(pid, "VmRSS")


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for(pred, timeout, step=0.05):
    """Polls pred until it holds or timeout seconds pass; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def sockets(pid):
    """How many of the process's descriptors are sockets."""
    n = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            n += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except OSError:
            pass  # closed while we looked
    return n


def resting(ex, connections=0):
    """(threads, descriptors) of the exporter at rest, to compare with once clients have gone. The
    port accepts before every thread of the process has started (a sanitizer's own thread among
    them), so one request is served first; the counts are taken once the only sockets left are the
    listener and the given number of connections the caller holds open (the probe that found the
    port open, and that request, may still be held by a connection thread a loaded machine has not
    run yet), and two readings agree."""
    ex.get("/healthz")
    last = [None]

    def steady():
        if sockets(ex.proc.pid) != 1 + connections:
            last[0] = None
            return False
        now = (threads(ex.proc.pid), descriptors(ex.proc.pid))
        same, last[0] = now == last[0], now
        return same

    if not wait_for(steady, 30, step=0.2):
        raise AssertionError(f"the exporter never came to rest: {sockets(ex.proc.pid)} sockets open")
    return last[0]


def connect_many(port, n, rcvbuf=None, batch=200):
    """n connected, non-blocking sockets that have sent nothing. Connects in batches so that the
    server's backlog is never the limit."""
    socks = []
    while len(socks) < n:
        pending = []
        for _ in range(min(batch, n - len(socks))):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if rcvbuf:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            pending.append(s)
        sel = selectors.DefaultSelector()
        for s in pending:
            sel.register(s, selectors.EVENT_WRITE)
        left = len(pending)
        deadline = time.monotonic() + 30
        while left and time.monotonic() < deadline:
            for key, _ in sel.select(timeout=1):
                sel.unregister(key.fileobj)
                left -= 1
        sel.close()
        for s in pending:
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                raise AssertionError("connect failed")
        socks.extend(pending)
    return socks


def closed_by_peer(sock):
    """True when the server has ended the connection (reading what it sent first)."""
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                return True
    except BlockingIOError:
        return False
    except ConnectionError:
        return True


def close_all(socks):
    for s in socks:
        s.close()
    socks.clear()


class Crowd:
    """Idle connections (connected, silent) and slowloris connections (a request head one byte at a
    time, never finished). step() sends the next byte on every slowloris connection and opens a new
    connection for each one the server has closed, so the crowd keeps its size; a whole-number
    count of reconnections says how often the server cut one off."""

    HEAD = b"GET /metrics HTTP/1.1\r\nHost: crowd\r\nUser-Agent: slowloris\r\nX-Padding: "

    def __init__(self, port, idle, slow, ramp=1):
        """ramp: the number of steps over which the idle connections are opened (1: all at once)."""
        self.port = port
        self.target = idle
        self.batch = -(-idle // ramp) if idle else 0
        self.idle = connect_many(port, self.batch) if idle else []
        self.slow = connect_many(port, slow) if slow else []
        self.sent = [0] * len(self.slow)
        self.reconnected = 0

    def step(self):
        if len(self.idle) < self.target:
            self.idle.extend(connect_many(self.port, min(self.batch, self.target - len(self.idle))))
        for i, s in enumerate(self.slow):
            byte = self.HEAD[self.sent[i]:self.sent[i] + 1] or b"a"
            try:
                s.send(byte)
                self.sent[i] += 1
            except OSError:
                s.close()
                self.slow[i] = connect_many(self.port, 1)[0]
                self.sent[i] = 0
                self.reconnected += 1
        for i, s in enumerate(self.idle):
            if closed_by_peer(s):
                s.close()
                self.idle[i] = connect_many(self.port, 1)[0]
                self.reconnected += 1

    def close(self):
        close_all(self.idle)
        close_all(self.slow)
