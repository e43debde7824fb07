# Shared by the benchmark scripts: the test clips they decode and the median of a run.
# Source it after setting `clips` (the folder where clips are made once and kept).

# Prints the path of a 1080p30 H.264 clip of `$1` seconds (2 s GOPs), made with ffmpeg
# on first use.
h264_clip() {
    local path=$clips/h264_1080p_$1s.mp4
    if [[ ! -s $path ]]; then
        echo "making $path ..." >&2
        ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$1" \
            -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 "$path.partial.mp4"
        mv "$path.partial.mp4" "$path"
    fi
    echo "$path"
}

# The median of the numbers given as arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
