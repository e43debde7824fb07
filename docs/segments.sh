#!/bin/sh
# Re-encodes a movie in N segments, several at once, and joins them without another
# encode. The steps of docs/segments.md, as one script.
#
# Usage: docs/segments.sh HELPER MOVIE SEGMENTS JOBS OUTPUT
#   HELPER    path of tavrino-media
#   MOVIE     the source movie
#   SEGMENTS  how many parts to cut it into
#   JOBS      how many parts are processed at once
#   OUTPUT    the joined movie (.mp4 or .mov), with the source's sound, tags, chapters and
#             orientation
#
# Needs a POSIX shell, xargs, awk and the ffmpeg and ffprobe tools. Extra encode options can be given
# in ENCODE_OPTIONS (for example "--codec hevc --quality 0.6").
set -eu

helper=$1 movie=$2 segments=$3 jobs=$4 output=$5
: "${ENCODE_OPTIONS:=--codec h264}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# 1. Cut points: an even split of the duration that probe reports, each moved to the
#    nearest frame time (the packet times ffprobe lists without decoding). A cut inside
#    a frame would give that frame to both parts, as it overlaps both ranges.
duration=$("$helper" probe "$movie" | grep -o '"duration":[^,}]*' | head -n 1 | cut -d: -f2)
ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$movie" |
    grep -v N/A | sort -g > "$work/times"
awk -v d="$duration" -v n="$segments" '
    { t[++m] = $1 }
    END {
        for (k = 1; k < n; ++k) {
            best = ""
            for (i = 1; i <= m; ++i)
                if (t[i] > 0 && (best == "" || (t[i] - d * k / n) ^ 2 < (best - d * k / n) ^ 2)) best = t[i]
            if (best != "" && best != last) cut[++c] = last = best
        }
        # The first part has no start and the last no end, so that nothing is lost at
        # either end of the movie whatever its first and last frame times are.
        for (k = 0; k <= c; ++k)
            printf "%03d %s %s\n", k, k == 0 ? "-" : cut[k], k == c ? "-" : cut[k + 1]
    }' "$work/times" > "$work/parts"

# 2. One job per part: decode its range, encode it with the source's rotation. JOBS of
#    them run at once.
cat > "$work/part.sh" << 'EOF'
#!/bin/sh
set -eu
index=$1 start=$2 end=$3
set --
[ "$start" = - ] || set -- "$@" --start "$start"
[ "$end" = - ] || set -- "$@" --end "$end"
# shellcheck disable=SC2086  # ENCODE_OPTIONS holds several words
"$HELPER" decode "$MOVIE" "$@" --no-audio |
    "$HELPER" encode --output "$WORK/part$index.mp4" $ENCODE_OPTIONS --rotation "$ROTATION" > "$WORK/part$index.json"
EOF
HELPER=$helper MOVIE=$movie WORK=$work ENCODE_OPTIONS=$ENCODE_OPTIONS
ROTATION=$("$helper" probe "$movie" | grep -o '"rotation":[0-9]*' | head -n 1 | cut -d: -f2)
export HELPER MOVIE WORK ENCODE_OPTIONS ROTATION
xargs -P "$jobs" -L 1 sh "$work/part.sh" < "$work/parts"

# 3. Join the parts' pictures in order with the source's sound tracks, tags and chapters,
#    all by stream copy (no second encode). The parts carry no sound of their own: a part
#    encoded with --source keeps the audio packet before its start, which a stream-copy
#    join would play twice at every seam, and its pictures start that packet's priming
#    later. The concat reader keeps the parts' rotation.
awk '{ printf "file '\''part%s.mp4'\''\n", $1 }' "$work/parts" > "$work/parts.txt"
ffmpeg -v error -nostdin -y -f concat -safe 0 -i "$work/parts.txt" -i "$movie" \
    -map 0:v -map '1:a?' -map_metadata 1 -map_chapters 1 -c copy "$work/joined.mp4"
mv "$work/joined.mp4" "$output"
