"""Time-outs and limits of the server, set in the configuration file, against clients that hold
connections, trickle bytes, never read their reply or come in too great numbers."""

import os
import re
import shutil
import socket
import tempfile
import time
import unittest

import serving_lab as lab
import tarnwick_e2e as e2e


class Limits(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarnwick-limits-")
        os.chmod(self.dir, 0o755)
        self.leases = os.path.join(self.dir, "dhcpd.leases")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def exporter(self, web, blocks=100, prefix=(), **kw):
        with open(self.leases, "w", encoding="ascii") as f:
            f.write(lab.lease_file(blocks))
        os.chmod(self.leases, 0o644)
        config = os.path.join(self.dir, "tarnwick.yaml")
        with open(config, "w", encoding="ascii") as f:
            f.write("web:\n" + "".join(f"  {k}: {v}\n" for k, v in web.items()))
        os.chmod(config, 0o644)
        return e2e.Exporter([f"--dhcpd.leases-file={self.leases}", f"--config={config}"], prefix=prefix, **kw)

    def scrape_counts(self, ex):
        # With maxRequests 1 the place of the scrape before may be given back a moment after its
        # client has read the reply: ask again then.
        got = lab.wait_for(lambda: (lambda r: r if r[0] == 200 else None)(ex.get("/metrics")), 30, step=0.1)
        self.assertIsNotNone(got)
        samples = e2e.metric_samples(got[2].decode())
        return {code: samples[("promhttp_metric_handler_requests_total", frozenset({("code", code)}))]
                for code in ("200", "503")}

    def test_stalled_clients_are_closed_by_the_header_time_out(self):
        with self.exporter({"readHeaderTimeout": "1s"}) as ex:
            baseline = lab.resting(ex)
            silent = lab.connect_many(ex.port, 20)
            no_body = lab.connect_many(ex.port, 5)
            for s in no_body:
                s.setblocking(True)
                s.sendall(b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n0123")
                s.setblocking(False)
            crowd = lab.Crowd(ex.port, 0, 5)
            # Only paces what follows: on a slow machine the first may be cut off before the last
            # is accepted, so all thirty need never be there at once. Each is checked below.
            lab.wait_for(lambda: lab.threads(ex.proc.pid) >= baseline[0] + 30, 20)
            # Slowloris: a byte every 0.2 s keeps each read short, but the head never completes.
            for _ in range(50):
                crowd.step()
                time.sleep(0.2)
                if crowd.reconnected >= 5:
                    break
            self.assertGreaterEqual(crowd.reconnected, 5, "slowloris connections were never cut off")
            crowd.close()
            for s in silent + no_body:
                s.setblocking(True)
                s.settimeout(30)
                self.assertTrue(lab.closed_by_peer(s))
            lab.close_all(silent)
            lab.close_all(no_body)
            self.assertTrue(lab.wait_for(
                lambda: (lab.threads(ex.proc.pid), lab.descriptors(ex.proc.pid)) == baseline, 30),
                (baseline, lab.threads(ex.proc.pid), lab.descriptors(ex.proc.pid)))
            status, _, _ = ex.get("/metrics")
            self.assertEqual(status, 200)

    def test_scrapes_beyond_max_requests_get_503_until_the_stalled_reply_is_abandoned(self):
        # 60,000 active leases make a reply of some 5 MB, more than the socket buffers hold for a
        # client that has asked for a small receive buffer and never reads.
        with self.exporter({"maxRequests": 1, "writeTimeout": "3s"}, blocks=60000) as ex:
            before = self.scrape_counts(ex)
            stalled = lab.connect_many(ex.port, 1, rcvbuf=4096)[0]
            stalled.setblocking(True)
            stalled.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
            time.sleep(0.5)  # its scrape has begun and holds the one place

            def refused():
                status, headers, body = ex.get("/metrics")
                return (status, headers.get("content-type"), body) if status == 503 else None

            got = lab.wait_for(refused, 30, step=0.1)
            self.assertEqual(got, (503, "text/plain; charset=utf-8",
                                   b"Limit of concurrent requests reached (1), try again later.\n"))
            # The write time-out frees the place.
            self.assertTrue(lab.wait_for(lambda: ex.get("/metrics")[0] == 200, 30, step=0.2))
            after = self.scrape_counts(ex)
            self.assertGreaterEqual(after["503"] - before["503"], 1)
            stalled.settimeout(30)
            self.assertTrue(lab.closed_by_peer(stalled))
            stalled.close()
            self.assertEqual(ex.get("/healthz")[0], 200)

    def test_connections_beyond_max_connections_get_503(self):
        with self.exporter({"maxConnections": 3}) as ex:
            # Counted once the start-up probe's thread has ended, which a loaded machine may run late.
            base = lab.resting(ex)[0]
            held = lab.connect_many(ex.port, 3)
            self.assertTrue(lab.wait_for(lambda: lab.threads(ex.proc.pid) >= base + 3, 20))
            with socket.create_connection(("127.0.0.1", ex.port), timeout=30) as s:
                s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                reply = b""
                while chunk := s.recv(4096):
                    reply += chunk
            self.assertTrue(reply.startswith(b"HTTP/1.1 503 Service Unavailable\r\n"), reply)
            self.assertTrue(reply.endswith(b"\r\n\r\n503 Service Unavailable: too many open connections"), reply)
            lab.close_all(held)
            self.assertTrue(lab.wait_for(lambda: ex.get("/metrics")[0] == 200, 30, step=0.2))
            log = ex.stderr().decode()
            self.assertIn("http: 3 connections open, the most allowed: new connections are answered 503", log)

    def test_transfer_encoding_other_than_chunked_is_refused(self):
        with self.exporter({}) as ex:
            with socket.create_connection(("127.0.0.1", ex.port), timeout=30) as s:
                s.sendall(b"POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"
                          b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                reply = b""
                while chunk := s.recv(4096):
                    reply += chunk
            self.assertTrue(reply.startswith(b"HTTP/1.1 501 Not Implemented\r\n"), reply)
            self.assertEqual(reply.count(b"HTTP/1.1 "), 1, "the body was read as a second request")

    def test_no_thread_to_be_had_answers_503(self):
        if os.geteuid() != 0 or not shutil.which("setpriv") or not shutil.which("prlimit"):
            self.skipTest("needs root, setpriv and prlimit to run the exporter as another user with few threads")
        # RLIMIT_NPROC counts every thread of the user, so the exporter runs as a user of its own that
        # nothing else runs as: its own threads, and a few connection threads.
        uid = 61000 + os.getpid() % 1000
        limit = 12
        prefix = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                  "prlimit", f"--nproc={limit}:{limit}"]
        # A copy that user can run: a tree under root's home (mode 0700 on Debian) is shut to it.
        binary = os.path.join(self.dir, "tarnwick")
        shutil.copy(e2e.BIN, binary)
        os.chmod(binary, 0o755)
        with self.exporter({"readHeaderTimeout": "60s"}, prefix=prefix, binary=binary) as ex:
            # Threads that end on their own (the start-up probe's, the request resting() makes) must
            # be gone first: one ending after the crowd came would give a probe below its place.
            lab.resting(ex)
            held = lab.connect_many(ex.port, 40)
            # Every place is then taken by a held connection, which keeps it for the minute of the
            # header time-out.
            self.assertTrue(lab.wait_for(lambda: lab.threads(ex.proc.pid) == limit, 20), lab.threads(ex.proc.pid))
            replies = []
            for _ in range(5):
                with socket.create_connection(("127.0.0.1", ex.port), timeout=30) as s:
                    # A probe that was served after all ends at its reply, to fail the check below.
                    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    reply = b""
                    while chunk := s.recv(65536):
                        reply += chunk
                    replies.append(reply)
            lab.close_all(held)
            for reply in replies:
                self.assertTrue(reply.startswith(b"HTTP/1.1 503 Service Unavailable\r\n"), reply[:200])
                self.assertTrue(reply.endswith(b"503 Service Unavailable: server overloaded, try again later"))
            self.assertTrue(lab.wait_for(lambda: ex.get("/metrics")[0] == 200, 30, step=0.2))
            ex.stop()
            log = ex.stderr().decode()
        lines = re.findall(r"http: cannot start a connection thread: .*; answered 503.*", log)
        self.assertGreaterEqual(len(lines), 1, log[-2000:])
        # At most a line a second, however many were turned away (over 30 within a second here).
        self.assertLessEqual(len(lines), 10, lines)


if __name__ == "__main__":
    e2e.main()
