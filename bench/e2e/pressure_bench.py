#!/usr/bin/env python3
"""Serving under pressure: the release binary with the packaged time-outs and limits, on loopback.

    cmake --preset bench && cmake --build --preset bench
    python3 bench/e2e/pressure_bench.py --build build/bench crowd    [--blocks 100000 --idle 10000 --slow 1000]
    python3 bench/e2e/pressure_bench.py --build build/bench memory   [--blocks 1000000 --stalled 100]

crowd: scrape latency (a new connection per scrape) with no other client, then with IDLE silent
connections and SLOW slowloris connections (a request head at one byte a second, never finished)
held by another process; then how long threads and descriptors take to return to their baseline
once that crowd has gone.

memory: resident memory while STALLED clients ask for the metrics of a large file and never read
their reply, with maxRequests 40 and writeTimeout set: the peak, what the limit bounds it by, and
what is left once the write time-out has abandoned the replies.
"""

import argparse
import http.client
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import serving_lab as lab  # noqa: E402
import soak_lab  # noqa: E402


class Exporter:
    def __init__(self, binary, leases, web):
        self.dir = tempfile.mkdtemp(prefix="tarnwick-pressure-")
        config = os.path.join(self.dir, "tarnwick.yaml")
        with open(config, "w", encoding="ascii") as f:
            f.write("web:\n" + "".join(f"  {k}: {v}\n" for k, v in web.items()))
        self.port = soak_lab.lab_free_port()
        self.proc = subprocess.Popen([binary, f"--web.listen-address=127.0.0.1:{self.port}",
                                      f"--dhcpd.leases-file={leases}", f"--config={config}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not lab.wait_for(lambda: soak_lab._listening(self.port), 30):
            self.stop()
            raise RuntimeError("exporter did not start")

    def figures(self):
        pid = self.proc.pid
        return {"threads": lab.threads(pid), "fds": lab.descriptors(pid), "rss_mb": lab.rss_kb(pid) / 1024}

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            self.proc.wait(timeout=30)
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))
        os.rmdir(self.dir)


def scrape(port, gzip=False):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    start = time.perf_counter()
    conn.request("GET", "/metrics", headers={"Accept-Encoding": "gzip"} if gzip else {})
    r = conn.getresponse()
    body = r.read()
    elapsed = time.perf_counter() - start
    conn.close()
    return r.status, elapsed, len(body)


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def scrape_series(port, n):
    statuses, times = [], []
    for _ in range(n):
        status, t, _ = scrape(port)
        statuses.append(status)
        times.append(t)
    return statuses, times


def leases_file(build, directory, blocks):
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, f"dhcpd-{blocks}.leases")
    if not os.path.exists(path):
        subprocess.run([f"{build}/bench/e2e/lease_gen", path, str(blocks)], check=True, stdout=subprocess.DEVNULL)
    return path


def hold_crowd(port, idle, slow, seconds):
    """The crowd's own process: connects, says "ready", steps once a second until its standard
    input closes or the time is up, then closes everything."""
    lab.raise_descriptor_limit()
    crowd = lab.Crowd(port, idle, slow)
    print(f"ready {len(crowd.idle)} {len(crowd.slow)}", flush=True)
    import select
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        r, _, _ = select.select([sys.stdin], [], [], 1.0)
        if r and not sys.stdin.readline():
            break
        crowd.step()
    print(f"reconnected {crowd.reconnected}", flush=True)
    crowd.close()


def crowd_bench(args):
    leases = leases_file(args.build, args.dir, args.blocks)
    web = dict(soak_lab.PACKAGED_WEB, readHeaderTimeout=args.header_timeout)
    ex = Exporter(f"{args.build}/tarnwick", leases, web)
    try:
        scrape(ex.port)  # warm-up
        time.sleep(1)
        base = ex.figures()
        print(f"lease file: {args.blocks} blocks; baseline: {base}")
        statuses, quiet = scrape_series(ex.port, args.scrapes)
        print(f"no crowd:   {args.scrapes} scrapes, statuses {sorted(set(statuses))}, "
              f"p50 {percentile(quiet, 50) * 1000:.1f} ms, p99 {percentile(quiet, 99) * 1000:.1f} ms, "
              f"max {max(quiet) * 1000:.1f} ms")
        crowd = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--hold", str(ex.port), str(args.idle),
                                  str(args.slow), str(args.crowd_seconds)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            ready = crowd.stdout.readline().split()
            if not ready or ready[0] != "ready":
                raise RuntimeError(f"crowd did not start: {ready}")
            lab.wait_for(lambda: ex.figures()["threads"] >= base["threads"] + args.idle + args.slow, 60)
            held = ex.figures()
            print(f"crowd held: {ready[1]} idle + {ready[2]} slowloris; exporter {held}")
            statuses, loud = scrape_series(ex.port, args.scrapes)
            during = ex.figures()
            print(f"with crowd: {args.scrapes} scrapes, statuses {sorted(set(statuses))}, "
                  f"p50 {percentile(loud, 50) * 1000:.1f} ms, p99 {percentile(loud, 99) * 1000:.1f} ms, "
                  f"max {max(loud) * 1000:.1f} ms; p99 ratio {percentile(loud, 99) / percentile(quiet, 99):.2f}; "
                  f"exporter {during}")
            gone = time.monotonic()
            crowd.stdin.close()
            print(f"crowd: {crowd.stdout.readline().strip()}")
            crowd.wait(timeout=120)
        finally:
            if crowd.poll() is None:
                os.kill(crowd.pid, signal.SIGTERM)
                crowd.wait(timeout=30)
        back = lab.wait_for(lambda: (ex.figures()["threads"], ex.figures()["fds"]) == (base["threads"], base["fds"]),
                            300, step=0.1)
        print(f"after the crowd went: back to baseline {bool(back)} in {time.monotonic() - gone:.2f} s; "
              f"exporter {ex.figures()}")
    finally:
        ex.stop()


