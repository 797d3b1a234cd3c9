#!/usr/bin/env python3
"""Edits a deck playlist of distinct tones while it plays, at one moment of its entry, and
reads what aired from a WAV recorder output of the running studio (standard library only).

  predecode_edits.py PORT TOKEN MEDIA_DIR REC_DIR WHEN

WHEN is outside (before the pre-decode lead), inside (once the next entry is pre-decoded) or
end (0.5 s before the entry's end). For each edit, what airs must be the entry on air and then
the entries the cursor gives in the playlist as it stands after the edit (one pass): no removed
entry, none twice, and no silence between them (the longest is printed). One line per check;
exit 0 when every check passed.
"""
import http.client
import json
import os
import sys
import threading
import time
import wave

PORT, TOKEN, MEDIA, REC, WHEN = sys.argv[1:6]
PORT = int(PORT)
LENGTH = 2.5  # seconds of each tone
LEAD = 1.5  # the pre-decode lead
TONES = [300, 500, 700, 900, 1100]
# hang bound: every wait here ends within a few seconds of audio; 120 s holds on a machine ten
# times slower and only stops a run that would never end.
HANG = 120.0
failures = 0


def check(cond, what):
    global failures
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures += 1


def call(name, args=None):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=HANG)
    conn.request("POST", "/ipc/" + name, body=json.dumps(args or {}),
                 headers={"Authorization": "Bearer " + TOKEN, "Content-Type": "application/json"})
    r = conn.getresponse()
    text = r.read().decode()
    conn.close()
    if r.status != 200:
        raise RuntimeError("%s answered %d: %s" % (name, r.status, text))
    return json.loads(text) if text else None


def path_of(i):
    return os.path.join(MEDIA, "t%d.wav" % i)


def tone_of(path):
    return int(os.path.basename(path)[1:-4])


class Deck:
    """Deck A as its events tell it: the state, the track and its time."""

    def __init__(self):
        self.lock = threading.Condition()
        self.state = self.path = None
        self.left = None
        self.recent = []  # the last events, for a wait that runs out
        self.loads = 0  # "loading" events seen
        threading.Thread(target=self.follow, daemon=True).start()

    def follow(self):
        conn = http.client.HTTPConnection("127.0.0.1", PORT)
        conn.request("GET", "/ipc/events", headers={"Authorization": "Bearer " + TOKEN})
        r = conn.getresponse()
        name = None
        for raw in r:
            line = raw.decode().rstrip("\n")
            if line.startswith("event: "):
                name = line[7:]
            elif line.startswith("data: ") and name == "deck-state-changed":
                p = json.loads(line[6:])
                if p["deck"] != "A":
                    continue
                with self.lock:
                    self.recent = (self.recent + [line[6:]])[-6:]
                    self.state, self.path = p["state"], p["track_path"]
                    self.loads += self.state == "loading"
                    self.left = p["duration"] - p["current_time"]
                    self.lock.notify_all()

    def wait(self, cond, what):
        with self.lock:
            if not self.lock.wait_for(lambda: cond(self), HANG):
                raise RuntimeError("timed out waiting for %s; last events: %s" % (what, self.recent))


def aired(path):
    """The tones of a 16-bit stereo WAV as (tone, seconds) runs of 50 ms blocks, and the longest
    silence in ms between the first and last tone."""
    with wave.open(path) as w:
        rate, frames = w.getframerate(), w.readframes(w.getnframes())
    left = memoryview(frames).cast("h")[0::2]
    block = rate // 20
    labels = []
    for at in range(0, len(left) - block + 1, block):
        x = left[at:at + block]
        if max(abs(v) for v in x) < 300:
            labels.append(0)
            continue
        cross = sum(1 for i in range(1, len(x)) if (x[i - 1] >= 0) != (x[i] >= 0))
        hz = cross / 2 * 20
        near = min(TONES, key=lambda t: abs(t - hz))
        labels.append(near if abs(near - hz) <= 40 else -1)
    runs = []
    for lab in labels:
        if runs and runs[-1][0] == lab:
            runs[-1][1] += 1
        else:
            runs.append([lab, 1])
    # A block across a change of entry reads as neither: runs under 0.2 s are such blocks.
    tones = []
    for lab, n in runs:
        if lab > 0 and n >= 4:
            if tones and tones[-1][0] == lab:
                tones[-1][1] += n / 20
            else:
                tones.append([lab, n / 20])
    # Silence by 5 ms steps between the first and the last loud sample.
    step = rate // 200
    loud = [max(abs(v) for v in left[i:i + step]) >= 300 for i in range(0, len(left) - step + 1, step)]
    gap = longest = 0
    if any(loud):
        first, last = loud.index(True), len(loud) - 1 - loud[::-1].index(True)
        for v in loud[first:last + 1]:
            gap = 0 if v else gap + 1
            longest = max(longest, gap)
    return [(t, round(s, 2)) for t, s in tones], longest * 5


