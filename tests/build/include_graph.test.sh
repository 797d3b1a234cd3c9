#!/usr/bin/env bash
# The include graph of src/: areas include only from their own level or below, a subsystem
# folder of audio/ never reaches up into the engine folder, the studio's root header includes no
# service header, and each third-party library is included only by the folder that wraps it.
# Fails with one line per offending include.
set -euo pipefail
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../src" && pwd)"
exec python3 - "$src" <<'PY'
import os, re, sys

src = sys.argv[1]
# Lower numbers sit lower; an area may include its own level and anything below.
rank = {"platform": 0, "records": 1, "db": 2, "library": 3, "schedule": 3, "audio": 4,
        "studio": 5, "midi": 6, "script": 6, "app": 7, "shell": 8}
# The composition root's header holds its services by forward declaration: a file that needs one
# service includes that service's header alone.
root_header = "studio/audio_engine.hpp"
root_allowed = re.compile(
    r"^(platform/error\.hpp|records/[\w/]+\.hpp|audio/engine/render_types\.hpp)$")
# Third-party headers (by include name) and the folders allowed to include them.
third_party = [
    ("FFmpeg", re.compile(r"^lib(avformat|avcodec|avutil|swresample|avfilter|avdevice)/"),
     ["platform/media/"]),
    ("Boost", re.compile(r"^boost/"), ["shell/"]),
    ("TagLib", re.compile(r"^(taglib/|tag\.h$|tpropertymap\.h$|tstring\.h$|tbytevector\.h$|"
                          r"fileref\.h$|id3v[12]\w*\.h$|xiphcomment\.h$|mp4\w*\.h$|apetag\.h$|"
                          r"\w+frame\.h$|flacpicture\.h$|\w+file\.h$)"), ["platform/tags/"]),
    ("LAME", re.compile(r"^lame/"), ["audio/encoders/mp3/"]),
    ("SQLite", re.compile(r"^sqlite3\.h$"), ["db/"]),
    ("PortAudio", re.compile(r"^portaudio\.h$"), ["platform/audio_host/"]),
    ("ALSA", re.compile(r"^alsa/"), ["platform/audio_host/", "platform/midi/", "midi/"]),
    ("libcurl", re.compile(r"^curl/"), ["platform/http/", "platform/media/"]),
    ("libsystemd", re.compile(r"^systemd/"), ["platform/sleep_guard/", "platform/file_manager/"]),
    ("libopus", re.compile(r"^opus(/|\.h$|_)"), ["audio/decoder/", "audio/encoders/"]),
    ("libFLAC", re.compile(r"^FLAC(\+\+)?/"), ["audio/encoders/"]),
    ("libsrt", re.compile(r"^srt/"), ["audio/outputs/srt/"]),
    ("libsodium", re.compile(r"^sodium"), ["shell/", "platform/signature/"]),
    ("ICU", re.compile(r"^unicode/"), ["records/text/", "platform/text/", "shell/checks.cpp"]),
    ("GTK/WebKitGTK", re.compile(r"^(gtk/|webkit2/|gdk/|glib)"), ["shell/"]),
]
include = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
errors = []
for root, _, files in os.walk(src):
    for name in sorted(files):
        if not name.endswith((".cpp", ".hpp", ".inc", ".h")):
            continue
        path = os.path.join(root, name)
        rel = os.path.relpath(path, src)
        area = rel.split("/")[0] if "/" in rel else None
        with open(path, encoding="utf-8", errors="replace") as f:
            for lineno, line in enumerate(f, 1):
                m = include.match(line)
                if not m:
                    continue
                kind, target = m.groups()
                where = f"src/{rel}:{lineno}: {target}"
                if kind == '"':
                    if rel == root_header and not root_allowed.match(target):
                        errors.append(f"{where}: the root's header forward-declares its services")
                    top = target.split("/")[0]
                    if area is None or top not in rank:
                        continue
                    if rank[top] > rank[area]:
                        errors.append(f"{where}: {area} may not include from {top}")
                    if (rel.startswith("audio/") and not rel.startswith("audio/engine/")
                            and target.startswith("audio/engine/")):
                        errors.append(f"{where}: audio subsystems may not include the engine")
                    continue
                for lib, pattern, allowed in third_party:
                    if pattern.search(target) and not any(rel.startswith(a) for a in allowed):
                        errors.append(f"{where}: {lib} is wrapped by {', '.join(allowed)}")
for e in errors:
    print(e)
if errors:
    print(f"include graph: {len(errors)} offending include(s)")
    sys.exit(1)
print("include graph: clean")
PY