def memory_bench(args):
    leases = leases_file(args.build, args.dir, args.blocks)
    web = dict(soak_lab.PACKAGED_WEB, readHeaderTimeout="60s", writeTimeout=args.write_timeout)
    ex = Exporter(f"{args.build}/tarnwick", leases, web)
    pid = ex.proc.pid
    try:
        time.sleep(1)
        idle = lab.rss_kb(pid) / 1024
        _, t_plain, plain = scrape(ex.port)
        _, t_gzip, zipped = scrape(ex.port, gzip=True)
        one = lab.proc_status(pid, "VmHWM") / 1024
        print(f"lease file: {args.blocks} blocks; idle {idle:.0f} MB; reply {plain / 1e6:.1f} MB "
              f"({zipped / 1e6:.1f} MB gzip); one scrape {t_plain:.2f} s, peak so far {one:.0f} MB")
        stalled = []
        start = time.monotonic()
        peak = 0.0
        refused_at = None
        for i in range(args.stalled):
            s = lab.connect_many(ex.port, 1, rcvbuf=4096)[0]
            s.setblocking(True)
            enc = b"Accept-Encoding: gzip\r\n" if i % 4 == 3 else b""
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n" + enc + b"\r\n")
            stalled.append(s)
        # Until a scrape is refused (every place held by a stalled reply) and a while after.
        deadline = start + 900
        while time.monotonic() < deadline:
            peak = max(peak, lab.rss_kb(pid) / 1024)
            if refused_at is None:
                status, _, _ = scrape(ex.port)
                if status == 503:
                    refused_at = time.monotonic()
            elif time.monotonic() - refused_at > 10:
                break
            time.sleep(0.5)
        hwm = lab.proc_status(pid, "VmHWM") / 1024
        bound = idle + (one - idle) + 40 * plain / 2**20
        print(f"{args.stalled} stalled readers (a quarter gzip): places all taken after "
              f"{(refused_at or time.monotonic()) - start:.0f} s; resident so far {max(peak, hwm):.0f} MB "
              f"(sampled {peak:.0f}, VmHWM {hwm:.0f}); bound idle + gather + 40 x reply = {bound:.0f} MB")
        # The scrapes in the places gather one at a time and each reply waits for the write
        # time-out, so memory keeps rising after the places are taken: the peak is the high-water
        # mark once every stalled reply has been abandoned and a scrape is answered again.
        ok = lab.wait_for(lambda: scrape(ex.port)[0] == 200, 900, step=2)
        time.sleep(2)
        for s in stalled:
            s.setblocking(False)
        closed = sum(lab.closed_by_peer(s) for s in stalled)
        hwm = lab.proc_status(pid, "VmHWM") / 1024
        print(f"after the write time-out ({args.write_timeout}): scrape 200 again {bool(ok)} after "
              f"{time.monotonic() - start:.0f} s; closed by the server {closed} of {len(stalled)}; resident peak "
              f"over the run (VmHWM) {hwm:.0f} MB, {'within' if hwm <= bound else 'ABOVE'} the bound of {bound:.0f} MB; "
              f"resident now {lab.rss_kb(pid) / 1024:.0f} MB")
        lab.close_all(stalled)
        time.sleep(5)
        print(f"5 s after the clients closed: resident {lab.rss_kb(pid) / 1024:.0f} MB, "
              f"threads {lab.threads(pid)}, fds {lab.descriptors(pid)}")
    finally:
        ex.stop()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--hold":
        port, idle, slow, seconds = sys.argv[2:6]
        hold_crowd(int(port), int(idle), int(slow), float(seconds))
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/bench")
    ap.add_argument("--dir", default="/tmp/tarnwick-bench")
    ap.add_argument("what", choices=["crowd", "memory"])
    ap.add_argument("--blocks", type=int)
    ap.add_argument("--idle", type=int, default=10000)
    ap.add_argument("--slow", type=int, default=1000)
    ap.add_argument("--scrapes", type=int, default=300)
    ap.add_argument("--header-timeout", default="60s")
    ap.add_argument("--crowd-seconds", type=float, default=1800)
    ap.add_argument("--stalled", type=int, default=100)
    ap.add_argument("--write-timeout", default="2m")
    args = ap.parse_args()
    lab.raise_descriptor_limit()
    if args.what == "crowd":
        args.blocks = args.blocks or 100_000
        crowd_bench(args)
    else:
        args.blocks = args.blocks or 1_000_000
        memory_bench(args)


if __name__ == "__main__":
    main()
