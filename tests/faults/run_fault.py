#!/usr/bin/env python3
"""Runs the real player binary (a Release build) against the local test server with one fault
switched on, captures what it played (SDL's disk driver) and reports the silences and which source
was heard when.

  tests/faults/run_fault.py SCENARIO [--build build] [--keep DIR]

Scenarios:
  stream         the stream address is --path on the test server (its faults are in the query,
                 e.g. "/live.mp3?icy=1&stall_after=320000&stall_for=15", the stream running at
                 16 000 bytes a second); runs --seconds (75); --big-mb N makes the first
                 contingency file N MB, so its download runs while the stream plays
  outage-held    the stream is lost, then every reconnect attempt is accepted and never answered
  outage-stall   the same, each attempt getting the headers and then nothing
  block-start    a reconnect attempt that the server answers 8 s late is under way when a
                 commercial block begins (three commercials of 3 s)
  switch-storm   three entries whose servers answer 3 s late; twenty next/previous clicks in 5 s
                 (xdotool); which entry is heard afterwards
  hls-freeze     the stream is a live HLS playlist (1 s segments) whose encoder stops at 20 s while
                 its server keeps serving the last playlist and segments, and starts again under a
                 later media sequence at 60 s; what was heard between, and whether any segment
                 was fetched twice
  block-outage-404, block-outage-held, block-outage-back
                 the stream is lost 30 s before a block (three commercials of 3 s), and every new
                 request gets 404 (or is held); the block ends in that outage. -back: 404, and the
                 server is back 1.4 s after the block's end. Reports the silence after the block
                 and when the item and the stream came.
  held-after-block, held-after-switch
                 the stream plays; the server holds every new connection from just before the
                 block's end (or a click on next, to a second entry of the same server) until 15 s
                 after it. Reports the silence after that moment and when the stream came back.

  delay-back     (the server answering each request 0.4 s late) the stream is lost at 25 s (its connection closed, new requests 404, or held with
                 --down hold: a held request is never answered); the server is
                 back --back seconds from the delay's end (10 s after the loss, when the reconnect
                 check also comes due), or never with --back none. Reports what was heard from the
                 end of the stream's audio on: any contingency item before the stream (a flash) and
                 the silence.
  block-back-early, block-back-late
                 (the server answering each request 0.4 s late) the stream is lost 9 s before a block's minute (404 or --down hold), so the delay runs
                 out during the block; the server is back 2 s into the block, or 1 s before its end.
                 Reports what came after the last commercial.
  switch-before-block
                 a second entry whose stream is slow to fill (32 kbps, no burst); next is clicked 0.9 s
                 before a block's minute. Reports what came after the last commercial.

Needs root: it runs in a private network namespace, with the test server on 127.0.0.1:80 (the
network's server is the host of the stream address), and Xvfb for the window. The sources are
tones of their own pitch: the stream 330 Hz (the storm's three entries 330, 400 and 470 Hz),
contingency items 540-840 Hz, commercials 1500-1900 Hz, so the capture tells who was on air.
"""
import argparse
import array
import json
import os
import subprocess
import sys
import time
import urllib.request
import zipfile

import fault_kit

RATE = 44100
STREAM_HZ = 330
ENTRY_HZ = [330, 400, 470]
CLICKS = "NNPNPPNNPNNPPNPNNPPN"  # N next, P previous
ITEM_HZ = [540, 640, 740, 840]
STORM = False
COMMERCIAL_HZ = [1500, 1700, 1900]


def tone(path, hz, seconds, bitrate="128k"):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=%d:sample_rate=44100:duration=%s" % (hz, seconds), "-ac", "2",
                    "-c:a", "libmp3lame", "-b:a", bitrate, path], check=True)


def control(query):
    try:
        urllib.request.urlopen("http://127.0.0.1/_control?" + query, timeout=2).read()
    except OSError as e:
        print("control %s: %s" % (query, e), file=sys.stderr)


