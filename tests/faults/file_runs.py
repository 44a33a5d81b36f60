#!/usr/bin/env python3
"""Runs the real player binary (a Release build) against the files of a station's machine as it is
really run: `sudo` once, locked or linked settings files, odd files in the settings file's place,
kills in the middle of a download on a file system without O_TMPFILE.

  tests/faults/file_runs.py SCENARIO [--build build] [--cycles N] [--big-mb N]

Scenarios:
  kill-downloads  O_TMPFILE fails (a preloaded library, as on NFS, CIFS and vfat); the player is
                  killed (SIGKILL) in the middle of a big contingency download --cycles times,
                  then runs once more to the end of the download and is ended (SIGTERM). Prints
                  the files in "Audios" other than the finished ones after each kill and at the end.
  sudo-then-user  a settings file of user nobody's (600, in a folder of nobody's): a root run,
                  then a run as nobody; the file's owner and mode after each, and when the user
                  run's stream is first heard.
  locked          a settings file of mode 444, root run: its bytes and mode after, and the stream.
  hardlink        a settings file with a second name, root run: the links after, and whether the
                  second name sees the new values.
  odd-files       a FIFO, a symlink to /dev/zero and a folder in the settings file's place: the
                  time to the window's first paint (limit 15 s) and the peak memory (the address
                  space held to 4 GB, so a runaway read ends there).
  killed-save     O_TMPFILE fails and the exit's settings save is stopped right before its
                  temporary file takes the settings file's name (preloaded libraries), then
                  killed; a Horas.zip as a killed unpack leaves it is put in "Horas". What lies
                  beside the settings file and in "Horas" after the kill and after each of
                  --cycles starts.

Needs root: it runs in a private network namespace, with the test server on 127.0.0.1:80. The
player runs offscreen with SDL's disk driver; the stream is a 330 Hz tone (run_fault.py's).
"""
import argparse
import hashlib
import os
import pwd
import resource
import signal
import stat
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fault_kit  # noqa: E402  (the namespace, the server and the clean-up)
import run_fault  # noqa: E402  (the served lists and the capture's analysis)

NOBODY = pwd.getpwnam("nobody")
FINISHED = {"ID%d_song%d.mp3" % (i, i) for i in range(1, 5)}


class Station:
    def __init__(self, work, build, name="app"):
        self.app = os.path.join(work, name)
        os.makedirs(self.app)
        os.chmod(self.app, 0o755)
        self.binary = fault_kit.copy_player(os.path.join(build, "player", fault_kit.PLAYER), self.app)
        os.chmod(self.binary, 0o755)
        self.ini = os.path.join(self.app, "ZorvoStreamingPlayer.ini")
        self.capture = os.path.join(self.app, "capture.raw")
        self.proc = None
        self.started = 0.0

    def write_settings(self):
        # "0010": a save writes "10", so a file that was written shows it.
        with open(self.ini, "w") as f:
            f.write(fault_kit.settings_text("file run", ["http://127.0.0.1:80/live.mp3?burst=65536"], timer="0010"))

    def start(self, user=None, preload=None, extra_env=None, max_memory=None):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=self.capture,
                   SDL_DISKAUDIODELAY="22", HOME=self.app, XDG_RUNTIME_DIR=self.app)
        if preload:
            env["LD_PRELOAD"] = preload
        env.update(extra_env or {})
        argv = [self.binary]
        if user:
            argv = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups"] + argv
        if os.path.exists(self.capture):
            os.remove(self.capture)
        self.out = open(os.path.join(self.app, "player.out"), "w")
        self.started = time.monotonic()
        def limit():
            if max_memory:
                resource.setrlimit(resource.RLIMIT_AS, (max_memory, max_memory))
        self.proc = subprocess.Popen(argv, cwd=self.app, env=env, stdout=self.out, stderr=subprocess.STDOUT,
                                     preexec_fn=limit)

    def stop(self, sig=signal.SIGTERM, timeout=15):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        return time.monotonic() - self.started

    def first_stream_s(self):
        """Seconds into the capture at which the stream is first heard; None when it never is."""
        if not os.path.exists(self.capture):
            return None
        for t, rms, hz in run_fault.windows(self.capture):
            if run_fault.source_of(rms, hz) == "stream":
                return t
        return None


