"""The Python client against the real helper: frames as numpy arrays with their times,
round trips through encode, variable frame times, 10-bit frames, the helper's errors as
exceptions, and a reader that stops early."""

import os
import signal
import subprocess
import sys
import unittest

import numpy as np

from fixtures import BINARY, SOURCE, fixture, ffprobe_layout, ffprobe_times, scratch

import tavrino_media as tm


def luma_mean(path, count):
    with tm.decode(path, max_frames=count, binary=BINARY) as frames:
        return float(np.mean([frame.y.mean() for frame in frames]))


class CommandsTest(unittest.TestCase):
    def test_version_speaks_this_clients_revision(self):
        self.assertEqual(tm.PROTOCOL, tm.version(binary=BINARY)["stream"])

    def test_probe_gives_a_dict(self):
        report = tm.probe(fixture("h264_aac.mp4"), binary=BINARY)
        self.assertEqual((320, 240), (report["video"]["width"], report["video"]["height"]))
        self.assertEqual(2, report["audio"]["channels"])

    def test_probe_many_answers_every_path_in_order(self):
        good = fixture("h264_aac.mp4")
        missing = os.path.join(os.path.dirname(good), "missing.mp4")
        odd = fixture("odd.mp4")
        # A generator: the paths are taken as the helper asks for them.
        got = list(tm.probe_many((p for p in [good, missing, odd, good]), binary=BINARY))
        self.assertEqual([good, missing, odd, good], [item["path"] for item in got])
        self.assertEqual({"path": missing, "error": "cannot read " + missing, "reason": "No such file or directory"},
                         got[1])
        for index, path in [(0, good), (2, odd), (3, good)]:
            expected = dict(tm.probe(path, binary=BINARY), path=path)
            self.assertEqual(expected, got[index])
        self.assertEqual([], list(tm.probe_many([], binary=BINARY)))

    def test_probe_many_stops_the_helper_when_the_loop_stops(self):
        endless = (fixture("odd.mp4") for _ in iter(int, 1))
        batch = tm.probe_many(endless, binary=BINARY)
        self.assertEqual(fixture("odd.mp4"), next(batch)["path"])
        batch.close()  # returns only once the helper has ended
        with self.assertRaises(ValueError):
            list(tm.probe_many(["a\0b"], binary=BINARY))
        with self.assertRaises(tm.HelperError) as caught:
            list(tm.probe_many([fixture("odd.mp4")], binary="/bin/false"))
        self.assertEqual(1, caught.exception.status)

    def test_helper_errors_are_raised_with_its_message(self):
        missing = os.path.join(os.path.dirname(fixture("h264_aac.mp4")), "missing.mp4")
        cases = [
            (lambda: tm.probe(missing, binary=BINARY), "cannot read " + missing),
            (lambda: tm.decode(missing, binary=BINARY), "cannot read " + missing),
            (lambda: tm.decode(fixture("audio_only.m4a"), binary=BINARY),
             "no video track in " + fixture("audio_only.m4a")),
            (lambda: tm.decode(fixture("h264_aac.mp4"), format="NV12", binary=BINARY),
             "unsupported frame format NV12; use nv12, p010le, rgb24, bgr24, rgba, bgra, rgb48le, gray, "
             "yuv420p, yuv422p, yuv444p, yuv420p10le, yuv422p10le, yuv444p10le, gbrpf32le"),
        ]
        for call, message in cases:
            with self.subTest(message):
                with self.assertRaises(tm.HelperError) as caught:
                    call()
                self.assertEqual(message, caught.exception.message)
                self.assertEqual(1, caught.exception.status)


