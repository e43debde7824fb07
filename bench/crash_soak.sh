#!/usr/bin/env bash
# Kills `tavrino-media encode` with SIGKILL at random moments of a long encode and checks
# what it leaves: the hidden .part movie beside the output must open in ffprobe and in
# the helper's own `probe`, hold at least every frame the helper had taken but the last
# second's worth, show its frames one frame step apart from time 0, and have its sound up
# to the same point.
#
# Usage: bench/crash_soak.sh [path/to/tavrino-media] [kills] [seconds]
#   Defaults: build/release/tavrino-media, 20 kills, a 60 s clip of 320x240 at 30 fps
#   with a stereo tone. The inputs are made once in ${TAVRINO_BENCH_DIR:-/tmp/tavrino-soak}.
# Prints one line per kill and a summary; exits 1 when any output breaks the promise.
set -euo pipefail

binary=${1:-build/release/tavrino-media}
kills=${2:-20}
seconds=${3:-60}
dir=${TAVRINO_BENCH_DIR:-/tmp/tavrino-soak}
rate=30
frame_bytes=$((320 * 240 * 3 / 2))

[[ -x $binary ]] || { echo "no helper binary at $binary" >&2; exit 2; }
for tool in ffmpeg ffprobe perl; do
    command -v $tool > /dev/null || { echo "$tool is missing" >&2; exit 2; }
done
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

stream=$dir/soak_${seconds}s.stream
sound=$dir/soak_${seconds}s.wav
if [[ ! -s $stream ]]; then
    ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=320x240:rate=$rate:duration=$seconds" \
        -c:v libx264 -preset ultrafast -qp 0 "$work/source.mp4"
    "$binary" decode "$work/source.mp4" > "$stream.partial"
    mv "$stream.partial" "$stream"
fi
if [[ ! -s $sound ]]; then
    ffmpeg -v error -nostdin -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" -ac 2 \
        -c:a pcm_s16le "$sound"
fi

# Feeds the stream frame by frame, writing the number of whole frames handed to the pipe
# to $1 after each one (the pipe holds less than one frame, so the helper has taken all
# but at most the last of them).
feed() {
    perl -e '
        my ($count_file, $size) = @ARGV;
        binmode STDIN; binmode STDOUT; $| = 1;
        my $line = <STDIN>; print $line;
        my ($head, $body, $n) = ("", "", 0);
        while (read(STDIN, $head, 16) == 16) {
            my $length = unpack("x12 L<", $head);
            read(STDIN, $body, $length) == $length or last;
            print $head, $body or last;
            $n++;
            open(my $out, ">", "$count_file.new"); print $out "$n\n"; close($out);
            rename("$count_file.new", $count_file);
        }' "$1" "$frame_bytes" < "$stream"
}

failures=0
printf '%-4s %7s %8s %8s %9s %9s %s\n' kill after_s taken in_file video_end audio_end verdict
for ((round = 1; round <= kills; round++)); do
    run=$work/run$round
    mkdir "$run"
    echo 0 > "$run/count"
    delay=$(awk -v seed="$RANDOM" 'BEGIN { srand(seed); printf "%.2f", 0.5 + rand() * 3.5 }')
    { feed "$run/count" 2> /dev/null || true; } | "$binary" encode --output "$run/out.mp4" --codec h264 \
        --audio "$sound" > /dev/null 2>&1 &
    helper=$!
    sleep "$delay"
    taken=$(($(cat "$run/count") - 1))
    kill -KILL "$helper" 2> /dev/null || true
    wait "$helper" 2> /dev/null || true
    part=$(find "$run" -name '.out.mp4.*.part' | head -n 1)
    verdict=ok
    in_file=0 video_end=0 audio_end=0
    if [[ -z $part ]]; then
        verdict="no .part file"
    elif [[ ! -s $part ]] && ((taken < rate)); then
        # Killed before the first fragment: the header waits for it, so the file is empty.
        verdict="ok (empty: killed before the first fragment)"
    elif ! in_file=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
        -of csv=p=0 "$part"); then
        verdict="ffprobe cannot open it"
    else
        # (A frame with side data gets an extra, empty field.)
        times=$(ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 "$part" |
            awk -F, '$1 != "" { print $1 }' | sort -g)
        video_end=$(awk -v r=$rate 'END { printf "%.3f", $1 + 1 / r }' <<< "$times")
        audio_end=$(ffprobe -v error -select_streams a:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 \
            "$part" | awk -F, '$1 != "" { print $1 }' | sort -g | tail -n 1)
        even=$(awk -v r=$rate 'NR == 1 { ok = ($1 < 1e-6) } NR > 1 { d = $1 - p; if (d < 1 / r - 1e-4 || d > 1 / r + 1e-4) ok = 0 }
                                { p = $1 } END { print ok + 0 }' <<< "$times")
        probed=$("$binary" probe "$part" | perl -ne 'print $1 if /"frames":(\d+)/')
        if ((in_file < taken - rate || in_file > taken + 1)); then
            verdict="frames outside [taken-$rate, taken]"
        elif [[ $even != 1 ]]; then
            verdict="frame times not continuous"
        elif [[ $probed != "$in_file" ]]; then
            verdict="probe counts $probed frames"
        elif ! awk -v a="$audio_end" -v v="$video_end" 'BEGIN { exit !(a > v - 0.1 && a < v + 1) }'; then
            verdict="sound does not reach the pictures' end"
        fi
    fi
    [[ $verdict == ok* ]] || failures=$((failures + 1))
    printf '%-4s %7s %8s %8s %9s %9s %s\n' "$round" "$delay" "$taken" "$in_file" "$video_end" "${audio_end:-none}" "$verdict"
    rm -rf "$run"
done
echo "kills: $kills, outputs breaking the promise: $failures"
((failures == 0))
