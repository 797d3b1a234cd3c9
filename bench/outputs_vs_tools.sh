#!/usr/bin/env bash
# The RTP and HLS outputs against ffmpeg on the same 10-minute 128 kbps MP3, in one run of the
# release benchmarks: RTP by CPU time (goal: ratio <= 1.0), HLS by wall time (goal: <= 1.0).
# Best of 5 on both sides. Ours times the output alone; ffmpeg's rows have its fixed cost (start
# and probe: the same command on a 1-second file, shown apart) taken off.
# Usage: outputs_vs_tools.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
build=${1:-build-release}
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/zorvi_bench" --benchmark_filter='^BM_(RtpOutput|FfmpegRtp|HlsOutput|FfmpegHls)Mp3File' \
    --benchmark_format=json >"$json"
# Best repetition of a case (manual or real time, as the case reports it) in milliseconds. The
# run names carry the cases' settings ("/iterations:1/repeats:5/manual_time") after the name.
t() { jq -r --arg n "$1" '[.benchmarks[] | select(.run_type == "iteration" and (.run_name | sub("/iterations:.*$"; "")) == $n) | .real_time] | min' "$json"; }
rtp=$(t BM_RtpOutputMp3File)
ff_rtp=$(t BM_FfmpegRtpMp3File/600)
ff_rtp_start=$(t BM_FfmpegRtpMp3File/1)
hls=$(t BM_HlsOutputMp3File)
ff_hls=$(t BM_FfmpegHlsMp3File/600)
ff_hls_start=$(t BM_FfmpegHlsMp3File/1)
awk -v s="$ff_rtp_start" -v h="$ff_hls_start" 'BEGIN { printf "ffmpeg fixed cost (1 s file): RTP CPU %.1f ms, HLS wall %.1f ms\n", s, h }'
awk -v a="$rtp" -v b="$ff_rtp" -v s="$ff_rtp_start" 'BEGIN { printf "RTP  CPU  zorvi %.1f ms  ffmpeg %.1f ms  ratio %.3f (goal <= 1.0)\n", a, b - s, a / (b - s) }'
awk -v a="$hls" -v b="$ff_hls" -v s="$ff_hls_start" 'BEGIN { printf "HLS  wall zorvi %.1f ms  ffmpeg %.1f ms  ratio %.3f (goal <= 1.0)\n", a, b - s, a / (b - s) }'