class DecodeTest(unittest.TestCase):
    def test_frames_are_views_on_one_array_with_their_times(self):
        with tm.decode(fixture("h264_aac.mp4"), binary=BINARY) as frames:
            header = frames.header
            got = list(frames)
        self.assertEqual("nv12", header["format"])
        self.assertEqual(25, len(got))
        step = header["timescale"] // 25
        self.assertEqual([i * step for i in range(25)], [f.pts for f in got])
        self.assertEqual({step}, {f.duration for f in got})
        frame = got[3]
        self.assertAlmostEqual(0.12, frame.time)
        self.assertEqual((240, 320), frame.y.shape)
        self.assertEqual((120, 160, 2), frame.uv.shape)
        self.assertTrue(np.shares_memory(frame.y, frame.data))
        self.assertTrue(np.shares_memory(frame.uv, frame.data))
        # The planes cover the payload exactly: luma first, chroma after it.
        self.assertEqual(frame.data.nbytes, frame.y.nbytes + frame.uv.nbytes)
        self.assertEqual(frame.data[320 * 240], frame.uv[0, 0, 0])

    def test_a_range_gives_the_frames_shown_in_it(self):
        with tm.decode(fixture("h264_aac.mp4"), start=0.4, end=0.8, binary=BINARY) as frames:
            times = [round(frame.time, 6) for frame in frames]
        self.assertEqual([round(0.4 + 0.04 * i, 6) for i in range(10)], times)

    def test_a_range_gives_the_same_frames_as_the_whole_decode(self):
        with tm.decode(fixture("h264_aac.mp4"), no_audio=True, binary=BINARY) as frames:
            whole = {frame.pts: frame for frame in frames}
        with tm.decode(fixture("h264_aac.mp4"), start=0.2, end=0.6, no_audio=True, binary=BINARY) as frames:
            part = list(frames)
        self.assertEqual(["%.2f" % (0.2 + 0.04 * i) for i in range(10)], ["%.2f" % f.time for f in part])
        for frame in part:
            np.testing.assert_array_equal(whole[frame.pts].data, frame.data)

    def test_other_keywords_reach_the_helper_as_flags(self):
        # A bare flag the helper does not know: its answer shows the flag arrived.
        with self.assertRaises(tm.HelperError) as caught:
            tm.decode(fixture("h264_aac.mp4"), no_such_switch=True, binary=BINARY)
        self.assertEqual("missing value for --no-such-switch", caught.exception.message)

    def test_odd_sizes_get_rounded_up_chroma(self):
        with tm.decode(fixture("odd.mp4"), max_frames=1, binary=BINARY) as frames:
            frame = frames.read()
        self.assertEqual((121, 161), frame.y.shape)
        self.assertEqual((61, 81, 2), frame.uv.shape)
        self.assertEqual(161 * 121 + 61 * 162, frame.data.nbytes)

    def test_size_and_upright_give_the_picture_as_shown_at_the_size_asked(self):
        # A movie whose display matrix turns it a quarter, made by the helper itself.
        turned = scratch(self, "turned.mp4")
        with tm.decode(fixture("h264_aac.mp4"), max_frames=2, no_audio=True, binary=BINARY) as frames:
            with tm.encode(turned, frames.header, codec="h264", rotation=90, binary=BINARY) as out:
                for frame in frames:
                    out.write(frame)
        for size in ((None, 160), "x160"):
            with self.subTest(size=size):
                with tm.decode(turned, size=size, upright=True, format="rgb24", max_frames=1,
                               binary=BINARY) as frames:
                    header = frames.header
                    frame = frames.read()
                self.assertEqual((120, 160, 0), (header["width"], header["height"], header["rotation"]))
                self.assertEqual((160, 120, 3), frame.rgb.shape)
        with tm.decode(turned, size=(64, 48), format="rgb24", max_frames=1, binary=BINARY) as frames:
            self.assertEqual((64, 48, 90), (frames.header["width"], frames.header["height"],
                                            frames.header["rotation"]))

    def test_read_fills_the_callers_array(self):
        with tm.decode(fixture("h264_aac.mp4"), max_frames=2, binary=BINARY) as frames:
            buffer = np.empty(frames.frame_bytes, np.uint8)
            first = frames.read(out=buffer)
            self.assertIs(buffer, first.data)
            first_luma = first.y.copy()
            second = frames.read(out=buffer)
            self.assertIs(buffer, second.data)
            self.assertIsNone(frames.read())
        self.assertFalse(np.array_equal(first_luma, second.y))

    def test_audio_is_extracted_before_the_frames(self):
        wav = scratch(self, "sound.wav")
        with tm.decode(fixture("h264_aac.mp4"), max_frames=1, audio=wav, binary=BINARY) as frames:
            audio = frames.header["audio"]
            self.assertEqual(os.path.getsize(wav) - 44, audio["bytes"])
            self.assertEqual(1, len(list(frames)))
        self.assertEqual((48000, 2, 16), (audio["sample_rate"], audio["channels"], audio["bits"]))

    def test_sound_alone_gives_a_short_header_and_no_frames(self):
        wav = scratch(self, "alone.wav")
        with tm.decode(fixture("audio_only.m4a"), no_video=True, audio=wav, binary=BINARY) as frames:
            self.assertEqual({"audio", "stream", "video"}, set(frames.header))
            self.assertFalse(frames.header["video"])
            self.assertEqual([], list(frames))
        self.assertEqual(os.path.getsize(wav) - 44, frames.header["audio"]["bytes"])

    def test_ten_bit_frames_are_uint16_with_the_value_in_the_upper_bits(self):
        with tm.decode(fixture("hlg10.mov"), max_frames=1, binary=BINARY) as frames:
            header = frames.header
            frame = frames.read()
        self.assertEqual(("p010le", "HLG"), (header["format"], header["hdr"]))
        self.assertEqual(np.dtype("<u2"), frame.y.dtype)
        self.assertEqual((240, 320), frame.y.shape)
        self.assertFalse((frame.y & 0x3F).any())
        values = frame.y >> 6
        self.assertGreater(values.max(), 255)  # really 10 bits, not 8 shifted
        self.assertLessEqual(values.max(), 1023)

    def test_every_format_has_its_natural_shape_and_the_tools_values(self):
        source = fixture("odd.mp4")
        cases = [  # format, dtype, shapes of the planes (161x121 source)
            ("rgb24", "u1", [(121, 161, 3)]),
            ("bgra", "u1", [(121, 161, 4)]),
            ("rgb48le", "<u2", [(121, 161, 3)]),
            ("gray", "u1", [(121, 161)]),
            ("yuv420p", "u1", [(121, 161), (61, 81), (61, 81)]),
            ("yuv422p10le", "<u2", [(121, 161), (121, 81), (121, 81)]),
            ("gbrpf32le", "<f4", [(121, 161)] * 3),
        ]
        for format, dtype, shapes in cases:
            with self.subTest(format=format):
                with tm.decode(source, max_frames=1, format=format, binary=BINARY) as frames:
                    frame = frames.read()
                self.assertEqual(shapes, [plane.shape for plane in frame.planes])
                self.assertTrue(all(plane.dtype == np.dtype(dtype) for plane in frame.planes))
                # Views on the payload, not copies.
                self.assertTrue(all(np.shares_memory(plane, frame.data) for plane in frame.planes))
                tool = subprocess.run(["ffmpeg", "-v", "error", "-i", source, "-frames:v", "1", "-f", "rawvideo",
                                       "-pix_fmt", format, "-"], check=True, capture_output=True).stdout
                self.assertEqual(tool, frame.data.tobytes())
                if format in ("rgb24", "bgra", "rgb48le"):
                    self.assertEqual(shapes[0], frame.rgb.shape)
                    self.assertTrue(np.shares_memory(frame.rgb, frame.data))
                else:
                    self.assertRaises(ValueError, lambda: frame.rgb)

    def test_stopping_early_ends_the_helper_without_error(self):
        with tm.decode(fixture("long.mp4"), binary=BINARY) as frames:
            for index, _ in enumerate(frames):
                if index == 2:
                    break
        # Cut off by the closed pipe, long before the 500 frames were decoded.
        self.assertEqual(-signal.SIGPIPE, frames._process.returncode)

    def test_a_helper_failing_mid_stream_is_raised(self):
        # A movie cut short: the header and some frames arrive, then the helper fails.
        source = fixture("long.mp4")
        cut = scratch(self, "cut.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", source, "-t", "2",
                        "-c", "copy", "-movflags", "+faststart", cut], check=True)
        with open(cut, "r+b") as movie:
            movie.truncate(os.path.getsize(cut) * 6 // 10)
        with self.assertRaises(tm.HelperError) as caught:
            with tm.decode(cut, binary=BINARY) as frames:
                count = sum(1 for _ in frames)
                self.fail("no error after %d frames" % count)
        self.assertEqual(1, caught.exception.status)
        self.assertTrue(caught.exception.message)


class EncodeTest(unittest.TestCase):
    def test_invert_round_trip(self):
        source = fixture("h264_aac.mp4")
        output = scratch(self, "inverted.mp4")
        with tm.decode(source, binary=BINARY) as frames:
            with tm.encode(output, frames.header, codec="h264", binary=BINARY) as out:
                for frame in frames:
                    frame.data ^= 0xFF
                    out.write(frame)
        self.assertEqual({"codec": "h264", "frames": 25, "hdr": "", "output": output}, out.report)
        probe = tm.probe(output, binary=BINARY)["video"]
        self.assertEqual((320, 240, "bt709"), (probe["width"], probe["height"], probe["color"]["primaries"]))
        before, after = luma_mean(source, 5), luma_mean(output, 5)
        self.assertAlmostEqual(255 - before, after, delta=3)

    def test_a_range_with_its_source_keeps_the_sound_of_that_range(self):
        source = fixture("h264_aac.mp4")
        output = scratch(self, "range.mp4")
        with tm.decode(source, start=0.2, end=0.6, binary=BINARY) as frames:
            with tm.encode(output, frames.header, codec="h264", source=source, binary=BINARY) as out:
                times = []
                for frame in frames:
                    times.append(frame.time)
                    out.write(frame)
        self.assertEqual(10, len(times))
        self.assertAlmostEqual(0.2, times[0], places=6)
        self.assertEqual([{"channels": 2, "codec": "aac", "copied": True, "language": "und"}],
                         out.report["source"]["audio"])
        audio = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                "stream=duration", "-of", "csv=p=0", output],
                               check=True, capture_output=True, text=True).stdout
        self.assertAlmostEqual(0.4, float(audio), delta=1024 / 48000)

    def test_variable_frame_times_survive_the_round_trip(self):
        source = fixture("vfr.mp4")
        stored = [int(t) for t in ffprobe_times(source, "pts")]
        self.assertGreater(len({b - a for a, b in zip(stored, stored[1:])}), 1, "the fixture is not VFR")
        with tm.decode(source, binary=BINARY) as frames:
            got = list(frames)
            header = frames.header
        self.assertEqual(1000, header["timescale"])
        self.assertEqual(stored, [f.pts for f in got])

        output = scratch(self, "vfr.mov")
        with tm.encode(output, header, codec="h264", binary=BINARY) as out:
            for frame in got:
                out.write(frame)
        written = ffprobe_times(output)
        self.assertEqual(len(stored), len(written))
        for mine, theirs in zip(stored, written):
            self.assertAlmostEqual(mine / 1000, theirs, delta=0.001)

    def test_stream_starts_at_movie_time_zero(self):
        header = tm.stream_header(64, 48, timescale=1000, fps=25)
        frame = np.full(tm.payload_size(64, 48), 128, np.uint8)
        output = scratch(self, "late.mp4")
        with tm.encode(output, header, codec="h264", binary=BINARY) as out:
            for index in range(5):
                out.write(frame, pts=5000 + 40 * index, duration=40)
        self.assertEqual([0.0, 0.04, 0.08, 0.12, 0.16], [round(t, 3) for t in ffprobe_times(output)])

    def test_ten_bit_hlg_round_trip(self):
        output = scratch(self, "hlg.mov")
        with tm.decode(fixture("hlg10.mov"), binary=BINARY) as frames:
            with tm.encode(output, frames.header, codec="hevc", hdr="HLG", binary=BINARY) as out:
                for frame in frames:
                    out.write(frame)
        video = tm.probe(output, binary=BINARY)["video"]
        self.assertEqual((10, "HLG", "hvc1"), (video["bit_depth"], video["hdr"], video["codec"]))
        self.assertEqual(25, out.report["frames"])

    def test_helper_errors_during_encode_are_raised_with_its_message(self):
        header = tm.stream_header(64, 48, timescale=1000)
        frame = np.zeros(tm.payload_size(64, 48), np.uint8)
        cases = [
            (dict(codec="vp8"), [], "encode needs --codec h264, hevc, av1, vp9, prores or ffv1"),
            (dict(codec="h264", hdr="HLG"), [], "HDR export needs HEVC"),
            (dict(codec="h264"), [], "no frames were received"),
            (dict(codec="h264"), [0, 0], "is not later than the previous frame time"),
        ]
        for options, times, message in cases:
            with self.subTest(message):
                output = scratch(self, "failing.mp4")
                with self.assertRaises(tm.HelperError) as caught:
                    with tm.encode(output, header, binary=BINARY, **options) as out:
                        for pts in times:
                            out.write(frame, pts=pts, duration=40)
                self.assertIn(message, caught.exception.message)
                self.assertEqual(1, caught.exception.status)

    def test_odd_sized_frames_travel_but_do_not_encode(self):
        with tm.decode(fixture("odd.mp4"), binary=BINARY) as frames:
            with self.assertRaises(tm.HelperError) as caught:
                with tm.encode(scratch(self, "odd.mp4"), frames.header, codec="h264", binary=BINARY) as out:
                    for frame in frames:
                        out.write(frame)
        self.assertEqual("Linux cannot encode H264 at 161x121", caught.exception.message)

    def test_a_broken_pipe_to_a_failed_helper_gives_its_message(self):
        # Far more data than a pipe holds, so the write meets the helper's end.
        header = tm.stream_header(1920, 1080, format="p010le")
        frame = np.zeros(tm.payload_size(1920, 1080, "p010le"), np.uint8)
        with self.assertRaises(tm.HelperError) as caught:
            with tm.encode(scratch(self, "x.mp4"), header, codec="h264", hdr="PQ", binary=BINARY) as out:
                out.write(frame, pts=0)
        self.assertEqual("HDR export needs HEVC", caught.exception.message)

    def test_an_error_in_the_callers_block_stops_the_helper(self):
        header = tm.stream_header(64, 48)
        with self.assertRaises(KeyError):
            with tm.encode(scratch(self, "aborted.mp4"), header, codec="h264", binary=BINARY) as out:
                raise KeyError("the caller's own failure")
        self.assertIsNotNone(out._process.returncode)

    def test_frames_of_the_wrong_size_are_refused_before_sending(self):
        header = tm.stream_header(64, 48)
        with tm.encode(scratch(self, "sized.mp4"), header, codec="h264", binary=BINARY) as out:
            with self.assertRaises(ValueError):
                out.write(np.zeros(10, np.uint8), pts=0)
            out.write(np.zeros(tm.payload_size(64, 48), np.uint8), pts=0)
        self.assertEqual(1, out.report["frames"])


