"""Run tavrino-media from Python: probe a movie, read its pictures as numpy arrays,
write processed pictures back into a movie.

    import tavrino_media as tm

    print(tm.probe("in.mp4")["video"]["width"])
    with tm.decode("in.mp4") as frames:
        with tm.encode("out.mp4", frames.header, codec="h264") as out:
            for frame in frames:
                frame.y[:] = 255 - frame.y          # work in place on the luma plane
                out.write(frame)
    print(out.report)                               # {"codec": "h264", "frames": ..., ...}

Each frame's pixels are read straight from the helper's pipe into the numpy array the
caller receives; nothing is copied on the way in or out. Needs numpy and the standard
library only. The helper is `binary=` where given, else the TAVRINO_BINARY environment
variable, else `tavrino-media` on PATH.
"""

from __future__ import annotations

import io
import json
import math
import os
import signal
import struct
import subprocess
import threading
from typing import Any, Optional, Union

import numpy as np

__all__ = [
    "PROTOCOL",
    "HelperError",
    "Frame",
    "Decoder",
    "Encoder",
    "version",
    "probe",
    "probe_many",
    "decode",
    "sample",
    "encode",
    "stream_header",
    "payload_size",
    "format_plane_shapes",
    "FORMATS",
]

#: The frame-stream revision this module speaks; `version()["stream"]` must match it.
PROTOCOL = "tavrino-media/1"

_FRAME_HEADER = struct.Struct("<qiI")  # pts, duration, length: 16 bytes, little-endian
_PREFIX = "tavrino-media: "
# The longest stream header line the protocol allows, line feed not counted.
_HEADER_LIMIT = 65536


class HelperError(Exception):
    """The helper failed. `message` is its own error text (without the program-name
    prefix), `status` the exit status (a negative number is the signal that ended it).
    A helper that could not be started at all has status 127 (not found) or 126 (not
    runnable), and a message naming the program looked for; one whose output this module
    cannot use (a stream header that is not a JSON object of a known frame format, for
    instance) is stopped and waited for, and the error carries its own line on stderr
    where it left one."""

    def __init__(self, message: str, status: int):
        super().__init__(message)
        self.message = message
        self.status = status


def _binary(binary):
    if binary:
        return os.fspath(binary)
    return os.environ.get("TAVRINO_BINARY") or "tavrino-media"


def _start(arguments, **options):
    """Popen of the helper. A helper that cannot be started at all is a HelperError that
    says which program was looked for and how to name another; the statuses are the
    shell's for the same failures (127: not found, 126: found but not runnable)."""
    try:
        return subprocess.Popen(arguments, **options)
    except OSError as error:
        binary = arguments[0]
        where = binary if os.sep in binary else "%s (looked for on PATH)" % binary
        message = ("cannot run the helper %s: %s; give its path with binary=, set TAVRINO_BINARY, "
                   "or put the folder that holds tavrino-media on PATH"
                   % (where, error.strerror or error))
        raise HelperError(message, 127 if isinstance(error, FileNotFoundError) else 126) from None


def _helper_text(stderr_bytes):
    text = stderr_bytes.decode("utf-8", "replace").strip()
    if text.startswith(_PREFIX):
        text = text[len(_PREFIX):]
    return text


def _failure(stderr_bytes, status):
    text = _helper_text(stderr_bytes)
    if not text:
        text = "tavrino-media ended with status %d" % status
    return HelperError(text, status)


def _stop_unusable(process, description):
    """The helper wrote something this module cannot use. Stops it and waits for it, so
    nothing is left running or unreaped, and returns the HelperError to raise: the
    helper's own line on stderr where it left one, else `description`."""
    if process.poll() is None:
        process.kill()
    if process.stdout is not None:
        process.stdout.close()
    stderr = process.stderr.read()
    process.stderr.close()
    status = process.wait()
    return HelperError(_helper_text(stderr) or description, status)


