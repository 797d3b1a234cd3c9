#!/usr/bin/env python3
"""Playlist work over the command channel, each against a reference in the same run.

1. Track rewrite: `add_tracks_to_playlist` of one entry onto a 5000-entry playlist, against the
   sqlite3 shell running the same transaction (BEGIN, DELETE, 5000 INSERTs, COMMIT) on a copy
   of the same zorvi.db. Target: median <= 1.0x.
2. Start-up load: `PlaylistStore::load_from_db` of 200 playlists x 250 entries (zorvi_bench,
   BM_PlaylistStoreLoad) against the sqlite3 shell reading the same rows of a database of the
   same shape made through the commands (`.timer on`). Target: <= 2.0x.
3. Stepping: the `playlist_next` round trip against the `get_meter` round trip (the floor).
   Target: median <= 1.5x.

Usage: playlist_roundtrip.py BUILD_DIR [ROUNDS]   (release build; starts its own studio)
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


def entry(i):
    return {"path": f"/music/track-{i:05d}.flac", "title": f"Track {i}", "artist": "A",
            "album": "B", "durationSecs": 200.5, "bpm": 120, "softScore": 0}


def sql_text(s):
    return "'" + s.replace("'", "''") + "'"


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    root = tempfile.mkdtemp(prefix="zorvi-bench-playlist-")
    studio = Studio(build, root)
    try:
        data = studio.data

        def call(name, args):
            out, took = studio.request(name, json.dumps(args))
            return json.loads(out), took

        # 1. Track rewrite.
        pid = call("create_playlist", {"name": "Big", "description": "", "scope": "local"})[0]["id"]
        call("add_tracks_to_playlist", {"id": pid, "entries": [entry(i) for i in range(5000)]})
        ours = [call("add_tracks_to_playlist", {"id": pid, "entries": [entry(5000 + r)]})[1]
                for r in range(rounds)]
        # The copy holds the playlist as it stands: the shell rewrites the same 5000 + rounds rows.
        copy = os.path.join(root, "copy.db")
        subprocess.run(["sqlite3", os.path.join(data, "zorvi", "zorvi.db"), f".backup {copy}"],
                       check=True)
        rows = 5000 + rounds
        lines = ["PRAGMA foreign_keys=ON;", "BEGIN;",
                 f"DELETE FROM playlist_tracks WHERE playlist_id = {sql_text(pid)};"]
        for i in range(rows):
            e = entry(i)
            lines.append(
                "INSERT INTO playlist_tracks (playlist_id, path, title, artist, album, "
                "duration_secs, bpm, cue_in_secs, cue_out_secs, crossfade_json, sort_order, "
                f"cover_art) VALUES ({sql_text(pid)}, {sql_text(e['path'])}, "
                f"{sql_text(e['title'])}, 'A', 'B', 200.5, 120.0, NULL, NULL, NULL, {i}, NULL);")
        lines.append("COMMIT;")
        script = os.path.join(root, "rewrite.sql")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        theirs = []
        for _ in range(max(5, rounds // 3)):
            t0 = time.perf_counter_ns()
            with open(script) as f:
                subprocess.run(["sqlite3", copy], stdin=f, check=True)
            theirs.append(time.perf_counter_ns() - t0)
        a, b = statistics.median(ours) / 1e6, statistics.median(theirs) / 1e6
        print(f"append to a 5000-entry playlist: median {a:.2f} ms; sqlite3 shell same "
              f"transaction {b:.2f} ms; ratio {a / b:.2f} (target <= 1.0)")

        # 3. Stepping.
        step = call("create_playlist", {"name": "Step", "description": "", "scope": "local"})[0]["id"]
        tone = os.path.join(root, "tone.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", tone, "synth", "1", "sine", "440"],
                       check=True)
        call("add_tracks_to_playlist", {"id": step, "entries": [
            dict(entry(i), path=tone, durationSecs=1.0) for i in range(8)]})
        call("set_playlist_loop_mode", {"id": step, "mode": "playlist"})
        call("load_playlist_to_deck", {"deck": "B", "playlistId": step, "startIndex": 0})
        # Interleaved and paced, so both sides see the same machine and each step's load (on
        # its loader thread) has finished before the next round trip is timed.
        meter, nexts = [], []
        for _ in range(rounds * 10):
            meter.append(call("get_meter", {})[1])
            time.sleep(0.01)
            nexts.append(call("playlist_next", {"deck": "B"})[1])
            time.sleep(0.01)
        m, s = statistics.median(meter) / 1e3, statistics.median(nexts) / 1e3
        print(f"playlist_next median {s:.0f} us; get_meter {m:.0f} us; ratio {s / m:.2f} "
              f"(target <= 1.5)")

        # 2. Start-up load.
        for p in range(200):
            made = call("create_playlist", {"name": f"P{p}", "description": "", "scope": "local"})
            call("add_tracks_to_playlist", {"id": made[0]["id"], "entries": [
                {"path": f"/music/{p}-{i}.flac", "title": f"Track {i}", "artist": "Artist",
                 "durationSecs": 200.0, "softScore": 0} for i in range(250)]})
        shape = os.path.join(root, "shape.db")
        subprocess.run(["sqlite3", os.path.join(data, "zorvi", "zorvi.db"), f".backup {shape}"],
                       check=True)
        subprocess.run(["sqlite3", shape, "PRAGMA foreign_keys=ON; "
                        "DELETE FROM playlists WHERE name IN ('Big','Step');"], check=True)
        reads = []
        for _ in range(10):
            out = subprocess.run(
                ["sqlite3", shape], capture_output=True, text=True, check=True,
                input=".timer on\n.output /dev/null\nSELECT rowid, playlist_id, path, title, "
                      "artist, album, duration_secs, bpm, cue_in_secs, cue_out_secs, "
                      "crossfade_json, sort_order, cover_art FROM playlist_tracks ORDER BY "
                      "playlist_id, sort_order;\n").stdout
            reads.append(float(out.split("real")[1].split()[0]) * 1000)
        bench = subprocess.run(
            [os.path.join(build, "zorvi_bench"), "--benchmark_filter=BM_PlaylistStoreLoad$",
             "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
        load = json.loads(bench)["benchmarks"][0]["real_time"]
        r = statistics.median(reads)
        print(f"start-up load 200 x 250: load_from_db {load:.2f} ms; sqlite3 shell read "
              f"{r:.2f} ms; ratio {load / r:.2f} (target <= 2.0)")
    finally:
        studio.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
