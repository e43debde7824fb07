#!/usr/bin/env bash
# Encode throughput and memory of `tavrino-media encode` against the ffmpeg tool.
#
# For a short and a long run of 1080p30 NV12 frames fed through a pipe it times, side
# by side in one run, for each codec:
#   ours     cat STREAM | tavrino-media encode --output OUT.mp4 --codec h264|hevc
#   ffmpeg   cat RAW    | ffmpeg -f rawvideo -pix_fmt nv12 -s 1920x1080 -r 30 -i - \
#                           -c:v libx264|libx265 (same preset and CRF) OUT.mp4
# and prints ours/ffmpeg (wall-time ratio, median of the rounds; the target is at most
# 1.03) and the peak resident memory of our process for both lengths.
#
# A second table times the finishing step of an H.264 encode at both lengths: the movie is
# written in fragments and made ordinary at the end, and the step runs from the moment its
# `.finishing` file appears until the helper exits. It prints the wall time, the step's
# time and its share of the wall time (the target is under 3 %); with
# TAVRINO_BENCH_BEFORE=path/to/an/earlier/tavrino-media it also times that build, whose
# wall time is the "before" (it has no finishing step of this kind, so no share).
#
# Usage: bench/encode_bench.sh [path/to/tavrino-media] [rounds] [short_frames] [long_frames]
#   Defaults: build/release/tavrino-media, 3 rounds, 150 and 600 frames. The inputs are
#   made once with ffmpeg and kept in ${TAVRINO_BENCH_DIR:-/tmp/tavrino-encode-bench}.
#   TAVRINO_BENCH_ONLY=finish prints only the second table. For the 10 s and 60 s clips:
#   bench/encode_bench.sh build/release/tavrino-media 3 300 1800
set -euo pipefail
source "$(dirname "$0")/common.sh"

binary=${1:-build/release/tavrino-media}
rounds=${2:-3}
short_frames=${3:-150}
long_frames=${4:-600}
dir=${TAVRINO_BENCH_DIR:-/tmp/tavrino-encode-bench}
timer=/usr/bin/time
width=1920
height=1080
frame_bytes=$((width * height * 3 / 2))

# The encoder settings the helper uses at its default quality 0.7 (one straight line per
# codec from quality to CRF, and a fixed preset per codec); ffmpeg gets the same.
x264_args=(-c:v libx264 -preset veryfast -crf 18.8)
x265_args=(-c:v libx265 -preset superfast -crf 23 -x265-params log-level=error -tag:v hvc1)

[[ -x $binary ]] || { echo "no helper binary at $binary (build it first; see bench/README.md)" >&2; exit 2; }
[[ -x $timer ]] || { echo "$timer is missing (Debian package 'time')" >&2; exit 2; }
command -v ffmpeg > /dev/null || { echo "ffmpeg is missing" >&2; exit 2; }
command -v perl > /dev/null || { echo "perl is missing" >&2; exit 2; }
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Raw NV12 frames of a moving test picture, and the same frames as a frame stream.
make_inputs() {  # frames -> "raw stream"
    local raw=$dir/frames_$1.nv12 stream=$dir/frames_$1.stream
    if [[ ! -s $raw ]]; then
        echo "making $raw ..." >&2
        ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=${width}x${height}:rate=30" -frames:v "$1" \
            -pix_fmt nv12 -f rawvideo "$raw.partial"
        mv "$raw.partial" "$raw"
    fi
    if [[ ! -s $stream ]]; then
        echo "making $stream ..." >&2
        frame_stream "$width" "$height" "$frame_bytes" nv12 < "$raw" > "$stream.partial"
        mv "$stream.partial" "$stream"
    fi
    echo "$raw $stream"
}

