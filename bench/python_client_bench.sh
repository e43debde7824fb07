#!/usr/bin/env bash
# Frame throughput of the Python client against the raw pipe.
#
# On the 10-second 1080p30 H.264 clip of decode_bench.sh it times, side by side:
#   dd       tavrino-media decode CLIP | dd of=/dev/null bs=1M
#   python   every frame through clients/python (a fresh numpy array per frame, as
#            `for frame in decode(path)` gives them)
#   reuse    the same with read(out=...), one array filled again and again
# and prints the median wall time of each, the throughput in MB/s of frame stream,
# python/dd and reuse/dd as ratios of throughput (1.0: the client costs nothing), and
# the CPU seconds of the reading process alone (dd, or the Python process without the
# helper), which shows the reader's own cost apart from the decoding it waits for.
#
# Usage: bench/python_client_bench.sh [path/to/tavrino-media] [rounds]
#   The binary defaults to build/release/tavrino-media; rounds to 5. The clip is made
#   once with ffmpeg and kept in ${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}, where
#   decode_bench.sh keeps it too. Needs Debian's python3 with python3-numpy.
set -euo pipefail
cd "$(dirname "$0")/.."

binary=$(realpath "${1:-build/release/tavrino-media}")
rounds=${2:-5}
clips=${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}
source "$(dirname "$0")/common.sh"
python=${PYTHON:-/usr/bin/python3}

[[ -x $binary ]] || { echo "no helper binary at $binary (build it first; see bench/README.md)" >&2; exit 2; }
command -v ffmpeg > /dev/null || { echo "ffmpeg is missing" >&2; exit 2; }
"$python" -c 'import numpy' || { echo "$python has no numpy (Debian package python3-numpy)" >&2; exit 2; }
mkdir -p "$clips"

clip=$(h264_clip 10)

now() { date +%s.%N; }

# Prints "seconds bytes cpu": the wall time of the whole pipeline, the frame-stream bytes
# read and the reader's CPU seconds.
run_dd() {
    local start end report bytes cpu
    report=$(mktemp)
    start=$(now)
    bytes=$("$binary" decode "$clip" | /usr/bin/time -o "$report" -f '%U %S' dd of=/dev/null bs=1M 2>&1 |
        awk '/bytes/ { print $1 }')
    end=$(now)
    cpu=$(awk '{ print $1 + $2 }' "$report")
    rm -f "$report"
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') $bytes $cpu"
}

run_python() {  # mode: fresh | reuse
    PYTHONPATH=clients/python "$python" - "$binary" "$clip" "$1" <<'PY'
import json, sys, time
import numpy as np
import tavrino_media as tm

binary, clip, mode = sys.argv[1:]
start = time.perf_counter()
cpu = time.process_time()
frames = 0
with tm.decode(clip, binary=binary) as stream:
    # The helper escapes every solidus; json.dumps does not.
    header_bytes = len(json.dumps(stream.header, separators=(",", ":")).replace("/", "\\/")) + 1
    if mode == "reuse":
        buffer = np.empty(stream.frame_bytes, np.uint8)
        while stream.read(out=buffer) is not None:
            frames += 1
    else:
        for frame in stream:
            frames += 1
    size = stream.frame_bytes
print(time.perf_counter() - start, header_bytes + frames * (16 + size), time.process_time() - cpu)
PY
}


dd_s=() py_s=() reuse_s=() dd_cpu=() py_cpu=() reuse_cpu=()
for ((round = 0; round < rounds; ++round)); do
    # Interleaved so that a busy machine slows all three alike.
    read -r seconds dd_bytes cpu < <(run_dd); dd_s+=("$seconds") dd_cpu+=("$cpu")
    read -r seconds py_bytes cpu < <(run_python fresh); py_s+=("$seconds") py_cpu+=("$cpu")
    read -r seconds reuse_bytes cpu < <(run_python reuse); reuse_s+=("$seconds") reuse_cpu+=("$cpu")
    if [[ $dd_bytes != "$py_bytes" || $dd_bytes != "$reuse_bytes" ]]; then
        echo "byte counts differ: dd $dd_bytes, python $py_bytes, reuse $reuse_bytes" >&2
        exit 1
    fi
done

awk -v d="$(median "${dd_s[@]}")" -v p="$(median "${py_s[@]}")" -v r="$(median "${reuse_s[@]}")" \
    -v dc="$(median "${dd_cpu[@]}")" -v pc="$(median "${py_cpu[@]}")" -v rc="$(median "${reuse_cpu[@]}")" \
    -v bytes="$dd_bytes" -v rounds="$rounds" 'BEGIN {
        mb = bytes / 1e6
        printf "frame stream: %.1f MB, %d rounds, medians\n", mb, rounds
        printf "%-7s %8s %8s %9s %12s\n", "reader", "wall_s", "MB/s", "vs_dd", "reader_cpu_s"
        printf "%-7s %8.2f %8.0f %9.3f %12.2f\n", "dd", d, mb / d, 1, dc
        printf "%-7s %8.2f %8.0f %9.3f %12.2f\n", "python", p, mb / p, d / p, pc
        printf "%-7s %8.2f %8.0f %9.3f %12.2f\n", "reuse", r, mb / r, d / r, rc
    }'
