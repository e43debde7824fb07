#!/usr/bin/env bash
# Decode throughput and memory of `tavrino-media decode` against the ffmpeg tool.
#
# For a 10-second and a 60-second 1080p H.264 clip it times, side by side in one run:
#   ours    tavrino-media decode CLIP                               | cat > /dev/null
#   raw     ffmpeg -i CLIP -f rawvideo -pix_fmt nv12 -              | cat > /dev/null
#   null    ffmpeg -i CLIP -f null -        (decoding alone, the practical limit)
# and prints ours/raw and ours/null as ratios of wall time and of CPU time (user +
# system of the timed process; steadier than wall time on a busy machine), each the
# median over the rounds, and the peak resident memory of our process for both clips.
#
# Usage: bench/decode_bench.sh [path/to/tavrino-media] [rounds]
#   The binary defaults to build/release/tavrino-media; rounds to 3. Clips are made once
#   with ffmpeg and kept in ${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}.
set -euo pipefail

binary=${1:-build/release/tavrino-media}
rounds=${2:-3}
clips=${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}
timer=/usr/bin/time

[[ -x $binary ]] || { echo "no helper binary at $binary (build it first; see bench/README.md)" >&2; exit 2; }
[[ -x $timer ]] || { echo "$timer is missing (Debian package 'time')" >&2; exit 2; }
command -v ffmpeg > /dev/null || { echo "ffmpeg is missing" >&2; exit 2; }
mkdir -p "$clips"

make_clip() {  # seconds -> path
    local path=$clips/h264_1080p_$1s.mp4
    if [[ ! -s $path ]]; then
        echo "making $path ..." >&2
        ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$1" \
            -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 "$path.partial.mp4"
        mv "$path.partial.mp4" "$path"
    fi
    echo "$path"
}

# Runs one measured command; prints "wall_seconds cpu_seconds peak_rss_kib" of the
# timed process.
# The drain (cat) stays outside the timed process but inside the pipeline, so the wall
# time includes waiting for the reader, as the application would.
measure() {
    local report
    report=$(mktemp)
    "$timer" -o "$report" -f '%e %U %S %M' "$@" | cat > /dev/null
    if grep -q 'exited with non-zero status' "$report"; then
        echo "failed: $*" >&2
        exit 1
    fi
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$report"
    rm -f "$report"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-5s %7s %7s %7s %9s %9s %9s %9s %8s\n' clip ours_s raw_s null_s wall/raw wall/null cpu/raw cpu/null rss_MiB
for seconds in 10 60; do
    clip=$(make_clip "$seconds")
    ours_wall=() raw_wall=() null_wall=() ours_cpu=() raw_cpu=() null_cpu=() rss=()
    for ((round = 0; round < rounds; ++round)); do
        # Interleaved so that a busy machine slows all three alike.
        read -r ow oc peak < <(measure "$binary" decode "$clip")
        read -r rw rc _ < <(measure ffmpeg -v error -nostdin -i "$clip" -f rawvideo -pix_fmt nv12 -)
        read -r nw nc _ < <(measure ffmpeg -v error -nostdin -i "$clip" -f null -)
        ours_wall+=("$ow") raw_wall+=("$rw") null_wall+=("$nw")
        ours_cpu+=("$oc") raw_cpu+=("$rc") null_cpu+=("$nc")
        rss+=("$peak")
    done
    awk -v c="${seconds}s" -v o="$(median "${ours_wall[@]}")" -v r="$(median "${raw_wall[@]}")" \
        -v n="$(median "${null_wall[@]}")" -v oc="$(median "${ours_cpu[@]}")" -v rc="$(median "${raw_cpu[@]}")" \
        -v nc="$(median "${null_cpu[@]}")" -v m="$(printf '%s\n' "${rss[@]}" | sort -g | tail -1)" \
        'BEGIN { printf "%-5s %7.2f %7.2f %7.2f %9.3f %9.3f %9.3f %9.3f %8.1f\n",
                 c, o, r, n, o / r, o / n, oc / rc, oc / nc, m / 1024 }'
    unset ours_wall raw_wall null_wall ours_cpu raw_cpu null_cpu rss
done
