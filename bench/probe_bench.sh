#!/usr/bin/env bash
# Start-up and analysis cost of `tavrino-media probe` against ffprobe.
#
# For a 10-second 1080p H.264 MP4 it times, interleaved, `runs` times each:
#   ours     tavrino-media probe CLIP
#   ffprobe  ffprobe -v error -show_streams -show_format CLIP
#   open     open_only CLIP   (a bare libavformat program that opens the file and closes
#                              it: process start, library loading and the header read)
# and prints the median wall times and the ratios ours/ffprobe and ours/open. A second
# line does the same for a 60-second 1080p Matroska file (the 60-second MP4 clip copied
# into Matroska): its tracks declare no duration, so probe demuxes the video track's
# packets once, without decoding them, to count and time them; the line shows what that
# pass costs.
#
# Usage: bench/probe_bench.sh [path/to/tavrino-media] [runs]
#   Defaults: build/release/tavrino-media, 40 runs. The clip is made once with ffmpeg and
#   kept in ${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench} (shared with decode_bench.sh).
set -euo pipefail

binary=${1:-build/release/tavrino-media}
runs=${2:-40}
clips=${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}
source "$(dirname "$0")/common.sh"
here=$(cd "$(dirname "$0")" && pwd)

[[ -x $binary ]] || { echo "no helper binary at $binary (build it first; see bench/README.md)" >&2; exit 2; }
command -v ffprobe > /dev/null || { echo "ffprobe is missing" >&2; exit 2; }
command -v cc > /dev/null || { echo "a C compiler is missing" >&2; exit 2; }
mkdir -p "$clips"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clip=$(h264_clip 10)
mkv=$clips/h264_1080p_60s.mkv
if [[ ! -s $mkv ]]; then
    echo "making $mkv ..." >&2
    ffmpeg -v error -nostdin -y -i "$(h264_clip 60)" -c copy "$mkv.partial.mkv"
    mv "$mkv.partial.mkv" "$mkv"
fi
cc -O2 -o "$work/open_only" "$here/open_only.c" $(pkg-config --cflags --libs libavformat libavutil)

# Wall time of one run in seconds, with nanosecond clock readings around it.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", (e - s) / 1e9 }'
}


# One line of medians for `$1` (a label) and the clip `$2`.
measure() {
    local label=$1 file=$2 ours=() theirs=() bare=()
    for ((run = 0; run < runs; ++run)); do
        ours+=("$(seconds "$binary" probe "$file")")
        theirs+=("$(seconds ffprobe -v error -show_streams -show_format "$file")")
        bare+=("$(seconds "$work/open_only" "$file")")
    done
    awk -v l="$label" -v o="$(median "${ours[@]}")" -v f="$(median "${theirs[@]}")" -v b="$(median "${bare[@]}")" \
        'BEGIN { printf "%-9s %9.1f %9.1f %9.1f %12.3f %9.3f\n", l, o * 1000, f * 1000, b * 1000, o / f, o / b }'
}

printf "%-9s %9s %9s %9s %12s %9s\n" "clip" "ours_ms" "ffprobe_ms" "open_ms" "ours/ffprobe" "ours/open"
measure mp4_10s "$clip"
measure mkv_60s "$mkv"
