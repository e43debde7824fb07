#!/usr/bin/env bash
# Encode time of every codec of the codec table against the ffmpeg tool at the same
# encoder settings, from the same NV12 frames.
#
# For each codec it times, interleaved round by round:
#   ours     cat STREAM | tavrino-media encode --output OUT.<ext> --codec <codec>
#   ffmpeg   cat RAW    | ffmpeg -f rawvideo -pix_fmt nv12 -s WxH -r 30 -i - <the same encoder,
#                           layout and options the helper's codec table gives it> OUT.<ext>
# and prints both medians, their ranges (min-max over the rounds) and ours/ffmpeg. The
# settings below are the rows of src/media/video_codecs.cpp at the default quality 0.7.
#
# Usage: bench/encode_codecs_bench.sh [path/to/tavrino-media] [rounds] [frames] [WxH] [codec...]
#   Defaults: build/release/tavrino-media, 3 rounds, 60 frames, 1280x720, every codec.
#   Inputs are made once with ffmpeg in ${TAVRINO_BENCH_DIR:-/tmp/tavrino-encode-bench}.
#   TAVRINO_BENCH_FORMAT names the frames' layout instead of nv12, for instance
#   yuv422p10le (ProRes's own) or yuv420p (FFV1's), to time an encode that converts nothing.
set -euo pipefail
source "$(dirname "$0")/common.sh"

binary=${1:-build/release/tavrino-media}
rounds=${2:-3}
frames=${3:-60}
size=${4:-1280x720}
shift $(($# < 4 ? $# : 4))
codecs=("$@")
((${#codecs[@]} > 0)) || codecs=(h264 hevc av1 vp9 prores ffv1)
export SVT_LOG=0  # SVT-AV1 prints its banner to stderr otherwise
dir=${TAVRINO_BENCH_DIR:-/tmp/tavrino-encode-bench}
width=${size%x*}
height=${size#*x}
format=${TAVRINO_BENCH_FORMAT:-nv12}

declare -A extension=([h264]=mp4 [hevc]=mp4 [av1]=mp4 [vp9]=mp4 [prores]=mov [ffv1]=mkv)
# The helper puts an MP4's or QuickTime movie's index first, which rewrites the file once.
declare -A faststart=([mp4]="-movflags +faststart" [mov]="-movflags +faststart" [mkv]="")
# The encoder settings of a crash-safe encode at 30 fps: AV1 and VP9 are held to three
# quarters of a second of pictures (docs/protocol.md, "What is on disk at each moment").
declare -A settings=(
    [h264]="-c:v libx264 -preset veryfast -crf 18.8 -pix_fmt nv12"
    [hevc]="-c:v libx265 -preset superfast -crf 23 -x265-params log-level=none -pix_fmt yuv420p -tag:v hvc1"
    [av1]="-c:v libsvtav1 -preset 8 -crf 25 -svtav1-params lookahead=0 -pix_fmt yuv420p"
    [vp9]="-c:v libvpx-vp9 -deadline good -cpu-used 4 -row-mt 1 -b:v 0 -crf 25 -lag-in-frames 16 -pix_fmt yuv420p"
    [prores]="-c:v prores_ks -profile:v hq -q:v 3 -pix_fmt yuv422p10le"
    [ffv1]="-c:v ffv1 -level 3 -slicecrc 1 -coder range_def -g 1 -slices 4 -pix_fmt yuv420p"
)

[[ -x $binary ]] || { echo "no helper binary at $binary (build it first; see bench/README.md)" >&2; exit 2; }
command -v ffmpeg > /dev/null || { echo "ffmpeg is missing" >&2; exit 2; }
command -v perl > /dev/null || { echo "perl is missing" >&2; exit 2; }
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

raw=$dir/frames_${size}_$frames.$format
stream=$dir/frames_${size}_${frames}_$format.stream
if [[ ! -s $raw ]]; then
    ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=${size}:rate=30" -frames:v "$frames" \
        -pix_fmt "$format" -f rawvideo "$raw.partial"
    mv "$raw.partial" "$raw"
fi
frame_bytes=$(($(stat -c %s "$raw") / frames))
if [[ ! -s $stream ]]; then
    frame_stream "$width" "$height" "$frame_bytes" "$format" < "$raw" > "$stream.partial"
    mv "$stream.partial" "$stream"
fi

seconds() {  # input command... -> wall seconds of the command fed from input
    local input=$1 start end
    shift
    start=$(date +%s.%N)
    cat "$input" | "$@" > /dev/null
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}
summary() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f %.2f-%.2f\n", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

printf '%-7s %6s %22s %22s %7s\n' codec frames "ours_s (range)" "ffmpeg_s (range)" ratio
for codec in "${codecs[@]}"; do
    out=$work/out.${extension[$codec]}
    ours=() theirs=()
    for ((round = 0; round < rounds; ++round)); do
        ours+=("$(seconds "$stream" "$binary" encode --output "$out" --codec "$codec")")
        # shellcheck disable=SC2086
        theirs+=("$(seconds "$raw" ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt "$format" \
            -s "$size" -r 30 -i - ${settings[$codec]} ${faststart[${extension[$codec]}]} "$out")")
    done
    read -r o orange < <(printf '%s\n' "${ours[@]}" | summary)
    read -r t trange < <(printf '%s\n' "${theirs[@]}" | summary)
    awk -v c="$codec" -v f="$frames" -v o="$o" -v r="$orange" -v t="$t" -v q="$trange" \
        'BEGIN { printf "%-7s %6d %8.2f (%11s) %8.2f (%11s) %7.3f\n", c, f, o, r, t, q, o / t }'
done
