#!/usr/bin/env python3
"""Whole-scrape benchmark: the release binary on a generated lease file, scraped over HTTP.

    cmake --preset bench && cmake --build --preset bench
    python3 bench/e2e/scrape_bench.py --build build/bench [--blocks 1000000]
    python3 bench/e2e/scrape_bench.py --build build/bench --baseline "$(bench/collector/build_baseline.sh main /tmp/base)"

The lease file comes from the collector's generator (bench/collector/lease_file_gen.cpp): about half
of its blocks active, one in ten a renewal of an address already written, as on a busy server.
Measures, in one run: the memchr floor (lines counted over a 1 MiB read buffer), Read + counts
alone, a whole scrape that reads the file in full (the file touched before it) with identity and
with gzip coding, zlib level 6 on the same body, the steady-state cases (the file unchanged since the last scrape; 1 % of blocks appended since; the
per-client series switched off), eight
concurrent scrapers of the unchanged file, the exporter's idle and peak resident memory, resident
memory over 100 scrapes in a row, and the identity scrape over TLS with basic authentication
(certificates from openssl, the hash from htpasswd). With --baseline, the scrape figures of an
earlier build's binary are measured in the same run and printed beside them.
"""

import argparse
import base64
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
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


def scrape(port, gzip=False, tls=None, auth=None, keep_body=True):
    """One scrape on a new connection, by curl (a Python client decoding a chunked 50 MB body costs
    more than an unchanged file's whole scrape); tls is the CA file to trust, auth a Basic
    Authorization value. Returns (seconds from curl, body or b"" unless keep_body, whether the reply
    was chunked); a gzip body stays compressed."""
    fd, body_path = tempfile.mkstemp(prefix="scrape-")
    os.close(fd)
    try:
        cmd = ["curl", "-sS", "--max-time", "600", "-D", "-", "-o", body_path if keep_body else "/dev/null",
               "-w", "\ntime_total=%{time_total}\nhttp_code=%{http_code}\n"]
        if gzip:
            cmd += ["-H", "Accept-Encoding: gzip"]
        if auth:
            cmd += ["-H", f"Authorization: {auth}"]
        scheme = "http"
        if tls is not None:
            cmd += ["--cacert", tls]
            scheme = "https"
        out = subprocess.run(cmd + [f"{scheme}://127.0.0.1:{port}/metrics"], check=True, capture_output=True,
                             text=True).stdout
        fields = dict(line.split("=", 1) for line in out.splitlines() if line.startswith(("time_total=", "http_code=")))
        chunked = any(line.lower().startswith("transfer-encoding: chunked") for line in out.splitlines())
        body = b""
        if keep_body:
            with open(body_path, "rb") as f:
                body = f.read()
        assert fields["http_code"] == "200", (fields, body[:300])
        return float(fields["time_total"]), body, chunked
    finally:
        os.unlink(body_path)


