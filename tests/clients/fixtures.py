"""Shared set-up of the client and schema tests: where the helper and the sources are,
and the small media fixtures they run on, made with the ffmpeg tool on first use and
kept in the build tree."""

import os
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
}

_SIZES = {"long.mp4": "640x360"}
_SECONDS = {"long.mp4": 20, "vfr.mp4": 1, "segments.mp4": 6}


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
    os.replace(partial, path)
    return path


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