def _json_object(line, what):
    """The JSON object of one line of the helper's output; ValueError naming `what`
    otherwise (not UTF-8, not JSON, or JSON that is no object)."""
    try:
        value = json.loads(line.decode("utf-8"))
    except UnicodeDecodeError:
        raise ValueError("the helper's %s is not UTF-8" % what) from None
    except ValueError as error:
        raise ValueError("the helper's %s is not JSON (%s): %r" % (what, error, line[:80])) from None
    if not isinstance(value, dict):
        raise ValueError("the helper's %s is not a JSON object: %r" % (what, line[:80]))
    return value


def _flags(options):
    """Helper flags from keyword options: size="640x360" gives --size 640x360, upright=True
    the bare --upright; False and None leave the flag out. This lets a flag the helper
    gains later be used before this module names it."""
    arguments = []
    for name, value in options.items():
        if value is None or value is False:
            continue
        arguments.append("--" + name.replace("_", "-"))
        if value is not True:
            arguments.append(os.fspath(value) if isinstance(value, os.PathLike) else str(value))
    return arguments


def _run_json(arguments, binary):
    process = _start([_binary(binary)] + arguments, stdin=subprocess.DEVNULL,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stdout, stderr = process.communicate()
    if process.returncode != 0:
        raise _failure(stderr, process.returncode)
    try:
        return _json_object(stdout.rstrip(b"\n"), "answer")
    except ValueError as error:
        raise HelperError(_helper_text(stderr) or str(error), process.returncode) from None


#: A path argument: a str or anything os.fspath accepts.
PathLike = Union[str, "os.PathLike[str]"]


def version(binary: Optional[PathLike] = None) -> dict[str, Any]:
    """The helper's `version` answer as a dict ("helper", "platform", "stream", "version")."""
    return _run_json(["version"], binary)


def probe(path: PathLike, binary: Optional[PathLike] = None) -> dict[str, Any]:
    """The probe report of a movie as a dict."""
    return _run_json(["probe", os.fspath(path)], binary)


def probe_many(paths, binary=None):
    """Probes every path of the iterable `paths` in one helper process (`probe --each
    --null`, on all cores) and yields one dict per path, in the order given: the probe
    report with a "path" member, or {"path": ..., "error": <the helper's message>} for a
    path that could not be probed, so one bad file does not end the loop. Paths are read
    from the iterable only as the helper takes them, so a long or endless one is fine.
    A path holding a NUL byte raises ValueError; a failure of the helper itself (rather
    than of a file) raises HelperError. Stopping the loop early stops the helper."""
    process = _start([_binary(binary), "probe", "--each", "--null"], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    sent = [0]
    refused = []

    def feed():
        try:
            for path in paths:
                data = os.fsencode(path)
                if b"\0" in data:
                    refused.append(ValueError("a path cannot hold a NUL byte: %r" % (path,)))
                    break
                # Counted before the write: a helper that ends without taking a path
                # it was offered has failed, however quickly it ended.
                sent[0] += 1
                process.stdin.write(data + b"\0")
        except BrokenPipeError:
            pass  # the helper has stopped; how it ended is reported below
        except BaseException as error:  # the caller's iterable failed: hand it over
            refused.append(error)
        finally:
            try:
                process.stdin.close()
            except BrokenPipeError:
                pass

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    got = 0
    finished = False
    try:
        # Read through a buffer: the raw pipe would give a line one byte per call.
        for line in io.BufferedReader(process.stdout):
            try:
                report = _json_object(line.rstrip(b"\n"), "line for a path")
            except ValueError as error:
                finished = True
                unusable = _stop_unusable(process, str(error))
                feeder.join()
                raise unusable from None
            got += 1
            yield report
        feeder.join()
        stderr = process.stderr.read()
        status = process.wait()
        finished = True
        if refused:
            raise refused[0]
        # Exit status 1 with every line in only says that some files failed, which their
        # lines already tell.
        if got != sent[0] or status not in (0, 1):
            raise _failure(stderr, status)
    finally:
        if not finished:
            process.kill()
            process.wait()
            feeder.join()
        process.stdout.close()
        process.stderr.close()


def plane_shapes(width: int, height: int) -> tuple[tuple[int, int], tuple[int, int, int]]:
    """Shapes of the luma plane (rows, columns) and of the chroma plane (rows, columns,
    Cb/Cr) in samples."""
    return (height, width), ((height + 1) // 2, (width + 1) // 2, 2)


# Frame formats: the numpy type of one sample, and per plane the samples side by side at
# each position and the subsampling shifts across and down (docs/protocol.md).
_FULL, _HALF, _QUARTER = (1, 0, 0), (1, 1, 0), (1, 1, 1)
_FORMATS = {
    "nv12": ("u1", [_FULL, (2, 1, 1)]),
    "p010le": ("<u2", [_FULL, (2, 1, 1)]),
    "rgb24": ("u1", [(3, 0, 0)]),
    "bgr24": ("u1", [(3, 0, 0)]),
    "rgba": ("u1", [(4, 0, 0)]),
    "bgra": ("u1", [(4, 0, 0)]),
    "rgb48le": ("<u2", [(3, 0, 0)]),
    "gray": ("u1", [_FULL]),
    "yuv420p": ("u1", [_FULL, _QUARTER, _QUARTER]),
    "yuv422p": ("u1", [_FULL, _HALF, _HALF]),
    "yuv444p": ("u1", [_FULL, _FULL, _FULL]),
    "yuv420p10le": ("<u2", [_FULL, _QUARTER, _QUARTER]),
    "yuv422p10le": ("<u2", [_FULL, _HALF, _HALF]),
    "yuv444p10le": ("<u2", [_FULL, _FULL, _FULL]),
    "gbrpf32le": ("<f4", [_FULL, _FULL, _FULL]),
}
FORMATS = tuple(_FORMATS)
_RGB_FORMATS = ("rgb24", "bgr24", "rgba", "bgra", "rgb48le", "gbrpf32le")


def _format(format):
    try:
        return _FORMATS[format]
    except KeyError:
        raise ValueError("unknown frame format %r" % (format,)) from None


def format_plane_shapes(width, height, format):
    """The numpy shape of each plane of `format`, in stream order: (rows, columns) for a
    plane of one sample per position, (rows, columns, samples) otherwise."""
    _, planes = _format(format)
    shapes = []
    for components, across, down in planes:
        rows = (height + (1 << down) - 1) >> down
        cols = (width + (1 << across) - 1) >> across
        shapes.append((rows, cols) if components == 1 else (rows, cols, components))
    return shapes


def payload_size(width, height, format="nv12"):
    """Bytes of one frame's payload in `format`: every plane, back to back."""
    dtype, _ = _format(format)
    samples = sum(math.prod(shape) for shape in format_plane_shapes(width, height, format))
    return samples * np.dtype(dtype).itemsize


class Frame:
    """One picture: its payload as a flat uint8 array (`data`), with views onto it in the
    format's natural shape (`planes`; `rgb` for packed RGB; `y` and `uv` for nv12, uint8,
    and p010le, little-endian uint16 with the value in the upper 10 bits), and its times
    in ticks of `timescale`."""

    __slots__ = ("data", "pts", "duration", "timescale", "width", "height", "format")

    def __init__(self, data, pts, duration, timescale, width, height, format):
        self.data = data
        self.pts = pts
        self.duration = duration
        self.timescale = timescale
        self.width = width
        self.height = height
        self.format = format

    @property
    def time(self) -> float:
        """Presentation time in seconds."""
        return self.pts / self.timescale

    def _samples(self):
        return self.data.view(_format(self.format)[0])

    @property
    def planes(self):
        """Every plane as a numpy view in its natural shape, in stream order: Y, Cb, Cr
        (rows x columns) for planar YUV, G, B, R float32 planes for gbrpf32le, the
        (rows x columns x samples) picture for packed RGB, Y and CbCr for nv12/p010le."""
        samples = self._samples()
        views, at = [], 0
        for shape in format_plane_shapes(self.width, self.height, self.format):
            count = math.prod(shape)
            views.append(samples[at:at + count].reshape(shape))
            at += count
        return tuple(views)

    @property
    def rgb(self):
        """The picture of a packed RGB format as rows x columns x 3 (or 4 with alpha),
        uint8, or uint16 for rgb48le; channels in the format's order (B G R for bgr24)."""
        if self.format not in _RGB_FORMATS[:-1]:
            raise ValueError("frames in %s are not packed RGB" % (self.format,))
        return self.planes[0]

    @property
    def y(self):
        """The luma plane (rows x columns) of a YUV or gray format."""
        if self.format in _RGB_FORMATS:
            raise ValueError("frames in %s have no luma plane" % (self.format,))
        return self.planes[0]

    @property
    def uv(self):
        if self.format not in ("nv12", "p010le"):
            raise ValueError("frames in %s have no interleaved chroma plane" % (self.format,))
        return self.planes[1]

    def __repr__(self):
        return "Frame(%s %dx%d pts=%d/%d duration=%d)" % (
            self.format, self.width, self.height, self.pts, self.timescale, self.duration)


def _read_full(raw, view):
    """Fills `view` from the raw pipe; returns how many bytes arrived before its end."""
    got = 0
    total = len(view)
    while got < total:
        n = raw.readinto(view[got:])
        if not n:
            break
        got += n
    return got


class Decoder:
    """A running `tavrino-media decode`. `header` is the stream header dict; iterating
    gives `Frame`s until the movie ends. Use it as a context manager (or call `close`)
    so that the helper is always waited for; leaving early stops the helper.

    Options (each maps to the helper flag of the same name):
        start=10.0, end=12.5   only the frames overlapping [start, end), seconds (--start, --end)
        max_frames=10       stop after 10 frames (--max-frames)
        format="rgb24"      frame format, one of FORMATS (--format); nv12 by default
        size=(640, 360)     scale the pictures (--size 640x360); (640, None) or (None, 360)
                            lets the other side follow the display aspect; a "640x" string works too
        upright=True        turn and mirror the pixels as the movie is meant to be shown (--upright)
        audio="out.wav"     also write the first audio track to a WAV file (--audio)
        no_audio=True       ignore the audio (--no-audio)
        no_video=True       only the audio (--no-video)
        binary="/opt/bin/tavrino-media"   the helper to run (else TAVRINO_BINARY, else PATH)
    Any other keyword becomes a flag too: some_option=1 gives --some-option 1, a True
    value the bare flag.
    """

    def __init__(self, path: PathLike, start: Optional[float] = None, end: Optional[float] = None,
                 max_frames: Optional[int] = None, format: Optional[str] = None,
                 audio: Optional[PathLike] = None, no_audio: bool = False,
                 no_video: bool = False, binary: Optional[PathLike] = None,
                 size: Union[str, tuple[Optional[int], Optional[int]], None] = None,
                 upright: bool = False, **flags: Any):
        arguments = [_binary(binary), "decode", os.fspath(path)]
        # Seconds of the movie's own timeline: only the frames shown within [start, end).
        for name, value in (("start", start), ("end", end)):
            if value is not None:
                arguments += ["--" + name, repr(float(value))]
        if max_frames is not None:
            arguments += ["--max-frames", str(int(max_frames))]
        if format is not None:
            arguments += ["--format", format]
        if size is not None:
            if not isinstance(size, str):
                width, height = size
                size = "%sx%s" % ("" if width is None else int(width), "" if height is None else int(height))
            arguments += ["--size", size]
        if upright:
            arguments.append("--upright")
        if audio is not None:
            arguments += ["--audio", os.fspath(audio)]
        if no_audio:
            arguments.append("--no-audio")
        if no_video:
            arguments.append("--no-video")
        arguments += _flags(flags)
        self._process = _start(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, bufsize=0)
        self._stdout = self._process.stdout
        self._finished = False
        line = self._stdout.readline(_HEADER_LIMIT + 1)
        if not line.endswith(b"\n"):
            if len(line) > _HEADER_LIMIT:
                self._refuse("the helper's stream header is longer than %d bytes" % _HEADER_LIMIT)
            # No header: the helper failed before writing anything.
            self._finish(stopped_early=False)
            raise HelperError("the helper wrote no stream header", self._process.returncode)
        try:
            self.header = _json_object(line[:-1], "stream header")
        except ValueError as error:
            unusable = str(error)
        else:
            unusable = None
        if unusable:
            self._refuse(unusable)
        if self.header.get("stream") != PROTOCOL:
            self.close()
            raise HelperError("unexpected stream revision %r" % (self.header.get("stream"),), 0)
        self._has_video = self.header.get("video") is True
        if self._has_video:
            self._take_picture_members()
        self._head = bytearray(_FRAME_HEADER.size)

    def _take_picture_members(self):
        header = self.header
        sizes = [header.get(name) for name in ("width", "height", "timescale")]
        if not all(type(size) is int and size > 0 for size in sizes):
            self._refuse("the helper's stream header lacks a positive width, height or timescale: %s"
                         % json.dumps(header)[:200])
        if header.get("format") not in _FORMATS:
            self._refuse("the helper's stream header names a frame format this module does not know: %r"
                         % (header.get("format"),))
        self.width, self.height, self.timescale = sizes
        self.format = header["format"]
        self.frame_bytes = payload_size(self.width, self.height, self.format)

    def _refuse(self, description):
        """Ends a helper whose header cannot be used and raises why."""
        self._finished = True
        raise _stop_unusable(self._process, description)

    def read(self, out: Optional[np.ndarray] = None) -> Optional[Frame]:
        """The next frame, or None at the end of the stream. With `out` (a writable
        uint8 array of `frame_bytes` bytes) the pixels go into that array instead of a
        new one, which saves the allocation when the caller is done with each frame
        before asking for the next."""
        if self._finished or not self._has_video:
            self._finish(stopped_early=False)
            return None
        head = memoryview(self._head)
        got = _read_full(self._stdout, head)
        if got == 0:
            self._finish(stopped_early=False)
            return None
        if got < len(head):
            self._finish(stopped_early=False)
            raise HelperError("truncated frame header", self._process.returncode)
        pts, duration, length = _FRAME_HEADER.unpack(self._head)
        if length != self.frame_bytes:
            self.close()
            raise HelperError("frame of %d bytes, expected %d" % (length, self.frame_bytes), 0)
        data = np.empty(length, np.uint8) if out is None else out
        if data.dtype != np.uint8 or data.nbytes != length or not data.flags.c_contiguous:
            raise ValueError("out must be a contiguous uint8 array of %d bytes" % length)
        if _read_full(self._stdout, memoryview(data)) < length:
            self._finish(stopped_early=False)
            raise HelperError("truncated frame", self._process.returncode)
        return Frame(data, pts, duration, self.timescale, self.width, self.height, self.format)

    def __iter__(self):
        while True:
            frame = self.read()
            if frame is None:
                return
            yield frame

    def _finish(self, stopped_early):
        if self._finished:
            return
        self._finished = True
        self._stdout.close()
        stderr = self._process.stderr.read()
        self._process.stderr.close()
        status = self._process.wait()
        # A helper cut off by the closed pipe ends by SIGPIPE: the caller asked for that.
        if status == 0 or (stopped_early and status == -signal.SIGPIPE):
            return
        raise _failure(stderr, status)

    def close(self) -> None:
        """Stops reading. A helper still writing ends on the closed pipe; any other
        failure of the helper is raised as HelperError."""
        self._finish(stopped_early=True)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.close()
        else:
            try:
                self.close()
            except HelperError:
                pass  # the error already on its way out matters more


def decode(path: PathLike, **options: Any) -> Decoder:
    """Starts `tavrino-media decode`; see `Decoder` for the options."""
    return Decoder(path, **options)


def sample(path: PathLike, times=None, count: Optional[int] = None, **decode_options: Any) -> list[Frame]:
    """The pictures shown at chosen moments of a movie, one `Frame` per moment in the
    order asked, from one helper run that opens the movie once.

        times=[0.5, 2.0, 1.0]   seconds on the movie's own timeline, any order, repeats
                                allowed: the picture on screen at each (--at)
        count=8                 8 moments at the middles of 8 equal parts of the video
                                (--sample)
        key_frames=True         the key frame at or before each moment instead, without
                                decoding on to the moment: faster, for thumbnails (--key-frames)

    Give `times` or `count`. Every other keyword is one of `decode`'s (format=, size=,
    upright=, binary=, ...). A moment outside the video raises HelperError naming it.
    """
    if (times is None) == (count is None):
        raise ValueError("give either times or count")
    options = dict(decode_options)
    if times is not None:
        moments = [float(moment) for moment in times]
        if not moments:
            return []
        options["at"] = ",".join(repr(moment) for moment in moments)
    else:
        options["sample"] = int(count)
    with Decoder(path, **options) as frames:
        return list(frames)


def stream_header(width: int, height: int, format: str = "nv12", timescale: int = 90000,
                  fps: Optional[float] = None, color: Optional[dict[str, str]] = None,
                  full_range: Optional[bool] = None) -> dict[str, Any]:
    """A stream header for frames that did not come from `decode`."""
    header = {"stream": PROTOCOL, "width": int(width), "height": int(height),
              "format": format, "timescale": int(timescale)}
    if fps is not None:
        header["fps"] = float(fps)
    if color is not None:
        header["color"] = dict(color)
    if full_range is not None:
        header["full_range"] = bool(full_range)
    return header


class Encoder:
    """A running `tavrino-media encode` fed with frames through `write`. As a context
    manager it finishes the movie on a clean exit and sets `report`; when the block
    raises, the helper is stopped instead (SIGTERM), and the movie it leaves holds the
    frames written so far.

    Options (each maps to the helper flag of the same name):
        codec="hevc"        "h264", "hevc", "av1", "vp9", "prores" or "ffv1" (--codec)
        hdr="HLG"           HDR signalling, "HLG" or "PQ"; needs hevc and p010le (--hdr)
        quality=0.8         0 (smallest) to 1 (best), when no bit rate is given (--quality)
        bitrate=4000000     video bits per second (--bitrate)
        aac_bitrate=128000  sound bits per second (--aac-bitrate)
        rotation=90         display rotation in degrees clockwise: a player turns the pictures
                            a quarter to the right; the pixels stay as they are (--rotation)
        audio="in.wav"      the sound to put in the movie (--audio)
        audio_start=0.5     where the sound starts on the movie's timeline, seconds (--audio-start)
        source="in.mp4"     the movie the frames came from: its sound, subtitles, chapters, tags
                            and orientation go into the output, and the report gains "source" (--source)
        source_part=True    the frames are one part of the source, to be joined with the other parts
                            by stream copy: each of its sound packets goes into one part (--source-part)
        binary="/opt/bin/tavrino-media"   the helper to run (else TAVRINO_BINARY, else PATH)
    Any other keyword becomes a flag too, as for `Decoder`.
    """

    def __init__(self, output: PathLike, header: dict[str, Any], codec: str, hdr: Optional[str] = None,
                 quality: Optional[float] = None, bitrate: Optional[int] = None,
                 aac_bitrate: Optional[int] = None, rotation: Optional[int] = None,
                 audio: Optional[PathLike] = None, audio_start: Optional[float] = None,
                 binary: Optional[PathLike] = None, source: Optional[PathLike] = None, **flags: Any):
        arguments = [_binary(binary), "encode", "--output", os.fspath(output), "--codec", codec]
        for name, value in (("hdr", hdr), ("quality", quality), ("bitrate", bitrate),
                            ("aac-bitrate", aac_bitrate), ("rotation", rotation),
                            ("audio-start", audio_start)):
            if value is not None:
                arguments += ["--" + name, str(value)]
        if audio is not None:
            arguments += ["--audio", os.fspath(audio)]
        # The movie the frames came from: its sound, subtitles, chapters, tags and
        # orientation go into the output; the report then has a "source" member.
        if source is not None:
            arguments += ["--source", os.fspath(source)]
        arguments += _flags(flags)
        self.header = header
        self.frame_bytes = payload_size(header["width"], header["height"], header.get("format", "nv12"))
        self.frames = 0
        self.report = None
        self._process = _start(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, bufsize=0)
        self._stdin = self._process.stdin
        self._send(json.dumps(header, separators=(",", ":")).encode() + b"\n")

    def _send(self, data):
        view = memoryview(data)
        try:
            while view:
                n = self._stdin.write(view)
                view = view[n:]
        except BrokenPipeError:
            # The helper stopped reading: it has failed and says why on stderr.
            self._stop()
            raise self._failure()

    def write(self, frame: Union[Frame, np.ndarray], pts: Optional[int] = None,
              duration: Optional[int] = None) -> None:
        """Sends one frame: a `Frame` (its times are used unless `pts`/`duration` are
        given) or a contiguous numpy array of exactly `frame_bytes` bytes with `pts`."""
        if isinstance(frame, Frame):
            data = frame.data
            pts = frame.pts if pts is None else pts
            duration = frame.duration if duration is None else duration
        else:
            data = frame
            if pts is None:
                raise ValueError("pts is needed with a bare array")
        if duration is None:
            duration = 0
        if not data.flags.c_contiguous:
            raise ValueError("frame data must be contiguous")
        if data.nbytes != self.frame_bytes:
            raise ValueError("frame data of %d bytes, expected %d" % (data.nbytes, self.frame_bytes))
        self._send(_FRAME_HEADER.pack(int(pts), int(duration), data.nbytes))
        self._send(memoryview(data).cast("B"))
        self.frames += 1

    def _failure(self):
        stderr = self._process.stderr.read()
        self._process.stderr.close()
        return _failure(stderr, self._process.returncode)

    def _stop(self):
        try:
            self._stdin.close()
        except BrokenPipeError:
            pass
        self._process.stdout.close()
        if self._process.poll() is None:
            self._process.wait()

    def close(self) -> dict[str, Any]:
        """Ends the stream, waits for the movie to be finished and returns the report."""
        if self.report is not None:
            return self.report
        try:
            self._stdin.close()
        except BrokenPipeError:
            pass
        out = self._process.stdout.read()
        self._process.stdout.close()
        self._process.wait()
        if self._process.returncode != 0:
            raise self._failure()
        self._process.stderr.close()
        try:
            self.report = _json_object(out.rstrip(b"\n"), "report")
        except ValueError as error:
            raise HelperError(str(error), self._process.returncode) from None
        return self.report

    def abort(self) -> None:
        """Stops the helper; it finishes the movie with the frames it has taken."""
        if self._process.poll() is None:
            self._process.terminate()
        try:
            self._stdin.close()
        except BrokenPipeError:
            pass
        self._process.stdout.close()
        self._process.stderr.close()
        self._process.wait()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.close()
        else:
            self.abort()


def encode(output: PathLike, header: dict[str, Any], codec: str, **options: Any) -> Encoder:
    """Starts `tavrino-media encode`; see `Encoder` for the options."""
    return Encoder(output, header, codec, **options)
