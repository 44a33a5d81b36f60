#!/usr/bin/env python3
"""Runs a command and samples its resident memory while it runs.

Usage: sampled_run.py INTERVAL UNTIL OUT -- COMMAND [ARG ...]
VmRSS and RssAnon are read from /proc/PID/status every INTERVAL seconds, the first at half an interval, up
to UNTIL seconds after the start (so a sample never lands on the command's teardown at its end).
The command's output goes to the file OUT. Prints one line: cpu_s=USER+SYS max_rss_kb=PEAK
(the kernel's accounting of the finished process, as /usr/bin/time gives it),
samples_kb=T:KB,T:KB,... (VmRSS; T the seconds since the start) and anon_kb=T:KB,... (RssAnon:
without the pages of files, which a busy machine's page cache takes back and gives again).
"""
import os
import subprocess
import sys
import time


def status_kb(pid):
    """(VmRSS, RssAnon) in kB; None once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmRSS"].split()[0]), int(fields["RssAnon"].split()[0])
    except (OSError, KeyError, ValueError):
        return None


def main():
    interval, until, out = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    cmd = sys.argv[sys.argv.index("--") + 1:]
    samples, anon = [], []
    with open(out, "wb") as f:
        t0 = time.monotonic()
        proc = subprocess.Popen(cmd, stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        due = interval / 2
        while True:
            # Reaped here, not by Popen, so the child's own resource usage can be read.
            pid, _, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                proc.returncode = 0
                break
            now = time.monotonic() - t0
            if now >= due:
                if now < until:
                    kb = status_kb(proc.pid)
                    if kb is not None:
                        samples.append("%d:%d" % (round(now), kb[0]))
                        anon.append("%d:%d" % (round(now), kb[1]))
                due += interval
            time.sleep(max(0.01, min(0.2, due - now)))
    print("cpu_s=%.2f max_rss_kb=%d samples_kb=%s anon_kb=%s"
          % (usage.ru_utime + usage.ru_stime, usage.ru_maxrss, ",".join(samples), ",".join(anon)))


main()
