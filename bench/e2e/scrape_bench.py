#!/usr/bin/env python3
"""Whole-scrape benchmark: the release binary on a generated lease file, scraped over HTTP.

    cmake --preset bench && cmake --build --preset bench
    python3 bench/e2e/scrape_bench.py --build build/bench [--blocks 1000000]

Measures, in one run: Read + counts alone (the floor), a whole scrape with identity and with gzip
coding, zlib level 6 on the same body, two concurrent scrapes, the exporter's idle and peak
resident memory, resident memory over 100 scrapes in a row, and the same identity scrape over TLS
with basic authentication (certificates from openssl, the hash from htpasswd).
"""

import argparse
import http.client
import os
import signal
import socket
import ssl
import statistics
import subprocess
import threading
import time
import zlib


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """User + system CPU time of a process, from /proc: steadier than wall time on a shared machine."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def scrape(port, gzip=False, tls=None, auth=None):
    """One scrape on a new connection; tls is an ssl.SSLContext, auth a Basic Authorization value."""
    if tls is None:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    else:
        conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=600, context=tls)
    headers = {"Accept-Encoding": "gzip"} if gzip else {}
    if auth:
        headers["Authorization"] = auth
    start = time.perf_counter()
    conn.request("GET", "/metrics", headers=headers)
    r = conn.getresponse()
    body = r.read()
    elapsed = time.perf_counter() - start
    conn.close()
    assert r.status == 200, (r.status, body[:300])
    return elapsed, body


def median_of(n, fn):
    return statistics.median(fn() for _ in range(n))


class Exporter:
    def __init__(self, binary, leases, config="/nonexistent.yaml"):
        self.port = free_port()
        self.proc = subprocess.Popen(
            [binary, f"--dhcpd.leases-file={leases}", f"--config={config}",
             f"--web.listen-address=127.0.0.1:{self.port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("exporter did not start")

    def rss_mb(self):
        return status_kb(self.proc.pid, "VmRSS") / 1024

    def peak_mb(self):
        return status_kb(self.proc.pid, "VmHWM") / 1024

    def stop(self):
        os.kill(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=10)


def tls_setup(directory):
    """A CA, a server certificate for 127.0.0.1, a bcrypt hash and the two configuration files;
    returns (tarnwick.yaml path, client SSL context, Authorization value)."""
    os.makedirs(directory, exist_ok=True)
    run = lambda *a: subprocess.run(["openssl", *a], cwd=directory, check=True, capture_output=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.crt", "-subj", "/CN=bench CA", "-days", "2",
        "-addext", "basicConstraints=critical,CA:TRUE")
    run("req", "-new", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=server")
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
        "-extfile", "server.ext", "-out", "server.crt")
    hashed = subprocess.run(["htpasswd", "-nbBC", "10", "bench", "bench"], check=True, capture_output=True,
                            text=True).stdout.strip().split(":", 1)[1]
    with open(os.path.join(directory, "web.yml"), "w") as f:
        f.write(f"tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                f"basic_auth_users:\n  bench: {hashed}\n")
    config = os.path.join(directory, "tarnwick.yaml")
    with open(config, "w") as f:
        f.write(f"web:\n  configFile: {os.path.join(directory, 'web.yml')}\n")
    context = ssl.create_default_context(cafile=os.path.join(directory, "ca.crt"))
    import base64
    return config, context, "Basic " + base64.b64encode(b"bench:bench").decode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/bench")
    ap.add_argument("--blocks", type=int, default=1_000_000)
    ap.add_argument("--soak-blocks", type=int, default=100_000)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--dir", default="/tmp/tarnwick-bench")
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)

    def leases(blocks):
        path = os.path.join(args.dir, f"dhcpd-{blocks}.leases")
        if not os.path.exists(path):
            subprocess.run([f"{args.build}/bench/e2e/lease_gen", path, str(blocks)], check=True)
        return path

    big = leases(args.blocks)
    size_mb = os.path.getsize(big) / 1e6
    import resource
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    floor = float(subprocess.run([f"{args.build}/bench/e2e/read_once", big, str(args.reps)], check=True,
                                 capture_output=True, text=True).stdout.split()[0])
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    floor_cpu = (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) / args.reps

    ex = Exporter(f"{args.build}/tarnwick", big)
    try:
        time.sleep(1)
        idle = ex.rss_mb()
        scrape(ex.port)  # warm-up
        ident = []
        body = b""
        cpu0 = cpu_seconds(ex.proc.pid)
        for _ in range(args.reps):
            t, body = scrape(ex.port)
            ident.append(t)
        ident_cpu = (cpu_seconds(ex.proc.pid) - cpu0) / args.reps
        gz = []
        gz_size = 0
        cpu0 = cpu_seconds(ex.proc.pid)
        for _ in range(args.reps):
            t, b = scrape(ex.port, gzip=True)
            gz.append(t)
            gz_size = len(b)
        gz_cpu = (cpu_seconds(ex.proc.pid) - cpu0) / args.reps

        def zlib6():
            start = time.perf_counter()
            c = zlib.compressobj(6, zlib.DEFLATED, 31)
            c.compress(body)
            c.flush()
            return time.perf_counter() - start

        z = median_of(3, zlib6)

        def pair():
            times = []
            start = time.perf_counter()
            threads = [threading.Thread(target=lambda: times.append(scrape(ex.port)[0])) for _ in range(2)]
            for th in threads:
                th.start()
            for th in threads:
                th.join()
            return time.perf_counter() - start

        two = median_of(3, pair)
        peak = ex.peak_mb()
    finally:
        ex.stop()

    tls_config, tls_context, auth = tls_setup(os.path.join(args.dir, "tls"))
    secure = Exporter(f"{args.build}/tarnwick", big, config=tls_config)
    try:
        scrape(secure.port, tls=tls_context, auth=auth)  # warm-up, and the one bcrypt check
        over_tls = []
        cpu0 = cpu_seconds(secure.proc.pid)
        for _ in range(args.reps):
            t, tls_body = scrape(secure.port, tls=tls_context, auth=auth)
            over_tls.append(t)
        tls_cpu = (cpu_seconds(secure.proc.pid) - cpu0) / args.reps
        assert len(tls_body) > len(body) * 0.9, "the TLS scrape did not return the whole body"
    finally:
        secure.stop()

    soak = Exporter(f"{args.build}/tarnwick", leases(args.soak_blocks))
    try:
        scrape(soak.port)
        after_first = soak.rss_mb()
        scrape(soak.port)
        after_second = soak.rss_mb()
        for _ in range(98):
            scrape(soak.port)
        after_100 = soak.rss_mb()
    finally:
        soak.stop()

    one = statistics.median(ident)
    one_gz = statistics.median(gz)
    print(f"lease file: {args.blocks} blocks, {size_mb:.0f} MB; body {len(body) / 1e6:.1f} MB, gzip {gz_size / 1e6:.1f} MB")
    print(f"Read + counts alone (floor):        {floor:.3f} s")
    print(f"scrape, identity (median of {args.reps}):   {one:.3f} s  = {one / floor:.2f}x floor   (target <= 1.50x)")
    print(f"zlib level 6 on the body:           {z:.3f} s")
    print(f"scrape, gzip (median of {args.reps}):       {one_gz:.3f} s  = identity + {(one_gz - one) / z:.2f}x zlib   (target <= 1.25x)")
    print(f"CPU time per scrape: floor {floor_cpu:.3f} s, identity {ident_cpu:.3f} s = {ident_cpu / floor_cpu:.2f}x floor, "
          f"gzip {gz_cpu:.3f} s = identity + {(gz_cpu - ident_cpu) / z:.2f}x zlib (zlib by wall time)")
    one_tls = statistics.median(over_tls)
    print(f"scrape, identity over TLS + basic auth (median of {args.reps}): {one_tls:.3f} s  = {one_tls / one:.2f}x "
          f"plain   (target <= 1.30x); CPU per scrape {tls_cpu:.3f} s = {tls_cpu / ident_cpu:.2f}x plain")
    print(f"two concurrent scrapes:             {two:.3f} s  = {two / one:.2f}x one   (target <= 2.2x)")
    print(f"resident memory idle after start:   {idle:.1f} MB   (target <= 10)")
    print(f"resident memory peak:               {peak:.1f} MB   (target <= 300)")
    print(f"100 scrapes of {args.soak_blocks} blocks: RSS {after_first:.1f} MB after the first, {after_second:.1f} MB "
          f"after the second, {after_100:.1f} MB after the last ({(after_100 / after_first - 1) * 100:+.1f} % from the "
          f"first, {(after_100 / after_second - 1) * 100:+.1f} % from the second; target within 5 %)")


if __name__ == "__main__":
    main()
