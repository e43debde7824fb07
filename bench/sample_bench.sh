#!/usr/bin/env bash
# Pictures at chosen moments: `decode --at/--sample/--key-frames` and the Python client's
# `sample` against PyAV, OpenCV and the ffmpeg tool.
#
# On the 60-second 1080p30 H.264 clip of decode_bench.sh (key frames every 2 s) it times,
# interleaved, `rounds` times:
#   python   16 exact pictures at the middles of 16 equal parts, 224x224 RGB numpy arrays,
#            each reader in a process of its own (sample_readers.py): this helper's
#            `sample`, PyAV (seek, decode forward, thread_type AUTO), OpenCV, and the
#            helper's `sample(..., key_frames=True)`
#   one      one picture at 30.5 s from the command line, NV12 at 1920x1080 into /dev/null:
#            tavrino-media decode CLIP --at 30.5   against   ffmpeg -ss 30.5 -i CLIP -frames:v 1
#   count    tavrino-media decode CLIP --sample N --format rgb24 --size 224x224 > /dev/null
#            for N = 1, 4, 16, 64, 256, and the whole decode with the same options
# and prints medians and ranges (min-max) of the wall times.
#
# Usage: bench/sample_bench.sh [path/to/tavrino-media] [rounds]
#   The binary defaults to build/release/tavrino-media; rounds to 3. PyAV and OpenCV are
#   Debian's python3-av and python3-opencv; the script installs them with apt-get when
#   they are missing and it runs as root, else says how. TAVRINO_BENCH_HEVC4K=1 adds the
#   python case on a 12 s 2160p HEVC Main 10 clip (slow to make).
set -euo pipefail

binary=$(realpath "${1:-build/release/tavrino-media}")
rounds=${2:-3}
clips=${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}
here=$(dirname "$0")
# Debian's interpreter, which the python3-* packages serve.
python=${TAVRINO_BENCH_PYTHON:-/usr/bin/python3}
source "$here/common.sh"

[[ -x $binary ]] || { echo "no helper binary at $binary (build it first; see bench/README.md)" >&2; exit 2; }
command -v ffmpeg > /dev/null || { echo "ffmpeg is missing" >&2; exit 2; }
if ! "$python" -c "import av, cv2" 2> /dev/null; then
    if [[ $(id -u) == 0 ]]; then
        apt-get install -y --no-install-recommends python3-av python3-opencv > /dev/null
    else
        echo "PyAV and OpenCV are missing: sudo apt-get install python3-av python3-opencv" >&2
        exit 2
    fi
fi
mkdir -p "$clips"
clip=$(h264_clip 60)

# A 12 s 2160p HEVC Main 10 clip with key frames every 2 s, made once.
hevc4k_clip() {
    local path=$clips/hevc10_2160p_12s.mp4
    if [[ ! -s $path ]]; then
        echo "making $path ..." >&2
        ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=3840x2160:rate=30:duration=12" \
            -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params log-level=error:keyint=60 \
            -tag:v hvc1 "$path.partial.mp4"
        mv "$path.partial.mp4" "$path"
    fi
    echo "$path"
}

# The middles of $2 equal parts of $1 seconds.
middles() { awk -v span="$1" -v n="$2" 'BEGIN { for (i = 0; i < n; i++) printf "%s%.6f", (i ? "," : ""), (i + 0.5) * span / n }'; }

# Wall seconds of a bash command line.
wall() {
    local began ended
    began=$(date +%s.%N)
    bash -c "$1" > /dev/null
    ended=$(date +%s.%N)
    awk -v a="$began" -v b="$ended" 'BEGIN { printf "%.3f", b - a }'
}

# "median (min-max)" of the numbers given.
summary() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

python_case() {
    local movie=$1 seconds=$2 label=$3
    local moments
    moments=$(middles "$seconds" 16)
    declare -A times
    local reader round answer
    for ((round = 0; round < rounds; round++)); do
        for reader in helper pyav opencv helper-key; do
            answer=$("$python" "$here/sample_readers.py" "$reader" "$movie" "$moments" "$binary")
            times[$reader]+="${answer%% *} "
            [[ $round == 0 ]] && echo "  $reader picked ${answer#* }" >&2
        done
    done
    echo "16 pictures 224x224 RGB in Python, $label, medians (ranges) of $rounds, seconds:"
    for reader in helper pyav opencv helper-key; do
        # shellcheck disable=SC2086
        printf '  %-11s %s\n' "$reader" "$(summary ${times[$reader]})"
    done
}

python_case "$clip" 60 "60 s 1080p H.264"
if [[ ${TAVRINO_BENCH_HEVC4K:-0} == 1 ]]; then
    python_case "$(hevc4k_clip)" 12 "12 s 2160p HEVC Main 10"
fi

ours=() tool=()
for ((round = 0; round < rounds + 2; round++)); do
    ours+=("$(wall "'$binary' decode '$clip' --at 30.5")")
    tool+=("$(wall "ffmpeg -v error -nostdin -ss 30.5 -i '$clip' -frames:v 1 -f rawvideo -pix_fmt nv12 -y /dev/null")")
done
echo "one picture at 30.5 s, NV12 1920x1080, medians (ranges) of $((rounds + 2)), seconds:"
echo "  decode --at 30.5          $(summary "${ours[@]}")"
echo "  ffmpeg -ss 30.5 -frames:v 1  $(summary "${tool[@]}")"

echo "cost against the number of moments, rgb24 224x224, medians (ranges) of $rounds, seconds:"
for count in 1 4 16 64 256 whole; do
    runs=()
    for ((round = 0; round < rounds; round++)); do
        if [[ $count == whole ]]; then
            runs+=("$(wall "'$binary' decode '$clip' --format rgb24 --size 224x224")")
        else
            runs+=("$(wall "'$binary' decode '$clip' --sample $count --format rgb24 --size 224x224")")
        fi
    done
    printf '  %-6s %s\n' "$count" "$(summary "${runs[@]}")"
done
