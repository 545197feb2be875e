"""A soak of the exporter: concurrent scrapers, a lease file renamed over and appended to under
them, and a crowd of idle connections, for a fixed time. Used by the CI test (a minute) and by
bench/e2e/soak.py (half an hour). Returns its figures; the caller judges them."""

import http.client
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time

import serving_lab as lab

# The packaged configuration's limits; the header time-out is the caller's, so that a short soak
# sees idle connections cut off and replaced too.
PACKAGED_WEB = {"idleTimeout": "2m", "writeTimeout": "1m", "maxRequests": 40, "maxConnections": 16384}


def _writer(path, blocks, interval, stop, counts):
    """Renames a fresh copy of the file over it every interval, and between renames appends to
    the new file what dhcpd would: a block cut off part-way, then its rest."""
    full = lab.lease_file(blocks)
    extra = lab.lease_file(1, hostname="appended")
    tmp = path + ".tmp"
    while not stop.is_set():
        with open(tmp, "w", encoding="ascii") as f:
            f.write(full)
        os.rename(tmp, path)
        counts["renames"] += 1
        with open(path, "a", encoding="ascii") as f:
            f.write(extra[:len(extra) // 2])
            f.flush()
            stop.wait(interval / 2)
            f.write(extra[len(extra) // 2:] + extra[:40])
        counts["appends"] += 1
        stop.wait(interval / 2)


class _Gate:
    """Lets the sampler hold the scrapers back for a moment, so that memory is also sampled with no
    scrape in flight: a reply being encoded or written swings the resident size by its own size,
    which hides growth; at rest, only what the exporter keeps shows."""

    def __init__(self):
        self._cv = threading.Condition()
        self._paused = False
        self._busy = 0

    def enter(self):
        with self._cv:
            while self._paused:
                self._cv.wait()
            self._busy += 1

    def leave(self):
        with self._cv:
            self._busy -= 1
            self._cv.notify_all()

    def at_rest(self, sample, timeout=30):
        """Runs sample() once no scrape is in flight (or after timeout), holding new ones back."""
        with self._cv:
            self._paused = True
            self._cv.wait_for(lambda: self._busy == 0, timeout)
            try:
                return sample()
            finally:
                self._paused = False
                self._cv.notify_all()


def _scraper(port, i, deadline, results, gate):
    conn = None
    while time.monotonic() < deadline:
        if conn is None:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        headers = {"Accept-Encoding": "gzip"} if i % 2 else {}
        gate.enter()
        try:
            start = time.perf_counter()
            conn.request("GET", "/metrics", headers=headers)
            r = conn.getresponse()
            body = r.read()
            results["latencies"].append(time.perf_counter() - start)
            if r.status != 200:
                results["non_200"].append((r.status, body[:200]))
            results["scrapes"] += 1
        except (OSError, http.client.HTTPException) as e:
            results["errors"].append(repr(e))
            conn.close()
            conn = None
        finally:
            gate.leave()
    if conn is not None:
        conn.close()


def run(binary, seconds, scrapers=8, idle=1000, blocks=5000, rename_interval=0.1, header_timeout="60s",
        warmup=None, sample_every=1.0, env=None, log=None):
    """Runs the soak; returns a dict of figures and samples."""
    lab.raise_descriptor_limit()
    warmup = seconds / 4 if warmup is None else warmup
    work = tempfile.mkdtemp(prefix="tarnwick-soak-")
    leases = os.path.join(work, "dhcpd.leases")
    with open(leases, "w", encoding="ascii") as f:
        f.write(lab.lease_file(blocks))
    config = os.path.join(work, "tarnwick.yaml")
    web = dict(PACKAGED_WEB, readHeaderTimeout=header_timeout)
    with open(config, "w", encoding="ascii") as f:
        f.write("web:\n" + "".join(f"  {k}: {v}\n" for k, v in web.items()))
    port = lab_free_port()
    err = tempfile.TemporaryFile()
    proc = subprocess.Popen([binary, f"--web.listen-address=127.0.0.1:{port}", f"--dhcpd.leases-file={leases}",
                             f"--config={config}"], stdout=subprocess.DEVNULL, stderr=err, env=env)
    figures = {"samples": []}
    stop = threading.Event()
    threads = []
    crowd = None
    try:
        if not lab.wait_for(lambda: _listening(port) or proc.poll() is not None, 30) or proc.poll() is not None:
            raise AssertionError("the exporter did not start")
        figures["start"] = {"threads": lab.threads(proc.pid), "fds": lab.descriptors(proc.pid),
                            "rss_kb": lab.rss_kb(proc.pid)}
        # Connected over the first half of the warm-up, so that the header time-out cuts them off
        # spread out in time too. A step takes longer than its 0.2 s sleep on a busy machine.
        crowd = lab.Crowd(port, idle, 0, ramp=max(1, int(warmup / 2 / 0.2)))
        complete_at = None  # when the crowd first had every connection
        counts = {"renames": 0, "appends": 0}
        results = {"latencies": [], "non_200": [], "errors": [], "scrapes": 0}
        begin = time.monotonic()
        deadline = begin + seconds
        gate = _Gate()
        threads.append(threading.Thread(target=_writer, args=(leases, blocks, rename_interval, stop, counts)))
        for i in range(scrapers):
            threads.append(threading.Thread(target=_scraper, args=(port, i, deadline, results, gate)))
        for t in threads:
            t.start()
        next_sample = begin
        while time.monotonic() < deadline:
            crowd.step()
            now = time.monotonic()
            if complete_at is None and len(crowd.idle) >= idle:
                complete_at = now - begin
            if now >= next_sample:
                sample = {"t": round(now - begin, 1), "rss_kb": lab.rss_kb(proc.pid), "fds": lab.descriptors(proc.pid),
                          "threads": lab.threads(proc.pid), "scrapes": results["scrapes"],
                          "rest_rss_kb": gate.at_rest(lambda: lab.rss_kb(proc.pid))}
                figures["samples"].append(sample)
                if log:
                    log(sample)
                next_sample += sample_every
            time.sleep(min(0.2, max(0.0, deadline - time.monotonic())))
        stop.set()
        for t in threads:
            t.join(180)
        # Memory and descriptors grow with the crowd: what comes after is judged only once it is whole.
        settled = max(warmup, complete_at if complete_at is not None else float("inf"))
        after = [s for s in figures["samples"] if s["t"] >= settled]
        figures.update({
            "seconds": seconds, "scrapers": scrapers, "idle": idle, "blocks": blocks,
            "scrapes": results["scrapes"], "non_200": results["non_200"], "errors": results["errors"],
            "renames": counts["renames"], "appends": counts["appends"], "reconnected": crowd.reconnected,
            "latencies": sorted(results["latencies"]), "after_warmup": after, "crowd_complete_at": complete_at,
        })
        crowd.close()
        crowd = None
        figures["end"] = {"threads": None, "fds": None}
        lab.wait_for(lambda: lab.descriptors(proc.pid) <= figures["start"]["fds"] + 1, 30)
        figures["end"] = {"threads": lab.threads(proc.pid), "fds": lab.descriptors(proc.pid),
                          "rss_kb": lab.rss_kb(proc.pid)}
        figures["alive"] = proc.poll() is None
    finally:
        stop.set()
        if crowd is not None:
            crowd.close()
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait(timeout=10)
        err.seek(0)
        figures["stderr_tail"] = err.read()[-4000:].decode(errors="replace")
        err.close()
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    return figures


def thirds(values):
    """The medians of the first and the last third of the samples: growth shows in them, while a
    single sample may swing with the connections being cut off and replaced."""
    third = len(values) // 3
    return sorted(values[:third])[third // 2], sorted(values[-third:])[third // 2]


def flatness(values):
    """How far the level at the end is from the level at the start, as a fraction of the start
    (the medians of the first and the last third of the samples)."""
    if len(values) < 3:
        return float("inf")
    first, last = thirds(values)
    return abs(last - first) / first if first > 0 else float("inf")


def floor_change(values):
    """How far the floor the values return to has moved, from the first third of the samples to the
    last, as a fraction. Memory at rest sits on a few levels a couple of megabytes apart (whether the
    allocator has returned a scrape's blocks yet), and a higher level can first show up late in a
    run; growth lifts the floor itself, since every sample then holds what was lost."""
    if len(values) < 3:
        return float("inf")
    third = len(values) // 3
    first, last = min(values[:third]), min(values[-third:])
    return abs(last - first) / first


def lab_free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
        return True
    except OSError:
        return False
