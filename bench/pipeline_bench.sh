#!/usr/bin/env bash
# The whole round trip an application makes, against one ffmpeg process doing the same.
#
# For the 10-second 1080p H.264 clip it times, interleaved, `rounds` times each:
#   pipeline  tavrino-media decode CLIP | dd (a client that passes frames on) |
#             tavrino-media encode --output OUT.mp4 --codec h264
#   ffmpeg    ffmpeg -i CLIP -c:v libx264 -preset veryfast -crf 18.8 -movflags +faststart OUT.mp4
# ffmpeg gets the encoder settings the helper uses at its default quality. It prints the
# median wall times, their ratio pipeline/ffmpeg, and the CPU time of both (for the
# pipeline, the sum of its three processes).
#
# Usage: bench/pipeline_bench.sh [path/to/tavrino-media] [rounds]
#   Defaults: build/release/tavrino-media, 3 rounds. The clip is made once with ffmpeg and
#   kept in ${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench} (shared with decode_bench.sh).
set -euo pipefail

binary=${1:-build/release/tavrino-media}
rounds=${2:-3}
clips=${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}
source "$(dirname "$0")/common.sh"
timer=/usr/bin/time

[[ -x $binary ]] || { echo "no helper binary at $binary (build it first; see bench/README.md)" >&2; exit 2; }
[[ -x $timer ]] || { echo "$timer is missing (Debian package 'time')" >&2; exit 2; }
command -v ffmpeg > /dev/null || { echo "ffmpeg is missing" >&2; exit 2; }
mkdir -p "$clips"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clip=$(h264_clip 10)

# Prints "wall_seconds cpu_seconds" of the command run under bash -c.
measure() {
    local report
    report=$(mktemp)
    "$timer" -o "$report" -f '%e %U %S' bash -c "$1"
    if grep -q 'exited with non-zero status' "$report"; then
        echo "failed: $1" >&2
        exit 1
    fi
    # time reports the children bash waited for, so the CPU figure covers the whole
    # pipeline.
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$report"
    rm -f "$report"
}


pipeline="'$binary' decode '$clip' | dd bs=4M iflag=fullblock status=none | '$binary' encode --output '$work/ours.mp4' --codec h264 > /dev/null"
single="ffmpeg -v error -nostdin -y -i '$clip' -c:v libx264 -preset veryfast -crf 18.8 -movflags +faststart '$work/ffmpeg.mp4'"
ours_wall=() ours_cpu=() ff_wall=() ff_cpu=()
for ((round = 0; round < rounds; ++round)); do
    read -r w c < <(measure "$pipeline")
    ours_wall+=("$w") ours_cpu+=("$c")
    read -r w c < <(measure "$single")
    ff_wall+=("$w") ff_cpu+=("$c")
done
awk -v o="$(median "${ours_wall[@]}")" -v f="$(median "${ff_wall[@]}")" \
    -v oc="$(median "${ours_cpu[@]}")" -v fc="$(median "${ff_cpu[@]}")" \
    'BEGIN { printf "%11s %9s %17s %14s %12s\n", "pipeline_s", "ffmpeg_s", "pipeline/ffmpeg", "pipeline_cpu", "ffmpeg_cpu"
             printf "%11.2f %9.2f %17.3f %14.2f %12.2f\n", o, f, o / f, oc, fc }'
