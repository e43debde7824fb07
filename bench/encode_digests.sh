#!/usr/bin/env bash
# Digests of what each codec writes from one fixed input, to show that a change made for
# speed leaves the output's bytes alone: run it with the binary before and after the
# change and compare the lines.
#
# For MP4 and QuickTime it prints the whole file's md5. Matroska's writer puts a random
# segment identifier into every file, so for .mkv and .webm it prints the md5 of the
# packets (ffmpeg's framemd5 of every stream) next to the file's size instead.
#
# Usage: bench/encode_digests.sh [path/to/tavrino-media] [frames] [WxH] [codec...]
#   Defaults: build/release/tavrino-media, 30 frames, 1280x720, every codec.
#   TAVRINO_BENCH_FORMAT names the frames' layout (default nv12), as for
#   bench/encode_codecs_bench.sh; its inputs are shared.
set -euo pipefail
source "$(dirname "$0")/common.sh"

binary=${1:-build/release/tavrino-media}
frames=${2:-30}
size=${3:-1280x720}
shift $(($# < 3 ? $# : 3))
codecs=("$@")
((${#codecs[@]} > 0)) || codecs=(h264 hevc av1 vp9 prores ffv1)
export SVT_LOG=0
format=${TAVRINO_BENCH_FORMAT:-nv12}
dir=${TAVRINO_BENCH_DIR:-/tmp/tavrino-encode-bench}
declare -A extension=([h264]=mp4 [hevc]=mp4 [av1]=mp4 [vp9]=webm [prores]=mov [ffv1]=mkv)

[[ -x $binary ]] || { echo "no helper binary at $binary" >&2; exit 2; }
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

stream=$dir/digest_${size}_${frames}_$format.stream
if [[ ! -s $stream ]]; then
    width=${size%x*} height=${size#*x}
    ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=${size}:rate=30" -frames:v "$frames" \
        -pix_fmt "$format" -f rawvideo "$work/raw"
    bytes=$(($(stat -c %s "$work/raw") / frames))
    frame_stream "$width" "$height" "$bytes" "$format" < "$work/raw" > "$stream.partial"
    mv "$stream.partial" "$stream"
fi

for codec in "${codecs[@]}"; do
    out=$work/out.${extension[$codec]}
    "$binary" encode --output "$out" --codec "$codec" < "$stream" > /dev/null
    case ${extension[$codec]} in
    mp4 | mov) digest="file $(md5sum < "$out" | cut -d' ' -f1)" ;;
    *) digest="packets $(ffmpeg -v error -i "$out" -map 0 -c copy -f framemd5 - | md5sum | cut -d' ' -f1)" ;;
    esac
    printf '%-7s %-11s %s %s bytes\n' "$codec" "$format" "$digest" "$(stat -c %s "$out")"
done