def cursor_pass(p, on_air):
    """The entry on air, then what the cursor gives in one pass of playlist p."""
    entries = [e["path"] for e in p["entries"]]
    order = p["shuffleOrder"] if p["mode"] == "shuffle" else list(range(len(entries)))
    n, cur = len(order), p["currentIndex"]
    if p["loopMode"] == "playlist":
        nxt = [order[(cur + k) % n] for k in range(1, n)]
    else:
        nxt = [order[i] for i in range(cur + 1, n)]
    return [on_air] + [entries[i] for i in nxt]


def new_playlist(tones, loop="none", mode="ordered"):
    pid = call("create_playlist", {"name": "edits", "description": "", "scope": "local"})["id"]
    call("add_tracks_to_playlist", {"id": pid, "entries": [entry(t) for t in tones]})
    call("set_playlist_loop_mode", {"id": pid, "mode": loop})
    if mode == "shuffle":
        call("set_playlist_mode", {"id": pid, "mode": "shuffle"})
    return pid


def entry(t):
    return {"path": path_of(t), "title": "T%d" % t, "durationSecs": LENGTH, "softScore": 0}


# Each row: (name, set-up giving (playlist id, start index, the edit)). The set-ups of the
# shuffle rows choose a start whose pass holds no entry twice and whose next entry the switch
# changes, so the pre-decode made before it is the wrong one.
def remove_next():
    pid = new_playlist([300, 500, 700, 900])
    return pid, 0, lambda: call("remove_track_from_playlist", {"id": pid, "index": 1})


def reorder_next():
    pid = new_playlist([300, 500, 700, 900])
    return pid, 0, lambda: call("reorder_playlist_tracks", {"id": pid, "from": 1, "to": 2})


def append_on_last():
    pid = new_playlist([300, 500], loop="playlist")
    return pid, 1, lambda: call("add_tracks_to_playlist", {"id": pid, "entries": [entry(1100)]})


def loop_off_on_last():
    pid = new_playlist([300, 500], loop="playlist")
    return pid, 1, lambda: call("set_playlist_loop_mode", {"id": pid, "mode": "none"})


def shuffle_on():
    for _ in range(20):
        pid = new_playlist([300, 500, 700, 900], mode="shuffle")
        s = call("get_playlist", {"id": pid})["shuffleOrder"]
        call("set_playlist_mode", {"id": pid, "mode": "ordered"})  # the order is kept
        p = s[0]
        if p + 1 < len(s) and s[p + 1] != p + 1:
            return pid, p, lambda: call("set_playlist_mode", {"id": pid, "mode": "shuffle"})
        call("delete_playlist", {"id": pid})
    raise RuntimeError("no shuffle order to show the switch")


def shuffle_off():
    for _ in range(20):
        pid = new_playlist([300, 500, 700, 900], mode="shuffle")
        s = call("get_playlist", {"id": pid})["shuffleOrder"]
        for q in range(len(s) - 1):
            if s[q] <= q and s[q + 1] != q + 1:
                return pid, q, lambda: call("set_playlist_mode", {"id": pid, "mode": "ordered"})
        call("delete_playlist", {"id": pid})
    raise RuntimeError("no shuffle order to show the switch")


ROWS = [("remove the next entry", remove_next), ("reorder the next entry", reorder_next),
        ("append on the last entry", append_on_last),
        ("loop mode off on the last entry", loop_off_on_last),
        ("shuffle on", shuffle_on), ("shuffle off", shuffle_off)]

deck = Deck()
time.sleep(0.5)  # the event stream is taken in
call("set_gapless_config", {"config": {"preDecodeAheadMs": int(LEAD * 1000), "overlapMs": 0,
                                       "curve": 1}})
call("set_crossfader", {"position": 0, "curve": 0})
encoder = {"encoder_type": "mp3", "bitrate_kbps": 128, "quality": 3, "bits_per_sample": 16,
           "bit_depth": 16}
