"""Shared helpers for end-to-end tests: start the built binary, talk HTTP to it, stop it."""

import contextlib
import http.client
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BIN = os.environ.get("TARNWICK_BIN", "")
SKIP = 77  # ctest's SKIP_RETURN_CODE


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(args, env=None, timeout=20, cwd=None):
    """Runs the binary to completion; returns (status, stdout, stderr) as bytes."""
    p = subprocess.run([BIN, *args], capture_output=True, timeout=timeout, env=env, cwd=cwd)
    return p.returncode, p.stdout, p.stderr


class Exporter:
    """A running exporter on a free loopback port; stop() ends it by its process id.

    With choose_address=False the exporter gets no --web.listen-address of ours, so that its
    arguments or configuration file choose the address; port is then the one they name. prefix
    is a command that starts the exporter as its last argument (prlimit, setpriv); binary replaces
    the binary under test (the release build, where a sanitizer's runtime would skew the test)."""

    def __init__(self, args, port=None, env=None, wait=True, cwd=None, choose_address=True, prefix=(), binary=None):
        self.port = port or free_port()
        self.address = f"127.0.0.1:{self.port}"
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        binary = binary or BIN
        full = [binary, f"--web.listen-address={self.address}", *args] if choose_address else [binary, *args]
        self.proc = subprocess.Popen([*prefix, *full], stdout=self.out, stderr=self.err, env=env, cwd=cwd)
        if wait:
            self.wait_listening()

    def wait_listening(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"exporter exited with {self.proc.returncode}: {self.stderr()!r}")
            with contextlib.suppress(OSError):
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return
            time.sleep(0.05)
        raise AssertionError("exporter did not start listening")

    def request(self, method, path, headers=None, body=None, timeout=60):
        """Returns (status, headers dict with lower-case names, body bytes)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            data = r.read()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, data
        finally:
            conn.close()

    def get(self, path, headers=None):
        return self.request("GET", path, headers)

    def stdout(self):
        self.out.seek(0)
        return self.out.read()

    def stderr(self):
        self.err.seek(0)
        return self.err.read()

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        self.out.close()
        self.err.close()


_SPECIAL = re.compile(r'["\\]')


def metric_samples(text):
    """Parses exposition text into {(name, frozenset(labels.items())): value} (simple labels only)."""
    samples = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        if "{" in line:
            name, rest = line.split("{", 1)
            labels_text, value = rest.rsplit("}", 1)
            labels = {}
            i = 0
            while i < len(labels_text):
                eq = labels_text.index("=", i)
                key = labels_text[i:eq]
                j = eq + 2
                val = []
                while labels_text[j] != '"':
                    if labels_text[j] == "\\":
                        j += 1
                        val.append({"n": "\n"}.get(labels_text[j], labels_text[j]))
                        j += 1
                    else:
                        # A run of plain characters at once: label values may be megabytes long.
                        end = _SPECIAL.search(labels_text, j).start()
                        val.append(labels_text[j:end])
                        j = end
                labels[key] = "".join(val)
                i = j + 1
                if i < len(labels_text) and labels_text[i] == ",":
                    i += 1
            samples[(name, frozenset(labels.items()))] = float(value.split()[0])
        else:
            name, value = line.split()[:2]
            samples[(name, frozenset())] = float(value)
    return samples


def main():
    if not BIN or not os.path.exists(BIN):
        print("TARNWICK_BIN is not set to the built binary", file=sys.stderr)
        sys.exit(2)
    unittest.main(verbosity=2)