def serve_lists(www, block_minute, big_mb=0):
    os.makedirs(os.path.join(www, "musicas"))
    os.makedirs(os.path.join(www, "comerciais"))
    os.makedirs(os.path.join(www, "horas"))
    tone(os.path.join(www, "live_source.mp3"), STREAM_HZ, 20)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=%d:sample_rate=44100:duration=20" % STREAM_HZ, "-ac", "2", "-c:a", "aac",
                    "-b:a", "128k", "-f", "adts", os.path.join(www, "other_codec.aac")], check=True)
    for n, hz in enumerate(ENTRY_HZ, 1):
        tone(os.path.join(www, "entry%d.mp3" % n), hz, 20)
    items = []
    for i, hz in enumerate(ITEM_HZ, 1):
        tone(os.path.join(www, "musicas", "ID%d_song%d.mp3" % (i, i)), hz, 4)
        items.append({"PreIteCodigo": i, "PreIteNome": "Song %d" % i, "PreIteArquivo": "song%d.mp3" % i,
                      "CodigoExterno": 0, "PreCodigo": 1, "PreIteDuracao": 4, "PreIteDuracaoExtenso": "00:04",
                      "EmpCodigo": 1, "CliCodigo": 1, "PreID": "ID%d" % i, "PreIteOrdem": i, "PreIteTipo": "M"})
    if big_mb:
        with open(os.path.join(www, "musicas", "ID1_song1.mp3"), "ab") as f:
            f.write(os.urandom(big_mb * 1024 * 1024))
    with open(os.path.join(www, "RecuperaContingencia.json"), "w") as f:
        json.dump(items, f)
    commercials = []
    if block_minute is not None:
        for i, hz in enumerate(COMMERCIAL_HZ, 1):
            os.makedirs(os.path.join(www, "comerciais", "9"), exist_ok=True)
            tone(os.path.join(www, "comerciais", "9", "IDC%d_C%d.mp3" % (i, i)), hz, 3)
            commercials.append({"BloBloco": block_minute, "DisComCodigo": 7, "ComArquivo": "C%d.mp3" % i,
                                "ComNome": "C%d" % i, "ComDuracaoSegundos": 3, "ComDuracaoTexto": "00:03",
                                "DisComOrdem": i, "AnuID": "9", "ComID": "IDC%d" % i})
    with open(os.path.join(www, "RecuperaComerciais.json"), "w") as f:
        json.dump(commercials, f)
    tone(os.path.join(www, "H00M00.mp3"), 880, 1)
    with zipfile.ZipFile(os.path.join(www, "horas", "horas.zip"), "w") as z:
        z.write(os.path.join(www, "H00M00.mp3"), "H00M00.mp3")


HLS_FREEZE_AT, HLS_RESTART_AT, HLS_RUN_S = 20, 60, 95


def hls_freeze_pool(www):
    """hls-freeze: eight 1 s AAC segments of the stream's tone that the server cycles through."""
    os.makedirs(os.path.join(www, "hlslive"))
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=%d:sample_rate=44100:duration=8" % STREAM_HZ, "-ac", "2", "-c:a", "aac",
                    "-b:a", "64k", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0", "-hls_playlist_type", "vod",
                    "-hls_segment_filename", os.path.join(www, "hlslive", "seg%d.ts"),
                    os.path.join(www, "hlslive", "pool.m3u8")], check=True)


def hls_freeze(at):
    """hls-freeze: the timeline of the run; returns the served segments."""
    at(HLS_FREEZE_AT)
    control("hls_freeze=1")
    print("%d s: the playlist stops growing; its last window is still served" % HLS_FREEZE_AT)
    at(HLS_RESTART_AT)
    control("hls_restart=1")
    print("%d s: the encoder starts again, 1000 segments further on" % HLS_RESTART_AT)
    at(HLS_RUN_S)
    with urllib.request.urlopen("http://127.0.0.1/_control?", timeout=2) as r:
        return json.load(r)["hls_served"]


