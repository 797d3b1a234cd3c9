#!/usr/bin/env python3
"""A cart-wall manifest of 32 five-second 44.1 kHz MP3 sounds loaded through `load_soundboard`
over the command channel, against `ffmpeg -v error -i F -ar 48000 -f f32le /dev/null` over the
same files in one shell loop, in the same run (interleaved, best and spread of ROUNDS), less
32 of ffmpeg's starts (the same loop over 32 copies of a 50 ms sound, shown apart). Both sides
decode on one core and resample to 48 kHz (ours a cubic, ffmpeg's swr its default sinc).
Target: <= 1.0x.

Usage: cart_manifest_vs_ffmpeg.py BUILD_DIR [ROUNDS]   (release build; starts its own studio)
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from studio_bench import Studio

SOUNDS = 32


def make_sounds(folder):
    os.makedirs(folder)
    for i in range(SOUNDS):
        subprocess.run(
            ["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
             f"sine=f={220 + 20 * i}:r=44100:d=5", "-ac", "2", "-c:a", "libmp3lame",
             "-b:a", "128k", os.path.join(folder, f"s{i}.mp3")], check=True)
    sounds = [{"id": f"s{i}", "title": f"s{i}", "file": f"s{i}.mp3", "duration": 5,
               "keyboardShortcut": ""} for i in range(SOUNDS)]
    path = os.path.join(folder, "wall.json")
    with open(path, "w") as f:
        json.dump({"sounds": sounds}, f)
    return path


def make_short(folder):
    os.makedirs(folder)
    first = os.path.join(folder, "s0.mp3")
    subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=f=220:r=44100:d=0.05",
         "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", first], check=True)
    for i in range(1, SOUNDS):
        shutil.copy(first, os.path.join(folder, f"s{i}.mp3"))


def ffmpeg_loop(folder):
    script = ('for f in "$1"/s*.mp3; do ffmpeg -nostdin -v error -i "$f" -ar 48000 -f f32le '
              '-y /dev/null; done')
    t0 = time.perf_counter_ns()
    subprocess.run(["bash", "-c", script, "loop", folder], check=True)
    return time.perf_counter_ns() - t0


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    root = tempfile.mkdtemp(prefix="zorvi-cart-manifest-")
    try:
        folder = os.path.join(root, "m")
        manifest = make_sounds(folder)
        short = os.path.join(root, "short")
        make_short(short)
        with Studio(build, root) as studio:
            body = json.dumps({"manifestPath": manifest})
            studio_ns, ffmpeg_ns, start_ns = [], [], []
            for _ in range(rounds):
                answer, took = studio.request("load_soundboard", body)
                pads = json.loads(answer)
                if len(pads) != SOUNDS or not all(p["isLoaded"] for p in pads):
                    raise SystemExit(f"the manifest did not load: {answer[:200]!r}")
                studio_ns.append(took)
                ffmpeg_ns.append(ffmpeg_loop(folder))
                start_ns.append(ffmpeg_loop(short))
        start = min(start_ns)
        decode_ns = [f - start for f in ffmpeg_ns]
        best_s, best_f = min(studio_ns), min(decode_ns)
        ratios = [s / f for s, f in zip(studio_ns, decode_ns)]
        print(f"load_soundboard of {SOUNDS} MP3 sounds: best {best_s / 1e6:.1f} ms "
              f"(median {statistics.median(studio_ns) / 1e6:.1f}); ffmpeg loop best "
              f"{min(ffmpeg_ns) / 1e6:.1f} ms less {SOUNDS} starts {start / 1e6:.1f} ms = "
              f"{best_f / 1e6:.1f} ms (median {statistics.median(decode_ns) / 1e6:.1f}); "
              f"ratio of bests {best_s / best_f:.2f}, per round {min(ratios):.2f}-"
              f"{max(ratios):.2f} (goal <= 1.0)")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
