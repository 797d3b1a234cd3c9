#!/usr/bin/env python3
"""Smart-playlist evaluation over the command channel at 100 000 tracks, in the same run as
its references.

- A three-group playlist (genres isOneOf + bpm between, count 10, soft artist; addedAtDays
  lessThan or musicalKey isOneOf, count 5; title contains, count 5) through
  `evaluate_smart_playlist`, median of ROUNDS, against the same three SELECTs (same columns,
  WHERE, values, ORDER BY and LIMIT) in the sqlite3 shell with `.timer on`. Target: <= 1.1x.
- `evaluate_smart_playlist_filtered` of that playlist with 10 000 playout-log rows inside its
  120-minute window, against the unfiltered evaluation (interleaved). Target: <= 1.15x.

Usage: smart_playlist_vs_sqlite3.py BUILD_DIR [ROUNDS]   (release build; starts its own studio)
"""
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

from studio_bench import Studio

WORDS = ["love", "night", "blue", "red", "dance", "summer", "rain", "city", "lights", "moon",
         "river", "fire"]
GENRES = ['["Rock"]', '["Pop"]', '["Jazz"]', '["Rock","Pop"]', "[]"]
KEYS = [f"{n}{l}" for n in range(1, 13) for l in "AB"]
COLUMNS = ("path, title, artist, album, duration_secs, bpm, musical_key, loudness_lufs, "
           "energy")
DAY_MS = 86_400_000


def seed(path, now_ms):
    c = sqlite3.connect(path)
    rows = []
    for i in range(100000):
        title = f"{WORDS[i % 12]} {WORDS[(i // 12) % 12]} title{i}"
        rows.append((f"/music/t{i}.mp3", title, f"artist{i % 500}", f"album{i % 2000}",
                     GENRES[i % 5], 180.0 + i % 120, 70.0 + (i * 7) % 110, KEYS[i % 24],
                     now_ms - (i % 365) * DAY_MS - i))
    c.executemany("INSERT INTO tracks (path, title, artist, album, genres_json, duration_secs, "
                  "bpm, musical_key, added_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
    c.commit()
    c.close()


def cond(field, op, value, value2=None, mode="hard", weight=1.0):
    return {"field": field, "operator": op, "value": value, "value2": value2, "mode": mode,
            "weight": weight}


GROUPS = [
    {"logic": "and", "count": 10,
     "conditions": [cond("genres", "isOneOf", "Rock, Pop"), cond("bpm", "between", "110", "130"),
                    cond("artist", "contains", "artist1", mode="soft", weight=2.0)]},
    {"logic": "or", "count": 5,
     "conditions": [cond("addedAtDays", "lessThan", "30"),
                    cond("musicalKey", "isOneOf", "8A, 9A")]},
    {"logic": "and", "count": 5, "conditions": [cond("title", "contains", "love")]},
]


def reference_sql(now_ms):
    cutoff = now_ms - 30 * DAY_MS
    wheres = [
        "(EXISTS (SELECT 1 FROM json_each(genres_json) WHERE value IN ('Rock', 'Pop')) AND "
        "bpm BETWEEN 110.0 AND 130.0)",
        f"(added_at >= {cutoff} OR musical_key IN ('8A', '9A'))",
        "(title LIKE '%love%')",
    ]
    return "".join(f"SELECT {COLUMNS} FROM tracks WHERE {w} ORDER BY title COLLATE NOCASE ASC "
                   "LIMIT 10000;\n" for w in wheres)


def seed_plays(path, now_s):
    c = sqlite3.connect(path)
    rows = [(f"p{i}", "2026-01-01T00:00:00.000Z", f"artist{i % 500}", f"/music/t{(i * 13) % 100000}.mp3",
             now_s - (i % 7000)) for i in range(10000)]
    # Appended as played, oldest first, as the studio writes its log.
    rows.sort(key=lambda r: r[4])
    c.executemany("INSERT INTO playout_log (entry_id, timestamp_utc, artist, path, "
                  "played_at_unix_secs) VALUES (?, ?, ?, ?, ?)", rows)
    c.commit()
    c.close()


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    root = tempfile.mkdtemp(prefix="zorvi-bench-smart-")
    studio = Studio(build, root)
    try:
        zorvi = os.path.join(studio.data, "zorvi")
        library = os.path.join(zorvi, "library.db")
        now_ms = int(time.time() * 1000)
        seed(library, now_ms)
        sp = studio.call("create_smart_playlist", {"name": "bench", "description": ""})
        behaviour = {"trackRepeatMins": 120, "artistRepeatMins": None, "preferHarmonic": False}
        update = {"name": "bench", "description": "", "ruleMode": "rules", "ruleGroups": GROUPS,
                  "scriptId": None, "behaviour": behaviour, "fallbackId": None}
        assert studio.call("update_smart_playlist", {"id": sp["id"], "payload": update}) is True
        args = {"id": sp["id"]}
        got = studio.call("evaluate_smart_playlist", args)
        print(f"evaluation: {len(got)} entries")

        # Interleaved, so both medians come from the same moments of a shared machine.
        sql = ".timer on\n.output /dev/null\n" + reference_sql(now_ms)
        plain, shell = [], []
        for _ in range(rounds):
            plain.append(studio.timed("evaluate_smart_playlist", args) / 1000)
            out = subprocess.run(["sqlite3", library], input=sql, capture_output=True,
                                 text=True, check=True).stdout
            shell.append(sum(float(part.split()[0]) for part in out.split("real")[1:]) * 1e6)
        ours, ref = statistics.median(plain), statistics.median(shell)
        print(f"evaluate_smart_playlist {ours:.0f} us; sqlite3 shell, three SELECTs {ref:.0f} us;"
              f" ratio {ours / ref:.2f} (target <= 1.1)")

        seed_plays(os.path.join(zorvi, "zorvi.db"), int(time.time()))
        filtered = studio.call("evaluate_smart_playlist_filtered", args)
        print(f"filtered: {len(filtered)} of {len(got)} entries kept")
        f_times, p_times = [], []
        for _ in range(rounds):
            f_times.append(studio.timed("evaluate_smart_playlist_filtered", args) / 1000)
            p_times.append(studio.timed("evaluate_smart_playlist", args) / 1000)
        f, p = statistics.median(f_times), statistics.median(p_times)
        print(f"filtered with 10000 plays {f:.0f} us; unfiltered {p:.0f} us; ratio {f / p:.2f} "
              "(target <= 1.15)")
    finally:
        studio.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
