#!/usr/bin/env python3
"""What the pool families cost a whole scrape: the release binary on one lease file, with and without
5,000 pools (the collector bench's pools: 10.a.b.10-250 per generated /24 network, ten per shared
network, one in ten in two ranges) in its configuration file, scraped in turn.

    cmake --preset bench && cmake --build --preset bench
    python3 bench/e2e/pool_scrape_bench.py --build build/bench [--leases FILE] [--blocks 1000000]

Reports, per exporter, the CPU time of a scrape (user + system of the process, from /proc; steadier
than wall time on a shared machine), best and median, and the size of the reply. /proc counts CPU in
clock ticks (10 ms): --batch N takes each figure over N scrapes in a row, for scrapes that cost less.
"""

import argparse
import http.client
import os
import signal
import socket
import statistics
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pools_yaml(count):
    lines = ["pools:"]
    for i in range(count):
        net = f"10.{(i >> 8) & 0xFF}.{i & 0xFF}"
        ranges = f'["{net}.10-{net}.99", "{net}.100-{net}.250"]' if i % 10 == 0 else f'["{net}.10-{net}.250"]'
        lines.append(f"  - name: pool-{i}\n    sharedNetwork: site-{i // 10}\n    subnet: {net}.0/24\n"
                     f"    ranges: {ranges}")
    return "\n".join(lines) + "\n"


class Exporter:
    def __init__(self, binary, leases, config):
        self.port = free_port()
        self.proc = subprocess.Popen([binary, f"--dhcpd.leases-file={leases}", f"--config={config}",
                                      f"--web.listen-address=127.0.0.1:{self.port}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(400):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("exporter did not start")

    def scrape(self, batch=1):
        """(CPU seconds a scrape cost the exporter, over `batch` of them; reply bytes)."""
        before = cpu_seconds(self.proc.pid)
        for _ in range(batch):
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
            conn.request("GET", "/metrics")
            r = conn.getresponse()
            body = r.read()
            conn.close()
            assert r.status == 200, (r.status, body[:300])
        return (cpu_seconds(self.proc.pid) - before) / batch, len(body)

    def stop(self):
        os.kill(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/bench")
    ap.add_argument("--leases", help="a lease file; default: generated with --blocks blocks")
    ap.add_argument("--blocks", type=int, default=1_000_000)
    ap.add_argument("--pools", type=int, default=5000)
    ap.add_argument("--reps", type=int, default=7)
    ap.add_argument("--batch", type=int, default=1, help="scrapes per figure")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        leases = args.leases
        if leases is None:
            leases = os.path.join(tmp, "dhcpd.leases")
            subprocess.run([os.path.join(args.build, "bench/e2e/lease_gen"), leases, str(args.blocks)], check=True)
        plain, pooled = os.path.join(tmp, "plain.yaml"), os.path.join(tmp, "pools.yaml")
        with open(plain, "w") as f:
            f.write("port: 8090\n")
        with open(pooled, "w") as f:
            f.write(pools_yaml(args.pools))
        binary = os.path.join(args.build, "tarnwick")
        exporters = {"without pools": Exporter(binary, leases, plain),
                     f"with {args.pools} pools": Exporter(binary, leases, pooled)}
        try:
            for e in exporters.values():
                e.scrape()  # the first read is cold
            cpu = {name: [] for name in exporters}
            size = {}
            for _ in range(args.reps):
                for name, e in exporters.items():  # in turn, so that load elsewhere weighs on both
                    c, size[name] = e.scrape(args.batch)
                    cpu[name].append(c)
        finally:
            for e in exporters.values():
                e.stop()
    base = None
    for name, values in cpu.items():
        best, med = min(values), statistics.median(values)
        base = base or (best, med)
        print(f"{name:>18}: scrape CPU best {best:.4f} s, median {med:.4f} s (x{best / base[0]:.3f}, "
              f"x{med / base[1]:.3f}); reply {size[name] / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