def describe(path):
    st = os.stat(path)
    with open(path, "rb") as f:
        digest = hashlib.sha1(f.read()).hexdigest()[:12]
    owner = pwd.getpwuid(st.st_uid).pw_name
    return "owner=%s uid=%d gid=%d mode=%o links=%d sha1=%s" % (owner, st.st_uid, st.st_gid, st.st_mode & 0o7777,
                                                                 st.st_nlink, digest)


def others(folder):
    try:
        return sorted(n for n in os.listdir(folder) if n not in FINISHED)
    except FileNotFoundError:
        return []


def kill_downloads(work, build, cycles, big_mb):
    shim = fault_kit.build_shim(work, "no_tmpfile")
    st = Station(work, build)
    st.write_settings()
    audios = os.path.join(st.app, "Audios")
    big = "ID1_song1.mp3"
    for cycle in range(1, cycles + 1):
        earlier = set(others(audios))
        st.start(preload=shim)
        killed = False
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not killed:
            fresh = []
            for n in others(audios):
                try:
                    if n not in earlier and n.startswith(big) and os.path.getsize(os.path.join(audios, n)) > (1 << 20):
                        fresh.append(n)
                except FileNotFoundError:
                    pass
            if fresh:
                st.stop(signal.SIGKILL)
                killed = True
            else:
                time.sleep(0.005)
        if not killed:
            st.stop(signal.SIGKILL)
        left = others(audios)
        size = sum(os.path.getsize(os.path.join(audios, n)) for n in left)
        print("cycle %d: killed=%s leftovers=%d (%.0f MB): %s" % (cycle, killed, len(left), size / 1e6, " ".join(left)))
    st.start(preload=shim)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and not os.path.exists(os.path.join(audios, big)):
        time.sleep(0.1)
    time.sleep(3)
    took = st.stop()
    left = others(audios)
    print("last run: %s downloaded=%s, ended in %.1f s; leftovers=%d: %s"
          % ("SIGTERM", os.path.exists(os.path.join(audios, big)), took, len(left), " ".join(left)))


def sudo_then_user(work, build):
    st = Station(work, build)
    st.write_settings()
    for p in (st.app, st.ini, st.binary):
        os.chown(p, NOBODY.pw_uid, NOBODY.pw_gid)
    os.chmod(st.ini, 0o600)
    print("before:    " + describe(st.ini))
    run_and_describe(st, "root run:  ")
    run_and_describe(st, "user run:  ", NOBODY, " (limit 12)")


def fmt(v):
    return "never" if v is None else "%.1f" % v


def run_and_describe(st, label, user=None, note=""):
    """A 15 s run; the settings file after it and when the stream was first heard."""
    st.start(user=user)
    time.sleep(15)
    st.stop()
    print(label + describe(st.ini) + "; stream first heard at %s s%s" % (fmt(st.first_stream_s()), note))


def locked(work, build):
    st = Station(work, build)
    st.write_settings()
    os.chmod(st.ini, 0o444)
    print("before:    " + describe(st.ini))
    run_and_describe(st, "root run:  ")


def hardlink(work, build):
    st = Station(work, build)
    st.write_settings()
    second = os.path.join(work, "second-name.ini")
    os.link(st.ini, second)
    print("before:    " + describe(st.ini))
    st.start()
    time.sleep(10)
    st.stop()
    same = open(st.ini, "rb").read() == open(second, "rb").read()
    print("root run:  " + describe(st.ini) + "; second name: %s, same bytes as the settings file: %s"
          % (describe(second), same))


