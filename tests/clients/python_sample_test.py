"""tavrino_media.sample against the real helper: the pictures shown at the moments asked,
in that order, equal to the whole decode's, and the helper's refusals as exceptions."""

import unittest

import numpy as np

from fixtures import BINARY, fixture

import tavrino_media as tm

# 6 s, 25 fps, a key frame every second
MOVIE = "segments.mp4"
SMALL_RGB = dict(format="rgb24", size=(224, 224), binary=BINARY)


def shown_at(frames, seconds):
    """The frame of a whole decode on screen at `seconds`."""
    return [frame for frame in frames if frame.time <= seconds + 1e-9][-1]


class SampleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tm.decode(fixture(MOVIE), **SMALL_RGB) as frames:
            cls.whole = list(frames)

    def test_times_give_the_pictures_shown_then_in_the_order_asked(self):
        times = [3.3, 0.5, 3.3, 5.9, 0.0, 1.02]
        got = tm.sample(fixture(MOVIE), times=times, **SMALL_RGB)
        self.assertEqual(len(times), len(got))
        for seconds, frame in zip(times, got):
            expected = shown_at(self.whole, seconds)
            self.assertEqual((224, 224, 3), frame.rgb.shape)
            self.assertEqual((expected.pts, expected.duration), (frame.pts, frame.duration), seconds)
            np.testing.assert_array_equal(expected.data, frame.data)

    def test_count_takes_the_middles_of_equal_parts(self):
        got = tm.sample(fixture(MOVIE), count=4, **SMALL_RGB)
        for part, frame in enumerate(got):
            expected = shown_at(self.whole, (part + 0.5) * 1.5)
            self.assertEqual(expected.pts, frame.pts)
            np.testing.assert_array_equal(expected.data, frame.data)

    def test_key_frames_are_the_ones_at_or_before_each_moment(self):
        got = tm.sample(fixture(MOVIE), times=[2.5, 0.96, 4.0], key_frames=True, **SMALL_RGB)
        self.assertEqual([2.0, 0.0, 4.0], [frame.time for frame in got])
        np.testing.assert_array_equal(shown_at(self.whole, 2.0).data, got[0].data)

    def test_refusals(self):
        with self.assertRaises(tm.HelperError) as caught:
            tm.sample(fixture(MOVIE), times=[1, 7], binary=BINARY)
        self.assertIn("moment 7.0 is outside the video", caught.exception.message)
        self.assertEqual(1, caught.exception.status)
        with self.assertRaises(ValueError):
            tm.sample(fixture(MOVIE), binary=BINARY)
        with self.assertRaises(ValueError):
            tm.sample(fixture(MOVIE), times=[1], count=2, binary=BINARY)
        self.assertEqual([], tm.sample(fixture(MOVIE), times=[], binary=BINARY))


if __name__ == "__main__":
    unittest.main()