def hls_freeze_verdict(runs, served, delay_s):
    """hls-freeze: the silence from the last new audio to contingency, and stale audio after it."""
    gap = next((r for r in runs if r[0] == "silence" and r[1] > HLS_FREEZE_AT and r[2] - r[1] >= 1), None)
    last_new = gap[1] if gap else float("nan")
    item = next((r[1] for r in runs if r[0] == "item" and r[1] > last_new), float("nan"))
    # A window at an item's fade can pass for the stream's pitch; a replayed segment lasts a second.
    stale = sum(r[2] - r[1] for r in runs if r[0] == "stream" and last_new < r[1] < HLS_RESTART_AT
                and r[2] - r[1] >= 0.3)
    back = next((r[1] for r in runs if r[0] == "stream" and r[1] >= HLS_RESTART_AT), float("nan"))
    print("last_new_audio_s=%.1f contingency_s=%.1f silence_to_contingency_s=%.1f (delay %d s)"
          % (last_new, item, item - last_new, delay_s))
    print("stale_stream_heard_s=%.1f segments_served=%d fetched_twice=%d stream_back_s=%.1f"
          % (stale, len(served), len(served) - len(set(served)), back))


def windows(capture, ms=100):
    """(seconds, rms, estimated pitch) for each window of the capture (float32 stereo)."""
    data = array.array("f")
    with open(capture, "rb") as f:
        data.frombytes(f.read())
    frames = len(data) // 2
    step = RATE * ms // 1000
    out = []
    for start in range(0, frames - step, step):
        left = data[2 * start:2 * (start + step):2]
        rms = (sum(x * x for x in left) / len(left)) ** 0.5
        crossings = sum(1 for a, b in zip(left, left[1:]) if (a < 0) != (b < 0))
        out.append((start / RATE, rms, crossings / 2 / (ms / 1000)))
    return out


def source_of(rms, hz):
    if rms < 1e-3:
        return "silence"
    named = [("entry%d" % n, [hz]) for n, hz in enumerate(ENTRY_HZ, 1)] if STORM else [("stream", [STREAM_HZ])]
    for name, pitches in named + [("item", ITEM_HZ), ("commercial", COMMERCIAL_HZ)]:
        if any(abs(hz - p) < 40 for p in pitches):
            return name
    return "mixed"


def report(capture, since_s):
    runs = []  # [source, from, to]
    for t, rms, hz in windows(capture):
        s = source_of(rms, hz)
        if runs and runs[-1][0] == s:
            runs[-1][2] = t + 0.1
        else:
            runs.append([s, t, t + 0.1])
    # The part of each silence after since_s (a silence that began before it counts from there).
    longest = max((r[2] - max(r[1], since_s) for r in runs if r[0] == "silence" and r[2] > since_s), default=0.0)
    print("timeline (source from-to s):")
    for s, a, b in runs:
        if b - a >= 0.3 or s == "silence":
            print("  %-10s %7.1f %7.1f" % (s, a, b))
    print("longest_silence_s=%.2f since=%.1f" % (longest, since_s))
    return runs, longest


# ---- silence after a block or a switch (scenarios of their own; see the docstring) ----
SILENCE_SCENARIOS = ["block-outage-404", "block-outage-held", "block-outage-back", "held-after-block",
                     "held-after-switch"]
SILENCE_WITH_BLOCK = SILENCE_SCENARIOS[:4]


def silence_scenario(name, at, block_s, click_next):
    """Drives one of SILENCE_SCENARIOS; returns (since, the event's time or None: the block's end,
    read from the capture)."""
    if name.startswith("block-outage"):
        at(block_s - 30)
        control("close=1")
        at(block_s - 29)
        control("close=0&" + ("hold=1" if name == "block-outage-held" else "fail=/live.mp3"))
        print("%.0f s: the stream is lost; new requests %s" % (block_s - 30, "held" if name.endswith("held") else "404"))
        if name == "block-outage-back":
            # The block ends ~10 s after its minute (its start 1 s later, two fades, 3 x 3 s).
            at(block_s + 10 + 1.4)
            control("reset=1")
            print("%.1f s: the server is back" % (block_s + 11.4))
        at(block_s + 45)
        return block_s - 15, None
    if name == "held-after-block":
        at(block_s + 5)
        control("hold=1")
        print("%.0f s: new connections held" % (block_s + 5))
        at(block_s + 10.5 + 15)
        control("hold=0")
        print("%.1f s: new connections answered" % (block_s + 25.5))
        at(block_s + 50)
        return block_s - 15, None
    at(25)
    control("hold=1")
    click_next()
    print("25 s: new connections held; next clicked")
    at(40)
    control("hold=0")
    print("40 s: new connections answered")
    at(70)
    return 20, 25.0