def odd_files(work, build):
    makers = {
        "FIFO": lambda p: os.mkfifo(p, 0o600),
        "symlink to /dev/zero": lambda p: os.symlink("/dev/zero", p),
        "folder": lambda p: os.mkdir(p),
    }
    for name, make in makers.items():
        st = Station(work, build, "app-" + name.split()[0].lower().replace("/", ""))
        make(st.ini)
        # A runaway read must not take the machine's memory: 4 GB of address space at most.
        st.start(extra_env={"ZORVO_EXIT_AFTER_FIRST_PAINT": "1"}, max_memory=4 << 30)
        peak = 0
        deadline = st.started + 15
        while time.monotonic() < deadline and st.proc.poll() is None:
            peak = max(peak, fault_kit.peak_rss_kb(st.proc.pid))
            time.sleep(0.05)
        ended = st.proc.poll() is not None
        took = st.stop(signal.SIGKILL)
        out = open(os.path.join(st.app, "player.out")).read()
        paint = [l for l in out.splitlines() if l.startswith("first_paint_ms=")]
        mode = os.lstat(st.ini).st_mode
        kind = "FIFO" if stat.S_ISFIFO(mode) else "symlink" if stat.S_ISLNK(mode) else \
            "folder" if stat.S_ISDIR(mode) else "file"
        print("%-22s painted=%s %s, process %s after %.1f s, peak_rss_mb=%.0f, still a %s"
              % (name, bool(paint), paint[0] if paint else "", "ended" if ended else "killed (no paint in 15 s)", took,
                 peak / 1024, kind))


def killed_save(work, build, cycles):
    preload = " ".join(fault_kit.build_shim(work, n) for n in ("no_tmpfile", "no_exchange"))
    st = Station(work, build)
    st.write_settings()
    horas = os.path.join(st.app, "Horas")

    def leftovers(label):
        beside = sorted(n for n in os.listdir(st.app) if ".zorvo-tmp-" in n)
        print("%s: beside the settings file %s; Horas.zip %s; settings file %s" % (
            label, beside or "nothing of ours", "there" if os.path.exists(os.path.join(horas, "Horas.zip")) else "gone",
            describe(st.ini)))

    st.start(preload=preload, extra_env={"ZORVO_STOP_BEFORE_RENAME": "1", "ZORVO_RENAME_MATCH": ".ini.zorvo-tmp-"})
    time.sleep(5)
    st.proc.send_signal(signal.SIGTERM)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and not fault_kit.stopped_or_gone(st.proc.pid):
        time.sleep(0.01)
    stopped = st.proc.poll() is None
    st.stop(signal.SIGKILL)
    print("exit's save stopped before its rename: %s; killed" % ("yes" if stopped else "no, the process had ended"))
    # What a kill in the middle of an unpack leaves in "Horas" too (run_package.py makes one).
    os.makedirs(horas, exist_ok=True)
    with open(os.path.join(horas, "Horas.zip"), "wb") as f:
        f.write(b"left by a killed unpack" * 1000)
    leftovers("after the kill")
    for n in range(1, cycles + 1):
        st.start()
        time.sleep(5)
        st.stop()
        leftovers("after start %d" % n)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=["kill-downloads", "sudo-then-user", "locked", "hardlink", "odd-files",
                                         "killed-save"])
    ap.add_argument("--build", default=fault_kit.default_build())
    ap.add_argument("--cycles", type=int, default=5)
    ap.add_argument("--big-mb", type=int, default=300)
    a = ap.parse_args()
    fault_kit.enter_netns("file_runs")
    build = os.path.abspath(a.build)
    fault_kit.player_in(build, "file_runs")
    with fault_kit.Run("zorvo-files-") as run:
        work = run.work
        os.chmod(work, 0o755)
        www = os.path.join(work, "www")
        run_fault.serve_lists(www, None, a.big_mb if a.scenario == "kill-downloads" else 0)
        run.start_server(www)
        {"kill-downloads": lambda: kill_downloads(work, build, a.cycles, a.big_mb),
         "sudo-then-user": lambda: sudo_then_user(work, build),
         "locked": lambda: locked(work, build),
         "hardlink": lambda: hardlink(work, build),
         "odd-files": lambda: odd_files(work, build),
         "killed-save": lambda: killed_save(work, build, a.cycles)}[a.scenario]()


if __name__ == "__main__":
    main()
