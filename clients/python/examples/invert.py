#!/usr/bin/env python3
"""Inverts the pictures of a movie: decode, turn every sample into its negative, encode.

    invert.py INPUT OUTPUT [--codec h264|hevc|av1|vp9|prores|ffv1] [--helper PATH]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import tavrino_media as tm  # noqa: E402


def invert(frame):
    # In place, on the array the frame was read into: nothing is copied.
    if frame.format == "nv12":
        samples = frame.data
        samples ^= 0xFF  # 255 - v for every byte
    else:
        samples = frame.data.view("<u2")
        # 10-bit value in the upper bits: 1023 - v, shifted back, low bits zero.
        samples[:] = (0xFFC0 - samples) & 0xFFC0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--codec", default="h264")
    parser.add_argument("--helper", default=None, help="tavrino-media binary (default: from PATH)")
    args = parser.parse_args()
    try:
        with tm.decode(args.input, binary=args.helper) as frames:
            # source= keeps the rest of the movie: sound, subtitles, chapters, tags and
            # orientation (a portrait phone movie stays portrait).
            with tm.encode(args.output, frames.header, codec=args.codec, source=args.input,
                           binary=args.helper) as out:
                for frame in frames:
                    invert(frame)
                    out.write(frame)
        print(out.report)
    except tm.HelperError as error:
        sys.exit("invert.py: " + error.message)


if __name__ == "__main__":
    main()
