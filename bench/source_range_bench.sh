#!/usr/bin/env bash
# Cost of `encode --source` for the last 10 s of a long movie against a 10 s movie.
#
# A 10-minute MPEG-TS (640x360 25 fps H.264, AAC in ADTS form) and a 10 s one of the same
# kind are made once with ffmpeg. The frames of the long one's last 10 s and those of the
# whole short one are decoded once into files; then, interleaved, it times
#   tail    tavrino-media encode --output OUT --codec h264 --source LONG  < last 10 s
#   short   tavrino-media encode --output OUT --codec h264 --source SHORT < its frames
# and prints the median, least and most wall and CPU times (user + system) of each and the
# ratio tail/short of the medians. With reading sought to the span it stays near 1; read
# from the start, the tail pays for the whole prefix.
#
# Usage: bench/source_range_bench.sh [path/to/tavrino-media] [rounds]
#   The binary defaults to build/release/tavrino-media; rounds to 5. The clips are kept
#   in ${TAVRINO_BENCH_DIR:-/tmp/tavrino-source-bench}; TAVRINO_BENCH_CONTAINER (mp4, mov,
#   mkv; default mp4) picks the output's container.
set -euo pipefail

binary=${1:-build/release/tavrino-media}
rounds=${2:-5}
clips=${TAVRINO_BENCH_DIR:-/tmp/tavrino-source-bench}
container=${TAVRINO_BENCH_CONTAINER:-mp4}
source "$(dirname "$0")/common.sh"

[[ -x $binary ]] || { echo "no helper binary at $binary (build it first; see bench/README.md)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing (Debian package 'time')" >&2; exit 2; }
command -v ffmpeg > /dev/null || { echo "ffmpeg is missing" >&2; exit 2; }
mkdir -p "$clips"

# Prints the path of a transport stream of `$1` seconds, made on first use.
ts_clip() {
    local path=$clips/source_$1s.ts
    if [[ ! -s $path ]]; then
        echo "making $path ..." >&2
        ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=640x360:rate=25:duration=$1" \
            -f lavfi -i "sine=sample_rate=48000:duration=$1" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
            -g 50 -c:a aac -f mpegts "$path.partial"
        mv "$path.partial" "$path"
    fi
    echo "$path"
}

long=$(ts_clip 600)
short=$(ts_clip 10)
tail_frames=$clips/last_10s.frames
short_frames=$clips/short.frames
# A transport stream's clock starts where the muxer put it (1.4 s here), not at 0: the
# last 10 s are the 250 frames from 590 s after its first picture.
first=$(ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 "$long")
[[ -s $tail_frames ]] || "$binary" decode "$long" --start "$(awk -v f="$first" 'BEGIN { print f + 590 }')" \
    > "$tail_frames"
[[ -s $short_frames ]] || "$binary" decode "$short" > "$short_frames"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export binary

# "wall_seconds cpu_seconds" of one encode.
measure() {
    local report
    report=$(mktemp)
    /usr/bin/time -o "$report" -f '%e %U %S' "$binary" encode --output "$out/$1.$container" --codec h264 \
        --source "$2" < "$3" > /dev/null
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$report"
    rm -f "$report"
}

tw=() tc=() sw=() sc=()
for ((round = 0; round < rounds; ++round)); do
    read -r w c < <(measure tail "$long" "$tail_frames"); tw+=("$w") tc+=("$c")
    read -r w c < <(measure short "$short" "$short_frames"); sw+=("$w") sc+=("$c")
done
least() { printf '%s\n' "$@" | sort -g | head -1; }
most() { printf '%s\n' "$@" | sort -g | tail -1; }
printf '%-6s %-22s %-22s %-22s %-22s %10s\n' rounds "tail_s (least-most)" "short_s (least-most)" \
    "tail_cpu (least-most)" "short_cpu (least-most)" tail/short
printf '%-6s %-22s %-22s %-22s %-22s %10.3f\n' "$rounds" \
    "$(median "${tw[@]}") ($(least "${tw[@]}")-$(most "${tw[@]}"))" \
    "$(median "${sw[@]}") ($(least "${sw[@]}")-$(most "${sw[@]}"))" \
    "$(median "${tc[@]}") ($(least "${tc[@]}")-$(most "${tc[@]}"))" \
    "$(median "${sc[@]}") ($(least "${sc[@]}")-$(most "${sc[@]}"))" \
    "$(awk -v t="$(median "${tw[@]}")" -v s="$(median "${sw[@]}")" 'BEGIN { print t / s }')"
