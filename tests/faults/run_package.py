#!/usr/bin/env python3
"""Runs the real player binary (a Release build) against the local test server with a hostile
time-check package, ticks "Lista Contingência" in the stream-address grid so the first load
fetches it, and reports what "Horas" holds, how many bytes reached the disk at most, and, with
--sigterm, how long the process took to end after SIGTERM sent once the package was served.

  tests/faults/run_package.py PACKAGE [--build build] [--sigterm SECONDS | --sigkill SECONDS]
                              [--no-exchange-kill] [--linked-horas] [--small-disk MB] [--keep DIR]

Packages:
  bomb2g     one entry inflating to 2 GiB (a 2 MB package)
  zip64      one zip64 entry of 4.1 GiB (a 4 MB package)
  many       100 000 entries (a 10 MB package)
  heavy      1440 entries of 8 MiB each (an 11 MB package): each within the entry bound, so the
             unpack runs until the total bound stops it; the one to kill in the middle
  links      the whole set, the 24 hours' first minutes as symbolic-link entries
  huge       a 1 GiB body of zeros for horas.zip, its length announced (huge-nolength: not)
  normal     the whole set, 1440 files of 40 KB
"Horas" starts with an old set of 1439 small files (H23M59 missing, so the first load fetches the
package) and a Horas.zip that a killed unpack left; the output tells whether the start removed it.

Options:
  --sigkill S         SIGKILL S seconds after the package was served, then start the player again
                      and report what that start made of "Horas" and the leftovers
  --no-exchange-kill  a preloaded library takes RENAME_EXCHANGE away and stops the player right
                      before the second rename of the swap ("Horas" is then missing); it is killed
                      there and started again, as with --sigkill
  --linked-horas      "Horas" is a symbolic link to a folder "Dia" elsewhere
  --small-disk MB     the player's folder on a tmpfs of that size (the least free space is told)

Needs root: it runs in a private network namespace, with the test server on 127.0.0.1:80, and
Xvfb for the window; xdotool clicks the settings panel open, "Alterar", the check box, and
"Cancelar" (a row left open would put up a box at the exit).
"""
import argparse
import os
import random
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import fault_kit  # noqa: E402  (the namespace, the server, Xvfb and the clean-up)
import run_fault  # noqa: E402  (the same lists and tones as the playback faults)

MAKE_ZIP = os.path.join(REPO, "tests", "net", "make_zip.py")


