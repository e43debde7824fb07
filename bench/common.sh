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

# Turns raw pictures (standard input) into a frame stream at 30 fps (standard output):
# the header line, then per picture pts (int64), duration (int32), length (uint32) and
# the picture. Arguments: width, height, bytes per picture, the frames' layout name.
frame_stream() {
    perl -e '
        my ($w, $h, $size, $format) = @ARGV;
        binmode STDIN; binmode STDOUT;
        print "{\"format\":\"$format\",\"fps\":30,\"height\":$h,\"stream\":\"tavrino-media\\/1\",\"timescale\":30,\"width\":$w}\n";
        my ($frame, $pts) = ("", 0);
        while (read(STDIN, $frame, $size) == $size) { print pack("q<l<L<", $pts++, 1, $size), $frame; }
    ' "$@"
}

# The median of the numbers given as arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
