"""What the real-binary fault runs share: the private network namespace, the work folder with the
processes started in it (the test server on 127.0.0.1:80, Xvfb), the player's copy and settings
file, and the final clean-up."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
PLAYER = "ZorvoStreamingPlayer"


def default_build():
    return os.environ.get("BENCH_BUILD", os.path.join(REPO, "build"))


def enter_netns(tool):
    """Runs this script again as root in a network namespace of its own, where 127.0.0.1:80 and
    any address routed to lo are ours; returns once it runs there."""
    if os.environ.get("ZORVO_FAULT_NETNS"):
        return
    if os.geteuid() != 0:
        sys.exit("%s: needs root (a private network namespace and port 80)" % tool)
    os.environ["ZORVO_FAULT_NETNS"] = "1"
    os.execvp("unshare", ["unshare", "-n", "sh", "-c",
                          "ip link set lo up && ip route add default dev lo && exec \"$0\" \"$@\"",
                          sys.executable] + sys.argv)


def player_in(build, tool):
    """The Release player of that build folder; ends the run when there is none."""
    player = os.path.join(build, "player", PLAYER)
    if not os.path.isfile(player):
        sys.exit("%s: no player at %s (bash scripts/run builds it)" % (tool, player))
    return player


def copy_player(player, app):
    """The player's own copy in app (its settings file and folders go beside it)."""
    binary = os.path.join(app, PLAYER)
    shutil.copy(player, binary)
    return binary


def settings_text(label, urls, timer="10", contingency="S", commercials="N"):
    """A settings file with one entry per stream address."""
    text = ("[Configuracao]\niConfOpen=0\niTimerContingencia=%s\nsAutoPlay=S\nsMinimized=N\n"
            "sCreditos=Zorvo Streaming Player - %s\nsURLCreditos=https://example.org/\n"
            "iPlayerAtual=0\nsIdFilial=1\n[URL]\nnoStreaming=%d\n" % (timer, label, len(urls)))
    for n, url in enumerate(urls):
        text += ("sDescricao%d=Entrada %d\nsUrl%d=%s\nsContingencia%d=%s\nsComerciais%d=%s\n"
                 % (n, n + 1, n, url, n, contingency, n, commercials))
    return text


def build_shim(work, name):
    """tests/net/NAME_shim.c built into work as a library to preload; its path."""
    shim = os.path.join(work, name + ".so")
    subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-o", shim, os.path.join(REPO, "tests/net/%s_shim.c" % name),
                    "-ldl"], check=True)
    return shim


def stopped_or_gone(pid):
    """Whether the process is stopped by a signal, or has ended."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("T", "t", "Z")
    except OSError:
        return True


def peak_rss_kb(pid):
    """The process's peak resident memory (VmHWM) in kB; 0 once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Run:
    """The work folder and the processes of one run; leaving the block ends the processes (the
    last started first) and removes the folder."""

    def __init__(self, prefix, parent=None):
        self.work = tempfile.mkdtemp(prefix=prefix, dir=parent)
        self.procs = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.work, ignore_errors=True)
        return False

    def path(self, *names):
        return os.path.join(self.work, *names)

    def start(self, argv, log, **kw):
        """Starts argv with its output in the work folder's file log; returns the process."""
        out = open(self.path(log), "w")
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, **kw)
        out.close()  # the child holds its own copy
        self.procs.append(proc)
        return proc

    def start_server(self, www):
        """The test server on 127.0.0.1:80 serving www (log server.out)."""
        proc = self.start([sys.executable, os.path.join(REPO, "tests/server/test_server.py"), "--host",
                           "127.0.0.1", "--port", "80", "--root", www], "server.out")
        time.sleep(1)
        return proc

    def start_xvfb(self):
        """Xvfb on a display it finds free itself (-displayfd: runs side by side never share one,
        and one run's end never takes another's display away); returns the display's number."""
        r, w = os.pipe()
        self.procs.append(subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                                            "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))
        os.close(w)
        with os.fdopen(r) as told:
            number = told.readline().strip()
        if not number.isdigit():
            sys.exit("Xvfb did not start")
        return int(number)

    def start_captured_player(self, binary, app, display):
        """The player on Xvfb's display, SDL's disk driver writing what it plays to the work
        folder's capture.raw at a sound card's pace; returns (process, capture, start time)."""
        capture = self.path("capture.raw")
        env = dict(os.environ, DISPLAY=":%d" % display, QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=capture, SDL_DISKAUDIODELAY="22")
        started = time.monotonic()
        return self.start([binary], "player.out", cwd=app, env=env), capture, started

    def keep(self, folder, names):
        """Copies those of the work folder's files that exist to folder (--keep)."""
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        for name in names:
            if os.path.exists(self.path(name)):
                shutil.copy(self.path(name), folder)