def timed_children(fn):
    """(result, CPU seconds of the child processes fn ran)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = fn()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return result, after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime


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
        self.stop()
        raise RuntimeError("exporter did not start")

    def rss_mb(self):
        return status_kb(self.proc.pid, "VmRSS") / 1024

    def peak_mb(self):
        return status_kb(self.proc.pid, "VmHWM") / 1024

    def cpu(self):
        return cpu_seconds(self.proc.pid)

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            self.proc.wait(timeout=30)


def tls_setup(directory):
    """A CA, a server certificate for 127.0.0.1, a bcrypt hash and the two configuration files;
    returns (tarnwick.yaml path, the CA file, Authorization value)."""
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
    return config, os.path.join(directory, "ca.crt"), "Basic " + base64.b64encode(b"bench:bench").decode()


def concurrent(port, scrapers, rounds):
    """scrapers threads, each scraping `rounds` times in a row: (scrapes per second, p90 seconds)."""
    times = []
    lock = threading.Lock()

    def worker():
        for _ in range(rounds):
            t = scrape(port, keep_body=False)[0]
            with lock:
                times.append(t)

    start = time.perf_counter()
    threads = [threading.Thread(target=worker) for _ in range(scrapers)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    wall = time.perf_counter() - start
    times.sort()
    return len(times) / wall, times[int(0.9 * (len(times) - 1))]


def clients(body):
    """The client samples of a body, which stay the same from scrape to scrape of one file."""
    return [line for line in body.split(b"\n") if line.startswith(b"dhcpd_leases_active_client{")]


def touch(path):
    """A new modification time at the same size: the next scrape reads the file in full."""
    ns = time.time_ns()
    os.utime(path, ns=(ns, ns))


def timed_scrapes(ex, reps, before=None, check=None, **kwargs):
    """reps scrapes of ex, each after before() when given, check(body) run on each.
    Returns (median seconds, median CPU seconds of the exporter, (body, chunked) of the last)."""
    times, cpus, last = [], [], (b"", False)
    for _ in range(reps):
        if before:
            before()
        cpu0 = ex.cpu()
        t, body, chunked = scrape(ex.port, **kwargs)
        cpus.append(ex.cpu() - cpu0)
        times.append(t)
        if check:
            check(body)
        last = (body, chunked)
    return statistics.median(times), statistics.median(cpus), last


def measure(binary, big, tail, args, has_switch=True):
    """The scrape figures of one binary; has_switch: whether it can switch the per-client series off
    (an earlier revision may not, and then has no figure for it)."""
    out = {}
    ex = Exporter(binary, big)
    try:
        time.sleep(1)
        out["idle"] = ex.rss_mb()
        scrape(ex.port)  # warm-up
        # Full reads: the file touched before each scrape.
        out["ident"], out["ident_cpu"], (body, out["chunked"]) = timed_scrapes(ex, args.reps, before=lambda: touch(big))
        out["body"] = body
        out["peak_identity"] = ex.peak_mb()

        # Leases only end as time passes: a later scrape's clients are among an earlier one's.
        def among_first(what):
            def check(b):
                assert set(clients(b)) <= set(clients(body)), f"the {what} body differs"
            return check

        gz_check = among_first("gzip")
        out["gz"], out["gz_cpu"], (gz_body, _) = timed_scrapes(
            ex, args.reps, before=lambda: touch(big), check=lambda b: gz_check(zlib.decompress(b, 31)), gzip=True)
        out["gz_size"] = len(gz_body)
        out["peak_gzip"] = ex.peak_mb()
        # The file unchanged since the last scrape.
        out["same"], out["same_cpu"], _ = timed_scrapes(ex, args.reps, check=among_first("unchanged file's"))
        cpu0 = ex.cpu()
        out["rate8"], out["p90_8"] = concurrent(ex.port, 8, args.rounds)
        out["cpu8"] = (ex.cpu() - cpu0) / (8 * args.rounds)
        out["peak_8"] = ex.peak_mb()
    finally:
        ex.stop()

    # The per-client series switched off, the file unchanged.
    quiet = os.path.join(os.path.dirname(big), "no-clients.yaml")
    with open(quiet, "w") as f:
        f.write("activeClients:\n  enabled: false\n")
    ex = Exporter(binary, big, config=quiet)
    try:
        if clients(scrape(ex.port)[1]):
            assert not has_switch, "per-client series published while switched off"
            out["off"] = out["off_cpu"] = None
        else:
            def none_published(b):
                assert not clients(b), "per-client series published while switched off"
            out["off"], out["off_cpu"], _ = timed_scrapes(ex, args.reps, check=none_published)
    finally:
        ex.stop()

    # 1 % of the blocks appended between scrapes, to a copy of the file.
    work = big + ".grow"
    shutil.copyfile(big, work)
    ex = Exporter(binary, work)
    try:
        scrape(ex.port)

        def append():
            with open(work, "ab") as f:
                f.write(tail)
        out["append"], out["append_cpu"], _ = timed_scrapes(ex, args.reps, before=append)
    finally:
        ex.stop()
        os.unlink(work)
    return out


def soak(binary, leases):
    ex = Exporter(binary, leases)
    try:
        scrape(ex.port)
        first = ex.rss_mb()
        scrape(ex.port)
        second = ex.rss_mb()
        for _ in range(98):
            scrape(ex.port)
        return first, second, ex.rss_mb()
    finally:
        ex.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/bench")
    ap.add_argument("--baseline", help="the bench build directory of an earlier revision, measured beside")
    ap.add_argument("--blocks", type=int, default=1_000_000)
    ap.add_argument("--soak-blocks", type=int, default=100_000)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=2, help="scrapes per scraper in the concurrent case")
    ap.add_argument("--no-tls", action="store_true")
    ap.add_argument("--dir", default="/tmp/tarnwick-bench")
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)

    def leases(blocks, name=None):
        path = os.path.join(args.dir, name or f"dhcpd-{blocks}.leases")
        if not os.path.exists(path):
            subprocess.run([f"{args.build}/bench/e2e/lease_gen", path, str(blocks)], check=True,
                           stdout=subprocess.DEVNULL)
        return path

    big = leases(args.blocks)
    size_mb = os.path.getsize(big) / 1e6
    # The 1 % appended: blocks of a small generated file, without its header.
    with open(leases(max(args.blocks // 100, 1), "tail.leases"), "rb") as f:
        tail = f.read()
    tail = tail[tail.index(b"\nlease ") + 1:]

    def floor_run():
        times = []
        for _ in range(args.reps):
            start = time.perf_counter()
            subprocess.run([f"{args.build}/bench/collector/collector_line_floor", big], check=True,
                           stdout=subprocess.DEVNULL)
            times.append(time.perf_counter() - start)
        return statistics.median(times)

    memchr, memchr_cpu = timed_children(floor_run)
    memchr_cpu /= args.reps
    read_out, read_cpu = timed_children(lambda: subprocess.run(
        [f"{args.build}/bench/e2e/read_once", big, str(args.reps)], check=True, capture_output=True,
        text=True).stdout)
    read = float(read_out.split()[0])
    read_cpu /= args.reps

    builds = [("this build", args.build)] + ([("baseline", args.baseline)] if args.baseline else [])
    results = {}
    for name, build in builds:
        results[name] = measure(f"{build}/tarnwick", big, tail, args, has_switch=name == "this build")
        results[name]["soak"] = soak(f"{build}/tarnwick", leases(args.soak_blocks))

    over_tls = None
    if not args.no_tls:
        tls_config, ca_file, auth = tls_setup(os.path.join(args.dir, "tls"))
        secure = Exporter(f"{args.build}/tarnwick", big, config=tls_config)
        try:
            scrape(secure.port, tls=ca_file, auth=auth)  # warm-up, and the one bcrypt check
            times = []
            cpu0 = secure.cpu()
            for _ in range(args.reps):
                t, tls_body, _ = scrape(secure.port, tls=ca_file, auth=auth)
                times.append(t)
            over_tls = (statistics.median(times), (secure.cpu() - cpu0) / args.reps)
            assert len(tls_body) > len(results["this build"]["body"]) * 0.9, "the TLS scrape lost the body"
        finally:
            secure.stop()

    body = results["this build"]["body"]

    def zlib6():
        start, cpu = time.perf_counter(), time.process_time()
        c = zlib.compressobj(6, zlib.DEFLATED, 31)
        c.compress(body)
        c.flush()
        return time.perf_counter() - start, time.process_time() - cpu

    runs = [zlib6() for _ in range(3)]
    z = statistics.median(r[0] for r in runs)
    z_cpu = statistics.median(r[1] for r in runs)
    samples = len(clients(body))

    print(f"lease file: {args.blocks} blocks, {size_mb:.0f} MB, {samples} client samples; "
          f"body {len(body) / 1e6:.1f} MB")
    print(f"memchr floor (lines over a 1 MiB buffer): {memchr:.3f} s   CPU {memchr_cpu:.3f} s")
    print(f"Read + counts alone:                      {read:.3f} s = {read / memchr:.1f}x memchr   CPU {read_cpu:.3f} s")
    print(f"zlib level 6 on the body:                 {z:.3f} s   CPU {z_cpu:.3f} s")
    for name, _ in builds:
        r = results[name]
        print(f"-- {name} (medians of {args.reps}; CPU per scrape from /proc)")
        print(f"  scrape, identity:        {r['ident']:.3f} s = {r['ident'] / read:.2f}x Read   (target <= 1.50x)"
              f"   CPU {r['ident_cpu']:.3f} s = {r['ident_cpu'] / read_cpu:.2f}x Read CPU"
              f"   {'chunked' if r['chunked'] else 'Content-Length'}")
        print(f"  scrape, gzip:            {r['gz']:.3f} s = identity + {(r['gz'] - r['ident']) / z:.2f}x zlib6   "
              f"(target <= 1.25x)   CPU {r['gz_cpu']:.3f} s = identity + {(r['gz_cpu'] - r['ident_cpu']) / z_cpu:.2f}x "
              f"zlib6 CPU; {r['gz_size'] / 1e6:.1f} MB")
        print(f"  unchanged file:          {r['same']:.3f} s = {r['same'] / r['ident']:.2f}x the full-read scrape   "
              f"CPU {r['same_cpu']:.3f} s = {r['same_cpu'] / r['ident_cpu']:.2f}x   (target <= 0.35x)")
        print(f"  1 % appended meanwhile:  {r['append']:.3f} s = {r['append'] / r['ident']:.2f}x the full-read scrape   "
              f"CPU {r['append_cpu']:.3f} s = {r['append_cpu'] / r['ident_cpu']:.2f}x   (target <= 0.45x)")
        if r["off"] is None:
            print("  per-client series off: no switch in this build")
        else:
            print(f"  per-client series off, file unchanged: {r['off'] * 1000:.1f} ms   CPU {r['off_cpu'] * 1000:.1f} ms   "
                  f"(target <= 25 ms)")
        print(f"  8 concurrent scrapers:   {r['rate8']:.2f} scrapes/s, p90 {r['p90_8']:.2f} s, "
              f"CPU {r['cpu8']:.3f} s per scrape")
        print(f"  resident memory:         idle {r['idle']:.1f} MiB; peak {r['peak_identity']:.1f} MiB after the identity "
              f"scrapes, {r['peak_gzip']:.1f} MiB after gzip, {r['peak_8']:.1f} MiB after 8 concurrent (target <= 150 MiB)")
        first, second, last = r["soak"]
        print(f"  100 scrapes of {args.soak_blocks} blocks: RSS {first:.1f} MiB after the first, {second:.1f} MiB after "
              f"the second, {last:.1f} MiB after the last ({(last / first - 1) * 100:+.1f} % from the first, "
              f"{(last / second - 1) * 100:+.1f} % from the second; target within 5 %)")
    if args.baseline:
        a, b = results["this build"], results["baseline"]
        print(f"-- this build against the baseline: identity {a['ident'] / b['ident']:.2f}x, gzip "
              f"{a['gz'] / b['gz']:.2f}x, 8 concurrent throughput {a['rate8'] / b['rate8']:.2f}x (target >= 3x; by CPU per "
              f"scrape {b['cpu8'] / a['cpu8']:.2f}x), "
              f"peak RSS {a['peak_gzip']:.0f} against {b['peak_gzip']:.0f} MiB")
        # The baseline scraped later: its clients must be among ours, less only those that ended.
        ours, theirs = set(clients(a["body"])), set(clients(b["body"]))
        print(f"   client samples: the baseline's {'are' if theirs <= ours else 'are NOT'} among this build's "
              f"({len(ours) - len(theirs)} fewer, leases that ended between the two runs)")
    if over_tls:
        one = results["this build"]["ident"]
        print(f"scrape, identity over TLS + basic auth: {over_tls[0]:.3f} s = {over_tls[0] / one:.2f}x plain "
              f"(target <= 1.30x); CPU per scrape {over_tls[1]:.3f} s")


if __name__ == "__main__":
    main()