# Runs one measured command with `input` on its stdin through a pipe; prints
# "wall_seconds peak_rss_kib" of the timed process.
measure() {
    local input=$1 report
    shift
    report=$(mktemp)
    cat "$input" | "$timer" -o "$report" -f '%e %M' "$@" > /dev/null
    cat "$report"
    rm -f "$report"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

if [[ ${TAVRINO_BENCH_ONLY:-} != finish ]]; then
printf '%-6s %7s %8s %9s %8s %12s %14s\n' codec frames ours_s ffmpeg_s ratio ours_rss_MiB ffmpeg_rss_MiB
for frames in "$short_frames" "$long_frames"; do
    read -r raw stream < <(make_inputs "$frames")
    for codec in h264 hevc; do
        if [[ $codec == h264 ]]; then args=("${x264_args[@]}"); else args=("${x265_args[@]}"); fi
        ours=() theirs=() rss=() their_rss=()
        for ((round = 0; round < rounds; ++round)); do
            # Interleaved so that a busy machine slows both alike.
            read -r wall peak < <(measure "$stream" "$binary" encode --output "$work/ours.mp4" --codec "$codec")
            ours+=("$wall") rss+=("$peak")
            read -r wall peak < <(measure "$raw" ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt nv12 \
                -s "${width}x${height}" -r 30 -i - "${args[@]}" -movflags +faststart "$work/ffmpeg.mp4")
            theirs+=("$wall") their_rss+=("$peak")
        done
        o=$(printf '%s\n' "${ours[@]}" | median)
        t=$(printf '%s\n' "${theirs[@]}" | median)
        m=$(printf '%s\n' "${rss[@]}" | sort -g | tail -1)
        n=$(printf '%s\n' "${their_rss[@]}" | sort -g | tail -1)
        awk -v c="$codec" -v f="$frames" -v o="$o" -v t="$t" -v m="$m" -v n="$n" \
            'BEGIN { printf "%-6s %7d %8.2f %9.2f %8.3f %12.1f %14.1f\n", c, f, o, t, o / t, m / 1024, n / 1024 }'
    done
done
fi

# One H.264 encode by `helper` in a directory of its own, watched every 10 ms for the
# finishing step's file; prints "wall_seconds finish_seconds" (finish "-" when the file
# never appeared).
measure_finish() {  # helper stream
    local run start seen="" end pid
    run=$(mktemp -d -p "$work")
    start=$(date +%s.%N)
    cat "$2" | "$1" encode --output "$run/out.mp4" --codec h264 > /dev/null &
    pid=$!
    # A child that has ended stays a zombie until waited for: its state says so.
    while [[ $(awk '{ print $3 }' "/proc/$pid/stat" 2> /dev/null || echo Z) != Z ]]; do
        if [[ -z $seen ]] && compgen -G "$run/.out.mp4.*.finishing" > /dev/null; then seen=$(date +%s.%N); fi
        sleep 0.01
    done
    wait "$pid"
    end=$(date +%s.%N)
    rm -rf "$run"
    awk -v s="$start" -v f="$seen" -v e="$end" 'BEGIN { if (f == "") printf "%.2f -\n", e - s; else printf "%.2f %.3f\n", e - s, e - f }'
}

printf '\n%-8s %7s %9s %8s %10s\n' build frames wall_s finish_s finish_pct
for frames in "$short_frames" "$long_frames"; do
    read -r raw stream < <(make_inputs "$frames")
    builds=(after)
    [[ -n ${TAVRINO_BENCH_BEFORE:-} ]] && builds=(before after)
    for build in "${builds[@]}"; do
        helper=$binary
        [[ $build == before ]] && helper=$TAVRINO_BENCH_BEFORE
        walls=() finishes=()
        for ((round = 0; round < rounds; ++round)); do
            read -r wall finish < <(measure_finish "$helper" "$stream")
            walls+=("$wall") finishes+=("$finish")
        done
        w=$(printf '%s\n' "${walls[@]}" | median)
        f=$(printf '%s\n' "${finishes[@]}" | median)
        awk -v b="$build" -v n="$frames" -v w="$w" -v f="$f" -v all="${finishes[*]}" \
            'BEGIN { if (f == "-") printf "%-8s %7d %9.2f %8s %10s\n", b, n, w, "-", "-";
                     else printf "%-8s %7d %9.2f %8.3f %9.2f%%   (finish_s per round: %s)\n", b, n, w, f, 100 * f / w, all }'
    done
done
