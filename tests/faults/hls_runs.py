#!/usr/bin/env python3
"""Runs the real player binary (a Release build) against the local test server's live HLS route
with one of the route's faults switched on, captures what it played (SDL's disk driver) and
reports the longest silence, whether the stream was given up (contingency heard), and whether a
segment was fetched twice.

  tests/faults/hls_runs.py SCENARIO [--build build] [--keep DIR]

The stream is a live HLS playlist of 2 s AAC segments of the stream's tone, a window of 6 that
moves on in real time. Scenarios (times from the player's start):
  hls-late        at 30 s the next segment request is answered 4 s late, once
  hls-latency     every request is answered 0.6 s late, for 120 s
  hls-reload-503  at 30 s one playlist reload answers 503
  hls-reload-404  at 30 s one playlist reload answers 404
  hls-reset       at 40 s the encoder starts over: the media sequence and the segment names of
                  its first window again
  hls-ranges      the playlist lists byte ranges of one growing file, for 120 s
  hls-end         at 30 s the encoder stops and closes its list (#EXT-X-ENDLIST); at 70 s it
                  starts again, further on. Reports the last new audio, when contingency came,
                  the stream audio heard between, and when the stream came back.

Needs root (a private network namespace, the test server on 127.0.0.1:80) and Xvfb; see
run_fault.py, whose lists, tones and capture reading this reuses.
"""
import argparse
import json
import os
import subprocess
import sys
import time
import urllib.request

import fault_kit
import run_fault

# name: (switched before the player starts, [(seconds, switch)], run length, silences counted from)
SCENARIOS = {
    "hls-late": ("", [(30, "hls_hold=4000")], 70, 15),
    "hls-latency": ("hls_latency=600", [], 120, 15),
    "hls-reload-503": ("", [(30, "hls_reload_fail=503")], 70, 15),
    "hls-reload-404": ("", [(30, "hls_reload_fail=404")], 70, 15),
    "hls-reset": ("", [(40, "hls_reset=1")], 80, 15),
    "hls-ranges": ("hls_ranges=1", [], 120, 15),
    "hls-end": ("", [(30, "hls_end=1"), (70, "hls_end=0")], 110, 15),
}
END_AT, BACK_AT = 30, 70


def pool(www):
    """Eight 2 s AAC segments of the stream's tone, which the server cycles through."""
    os.makedirs(os.path.join(www, "hlslive"))
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=%d:sample_rate=44100:duration=16" % run_fault.STREAM_HZ, "-ac", "2", "-c:a",
                    "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
                    "-hls_playlist_type", "vod", "-hls_segment_filename", os.path.join(www, "hlslive", "seg%d.ts"),
                    os.path.join(www, "hlslive", "pool.m3u8")], check=True)


def served():
    with urllib.request.urlopen("http://127.0.0.1/_control?", timeout=2) as r:
        return json.load(r)["hls_served"]


def verdict(name, runs, since, served_before, served_all):
    on_air = next((r[1] for r in runs if r[0] == "stream"), float("nan"))
    contingency = [r for r in runs if r[0] == "item" and r[1] >= since]
    twice = len(served_before) - len(set(served_before))
    # Segments of the server's sequence never asked for (a restart's own numbers excepted).
    left_out = (max(served_before) - min(served_before) + 1 - len(set(served_before))) if served_before else 0
    if name != "hls-end":
        longest = max((r[2] - max(r[1], since) for r in runs if r[0] == "silence" and r[2] > since and r[1] > on_air),
                      default=0.0)
        print("run=%s on_air_s=%.1f longest_silence_s=%.2f loss=%s segments_served=%d fetched_twice=%d "
              "left_out=%d" % (name, on_air, longest, "yes" if contingency else "no", len(served_all), twice,
                               left_out))
        return
    gap = next((r for r in runs if r[0] == "silence" and r[1] > END_AT and r[2] - r[1] >= 1), None)
    last_new = gap[1] if gap else float("nan")
    item = next((r[1] for r in runs if r[0] == "item" and r[1] > last_new), float("nan"))
    stale = sum(r[2] - r[1] for r in runs if r[0] == "stream" and last_new < r[1] < BACK_AT and r[2] - r[1] >= 0.3)
    back = next((r[1] for r in runs if r[0] == "stream" and r[1] >= BACK_AT), float("nan"))
    print("run=%s last_new_audio_s=%.1f contingency_s=%.1f silence_to_contingency_s=%.1f (delay 10 s) "
          "old_stream_heard_after_s=%.1f fetched_twice=%d stream_back_s=%.1f"
          % (name, last_new, item, item - last_new, stale, twice, back))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=sorted(SCENARIOS))
    ap.add_argument("--build", default=fault_kit.default_build())
    ap.add_argument("--keep", help="copy the capture and the logs here")
    a = ap.parse_args()
    fault_kit.enter_netns("hls_runs")
    player = fault_kit.player_in(a.build, "hls_runs")
    before, switches, run_s, since = SCENARIOS[a.scenario]

    with fault_kit.Run("zorvo-hls-") as run:
        www = os.path.join(run.work, "www")
        run_fault.serve_lists(www, None)
        pool(www)
        run.start_server(www)
        if before:
            run_fault.control(before)
        display = run.start_xvfb()
        app = os.path.join(run.work, "player")
        os.makedirs(app)
        binary = fault_kit.copy_player(player, app)
        with open(os.path.join(app, "ZorvoStreamingPlayer.ini"), "w") as f:
            f.write(fault_kit.settings_text("hls run", ["http://127.0.0.1:80/hlslive/live.m3u8"]))
        player_proc, capture, started = run.start_captured_player(binary, app, display)

        def at(seconds):
            time.sleep(max(0.0, started + seconds - time.monotonic()))

        served_before = None
        for seconds, switch in switches:
            at(seconds)
            if served_before is None:
                served_before = served()
            run_fault.control(switch)
            print("%d s: %s" % (seconds, switch))
        at(run_s)
        served_all = served()
        if served_before is None or a.scenario != "hls-reset":
            served_before = served_all  # only the restart lists its old names again
        peak_kb = fault_kit.peak_rss_kb(player_proc.pid)
        player_proc.terminate()
        player_proc.wait(timeout=10)
        print("player ran %.0f s, peak_rss_mb=%.1f" % (time.monotonic() - started, peak_kb / 1024))
        runs, _ = run_fault.report(capture, since)
        verdict(a.scenario, runs, since, served_before, served_all)
        run.keep(a.keep, ("capture.raw", "player.out", "server.out"))


if __name__ == "__main__":
    sys.exit(main())