def block_end(runs):
    """The end of the last commercial heard; None (and said) when no block was heard."""
    ends = [b for s, a, b in runs if s == "commercial" and b - a >= 0.5]
    if not ends:
        print("no block heard")
        return None
    return ends[-1]


def silence_figures(runs, event):
    """After the event (the block's end: the end of the last commercial): the longest silence,
    and when the first item and the stream came."""
    if event is None:
        event = block_end(runs)
        if event is None:
            return
    else:
        # The switch's moment in the capture (which starts a little after the run): where the
        # stream heard before it ends.
        event = next((b for s, a, b in runs if s == "stream" and b > event), event)
    after = [(s, max(a, event), b) for s, a, b in runs if b > event]
    longest = max((b - a for s, a, b in after if s == "silence"), default=0.0)
    item = next((a - event for s, a, b in runs if s == "item" and a >= event and b - a >= 0.3), None)
    stream = next((a - event for s, a, b in runs if s == "stream" and a > event and b - a >= 0.3), None)
    fmt = lambda v: "none" if v is None else "%.1f" % v
    print("event_s=%.1f silence_after_s=%.2f item_after_s=%s stream_after_s=%s"
          % (event, longest, fmt(item), fmt(stream)))


# ---- the moment the stream comes back (see the docstring) ----
HANDOVER_SCENARIOS = ["delay-back", "block-back-early", "block-back-late", "switch-before-block"]
HANDOVER_WITH_BLOCK = HANDOVER_SCENARIOS[1:]
LOSS_AT = 25


def handover_scenario(name, at, block_s, click_next, back, down):
    """Drives one of HANDOVER_SCENARIOS; returns (since, the event's time or None: the block's
    end, read from the capture)."""
    down_switch = "fail=/live.mp3" if down == "404" else "hold=1"
    if name == "delay-back":
        at(LOSS_AT)
        control("close=1")
        at(LOSS_AT + 0.5)
        control("close=0&" + down_switch)
        print("%.1f s: the stream is lost (new requests %s from then on)" % (LOSS_AT, down))
        # The loss is noticed as the download ends, and the delay counts from its last new audio.
        if back is not None:
            at(LOSS_AT + 10 + back)
            control("reset=1")
            print("%.2f s: the server is back (%+.1f s from the delay's end)" % (LOSS_AT + 10 + back, back))
        at(LOSS_AT + 45)
        return LOSS_AT, LOSS_AT
    if name.startswith("block-back"):
        at(block_s - 9)
        control("close=1")
        at(block_s - 8.5)
        control("close=0&" + down_switch)
        print("%.1f s: the stream is lost 9 s before the block's minute; new requests %s" % (block_s - 9, down))
        # The block starts a second after its minute and ends ~10.3 s after it.
        back_s = block_s + (3 if name == "block-back-early" else 9.3)
        at(back_s)
        control("reset=1")
        print("%.1f s: the server is back" % back_s)
        at(block_s + 40)
        return block_s - 15, None
    at(block_s - 0.9)
    click_next()
    print("%.1f s: next clicked, to the slow stream, 0.9 s before the block's minute" % (block_s - 0.9))
    at(block_s + 35)
    return block_s - 15, None