def make_package(kind, out):
    if kind == "bomb2g":
        script = "bomb\tH00M00.mp3\t2048\n"
    elif kind == "zip64":
        script = "bomb\tH00M00.mp3\t4200\tzip64\n"
    elif kind == "many":
        script = "many\t100000\n"
    elif kind == "heavy":
        script = "".join("bomb\tH%02dM%02d.mp3\t8\n" % (m // 60, m % 60) for m in range(1440))
    elif kind == "links":
        script = "".join("entry\tH%02dM%02d.mp3\tstored\t%s\n" % (
            m // 60, m % 60, b"../../../../etc/passwd".hex() + "\t120777" if m % 60 == 0 else b"new".hex())
            for m in range(1440))
    elif kind.startswith("huge"):
        script = "entry\tH00M00.mp3\tstored\t%s\n" % b"new".hex()   # the server sends 1 GiB instead
    else:
        rnd = random.Random(26)
        script = "".join("entry\tH%02dM%02d.mp3\tdeflated\t%s\n" % (m // 60, m % 60, (b"ID3" + rnd.randbytes(40 * 1024)).hex())
                         for m in range(1440))
    subprocess.run(["/usr/bin/python3", MAKE_ZIP, out], input=script.encode(), check=True)


def bytes_under(path):
    total = 0
    for root, _dirs, files in os.walk(path):
        for f in files:
            try:
                total += os.lstat(os.path.join(root, f)).st_size
            except OSError:
                pass
    return total


def least_free(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def describe_horas(horas, besides):
    """What "Horas" holds, and the leftovers of our pattern in each folder of besides."""
    names = sorted(os.listdir(horas)) if os.path.isdir(horas) else []
    minutes = [n for n in names if len(n) == 10 and n.startswith("H") and n.endswith(".mp3")]
    marks = {}
    for n in minutes:
        path = os.path.join(horas, n)
        head = b"<link>" if os.path.islink(path) else open(path, "rb").read(3)
        marks[head] = marks.get(head, 0) + 1
    print("  Horas: %s, %d entries, %d minute files, contents %s, other names %s" % (
        "missing" if not os.path.isdir(horas) else "there", len(names), len(minutes),
        {k.decode("latin-1"): v for k, v in marks.items()}, [n for n in names if n not in minutes][:5]))
    for folder in besides:
        left = [n for n in os.listdir(folder) if "zorvo-tmp" in n]
        files = sum(len(f) for d in left for _r, _d, f in os.walk(os.path.join(folder, d)))
        print("  beside Horas in %s: %s (%d files in them)" % (os.path.basename(folder), left, files))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("package", choices=["bomb2g", "zip64", "many", "heavy", "links", "huge", "huge-nolength",
                                           "normal"])
    ap.add_argument("--build", default=fault_kit.default_build())
    ap.add_argument("--sigterm", type=float, help="SIGTERM this long after the package was served")
    ap.add_argument("--sigkill", type=float, help="SIGKILL this long after the package was served, then restart")
    ap.add_argument("--no-exchange-kill", action="store_true")
    ap.add_argument("--linked-horas", action="store_true")
    ap.add_argument("--small-disk", type=int, help="MB of a tmpfs for the player's folder")
    ap.add_argument("--keep", help="copy the logs here")
    a = ap.parse_args()
    fault_kit.enter_netns("run_package")
    player = fault_kit.player_in(a.build, "run_package")

    with fault_kit.Run("zorvo-package-", os.path.dirname(os.path.abspath(a.build))) as run:
        work = run.work
        app = os.path.join(work, "player")
        os.makedirs(app)
        if a.small_disk:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % a.small_disk, "tmpfs", app], check=True)
        try:
            play(a, run, player, app)
        finally:
            if a.small_disk:
                subprocess.run(["umount", "-l", app])


def play(a, run, player, app):
    work = run.work
    www = os.path.join(work, "www")
    run_fault.serve_lists(www, None)
    make_package(a.package, os.path.join(www, "horas", "horas.zip"))
    print("package: %s, %d bytes" % (a.package, os.path.getsize(os.path.join(www, "horas", "horas.zip"))))
    run.start_server(www)
    if a.package.startswith("huge"):
        urllib.request.urlopen("http://127.0.0.1/_net/fault?path=/horas/horas.zip&mode=" + a.package, timeout=5).read()
    display = run.start_xvfb()
    horas = os.path.join(app, "Horas")
    target = horas
    if a.linked_horas:
        target = os.path.join(work, "elsewhere", "Dia")
        os.makedirs(target)
        os.symlink(target, horas)
    else:
        os.makedirs(horas)
    besides = sorted({app, os.path.dirname(target)})
    for m in range(1439):
        with open(os.path.join(target, "H%02dM%02d.mp3" % (m // 60, m % 60)), "wb") as f:
            f.write(b"old")
    with open(os.path.join(target, "Horas.zip"), "wb") as f:
        f.write(b"left by a killed run")
    binary = fault_kit.copy_player(player, app)
    with open(os.path.join(app, "ZorvoStreamingPlayer.ini"), "w") as f:
        f.write(fault_kit.settings_text("package run", ["http://127.0.0.1:80/live.mp3?burst=65536"],
                                        contingency="N"))
    env = dict(os.environ, DISPLAY=":%d" % display, QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="dummy")
    first_env = dict(env)
    if a.no_exchange_kill:
        first_env.update(LD_PRELOAD=fault_kit.build_shim(work, "no_exchange"), ZORVO_STOP_BEFORE_RENAME="2",
                         ZORVO_RENAME_MATCH=os.path.basename(target) + ".zorvo-tmp-")
    player_proc = run.start([binary], "player.out", cwd=app, env=first_env)
    pid = player_proc.pid
    time.sleep(5)
    print("the package a killed run left: %s after the start" % (
        "still there" if os.path.exists(os.path.join(target, "Horas.zip")) else "gone"))

    def click(x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.1", "mousedown", "1", "sleep",
                        "0.05", "mouseup", "1"], env=env, check=True)

    # The window sits centred: settings panel, "Alterar", the grid scrolled right, the box.
    click(765, 462)
    time.sleep(2)
    click(440, 726)
    time.sleep(0.5)
    click(730, 698)
    time.sleep(0.3)
    click(730, 698)
    time.sleep(0.5)
    peak = [0]
    least = [least_free(app)]
    stop = threading.Event()

    def watch():   # the most bytes under the app's folder and the least free space, every 20 ms
        while not stop.is_set():
            peak[0] = max(peak[0], bytes_under(app) - os.path.getsize(os.path.join(app, "ZorvoStreamingPlayer")))
            least[0] = min(least[0], least_free(app))
            time.sleep(0.02)
    watcher = threading.Thread(target=watch)
    watcher.start()
    ticked = time.monotonic()
    click(567, 583)
    time.sleep(0.1)
    click(598, 726)
    print("ticked \"Lista Contingência\"")
    served = None
    while time.monotonic() - ticked < 20:
        try:
            log = urllib.request.urlopen("http://127.0.0.1/_net/requests", timeout=2).read().decode()
        except OSError:
            log = ""
        if "/horas/horas.zip" in log:
            served = time.monotonic()
            break
        time.sleep(0.01)
    print("package served %s" % ("after %.2f s" % (served - ticked) if served else "never"))
    ended_in = None
    restart = False
    if a.sigterm is not None and served:
        time.sleep(max(0.0, served + a.sigterm - time.monotonic()))
        sent = time.monotonic()
        os.kill(pid, 15)
        try:
            player_proc.wait(timeout=30)
            ended_in = time.monotonic() - sent
        except subprocess.TimeoutExpired:
            pass
        print("SIGTERM %.2f s after the package was served: %s" % (
            a.sigterm, "gone in %.2f s" % ended_in if ended_in is not None else "still running after 30 s"))
    elif a.sigkill is not None and served:
        time.sleep(max(0.0, served + a.sigkill - time.monotonic()))
        os.kill(pid, 9)
        player_proc.wait(timeout=30)
        print("SIGKILL %.2f s after the package was served" % a.sigkill)
        restart = True
    elif a.no_exchange_kill and served:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not fault_kit.stopped_or_gone(pid):
            time.sleep(0.01)
        stopped = player_proc.poll() is None
        os.kill(pid, 9)
        player_proc.wait(timeout=30)
        print("stopped before the swap's second rename: %s; SIGKILL" % ("yes" if stopped else "no, it had ended"))
        restart = True
    else:
        time.sleep(10)
    stop.set()
    watcher.join()
    print("after the run:")
    describe_horas(horas, besides)
    print("most bytes on disk under the player's folder during the run: %.1f MB" % (peak[0] / 1e6))
    if a.small_disk:
        print("least free space on the player's disk: %.1f MB (a tmpfs of %d MiB)" % (least[0] / 1e6, a.small_disk))
    if player_proc.poll() is None:
        print("player still running: yes")
        player_proc.terminate()
        sent = time.monotonic()
        try:
            player_proc.wait(timeout=10)
            print("ended after SIGTERM in %.2f s" % (time.monotonic() - sent))
        except subprocess.TimeoutExpired:
            print("still running 10 s after SIGTERM")
    if restart:
        again = run.start([binary], "player2.out", cwd=app, env=env)
        time.sleep(5)
        print("after the next start:")
        describe_horas(horas, besides)
        again.terminate()
        again.wait(timeout=10)
    run.keep(a.keep, ("player.out", "player2.out", "server.out"))


if __name__ == "__main__":
    main()
