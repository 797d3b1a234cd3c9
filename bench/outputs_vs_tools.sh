#!/usr/bin/env bash
# The RTP and HLS outputs against ffmpeg on the same 10-minute 128 kbps MP3, in one run of the
# release benchmarks: RTP by CPU time (goal: ratio <= 1.0), HLS by wall time (goal: <= 1.0).
# Usage: outputs_vs_tools.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
build=${1:-build-release}
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/zorvi_bench" --benchmark_filter='^BM_(RtpOutput|FfmpegRtp|HlsOutput|FfmpegHls)Mp3File' \
    --benchmark_format=json >"$json"
# Mean time of each case (manual or real time, as the case reports it) in milliseconds.
t() { jq -r --arg n "$1" '[.benchmarks[] | select(.run_name | startswith($n)) | .real_time] | add / length' "$json"; }
rtp=$(t BM_RtpOutputMp3File)
ff_rtp=$(t BM_FfmpegRtpMp3File)
hls=$(t BM_HlsOutputMp3File)
ff_hls=$(t BM_FfmpegHlsMp3File)
awk -v a="$rtp" -v b="$ff_rtp" 'BEGIN { printf "RTP  CPU  zorvi %.1f ms  ffmpeg %.1f ms  ratio %.3f (goal <= 1.0)\n", a, b, a / b }'
awk -v a="$hls" -v b="$ff_hls" 'BEGIN { printf "HLS  wall zorvi %.1f ms  ffmpeg %.1f ms  ratio %.3f (goal <= 1.0)\n", a, b, a / b }'