def handover_figures(runs, event):
    """From the event (the block's end, or the loss: then from where the stream's audio ran dry):
    the contingency heard before the stream came back (a flash when under 3 s), when it came, and
    the longest silence."""
    if event is None:
        event = block_end(runs)
        if event is None:
            return
    else:
        event = next((b for s, a, b in runs if s == "stream" and b > event - 2), event)
    stream = next((a for s, a, b in runs if s == "stream" and a > event and b - a >= 0.3), None)
    until = stream if stream is not None else runs[-1][2]
    # A single window at a commercial's end can pass for an item's pitch: an item is heard longer.
    items = [(a, b) for s, a, b in runs if s == "item" and b - a >= 0.2 and b > event and a < until]
    heard = sum(b - max(a, event) for a, b in items)
    silences = [min(b, until) - max(a, event) for s, a, b in runs if s == "silence" and b > event and a < until]
    fmt = lambda v: "none" if v is None else "%.1f" % v
    print("event_s=%.1f item_first_after_s=%s item_heard_before_stream_s=%.2f flash=%s stream_after_s=%s "
          "longest_silence_after_s=%.2f"
          % (event, fmt(items[0][0] - event if items else None), heard,
             "yes" if items and stream is not None and heard < 3 else "no",
             fmt(None if stream is None else stream - event), max(silences, default=0.0)))


def player_window(env):
    """The player's windows (xdotool's ids); ends the run when there is none."""
    wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Zorvo"], env=env, capture_output=True,
                         text=True).stdout.split()
    if not wid:
        sys.exit("run_fault: the player's window was not found")
    return wid