class ExampleTest(unittest.TestCase):
    def test_invert_example(self):
        output = scratch(self, "example.mp4")
        example = os.path.join(SOURCE, "clients", "python", "examples", "invert.py")
        done = subprocess.run([sys.executable, example, fixture("h264_aac.mp4"), output, "--helper", BINARY],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual(25, tm.probe(output, binary=BINARY)["video"]["frames"])
        self.assertEqual(2, tm.probe(output, binary=BINARY)["audio"]["channels"])  # the source's sound
        self.assertAlmostEqual(255 - luma_mean(fixture("h264_aac.mp4"), 3), luma_mean(output, 3), delta=3)

    def test_invert_example_keeps_both_sound_tracks_and_the_orientation(self):
        source = fixture("portrait_two_tracks.mp4")
        output = scratch(self, "portrait.mp4")
        example = os.path.join(SOURCE, "clients", "python", "examples", "invert.py")
        done = subprocess.run([sys.executable, example, source, output, "--helper", BINARY],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
        self.assertEqual(0, done.returncode, done.stderr)
        # ffprobe's rotation is counter-clockwise: -90 is the quarter turn clockwise the
        # helper reports as 90.
        self.assertEqual((2, -90), ffprobe_layout(output))
        self.assertEqual(90, tm.probe(output, binary=BINARY)["video"]["rotation"])


if __name__ == "__main__":
    unittest.main()
