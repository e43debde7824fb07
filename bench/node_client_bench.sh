#!/usr/bin/env bash
# Frame throughput of the Node.js client against the raw pipe.
#
# On the 10-second 1080p30 H.264 clip of decode_bench.sh it times, side by side:
#   dd       tavrino-media decode CLIP | dd of=/dev/null bs=1M
#   node     every frame through clients/node (a fresh Buffer per frame, as
#            `for await (const frame of decode(path))` gives them)
#   reuse    the same with { buffer: true }, one Buffer filled again and again
# and prints the median wall time of each, the throughput in MB/s of frame stream,
# node/dd and reuse/dd as ratios of throughput (1.0: the client costs nothing), and the
# CPU seconds of the reading process alone (dd, or the Node process without the helper).
#
# Usage: bench/node_client_bench.sh [path/to/tavrino-media] [rounds]
#   The binary defaults to build/release/tavrino-media; rounds to 5. The clip is made
#   once with ffmpeg and kept in ${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}, where
#   decode_bench.sh keeps it too. Needs node (Debian package nodejs).
set -euo pipefail
cd "$(dirname "$0")/.."

binary=$(realpath "${1:-build/release/tavrino-media}")
rounds=${2:-5}
clips=${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}
source "$(dirname "$0")/common.sh"
node=${NODE:-$(command -v node || command -v nodejs || true)}

[[ -x $binary ]] || { echo "no helper binary at $binary (build it first; see bench/README.md)" >&2; exit 2; }
command -v ffmpeg > /dev/null || { echo "ffmpeg is missing" >&2; exit 2; }
[[ -n $node ]] || { echo "node is missing (Debian package nodejs)" >&2; exit 2; }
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

run_node() {  # mode: fresh | reuse
    "$node" - "$binary" "$clip" "$1" <<'JS'
const tm = require(require('node:path').resolve('clients/node'));
const [binary, clip, mode] = process.argv.slice(2);
(async () => {
  const start = process.hrtime.bigint();
  const cpu = process.cpuUsage();
  const stream = tm.decode(clip, { binary, buffer: mode === 'reuse' });
  const header = await stream.open();
  // The helper escapes every solidus; JSON.stringify does not.
  const headerBytes = Buffer.byteLength(JSON.stringify(header).replace(/\//g, '\\/')) + 1;
  let bytes = headerBytes;
  for await (const frame of stream) bytes += 16 + frame.data.length;
  const used = process.cpuUsage(cpu);
  console.log(Number(process.hrtime.bigint() - start) / 1e9, bytes, (used.user + used.system) / 1e6);
})();
JS
}

dd_s=() node_s=() reuse_s=() dd_cpu=() node_cpu=() reuse_cpu=()
for ((round = 0; round < rounds; ++round)); do
    # Interleaved so that a busy machine slows all three alike.
    read -r seconds dd_bytes cpu < <(run_dd); dd_s+=("$seconds") dd_cpu+=("$cpu")
    read -r seconds node_bytes cpu < <(run_node fresh); node_s+=("$seconds") node_cpu+=("$cpu")
    read -r seconds reuse_bytes cpu < <(run_node reuse); reuse_s+=("$seconds") reuse_cpu+=("$cpu")
    if [[ $dd_bytes != "$node_bytes" || $dd_bytes != "$reuse_bytes" ]]; then
        echo "byte counts differ: dd $dd_bytes, node $node_bytes, reuse $reuse_bytes" >&2
        exit 1
    fi
done

awk -v d="$(median "${dd_s[@]}")" -v p="$(median "${node_s[@]}")" -v r="$(median "${reuse_s[@]}")" \
    -v dc="$(median "${dd_cpu[@]}")" -v pc="$(median "${node_cpu[@]}")" -v rc="$(median "${reuse_cpu[@]}")" \
    -v dmin="$(printf '%s\n' "${dd_s[@]}" | sort -g | head -1)" -v dmax="$(printf '%s\n' "${dd_s[@]}" | sort -g | tail -1)" \
    -v pmin="$(printf '%s\n' "${node_s[@]}" | sort -g | head -1)" -v pmax="$(printf '%s\n' "${node_s[@]}" | sort -g | tail -1)" \
    -v rmin="$(printf '%s\n' "${reuse_s[@]}" | sort -g | head -1)" -v rmax="$(printf '%s\n' "${reuse_s[@]}" | sort -g | tail -1)" \
    -v bytes="$dd_bytes" -v rounds="$rounds" 'BEGIN {
        mb = bytes / 1e6
        printf "frame stream: %.1f MB, %d rounds, medians (wall range)\n", mb, rounds
        printf "%-7s %8s %15s %8s %9s %12s\n", "reader", "wall_s", "range_s", "MB/s", "vs_dd", "reader_cpu_s"
        printf "%-7s %8.2f %7.2f-%-7.2f %8.0f %9.3f %12.2f\n", "dd", d, dmin, dmax, mb / d, 1, dc
        printf "%-7s %8.2f %7.2f-%-7.2f %8.0f %9.3f %12.2f\n", "node", p, pmin, pmax, mb / p, d / p, pc
        printf "%-7s %8.2f %7.2f-%-7.2f %8.0f %9.3f %12.2f\n", "reuse", r, rmin, rmax, mb / r, d / r, rc
    }'
