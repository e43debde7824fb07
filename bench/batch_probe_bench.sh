#!/usr/bin/env bash
# Probing a library of small movies: `probe --each` in one process against one process
# per file.
#
# Makes `count` small movies once (1 s 320x240 H.264 + AAC, as MP4, MOV, Matroska and
# MPEG-TS, copied under `count` names) and times, interleaved, `rounds` times each:
#   each     find … -print0 | tavrino-media probe --each --null      (all files)
#   probe    tavrino-media probe FILE, one process per file            (sample files)
#   ffprobe  ffprobe -v error -show_streams -show_format FILE, likewise (sample files)
#   pyav     one Debian python3 process: import av, then av.open each file and read
#            its duration and streams' codec names, sizes and rates   (all files)
# The per-file runs go over the first `sample` files only (a full round of 1,000 takes
# minutes) and are scaled to `count` files; their cost is the same for every file.
# Prints the median seconds for `count` files and each one's ratio to `each`.
#
# Usage: bench/batch_probe_bench.sh [path/to/tavrino-media] [rounds] [count] [sample]
#   Defaults: build/release/tavrino-media, 5 rounds, 1000 files, 200 sampled. Files are
#   kept in ${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}/library-<count>.
set -euo pipefail

binary=${1:-build/release/tavrino-media}
rounds=${2:-5}
count=${3:-1000}
sample=${4:-200}
clips=${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}
source "$(dirname "$0")/common.sh"

[[ -x $binary ]] || { echo "no helper binary at $binary (build it first; see bench/README.md)" >&2; exit 2; }
command -v ffprobe > /dev/null || { echo "ffprobe is missing" >&2; exit 2; }
/usr/bin/python3 -c 'import av' 2> /dev/null || { echo "PyAV is missing (Debian: python3-av)" >&2; exit 2; }
((sample <= count)) || sample=$count

library=$clips/library-$count
# The folder appears only once complete (renamed into place).
if [[ ! -d $library ]]; then
    echo "making $count files in $library ..." >&2
    rm -rf "$library.partial"
    mkdir -p "$library.partial"
    for ext in mp4 mov mkv ts; do
        ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=320x240:rate=25:duration=1" \
            -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" \
            -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$library.partial/model.$ext"
    done
    exts=(mp4 mov mkv ts)
    for ((i = 0; i < count; ++i)); do
        ext=${exts[i % 4]}
        cp "$library.partial/model.$ext" "$library.partial/$i.$ext"
    done
    rm "$library.partial"/model.*
    mv "$library.partial" "$library"
fi
mapfile -d '' files < <(find "$library" -type f -print0 | sort -z -V)
sampled=("${files[@]:0:sample}")

pyav_loop='
import sys, av
for path in sys.argv[1:]:
    with av.open(path) as movie:
        facts = [movie.duration]
        for stream in movie.streams:
            context = stream.codec_context
            facts += [context.name, stream.average_rate, getattr(context, "width", 0), getattr(context, "sample_rate", 0)]
'

now() { date +%s%N; }
elapsed() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.6f\n", (e - s) / 1e9 }'; }

each=() probe=() ffprobe=() pyav=()
for ((round = 0; round < rounds; ++round)); do
    start=$(now)
    printf '%s\0' "${files[@]}" | "$binary" probe --each --null > /dev/null
    each+=("$(elapsed "$start" "$(now)")")

    start=$(now)
    for file in "${sampled[@]}"; do "$binary" probe "$file" > /dev/null; done
    probe+=("$(elapsed "$start" "$(now)" | awk -v k="$((count))" -v n="$sample" '{ printf "%.6f\n", $1 * k / n }')")

    start=$(now)
    for file in "${sampled[@]}"; do ffprobe -v error -show_streams -show_format "$file" > /dev/null; done
    ffprobe+=("$(elapsed "$start" "$(now)" | awk -v k="$((count))" -v n="$sample" '{ printf "%.6f\n", $1 * k / n }')")

    start=$(now)
    /usr/bin/python3 -c "$pyav_loop" "${files[@]}"
    pyav+=("$(elapsed "$start" "$(now)")")
done

range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }
base=$(median "${each[@]}")
printf "%-8s %10s %14s %10s\n" "method" "median_s" "range_s" "x_each"
for name in each probe ffprobe pyav; do
    declare -n times=$name
    m=$(median "${times[@]}")
    printf "%-8s %10.2f %14s %10.1f\n" "$name" "$m" "$(range "${times[@]}")" "$(awk -v a="$m" -v b="$base" 'BEGIN { print a / b }')"
done
echo "($count files, $rounds rounds; probe and ffprobe scaled from $sample files; $(nproc) cores)"
