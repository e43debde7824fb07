#!/bin/sh
# Re-encodes a movie in N segments, several at once, and joins them without another
# encode. The steps of docs/segments.md, as one script.
#
# Usage: docs/segments.sh HELPER MOVIE SEGMENTS JOBS OUTPUT
#   HELPER    path of tavrino-media
#   MOVIE     the source movie
#   SEGMENTS  how many parts to cut it into
#   JOBS      how many parts are processed at once
#   OUTPUT    the joined movie (.mp4 or .mov), with the source's sound, subtitles, tags,
#             chapters and orientation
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

# 2. One job per part: decode its range, encode it with everything of the source's but
#    its pictures (--source: sound, subtitles, tags, chapters, orientation), as one part
#    of the whole (--source-part: each sound packet of the source goes into exactly one
#    part). JOBS of them run at once.
cat > "$work/part.sh" << 'EOF'
#!/bin/sh
set -eu
index=$1 start=$2 end=$3
set --
[ "$start" = - ] || set -- "$@" --start "$start"
[ "$end" = - ] || set -- "$@" --end "$end"
# shellcheck disable=SC2086  # ENCODE_OPTIONS holds several words
"$HELPER" decode "$MOVIE" "$@" --no-audio |
    "$HELPER" encode --output "$WORK/part$index.mp4" $ENCODE_OPTIONS --source "$MOVIE" --source-part \
        > "$WORK/part$index.json"
EOF
HELPER=$helper MOVIE=$movie WORK=$work ENCODE_OPTIONS=$ENCODE_OPTIONS
export HELPER MOVIE WORK ENCODE_OPTIONS
xargs -P "$jobs" -L 1 sh "$work/part.sh" < "$work/parts"

# 3. Join the parts in order by stream copy: their pictures, sound and subtitles as they
#    are, so nothing is encoded twice and the sound is the source's, packet for packet.
#    -copyts keeps the parts' own times: without it the ffmpeg tool would move the whole
#    movie by the start it guesses for the concat input, which the first part's hidden
#    priming packet makes negative.
#    The concat reader keeps neither tags nor chapters, so they are put back from the
#    parts themselves (which have them from --source): the tags of the first part, and
#    the chapters of every part moved by the length of the parts before it. A chapter
#    that runs across a cut is in both parts, each with its share, and is one chapter
#    again.
offset=0
while read -r index start end; do
    ffmpeg -v error -nostdin -y -i "$work/part$index.mp4" -f ffmetadata "$work/part$index.txt"
    echo "offset=$offset part$index.txt"
    offset=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/part$index.mp4" |
        awk -v before="$offset" '{ printf "%.6f", before + $1 }')
done < "$work/parts" > "$work/metadata.list"
# shellcheck disable=SC2046  # "offset=S file": awk sets offset before it reads the file
(cd "$work" && awk '
    function keep() {
        if (!chapter) return
        if (count > 0 && tags == body[count] && (from - to[count]) ^ 2 < 1e-6) { to[count] = until; return }
        ++count; at[count] = from; to[count] = until; body[count] = tags
    }
    FNR == 1 { keep(); chapter = 0 }
    /^\[CHAPTER\]$/ { keep(); chapter = 1; tags = ""; next }
    chapter && /^TIMEBASE=/ { split(substr($0, 10), unit, "/"); next }
    chapter && /^START=/ { from = offset + substr($0, 7) * unit[1] / unit[2]; next }
    chapter && /^END=/ { until = offset + substr($0, 5) * unit[1] / unit[2]; next }
    chapter { tags = tags $0 "\n"; next }
    # The tags of the first part, but for those the writer makes for itself.
    NR == FNR && !/^(major_brand|minor_version|compatible_brands|encoder)=/ { print }
    END {
        keep()
        for (n = 1; n <= count; ++n)
            printf "[CHAPTER]\nTIMEBASE=1/1000000\nSTART=%.0f\nEND=%.0f\n%s", at[n] * 1e6, to[n] * 1e6, body[n]
    }' $(cat metadata.list)) > "$work/metadata.txt"
awk '{ printf "file '\''part%s.mp4'\''\n", $1 }' "$work/parts" > "$work/parts.txt"
ffmpeg -v error -nostdin -y -copyts -f concat -safe 0 -i "$work/parts.txt" -i "$work/metadata.txt" \
    -map 0:v -map '0:a?' -map '0:s?' -map_metadata 1 -map_chapters 1 -movflags +use_metadata_tags \
    -c copy "$work/joined.mp4"
mv "$work/joined.mp4" "$output"
