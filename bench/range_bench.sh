#!/usr/bin/env bash
# Cost of `tavrino-media decode --start/--end` against a whole-file decode.
#
# On the 60-second 1080p H.264 clip of decode_bench.sh (keyframes every 2 s) it times,
# interleaved, in one run:
#   whole   tavrino-media decode CLIP                                     | cat > /dev/null
#   last    tavrino-media decode CLIP --start 59                          | cat > /dev/null
#   split   the four ranges [0,15) [15,30) [30,45) [45,60), two processes at a time
#           (xargs -P 2), each   tavrino-media decode CLIP --start A --end B | cat > /dev/null
#   keyed   the same with the cuts moved to the nearest keyframes, [0,16) [16,30) [30,46)
#           [46,60), as the segment recipe advises: no picture is decoded twice
# and prints the median wall times, the ratios last/whole and split/whole of them, and
# the median CPU times (user + system of all the processes of each case).
#
# Usage: bench/range_bench.sh [path/to/tavrino-media] [rounds]
#   The binary defaults to build/release/tavrino-media; rounds to 3. The clip is made
#   once with ffmpeg and kept in ${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}.
set -euo pipefail

binary=${1:-build/release/tavrino-media}
rounds=${2:-3}
clips=${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}
source "$(dirname "$0")/common.sh"

[[ -x $binary ]] || { echo "no helper binary at $binary (build it first; see bench/README.md)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing (Debian package 'time')" >&2; exit 2; }
command -v ffmpeg > /dev/null || { echo "ffmpeg is missing" >&2; exit 2; }
mkdir -p "$clips"

clip=$(h264_clip 60)

export binary clip

# "wall_seconds cpu_seconds" of one bash command line (CPU: user + system of it and
# everything it started, the helpers and their drains).
measure() {
    local report
    report=$(mktemp)
    /usr/bin/time -o "$report" -f '%e %U %S' bash -c "$1"
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$report"
    rm -f "$report"
}

whole_command='"$binary" decode "$clip" | cat > /dev/null'
last_command='"$binary" decode "$clip" --start 59 | cat > /dev/null'
split_of() {
    printf '%s' "printf '%s\n' $* | xargs -P 2 -L 1 bash -c '\"\$binary\" decode \"\$clip\" --start \"\$0\" --end \"\$1\" | cat > /dev/null'"
}
split_command=$(split_of "'0 15'" "'15 30'" "'30 45'" "'45 60'")
keyed_command=$(split_of "'0 16'" "'16 30'" "'30 46'" "'46 60'")


ww=() wc=() lw=() lc=() sw=() sc=() kw=() kc=()
for ((round = 0; round < rounds; ++round)); do
    # Interleaved so that a busy machine slows all three alike.
    read -r w c < <(measure "$whole_command"); ww+=("$w") wc+=("$c")
    read -r w c < <(measure "$last_command"); lw+=("$w") lc+=("$c")
    read -r w c < <(measure "$split_command"); sw+=("$w") sc+=("$c")
    read -r w c < <(measure "$keyed_command"); kw+=("$w") kc+=("$c")
done
printf '%-6s %8s %8s %8s %8s %11s %12s %12s %9s %9s %9s %9s\n' rounds whole_s last_s split_s keyed_s \
    last/whole split/whole keyed/whole whole_cpu last_cpu split_cpu keyed_cpu
awk -v r="$rounds" -v w="$(median "${ww[@]}")" -v l="$(median "${lw[@]}")" -v s="$(median "${sw[@]}")" \
    -v k="$(median "${kw[@]}")" -v wc="$(median "${wc[@]}")" -v lc="$(median "${lc[@]}")" \
    -v sc="$(median "${sc[@]}")" -v kc="$(median "${kc[@]}")" \
    'BEGIN { printf "%-6s %8.2f %8.2f %8.2f %8.2f %11.3f %12.3f %12.3f %9.2f %9.2f %9.2f %9.2f\n",
             r, w, l, s, k, l / w, s / w, k / w, wc, lc, sc, kc }'
