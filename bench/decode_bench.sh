#!/usr/bin/env bash
# Decode throughput and memory of `tavrino-media decode` against the ffmpeg tool.
#
# For a 10-second and a 60-second 1080p H.264 clip (into NV12) and a 3-second 2160p
# HEVC Main 10 clip (into P010) it times, side by side in one run:
#   ours    tavrino-media decode CLIP --format F                    | DRAIN
#   raw     ffmpeg -i CLIP -f rawvideo -pix_fmt F -                 | DRAIN
#   null    ffmpeg -i CLIP -f null -        (decoding alone, the practical limit)
# where DRAIN is `dd bs=4M iflag=fullblock of=/dev/null`, the cheapest reader a pipe can
# have, so that the figures show the writer's cost rather than the reader's.
# and prints ours/raw and ours/null as ratios of wall time and of CPU time (user +
# system of the timed process; steadier than wall time on a busy machine), each the
# median over the rounds, and the peak resident memory of our process and of the ffmpeg
# null decode for every clip.
#
# Usage: bench/decode_bench.sh [path/to/tavrino-media] [rounds]  (TAVRINO_BENCH_CLIPS picks clips)
#   The binary defaults to build/release/tavrino-media; rounds to 3. Clips are made once
#   with ffmpeg and kept in ${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}.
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

make_clip() {  # name -> path; names: 10s, 60s (1080p H.264), 4k10 (2160p HEVC Main 10)
    [[ $1 == 4k10 ]] || { h264_clip "${1%s}"; return; }
    local path=$clips/hevc10_2160p_3s.mp4
    if [[ ! -s $path ]]; then
        echo "making $path ..." >&2
        ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=3840x2160:rate=30:duration=3" \
            -c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le \
            -tag:v hvc1 "$path.partial.mp4"
        mv "$path.partial.mp4" "$path"
    fi
    echo "$path"
}

# Runs one measured command; prints "wall_seconds cpu_seconds peak_rss_kib" of the
# timed process.
# The drain stays outside the timed process but inside the pipeline, so the wall
# time includes waiting for the reader, as the application would.
measure() {
    local report
    report=$(mktemp)
    "$timer" -o "$report" -f '%e %U %S %M' "$@" | dd bs=4M iflag=fullblock of=/dev/null status=none
    if grep -q 'exited with non-zero status' "$report"; then
        echo "failed: $*" >&2
        exit 1
    fi
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$report"
    rm -f "$report"
}


printf '%-5s %7s %7s %7s %9s %9s %9s %9s %8s %8s\n' clip ours_s raw_s null_s wall/raw wall/null cpu/raw cpu/null rss_MiB null_MiB
for name in ${TAVRINO_BENCH_CLIPS:-10s 60s 4k10}; do
    clip=$(make_clip "$name")
    format=nv12
    [[ $name == 4k10 ]] && format=p010le
    ours_wall=() raw_wall=() null_wall=() ours_cpu=() raw_cpu=() null_cpu=() rss=() null_rss=()
    for ((round = 0; round < rounds; ++round)); do
        # Interleaved so that a busy machine slows all three alike.
        read -r ow oc peak < <(measure "$binary" decode "$clip" --format "$format")
        read -r rw rc _ < <(measure ffmpeg -v error -nostdin -i "$clip" -f rawvideo -pix_fmt "$format" -)
        read -r nw nc null_peak < <(measure ffmpeg -v error -nostdin -i "$clip" -f null -)
        ours_wall+=("$ow") raw_wall+=("$rw") null_wall+=("$nw")
        ours_cpu+=("$oc") raw_cpu+=("$rc") null_cpu+=("$nc")
        rss+=("$peak") null_rss+=("$null_peak")
    done
    awk -v c="$name" -v o="$(median "${ours_wall[@]}")" -v r="$(median "${raw_wall[@]}")" \
        -v n="$(median "${null_wall[@]}")" -v oc="$(median "${ours_cpu[@]}")" -v rc="$(median "${raw_cpu[@]}")" \
        -v nc="$(median "${null_cpu[@]}")" -v m="$(printf '%s\n' "${rss[@]}" | sort -g | tail -1)" \
        -v nm="$(printf '%s\n' "${null_rss[@]}" | sort -g | tail -1)" \
        'BEGIN { printf "%-5s %7.2f %7.2f %7.2f %9.3f %9.3f %9.3f %9.3f %8.1f %8.1f\n",
                 c, o, r, n, o / r, o / n, oc / rc, oc / nc, m / 1024, nm / 1024 }'
    unset ours_wall raw_wall null_wall ours_cpu raw_cpu null_cpu rss null_rss
done
