#!/usr/bin/env bash
# What writing the frame stream with vmsplice(2) instead of write(2) would save.
#
# Builds bench/pipe_writer.c and times, interleaved, `rounds` times each, a writer that
# puts pictures into a pipe drained by `dd bs=4M iflag=fullblock of=/dev/null`, once
# with write and once with vmsplice, for the pictures of two decode benchmarks:
#   4k10    90 P010 pictures of 3840x2160 (24 883 200 bytes, 2.2 GB in all)
#   1080p   1800 NV12 pictures of 1920x1080 (3 110 400 bytes, 5.6 GB in all)
# It prints the median wall time of each pipeline and the median CPU seconds of the
# writer alone (user + system), which is what the helper would save.
#
# Usage: bench/pipe_bench.sh [rounds]   (default 5; needs a C compiler and GNU time)
set -euo pipefail

rounds=${1:-5}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
command -v cc > /dev/null || { echo "a C compiler is missing" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing (Debian package 'time')" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/pipe_writer" "$here/pipe_writer.c"

# "pipeline_wall_seconds writer_cpu_seconds"
measure() {
    local report=$work/report
    /usr/bin/time -o "$report" -f '%e' bash -c \
        "/usr/bin/time -o '$work/writer' -f '%U %S' '$work/pipe_writer' $1 $2 $3 | dd bs=4M iflag=fullblock of=/dev/null status=none"
    printf '%s %s\n' "$(cat "$report")" "$(awk '{ printf "%.2f", $1 + $2 }' "$work/writer")"
}

printf '%-6s %8s %9s %10s %12s %12s\n' case write_s splice_s splice/write write_cpu_s splice_cpu_s
for case in "4k10 90 24883200" "1080p 1800 3110400"; do
    read -r name frames bytes <<< "$case"
    ww=() wc=() sw=() sc=()
    for ((round = 0; round < rounds; ++round)); do
        read -r w c < <(measure write "$frames" "$bytes"); ww+=("$w") wc+=("$c")
        read -r w c < <(measure vmsplice "$frames" "$bytes"); sw+=("$w") sc+=("$c")
    done
    awk -v n="$name" -v w="$(median "${ww[@]}")" -v s="$(median "${sw[@]}")" \
        -v wc="$(median "${wc[@]}")" -v sc="$(median "${sc[@]}")" \
        'BEGIN { printf "%-6s %8.2f %9.2f %10.3f %12.2f %12.2f\n", n, w, s, s / w, wc, sc }'
done
