#!/usr/bin/env python3
"""Whole-scrape benchmark: the release binary on a generated lease file, scraped over HTTP.

    cmake --preset bench && cmake --build --preset bench
    python3 bench/e2e/scrape_bench.py --build build/bench [--blocks 1000000]
    python3 bench/e2e/scrape_bench.py --build build/bench --baseline "$(bench/collector/build_baseline.sh main /tmp/base)"

The lease file comes from the collector's generator (bench/collector/lease_file_gen.cpp): about half
of its blocks active, one in ten a renewal of an address already written, as on a busy server.
Measures, in one run: the memchr floor (lines counted over a 1 MiB read buffer), Read + counts
alone, whole scrapes after a new file was renamed over the served one (a full read) and of the
file unchanged since the last scrape, each with identity, gzip and zstd coding in turn (wall time
as curl sees it beside the exporter's CPU time; medians), the gzip reply's size beside zlib level 6
of the same text and the zstd reply's beside it, 1 % of blocks appended between scrapes, the
per-client series switched off, eight concurrent gzip scrapers while the file is renamed over
again and again, the exporter's idle and peak resident memory, resident memory over 100 scrapes in
a row, and the identity scrape over TLS with basic authentication (certificates from openssl, the
hash from htpasswd). With --baseline, the scrape figures of an earlier build's binary are measured
in the same run and printed beside them. It closes with the compressed-scrape targets, one column
per build, each marked met or not: steady and full gzip against identity, full identity against
the read alone, the gzip reply's size against zlib level 6, the zstd reply's size against gzip's,
full zstd against identity, and the peak resident memory (ratios of the medians). Needs curl and
zstd (scripts/install-deps.sh bench).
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


def scrape(port, coding=None, tls=None, auth=None, keep_body=True, info=None):
    """One scrape on a new connection, by curl (a Python client decoding a chunked 50 MB body costs
    more than an unchanged file's whole scrape); coding is what Accept-Encoding asks for, tls the CA
    file to trust, auth a Basic Authorization value. Returns (seconds from curl, body or b"" unless
    keep_body, whether the reply was chunked); a compressed body stays compressed. info, a dict,
    receives the reply's Content-Encoding ("" for none)."""
    fd, body_path = tempfile.mkstemp(prefix="scrape-")
    os.close(fd)
    try:
        cmd = ["curl", "-sS", "--max-time", "600", "-D", "-", "-o", body_path if keep_body else "/dev/null",
               "-w", "\ntime_total=%{time_total}\nhttp_code=%{http_code}\n"]
        if coding:
            cmd += ["-H", f"Accept-Encoding: {coding}"]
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
        if info is not None:
            info["encoding"] = next((line.split(":", 1)[1].strip() for line in out.splitlines()
                                     if line.lower().startswith("content-encoding:")), "")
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


def concurrent(port, scrapers, rounds, coding=None, before_first=None):
    """scrapers threads, each scraping `rounds` times in a row (the first thread calls before_first
    ahead of each of its scrapes): (scrapes per second, p90 seconds)."""
    times = []
    lock = threading.Lock()

    def worker(first):
        for _ in range(rounds):
            if first and before_first:
                before_first()
            t = scrape(port, coding=coding, keep_body=False)[0]
            with lock:
                times.append(t)

    start = time.perf_counter()
    threads = [threading.Thread(target=worker, args=(i == 0,)) for i in range(scrapers)]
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


class Renamer:
    """Puts a new file in place of the served one, as dhcpd does when it rewrites its lease file: a
    link to one of two copies of the same content, renamed over the served path, so every call
    gives the path another inode with the same records."""

    def __init__(self, big):
        self.copies = [big, big + ".copy"]
        if not os.path.exists(self.copies[1]):
            shutil.copyfile(big, self.copies[1])
        self.path = big + ".served"
        self.turn = 0
        self()

    def __call__(self):
        self.turn ^= 1
        tmp = self.path + ".new"
        if os.path.exists(tmp):
            os.unlink(tmp)
        os.link(self.copies[self.turn], tmp)
        os.rename(tmp, self.path)

    def close(self):
        for path in (self.path, self.path + ".new"):
            if os.path.exists(path):
                os.unlink(path)


CODINGS = (("identity", None), ("gzip", "gzip"), ("zstd", "zstd"))


def interleaved(ex, reps, before=None):
    """reps rounds of one scrape in each coding, in turn, so that a busy machine's swings fall on
    all of them alike. Returns per coding (median seconds, median CPU seconds of the exporter, last
    body, whether the reply was chunked, the last reply's Content-Encoding)."""
    runs = {name: ([], [], None) for name, _ in CODINGS}
    for _ in range(reps):
        for name, coding in CODINGS:
            if before:
                before()
            info = {}
            cpu0 = ex.cpu()
            t, body, chunked = scrape(ex.port, coding=coding, info=info)
            runs[name][0].append(t)
            runs[name][1].append(ex.cpu() - cpu0)
            runs[name] = (runs[name][0], runs[name][1], (body, chunked, info["encoding"]))
    return {name: (statistics.median(t), statistics.median(c), *last) for name, (t, c, last) in runs.items()}


def decoded(body, encoding):
    if encoding == "gzip":
        return zlib.decompress(body, 31)
    if encoding == "zstd":
        return subprocess.run(["zstd", "-dc"], input=body, check=True, capture_output=True).stdout
    return body


def measure(binary, big, tail, args, has_switch=True):
    """The scrape figures of one binary; has_switch: whether it can switch the per-client series off
    (an earlier revision may not, and then has no figure for it)."""
    out = {}
    renamer = Renamer(big)
    ex = Exporter(binary, renamer.path)
    try:
        time.sleep(1)
        out["idle"] = ex.rss_mb()
        scrape(ex.port)  # warm-up
        # Full reads: a new file renamed over the served one before each scrape.
        full = interleaved(ex, args.reps, before=renamer)
        out["full"] = full
        body = full["identity"][2]
        out["body"] = body
        out["chunked"] = full["identity"][3]
        out["peak_full"] = ex.peak_mb()

        # Leases only end as time passes: a later scrape's clients are among an earlier one's.
        def among_first(what, b):
            assert set(clients(b)) <= set(clients(body)), f"the {what} body differs"

        for name, (_, _, last, _, encoding) in full.items():
            among_first(f"full {name}", decoded(last, encoding))
        # The gzip reply beside zlib's default level on the very text it holds.
        gz_body, gz_encoding = full["gzip"][2], full["gzip"][4]
        text = decoded(gz_body, gz_encoding)
        out["gz_size"], out["gz_text"] = len(gz_body), len(text)
        out["gz_zlib6"] = len(zlib.compress(text, 6)) if gz_encoding == "gzip" else None
        out["zstd_size"] = len(full["zstd"][2]) if full["zstd"][4] == "zstd" else None
        # The file unchanged since the last scrape.
        same = interleaved(ex, args.reps)
        out["same"] = same
        for name, (_, _, last, _, encoding) in same.items():
            among_first(f"unchanged file's {name}", decoded(last, encoding))
        cpu0 = ex.cpu()
        # Eight scrapers asking for gzip, as Prometheus does, while the file is renamed over again
        # and again: full reads while other replies still hold the last one's samples.
        out["rate8"], out["p90_8"] = concurrent(ex.port, 8, args.rounds, coding="gzip", before_first=renamer)
        out["cpu8"] = (ex.cpu() - cpu0) / (8 * args.rounds)
        out["peak_8"] = ex.peak_mb()
    finally:
        ex.stop()
        renamer.close()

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


def target_rows(r, read):
    """The compressed-scrape targets of one build's figures: (figure, value text, met or None when
    the build has no such figure)."""
    full, same = r["full"], r["same"]
    fi, fg, fz = full["identity"], full["gzip"], full["zstd"]
    si, sg = same["identity"], same["gzip"]
    rows = []

    def ratio(label, num, den, target, coded=True):
        if coded and not num[4]:
            rows.append((label, "not offered", None, target))
            return
        value = num[0] / den
        rows.append((label, f"{value:.2f}", value <= float(target.split()[-1]), target))

    ratio("steady gzip ÷ steady identity (wall)", sg, si[0], "<= 1.50")
    ratio("full gzip ÷ full identity (wall)", fg, fi[0], "<= 1.30")
    ratio("full identity ÷ the read alone (wall)", fi, read, "<= 1.50", coded=False)
    if r["gz_zlib6"]:
        value = r["gz_size"] / r["gz_zlib6"]
        rows.append(("gzip size ÷ zlib level 6 of the same text", f"{value:.3f}", value <= 1.25, "<= 1.25"))
    else:
        rows.append(("gzip size ÷ zlib level 6 of the same text", "not offered", None, "<= 1.25"))
    if r["zstd_size"] and r["gz_zlib6"]:
        value = r["zstd_size"] / r["gz_size"]
        rows.append(("zstd size ÷ gzip size", f"{value:.3f}", value <= 1.0, "<= 1.00"))
    else:
        rows.append(("zstd size ÷ gzip size", "not offered", None, "<= 1.00"))
    ratio("full zstd ÷ full identity (wall)", fz, fi[0], "<= 1.15")
    peak = max(r["peak_full"], r["peak_8"])
    rows.append(("peak RSS, MiB (full reads, then 8 gzip scrapers with renames)", f"{peak:.1f}", peak <= 150,
                 "<= 150"))
    return rows


def print_targets(builds, results, read, reps):
    """The table of the compressed-scrape targets, one column per build, from this run's medians."""
    names = [name for name, _ in builds]
    table = {name: target_rows(results[name], read) for name in names}
    print(f"-- targets (ratios of medians of {reps}, this run)")
    print(f"  {'figure':<64} {'target':>8}" + "".join(f" {name:>16}" for name in names))
    for i, (label, _, _, target) in enumerate(table[names[0]]):
        cells = []
        for name in names:
            _, value, met = table[name][i][:3]
            cells.append(f"{value}{'' if met is None else (' met' if met else ' NOT')}")
        print(f"  {label:<64} {target:>8}" + "".join(f" {c:>16}" for c in cells))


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
    samples = len(clients(body))

    print(f"lease file: {args.blocks} blocks, {size_mb:.0f} MB, {samples} client samples; "
          f"body {len(body) / 1e6:.1f} MB")
    print(f"memchr floor (lines over a 1 MiB buffer): {memchr:.3f} s   CPU {memchr_cpu:.3f} s")
    print(f"Read + counts alone:                      {read:.3f} s = {read / memchr:.1f}x memchr   CPU {read_cpu:.3f} s")
    for name, _ in builds:
        r = results[name]
        full, same = r["full"], r["same"]
        fi, fg, fz = full["identity"], full["gzip"], full["zstd"]
        si, sg, sz = same["identity"], same["gzip"], same["zstd"]
        print(f"-- {name} (medians of {args.reps}, codings in turn; wall time as curl sees it, CPU of the "
              f"exporter from /proc)")

        def row(label, case, versus=None, target=""):
            ratio = ""
            if versus is not None:
                # CPU is counted in clock ticks: a small file's scrape may show none.
                cpu = f"{case[1] / versus[1]:.2f}x" if versus[1] > 0 else "-"
                ratio = f" = {case[0] / versus[0]:.2f}x wall, {cpu} CPU"
            enc = f" [{case[4] or 'identity'}]" if case[4] or versus is not None else ""
            print(f"  {label:<34} {case[0]:.3f} s   CPU {case[1]:.3f} s{ratio}{enc}{target}")

        print("  new file renamed over (full read):")
        row("identity", fi, target=f"   = {fi[0] / read:.2f}x the read (wall), target <= 1.50x; "
                                   f"{'chunked' if r['chunked'] else 'Content-Length'}")
        row("gzip ÷ identity", fg, fi, "   target <= 1.30x")
        row("zstd ÷ identity", fz, fi, "   target <= 1.15x")
        print("  file unchanged (steady):")
        row("identity", si)
        row("gzip ÷ identity", sg, si, "   target <= 1.50x")
        row("zstd ÷ identity", sz, si)
        if r["gz_zlib6"]:
            print(f"  gzip reply {r['gz_size'] / 1e6:.2f} MB of {r['gz_text'] / 1e6:.1f} MB text; zlib level 6 of the "
                  f"same text {r['gz_zlib6'] / 1e6:.2f} MB: {r['gz_size'] / r['gz_zlib6']:.3f}x   (target <= 1.25x)")
        if r["zstd_size"]:
            print(f"  zstd reply {r['zstd_size'] / 1e6:.2f} MB = {r['zstd_size'] / r['gz_size']:.3f}x the gzip reply   "
                  f"(target <= 1x)")
        else:
            print("  zstd: not offered by this build (the reply came uncompressed)")
        print(f"  1 % appended meanwhile:  {r['append']:.3f} s = {r['append'] / fi[0]:.2f}x the full-read scrape   "
              f"CPU {r['append_cpu']:.3f} s = {r['append_cpu'] / fi[1]:.2f}x   (target <= 0.45x)")
        if r["off"] is None:
            print("  per-client series off: no switch in this build")
        else:
            print(f"  per-client series off, file unchanged: {r['off'] * 1000:.1f} ms   CPU {r['off_cpu'] * 1000:.1f} ms   "
                  f"(target <= 25 ms)")
        print(f"  8 concurrent gzip scrapers, the file renamed over before each of one's scrapes: "
              f"{r['rate8']:.2f} scrapes/s, p90 {r['p90_8']:.2f} s, CPU {r['cpu8']:.3f} s per scrape")
        peak = max(r["peak_full"], r["peak_8"])
        print(f"  resident memory:         idle {r['idle']:.1f} MiB; peak {r['peak_full']:.1f} MiB after the full reads, "
              f"{r['peak_8']:.1f} MiB after 8 concurrent: peak RSS {peak:.1f} MiB (target <= 150 MiB)")
        first, second, last = r["soak"]
        print(f"  100 scrapes of {args.soak_blocks} blocks: RSS {first:.1f} MiB after the first, {second:.1f} MiB after "
              f"the second, {last:.1f} MiB after the last ({(last / first - 1) * 100:+.1f} % from the first, "
              f"{(last / second - 1) * 100:+.1f} % from the second; target within 5 %)")
    if args.baseline:
        a, b = results["this build"], results["baseline"]
        print(f"-- this build against the baseline (wall): full identity "
              f"{a['full']['identity'][0] / b['full']['identity'][0]:.2f}x, full gzip "
              f"{a['full']['gzip'][0] / b['full']['gzip'][0]:.2f}x, steady gzip "
              f"{a['same']['gzip'][0] / b['same']['gzip'][0]:.2f}x, 8 concurrent gzip throughput "
              f"{a['rate8'] / b['rate8']:.2f}x (by CPU per scrape {b['cpu8'] / a['cpu8']:.2f}x), peak RSS "
              f"{max(a['peak_full'], a['peak_8']):.0f} against {max(b['peak_full'], b['peak_8']):.0f} MiB")
        # The baseline scraped later: its clients must be among ours, less only those that ended.
        ours, theirs = set(clients(a["body"])), set(clients(b["body"]))
        print(f"   client samples: the baseline's {'are' if theirs <= ours else 'are NOT'} among this build's "
              f"({len(ours) - len(theirs)} fewer, leases that ended between the two runs)")
    print_targets(builds, results, read, args.reps)
    if over_tls:
        # After its warm-up the file stays unchanged: set beside the plain scrape of an unchanged file.
        one = results["this build"]["same"]["identity"][0]
        print(f"scrape, identity over TLS + basic auth, file unchanged: {over_tls[0]:.3f} s = {over_tls[0] / one:.2f}x "
              f"a plain one "
              f"(target <= 1.30x); CPU per scrape {over_tls[1]:.3f} s")


if __name__ == "__main__":
    main()