def click(env, wid, x):
    """A click at x on the player's button row (the last of its windows)."""
    subprocess.run(["xdotool", "mousemove", "--window", wid[-1], str(x), "45", "sleep", "0.05",
                    "mousedown", "1", "sleep", "0.05", "mouseup", "1"], env=env)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=["stream", "outage-held", "outage-stall", "block-start", "switch-storm",
                                        "hls-freeze"] + SILENCE_SCENARIOS + HANDOVER_SCENARIOS)
    ap.add_argument("--back", default="0", help="delay-back: the server back this many seconds from the delay's "
                    "end, or none")
    ap.add_argument("--down", choices=["404", "hold"], default="404",
                    help="delay-back, block-back-*: while down, new requests get 404 or are held")
    ap.add_argument("--path", default="/live.mp3?burst=65536", help="stream: the stream address's path and query")
    ap.add_argument("--seconds", type=float, default=75, help="stream: how long the player runs")
    ap.add_argument("--big-mb", type=int, default=0, help="stream: the first contingency file's size")
    ap.add_argument("--build", default=fault_kit.default_build())
    ap.add_argument("--keep", help="copy the capture and the logs here")
    a = ap.parse_args()
    global STORM
    STORM = a.scenario == "switch-storm"
    fault_kit.enter_netns("run_fault")
    player = fault_kit.player_in(a.build, "run_fault")

    with fault_kit.Run("zorvo-fault-") as run:
        work = run.work
        now = time.localtime()
        # A block two minutes ahead leaves time for the first load and a steady stream first.
        block_at = ((now.tm_hour * 60 + now.tm_min + 2) % 1440
                    if a.scenario == "block-start" or a.scenario in SILENCE_WITH_BLOCK + HANDOVER_WITH_BLOCK
                    else None)
        www = os.path.join(work, "www")
        serve_lists(www, block_at, a.big_mb)
        if a.scenario == "hls-freeze":
            hls_freeze_pool(www)
        run.start_server(www)
        display = run.start_xvfb()
        app = os.path.join(work, "player")
        os.makedirs(app)
        binary = fault_kit.copy_player(player, app)
        if STORM:
            entries = ["http://127.0.0.1:80/stream.mp3?src=entry%d.mp3&burst=65536&answer_after=3000" % n
                       for n in (1, 2, 3)]
        elif a.scenario == "hls-freeze":
            entries = ["http://127.0.0.1:80/hlslive/live.m3u8"]
        elif a.scenario == "held-after-switch":
            entries = ["http://127.0.0.1:80/live.mp3?burst=65536", "http://127.0.0.1:80/live.mp3?burst=65536&e=2"]
        elif a.scenario in HANDOVER_SCENARIOS[:3]:
            # A server that answers 0.4 s after each request, as a distant one does: a start then
            # takes a moment, as the ones measured in the field.
            entries = ["http://127.0.0.1:80/live.mp3?burst=65536&answer_after=400"]
        elif a.scenario == "switch-before-block":
            tone(os.path.join(www, "source32.mp3"), STREAM_HZ, 20, "32k")
            entries = ["http://127.0.0.1:80/live.mp3?burst=65536",
                       "http://127.0.0.1:80/stream.mp3?src=source32.mp3&kbps=32"]
        else:
            entries = ["http://127.0.0.1:80" + (a.path if a.scenario == "stream" else "/live.mp3?burst=65536")]
        with open(os.path.join(app, "ZorvoStreamingPlayer.ini"), "w") as f:
            f.write(fault_kit.settings_text("fault run", entries, commercials="S" if block_at is not None else "N"))
        player_proc, capture, started = run.start_captured_player(binary, app, display)

        def at(seconds):
            time.sleep(max(0.0, started + seconds - time.monotonic()))

        silence_event = False
        if a.scenario == "stream":
            at(a.seconds)
            since = 0
        elif a.scenario == "hls-freeze":
            served = hls_freeze(at)
            since = HLS_FREEZE_AT
        elif a.scenario in SILENCE_SCENARIOS + HANDOVER_SCENARIOS:
            def click_next():
                click(env, player_window(env), 532)
            block_s = None
            if block_at is not None:
                # In the run's seconds, taken now: preparing the files took a while.
                wall = time.time()
                lt = time.localtime(wall)
                midnight_s = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec + (wall % 1)
                block_s = time.monotonic() - started + (block_at * 60 - midnight_s) % 86400
                print("block minute at %.1f s" % block_s)
            if a.scenario in HANDOVER_SCENARIOS:
                back = None if a.back == "none" else float(a.back)
                since, silence_event = handover_scenario(a.scenario, at, block_s, click_next, back, a.down)
            else:
                since, silence_event = silence_scenario(a.scenario, at, block_s, click_next)
        elif STORM:
            at(15)
            wid = player_window(env)
            print("windows: %s" % wid)
            selected = 0
            for i, k in enumerate(CLICKS):
                at(15 + i * 0.25)
                x = 532 if k == "N" else 84  # the next and previous buttons' centres
                click(env, wid, x)
                selected = min(selected + 1, 2) if k == "N" else max(selected - 1, 0)
            last_click = 15 + (len(CLICKS) - 1) * 0.25
            print("%d clicks from 15 s to %.2f s; entry%d selected last" % (len(CLICKS), last_click, selected + 1))
            at(last_click + 30)
            since = last_click + 1
        elif a.scenario.startswith("outage"):
            at(20)
            print("20 s: the stream is lost")
            control("close=1")
            at(23)
            control("close=0&" + ("hold=1" if a.scenario == "outage-held" else "stall=1"))
            print("23 s: every reconnect attempt is now %s" % ("held" if a.scenario == "outage-held" else "stalled"))
            at(23 + 150)
            since = 45  # the loss's notice and the 10 s delay are silent by design
        else:
            # The block's minute, in the run's seconds; the loss 15 s before it, so that the
            # reconnect attempt 10 s after the loss (answered 8 s late) is under way when the block
            # begins, a second after its minute.
            block_s = (block_at * 60 - (now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec)) % 86400
            at(block_s - 15)
            print("%.0f s: the stream is lost; new requests answered 8 s late" % (block_s - 15))
            control("close=1")
            at(block_s - 13)
            control("close=0&answer_after=8000")
            print("block minute at %.0f s" % block_s)
            at(block_s + 30)
            since = block_s + 1
        peak_kb = fault_kit.peak_rss_kb(player_proc.pid)
        player_proc.terminate()
        player_proc.wait(timeout=10)
        print("player ran %.0f s, peak_rss_mb=%.1f" % (time.monotonic() - started, peak_kb / 1024))
        runs, _ = report(capture, since)
        if a.scenario == "hls-freeze":
            hls_freeze_verdict(runs, served, 10)
        if a.scenario in SILENCE_SCENARIOS:
            silence_figures(runs, silence_event)
        if a.scenario in HANDOVER_SCENARIOS:
            handover_figures(runs, silence_event)
        run.keep(a.keep, ("capture.raw", "player.out", "server.out"))


if __name__ == "__main__":
    main()
