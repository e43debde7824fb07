#!/usr/bin/env bash
# RGB frames into numpy from Python: the Python client against PyAV and OpenCV.
#
# On the 10-second 1080p30 H.264 clip of decode_bench.sh (300 frames) it times, side
# by side in one run, each in a fresh Python process that ends holding every picture
# once as a height x width x 3 uint8 array:
#   ours     tavrino_media.decode(CLIP, format="rgb24"): frame.rgb, a view on the pipe
#   pyav     av.open(CLIP), frame-and-slice threads on (thread_type "AUTO"), and
#            frame.to_ndarray(format="rgb24") for every picture
#   opencv   cv2.VideoCapture(CLIP).read() until it ends (BGR, its FFmpeg back end)
# and prints the median wall time of each over the rounds, its range, the CPU seconds
# of the whole process tree (the helper included for ours), and ours against the faster
# of the other two.
#
# Usage: bench/rgb_numpy_bench.sh [path/to/tavrino-media] [rounds]
#   The binary defaults to build/release/tavrino-media; rounds to 5. Needs Debian's
#   python3 with python3-numpy, python3-av and python3-opencv, and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."

binary=$(realpath "${1:-build/release/tavrino-media}")
rounds=${2:-5}
clips=${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}
source bench/common.sh
python=${PYTHON:-/usr/bin/python3}
timer=/usr/bin/time

[[ -x $binary ]] || { echo "no helper binary at $binary (build it first; see bench/README.md)" >&2; exit 2; }
[[ -x $timer ]] || { echo "$timer is missing (Debian package 'time')" >&2; exit 2; }
for module in numpy av cv2; do
    "$python" -c "import $module" 2> /dev/null ||
        { echo "$python cannot import $module (Debian packages python3-numpy, python3-av, python3-opencv)" >&2; exit 2; }
done
mkdir -p "$clips"
clip=$(h264_clip 10)

# Prints "wall_seconds cpu_seconds" of one reader; the reader checks it saw 300 pictures.
run() {  # ours | pyav | opencv
    local report
    report=$(mktemp)
    PYTHONPATH=clients/python "$timer" -o "$report" -f '%e %U %S' "$python" - "$1" "$binary" "$clip" <<'PY'
import sys
import numpy as np
mode, binary, clip = sys.argv[1:]
count = 0
if mode == "ours":
    import tavrino_media as tm
    with tm.decode(clip, format="rgb24", no_audio=True, binary=binary) as frames:
        for frame in frames:
            picture = frame.rgb
            count += 1
elif mode == "pyav":
    import av
    with av.open(clip) as container:
        stream = container.streams.video[0]
        stream.thread_type = "AUTO"
        for frame in container.decode(stream):
            picture = frame.to_ndarray(format="rgb24")
            count += 1
else:
    import cv2
    capture = cv2.VideoCapture(clip)
    while True:
        ok, image = capture.read()
        if not ok:
            break
        picture = image
        count += 1
    capture.release()
assert picture.shape == (1080, 1920, 3) and picture.dtype == np.uint8, picture.shape
assert count == 300, count
PY
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$report"
    rm -f "$report"
}

declare -A wall cpu
for ((round = 0; round < rounds; ++round)); do
    # Interleaved, so that a busy machine slows all three alike.
    for mode in ours pyav opencv; do
        read -r w c < <(run "$mode")
        wall[$mode]+="$w " cpu[$mode]+="$c "
    done
done

printf '%-7s %8s %13s %8s\n' reader wall_s range cpu_s
for mode in ours pyav opencv; do
    printf '%-7s %8s %13s %8s\n' "$mode" "$(median ${wall[$mode]})" \
        "$(printf '%s\n' ${wall[$mode]} | sort -g | sed -n '1p;$p' | paste -sd-)" "$(median ${cpu[$mode]})"
done
awk -v o="$(median ${wall[ours]})" -v p="$(median ${wall[pyav]})" -v c="$(median ${wall[opencv]})" \
    'BEGIN { f = p < c ? p : c; printf "ours / faster of pyav and opencv: %.2f (target at most 0.80)\n", o / f }'
