"""Shared set-up of the client and schema tests: where the helper and the sources are,
and the small media fixtures they run on, made with the ffmpeg tool on first use and
kept in the build tree."""

import base64
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "clients", "python"))

BINARY = os.environ["TAVRINO_BINARY"]
FIXTURES = os.environ["TAVRINO_CLIENT_FIXTURES"]

_PICTURE = ["-f", "lavfi", "-i", "testsrc2=size={size}:rate=25:duration={seconds}"]
_TONE = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration={seconds}"]
_H264 = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"]
_BT709 = ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"]

# name -> ffmpeg arguments before the output path
_RECIPES = {
    # 1 s 320x240 25 fps H.264 with stereo AAC, BT.709 tagged
    "h264_aac.mp4": _PICTURE + _TONE + _H264 + _BT709 + ["-c:a", "aac", "-ac", "2"],
    # odd size, no audio
    "odd.mp4": _PICTURE + ["-vf", "scale=161:121", "-c:v", "mpeg4", "-q:v", "3"],
    # irregular frame times (40 ms steps, then 80 and 120 ms ones); millisecond ticks
    "vfr.mp4": _PICTURE + ["-vf", "settb=1/1000,setpts='if(lt(N,10),N*40,400+(N-10)*100)'",
                           "-fps_mode", "passthrough", "-video_track_timescale", "1000"] + _H264,
    # 10-bit HEVC, BT.2020 HLG
    "hlg10.mov": _PICTURE + ["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le",
                             "-tag:v", "hvc1", "-x265-params", "log-level=error",
                             "-colorspace", "bt2020nc", "-color_primaries", "bt2020",
                             "-color_trc", "arib-std-b67"],
    # the same with HDR10 mastering-display and light-level records in its pictures
    "pq10_hdr10.mov": _PICTURE + ["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le",
                                  "-tag:v", "hvc1", "-x265-params",
                                  "log-level=error:master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
                                  "WP(15635,16450)L(10000000,50):max-cll=1000,400",
                                  "-colorspace", "bt2020nc", "-color_primaries", "bt2020",
                                  "-color_trc", "smpte2084"],
    # pixels 16:11 wide
    "anamorphic.mp4": _PICTURE + ["-vf", "setsar=16/11"] + _H264,
    # sound only
    "audio_only.m4a": _TONE + ["-c:a", "aac"],
    # longer, so that a reader stopping early leaves the helper with more to write
    "long.mp4": _PICTURE + _H264,
    "stereo.wav": _TONE + ["-c:a", "pcm_s16le", "-ac", "2"],
    # long enough to cut in three, a keyframe every second, with sound
    "segments.mp4": _PICTURE + _TONE + _H264 + ["-g", "25", "-c:a", "aac", "-ac", "2"],
    # the same with a title and two chapters, each running across a cut into three parts
    "segments_tagged.mp4": _PICTURE + _TONE + ["-f", "ffmetadata", "-i", "data:text/plain;base64," + base64.b64encode(
        b";FFMETADATA1\ntitle=Three parts\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2500\ntitle=Opening\n"
        b"[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=6000\ntitle=Rest\n").decode()]
    + ["-map", "0:v", "-map", "1:a", "-map_metadata", "2", "-map_chapters", "2"]
    + _H264 + ["-g", "25", "-c:a", "aac", "-ac", "2"],
    # a phone held upright: shown turned 90 degrees clockwise, with two sound tracks
    # (stereo 48 kHz and mono 44.1 kHz) that an example must carry over
    "portrait_two_tracks.mp4": _PICTURE + _TONE
    + ["-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100:duration={seconds}"]
    + ["-map", "0:v", "-map", "1:a", "-map", "2:a"] + _H264 + ["-c:a", "aac", "-ac:a:0", "2"],
}

# Display matrices (a, b, c, d of the track header) written into a fixture after ffmpeg:
# the ffmpeg tool of Debian 12 has no option that sets one.
_MATRICES = {"portrait_two_tracks.mp4": (0, 1, -1, 0)}

_SIZES = {"long.mp4": "640x360"}
_SECONDS = {"long.mp4": 20, "vfr.mp4": 1, "segments.mp4": 6, "segments_tagged.mp4": 6}


def fixture(name):
    """Path of the named fixture, made once per build tree. Safe when several test
    processes ask at once: each makes its own copy and renames it into place."""
    path = os.path.join(FIXTURES, name)
    if os.path.exists(path):
        return path
    os.makedirs(FIXTURES, exist_ok=True)
    if name == "not_media.txt":
        partial = "%s.%d.partial" % (path, os.getpid())
        with open(partial, "w") as out:
            out.write("not a movie\n")
        os.replace(partial, path)
        return path
    arguments = [part.format(size=_SIZES.get(name, "320x240"), seconds=_SECONDS.get(name, 1))
                 for part in _RECIPES[name]]
    base, extension = os.path.splitext(path)
    partial = "%s.%d.partial%s" % (base, os.getpid(), extension)
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y"] + arguments + [partial], check=True)
    if name in _MATRICES:
        _set_first_track_matrix(partial, _MATRICES[name])
    os.replace(partial, path)
    return path


def _set_first_track_matrix(path, abcd):
    """Writes the display matrix of the first track header (the video's, as the
    recipes map it first)."""
    with open(path, "r+b") as movie:
        data = bytearray(movie.read())
        box = data.index(b"tkhd")
        version1 = data[box + 4] == 1
        # after version/flags: times, track id, reserved, duration; then reserved, layer,
        # alternate group, volume, reserved; then the 3x3 matrix of 32-bit numbers
        matrix = box + 4 + 4 + (32 if version1 else 20) + 8 + 8
        a, b, c, d = (value * 0x10000 for value in abcd)
        struct.pack_into(">9i", data, matrix, a, b, 0, c, d, 0, 0, 0, 0x40000000)
        movie.seek(0)
        movie.write(data)


def ffprobe_layout(path):
    """What a player sees of a movie beyond its pictures: the number of audio tracks and
    the video's display rotation as ffprobe reports it (0 when there is none)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    streams = json.loads(out)["streams"]
    video = next(s for s in streams if s["codec_type"] == "video")
    rotation = next((int(d["rotation"]) for d in video.get("side_data_list", []) if "rotation" in d), 0)
    return sum(1 for s in streams if s["codec_type"] == "audio"), rotation


def scratch(test, name):
    """A path for one test's output in the build tree, cleared first."""
    directory = os.path.join(FIXTURES, "out", type(test).__name__)
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, name)
    if os.path.exists(path):
        os.remove(path)
    return path


def ffprobe_times(path, field="pts_time"):
    """Presentation times of the first video stream's pictures, in order: seconds, or
    ticks of the stream's time base with field="pts"."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "frame=" + field, "-of", "csv=p=0", path],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    return [float(line.strip().rstrip(",")) for line in out.splitlines() if line.strip()]
