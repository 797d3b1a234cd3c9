#!/usr/bin/env python3
"""Library search over the command channel at 100 000 rows, in the same run as its references.

- The 20 fixed queries of BM_QueryTracks (`search_library`; `get_library_tracks` with the
  query and genre for the genre cases): median round trip against the `get_meter` round trip
  plus twice the raw statement (zorvi_bench BM_RawStatement/N, the same rows and binds).
  Target: <= 1 for every query.
- A 1000-row `get_library_tracks` page against the sqlite3 shell running the same statement
  (`.timer on`). Target: <= 1.3x.

Usage: library_search_http.py BUILD_DIR [ROUNDS]   (release build; starts its own studio)
"""
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile

from studio_bench import Studio

# Keep in step with kQueries of bench/library_bench.cpp.
QUERIES = [("love", None), ("zebra", None), ("lo*", None), ("night love", None),
           ('"night love"', None), ("love", "Rock"), ("zebra", "Jazz"), ("lo*", "Pop"),
           ("artist7", None), ("album42", None), ("a*", None), ("blue OR red", None),
           ("blue NOT red", None), ("title12345", None), ("dance", "Rock"), ("summer*", None),
           ("rain", "Pop"), ("city lights", None), ("moon", None), ("x*", "Jazz")]
WORDS = ["love", "night", "blue", "red", "dance", "summer", "rain", "city", "lights", "moon",
         "river", "fire"]
GENRES = ['["Rock"]', '["Pop"]', '["Jazz"]', "[]"]
COLUMNS = ("id, path, title, artist, album, genres_json, year, duration_secs, sample_rate, "
           "channels, added_at, bpm, musical_key, loudness_lufs, energy, mood_tags_json, "
           "explicit, custom_tags_json, COALESCE(waveform_peaks_json, '[]')")


def seed(path):
    c = sqlite3.connect(path)
    rows = []
    for i in range(100000):
        title = f"{WORDS[i % 12]} {WORDS[(i // 12) % 12]} title{i}"
        if i % 997 == 0:
            title += " zebra"
        rows.append((f"/music/t{i}.mp3", title, f"artist{i % 500}", f"album{i % 2000}",
                     GENRES[i % 4], 180.0 + i % 120))
    c.executemany("INSERT INTO tracks (path, title, artist, album, genres_json, duration_secs) "
                  "VALUES (?, ?, ?, ?, ?, ?)", rows)
    c.commit()
    c.close()


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    root = tempfile.mkdtemp(prefix="zorvi-bench-search-")
    studio = Studio(build, root)
    try:
        library = os.path.join(studio.data, "zorvi", "library.db")
        seed(library)

        def once(name, body):
            return studio.request(name, body)[1]

        # Interleaved with get_meter, so both medians come from the same moments of a shared
        # machine; answers (medians in us) the command's and get_meter's.
        def median_us(name, args):
            body = json.dumps(args)
            ours, meter = [], []
            for _ in range(rounds):
                ours.append(once(name, body))
                meter.append(once("get_meter", "{}"))
            return statistics.median(ours) / 1000, statistics.median(meter) / 1000

        median_us("get_meter", {})  # warm-up
        bench = subprocess.run(
            [os.path.join(build, "zorvi_bench"), "--benchmark_filter=BM_RawStatement/",
             "--benchmark_format=json", "--benchmark_time_unit=us",
             "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
            capture_output=True, text=True, check=True).stdout
        raw = [b["real_time"] for b in json.loads(bench)["benchmarks"]
               if b.get("aggregate_name") == "median"]
        worst = 0.0
        for n, (text, genre) in enumerate(QUERIES):
            if genre:
                ours, meter = median_us("get_library_tracks",
                                        {"filter": {"query": text, "genre": genre}})
            else:
                ours, meter = median_us("search_library", {"query": text})
            bound = meter + 2 * raw[n]
            worst = max(worst, ours / bound)
            label = text + (f" +{genre}" if genre else "")
            print(f"{label:16} {ours:9.0f} us; get_meter {meter:.0f} + 2 x raw {raw[n]:.0f} us;"
                  f" ratio {ours / bound:.2f}")
        print(f"worst search ratio {worst:.2f} (target <= 1)")

        page = median_us("get_library_tracks", {"filter": {"limit": 1000}})[0]
        sql = (f".timer on\n.output /dev/null\nSELECT {COLUMNS} FROM tracks "
               "ORDER BY title COLLATE NOCASE LIMIT 1000 OFFSET 0;\n")
        shell = []
        for _ in range(max(5, rounds // 5)):
            out = subprocess.run(["sqlite3", library], input=sql, capture_output=True,
                                 text=True, check=True).stdout
            shell.append(float(out.split("real")[1].split()[0]) * 1e6)
        s = statistics.median(shell)
        print(f"1000-row page {page:.0f} us; sqlite3 shell {s:.0f} us; ratio {page / s:.2f} "
              f"(target <= 1.3)")
    finally:
        studio.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
