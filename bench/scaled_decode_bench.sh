#!/usr/bin/env bash
# 4K HEVC 10-bit decoded to 1080p RGB: the helper's --size against the ffmpeg tool's
# scale filter, into the same pipe.
#
# On the 3-second 2160p30 HEVC Main 10 clip of decode_bench.sh (90 frames) it times,
# side by side in one run:
#   ours     tavrino-media decode CLIP --size 1920x1080 --format rgb24        | DRAIN
#   ffmpeg   ffmpeg -i CLIP -vf scale=1920:1080 -pix_fmt rgb24 -f rawvideo - | DRAIN
#   full     tavrino-media decode CLIP --format rgb24 (4K RGB, not scaled)    | DRAIN
# where DRAIN is `dd bs=4M iflag=fullblock of=/dev/null`, and prints the median wall
# and CPU seconds (user + system of the timed process) with their ranges, ours/ffmpeg
# of both, and ours/full: what scaling in the helper saves against sending 4K.
#
# Usage: bench/scaled_decode_bench.sh [path/to/tavrino-media] [rounds]
#   The binary defaults to build/release/tavrino-media; rounds to 5.
set -euo pipefail

binary=${1:-build/release/tavrino-media}
rounds=${2:-5}
clips=${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}
source "$(dirname "$0")/common.sh"
timer=/usr/bin/time

[[ -x $binary ]] || { echo "no helper binary at $binary (build it first; see bench/README.md)" >&2; exit 2; }
[[ -x $timer ]] || { echo "$timer is missing (Debian package 'time')" >&2; exit 2; }
command -v ffmpeg > /dev/null || { echo "ffmpeg is missing" >&2; exit 2; }
mkdir -p "$clips"

clip=$clips/hevc10_2160p_3s.mp4
if [[ ! -s $clip ]]; then
    echo "making $clip ..." >&2
    ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=3840x2160:rate=30:duration=3" \
        -c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le \
        -tag:v hvc1 "$clip.partial.mp4"
    mv "$clip.partial.mp4" "$clip"
fi

# Prints "wall_seconds cpu_seconds" of the timed process; the drain stays in the pipeline.
measure() {
    local report
    report=$(mktemp)
    "$timer" -o "$report" -f '%e %U %S' "$@" | dd bs=4M iflag=fullblock of=/dev/null status=none
    if grep -q 'exited with non-zero status' "$report"; then
        echo "failed: $*" >&2
        exit 1
    fi
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$report"
    rm -f "$report"
}

ours_w=() ours_c=() tool_w=() tool_c=() full_w=() full_c=()
for ((round = 0; round < rounds; ++round)); do
    read -r w c < <(measure "$binary" decode "$clip" --size 1920x1080 --format rgb24)
    ours_w+=("$w") ours_c+=("$c")
    read -r w c < <(measure ffmpeg -v error -nostdin -i "$clip" -vf scale=1920:1080 -pix_fmt rgb24 -f rawvideo -)
    tool_w+=("$w") tool_c+=("$c")
    read -r w c < <(measure "$binary" decode "$clip" --format rgb24)
    full_w+=("$w") full_c+=("$c")
done

span() { printf '%s\n' "$@" | sort -g | sed -n '1p;$p' | paste -sd-; }
printf '%-7s %7s %11s %7s %11s\n' run wall_s range cpu_s range
printf '%-7s %7s %11s %7s %11s\n' ours "$(median "${ours_w[@]}")" "$(span "${ours_w[@]}")" \
    "$(median "${ours_c[@]}")" "$(span "${ours_c[@]}")"
printf '%-7s %7s %11s %7s %11s\n' ffmpeg "$(median "${tool_w[@]}")" "$(span "${tool_w[@]}")" \
    "$(median "${tool_c[@]}")" "$(span "${tool_c[@]}")"
printf '%-7s %7s %11s %7s %11s\n' full "$(median "${full_w[@]}")" "$(span "${full_w[@]}")" \
    "$(median "${full_c[@]}")" "$(span "${full_c[@]}")"
awk -v ow="$(median "${ours_w[@]}")" -v tw="$(median "${tool_w[@]}")" -v oc="$(median "${ours_c[@]}")" \
    -v tc="$(median "${tool_c[@]}")" -v fw="$(median "${full_w[@]}")" \
    'BEGIN { printf "ours/ffmpeg wall %.2f, cpu %.2f (target at most 1.0); ours/full wall %.2f\n", ow / tw, oc / tc, ow / fw }'
