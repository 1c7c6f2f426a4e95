#!/usr/bin/env python3
"""Runs a crawl command and samples its resident memory as it goes.

    sample_rss.py OUT-FILE -- COMMAND...

The command's standard output goes to OUT-FILE. Every 100 ms the script
reads the process's VmRSS and counts the pages stored so far (distinct URLs
of the "Saved: " lines in OUT-FILE). At the end it prints, on one line:
the peak RSS in MB, the pages, and the RSS at 500, 1000, 1500, ... pages
(the first sample at or past each mark), as "rss@500=61.2" and so on; with
-v it prints every sample too.
"""
import subprocess
import sys
import time


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    args = sys.argv[1:]
    verbose = args and args[0] == "-v"
    if verbose:
        args = args[1:]
    out_path = args[0]
    cmd = args[args.index("--") + 1:]
    urls = set()
    offset = 0
    pending = b""
    samples = []
    with open(out_path, "wb") as out:
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL)
        with open(out_path, "rb") as reader:
            while True:
                done = proc.poll() is not None
                kb = rss_kb(proc.pid)
                reader.seek(offset)
                chunk = reader.read()
                offset += len(chunk)
                lines = (pending + chunk).split(b"\n")
                pending = lines.pop()
                for line in lines:
                    if line.startswith(b"Saved: "):
                        urls.add(line[7:line.rfind(b" (status ")])
                if kb:
                    samples.append((time.monotonic(), len(urls), kb))
                if done:
                    break
                time.sleep(0.1)
    peak = max((kb for _, _, kb in samples), default=0)
    marks = []
    mark = 500
    for _, pages, kb in samples:
        while pages >= mark:
            marks.append(f"rss@{mark}={kb / 1024:.1f}")
            mark += 500
    print(f"peak {peak / 1024:.1f} MB, {len(urls)} pages, " + " ".join(marks))
    if verbose:
        t0 = samples[0][0] if samples else 0
        for t, pages, kb in samples:
            print(f"  {t - t0:7.1f} s {pages:6d} pages {kb / 1024:7.1f} MB")
    return proc.returncode


if __name__ == "__main__":
    sys.exit(main())