for number, (name, setup) in enumerate(ROWS):
    what = "%s, %s" % (name, WHEN)
    try:
        pid, start, edit = setup()
        out = {"id": "w", "output_type": "wav_recorder", "label": "W", "enabled": True,
               "output_dir": REC, "file_path": "%s-%d.wav" % (WHEN, number)}
        call("configure_broadcast", {"config": {"encoder": encoder, "outputs": [out],
                                                "webhook_url": None}})
        call("start_broadcast")
        t0 = time.monotonic()
        while not any(o["id"] == "w" and o["state"] == "on_air"
                      for o in call("get_broadcast_status")["outputs"]):
            if time.monotonic() - t0 > HANG:
                raise RuntimeError("the recorder did not go on air")
            time.sleep(0.05)
        with deck.lock:
            loads = deck.loads
        call("load_playlist_to_deck", {"deck": "A", "playlistId": pid, "startIndex": start})
        first = call("get_active_playlist_state", {"deck": "A"})["currentEntry"]["path"]
        # Loaded once this load's "loading" is followed by "paused" (an earlier "paused" of the
        # same file may still be on its way).
        deck.wait(lambda d: d.loads > loads and d.state == "paused" and d.path == first,
                  "the first entry")
        call("play_deck", {"deck": "A"})
        # A busy machine may let the moment pass unseen: the edit then comes late and the run
        # is not judged (below).
        def moved_on(d):
            return d.path != first or d.state in ("ended", "stopped")
        if WHEN == "outside":
            deck.wait(lambda d: moved_on(d) or d.state == "playing" and d.left <= LENGTH - 0.2,
                      "the entry to play")
        elif WHEN == "inside":
            t0 = time.monotonic()
            while not call("get_active_playlist_state", {"deck": "A"})["preDecodeReady"]:
                with deck.lock:
                    if deck.state is not None and moved_on(deck):
                        break
                if time.monotonic() - t0 > HANG:
                    raise RuntimeError("no pre-decode")
                time.sleep(0.02)
        else:
            deck.wait(lambda d: moved_on(d) or d.state == "playing" and d.left <= 0.5,
                      "0.5 s before the end")
        with deck.lock:
            before = (deck.path, deck.left)
        cursor = call("get_playlist", {"id": pid})["currentIndex"]
        edit()
        after = call("get_playlist", {"id": pid})
        if WHEN == "outside" and before[1] <= LEAD:
            print("note %s: the edit came inside the lead (%.2f s left)" % (what, before[1]))
        # The cursor still on the entry the deck started with, before and after the edit.
        if before[0] != first or cursor != start or after["currentIndex"] != start:
            print("note %s: the entry had ended before the edit; not judged" % what)
            want = None
        else:
            want = [tone_of(p) for p in cursor_pass(after, first)]
        # Until the pass has aired: the deck stops at its end, or moves past the pass's last
        # entry in a loop.
        count = len(want or [0])
        started = [first]
        last_left = [LENGTH]

        def done(d):
            # A new entry, or the same one again from its start.
            again = d.path == started[-1] and d.left is not None and d.left > last_left[0] + 0.5
            if d.state in ("playing", "loading") and d.path and (d.path != started[-1] or again):
                started.append(d.path)
            if d.left is not None:
                last_left[0] = d.left
            return len(started) > count or (len(started) == count and d.path == started[-1]
                                            and d.state in ("ended", "stopped"))
        deck.wait(done, "the pass to air")
        time.sleep(1.0)  # whatever wrongly aired after the pass is recorded too
        call("stop_deck", {"deck": "A"})
        call("stop_broadcast")
        call("unload_playlist_from_deck", {"deck": "A"})
        if want is None:
            continue
        check(len(set(want)) == len(want), "%s: the pass holds each entry once (%s)" % (what, want))
        tones, silence = aired(os.path.join(REC, out["file_path"]))
        got = [t for t, _ in tones][:len(want)]
        loops = after["loopMode"] == "playlist"
        check(got == want and (loops or len(tones) == len(want)),
              "%s: aired %s, want %s" % (what, tones, want))
        # hang bound: entries follow each other within a render period or two (0 to 30 ms on
        # a quiet machine, well under the 200 ms an operator would hear); 1 s holds on a
        # machine ten times slower and still catches an entry that waited for a stuck decode.
        check(silence <= 1000, "%s: longest silence between entries %d ms" % (what, silence))
    except (RuntimeError, OSError, KeyError, TypeError) as e:
        check(False, "%s: %s" % (what, e))
        try:
            call("stop_deck", {"deck": "A"})
            call("stop_broadcast")
        except (RuntimeError, OSError):
            pass
sys.exit(1 if failures else 0)
