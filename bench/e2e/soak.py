#!/usr/bin/env python3
"""The long soak: by default 30 minutes of eight scrapers on the release binary with the packaged
limits, the lease file renamed over every 100 ms by a writer that also appends partial blocks,
and a thousand idle connections (cut off by the header time-out and replaced). Prints a sample a
minute and the figures at the end; exits 1 if a scrape was not 200 or memory or descriptors grew.
CI runs the same for 75 seconds (tests/e2e/test_soak.py).

    python3 bench/e2e/soak.py --binary build/bench/tarnwick [--minutes 30]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import soak_lab  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default="build/bench/tarnwick")
    ap.add_argument("--minutes", type=float, default=30)
    ap.add_argument("--warmup-minutes", type=float, default=5)
    ap.add_argument("--blocks", type=int, default=5000)
    ap.add_argument("--idle", type=int, default=1000)
    ap.add_argument("--scrapers", type=int, default=8)
    ap.add_argument("--header-timeout", default="60s")
    args = ap.parse_args()

    printed = [-60.0]

    def log(sample):  # a line a minute of the one-second samples
        if sample["t"] - printed[0] >= 60:
            printed[0] = sample["t"]
            print(f"t={sample['t']:7.1f}s rss={sample['rss_kb'] / 1024:7.1f} MB "
                  f"(at rest {sample['rest_rss_kb'] / 1024:7.1f} MB) fds={sample['fds']:5d} "
                  f"threads={sample['threads']:5d} scrapes={sample['scrapes']}", flush=True)

    f = soak_lab.run(args.binary, seconds=args.minutes * 60, warmup=args.warmup_minutes * 60,
                     scrapers=args.scrapers, idle=args.idle, blocks=args.blocks,
                     header_timeout=args.header_timeout, log=log)
    after = f["after_warmup"]
    # Judged at rest (no scrape in flight); the samples taken in the middle of scrapes are shown too.
    rss = [s["rest_rss_kb"] for s in after]
    busy = [s["rss_kb"] for s in after]
    fds = [s["fds"] for s in after]
    lat = f["latencies"]
    p = lambda q: lat[min(len(lat) - 1, int(q * (len(lat) - 1)))] * 1000 if lat else float("nan")
    print(f"{f['seconds'] / 60:.0f} min, {f['scrapers']} scrapers, {f['idle']} idle connections, "
          f"{f['blocks']} blocks; {f['scrapes']} scrapes, non-200 {len(f['non_200'])}, errors {len(f['errors'])}; "
          f"{f['renames']} renames, {f['appends']} appends; {f['reconnected']} idle connections cut off and replaced")
    print(f"the crowd was whole after {f['crowd_complete_at']} s; judged from then or the end of the warm-up")
    print(f"scrape latency p50 {p(0.5):.1f} ms, p99 {p(0.99):.1f} ms, max {p(1.0):.1f} ms")
    print(f"after warm-up, during scrapes: rss {min(busy) / 1024:.1f}..{max(busy) / 1024:.1f} MB "
          f"({soak_lab.flatness(busy) * 100:.2f} %)")
    print(f"after warm-up, at rest: floor moved {soak_lab.floor_change(rss) * 100:.2f} %")
    print(f"after warm-up, at rest: rss {min(rss) / 1024:.1f}..{max(rss) / 1024:.1f} MB "
          f"(first third to last third of the samples, medians: {soak_lab.flatness(rss) * 100:.2f} %), "
          f"fds {min(fds)}..{max(fds)} ({soak_lab.flatness(fds) * 100:.2f} %)")
    rss_first, rss_last = soak_lab.thirds(rss)
    fds_first, fds_last = soak_lab.thirds(fds)
    print(f"medians of the first and last third: rss {rss_first / 1024:.1f} -> {rss_last / 1024:.1f} MB, "
          f"fds {fds_first} -> {fds_last}")
    print(f"start {f['start']}, end (crowd gone) {f['end']}, alive {f['alive']}")
    ok = (f["alive"] and not f["non_200"] and not f["errors"] and soak_lab.floor_change(rss) <= 0.05
          and soak_lab.flatness(fds) <= 0.05)
    if f["non_200"] or f["errors"]:
        print("first failures:", (f["non_200"] + f["errors"])[:5])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
