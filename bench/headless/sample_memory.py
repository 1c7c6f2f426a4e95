#!/usr/bin/env python3
"""Runs a command and samples the memory of it and its descendants.

    sample_memory.py NAME DB -- COMMAND...

Every 100 ms it sums VmRSS and Pss (from /proc/PID/smaps_rollup) over the
command's own process ("orbisk") and over every other descendant (the
browser and its helpers, which are found by parent links, including those
that start their own process group), and keeps the peaks. At the end it
prints one line: the pages stored in DB, wall time, pages per second and the
peaks in MB. The pages per second also stand alone between '|' for the
median.
"""
import os
import sqlite3
import subprocess
import sys
import time


def read_tree():
    parent = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        parent[int(name)] = int(fields[1])
    return parent


def memory(pid):
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def main():
    name, db = sys.argv[1], sys.argv[2]
    cmd = sys.argv[sys.argv.index("--") + 1:]
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = {"orbisk": [0, 0], "browser": [0, 0], "total": [0, 0]}
    known = set()
    while proc.poll() is None:
        parent = read_tree()
        # Descendants, remembered once seen: crash handlers re-parent
        # themselves to init.
        for pid in list(parent):
            p, hops = pid, 0
            while p > 1 and hops < 64:
                if p == proc.pid or p in known:
                    known.add(pid)
                    break
                p, hops = parent.get(p, 0), hops + 1
        own = memory(proc.pid)
        browser = [0, 0]
        for pid in known:
            if pid != proc.pid and pid in parent:
                r, p = memory(pid)
                browser[0] += r
                browser[1] += p
        for key, val in (("orbisk", own), ("browser", browser),
                         ("total", [own[0] + browser[0], own[1] + browser[1]])):
            peak[key][0] = max(peak[key][0], val[0])
            peak[key][1] = max(peak[key][1], val[1])
        time.sleep(0.1)
    wall = time.monotonic() - start
    pages = sqlite3.connect(db).execute("SELECT COUNT(*) FROM scrape_results").fetchone()[0]
    mb = lambda kb: kb / 1024
    print(f"{name:<12} |{pages / wall:.2f}| pages/s  {pages} pages {wall:6.1f} s  "
          f"peak MB RSS/PSS: orbisk {mb(peak['orbisk'][0]):.0f}/{mb(peak['orbisk'][1]):.0f}  "
          f"browser {mb(peak['browser'][0]):.0f}/{mb(peak['browser'][1]):.0f}  "
          f"total {mb(peak['total'][0]):.0f}/{mb(peak['total'][1]):.0f}  (exit {proc.returncode})")


if __name__ == "__main__":
    main()
