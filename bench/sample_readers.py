"""One reader taking pictures at given moments of a movie, for sample_bench.sh.

    python3 sample_readers.py READER MOVIE T1,T2,... [HELPER]

READER is one of
    helper      tavrino_media.sample(MOVIE, times, format="rgb24", size=(224, 224))
    helper-key  the same with key_frames=True
    pyav        PyAV: one open, thread_type="AUTO"; per moment a seek back to the key
                frame, then decoding on until the picture after the moment shows which
                one is on screen, converted with to_ndarray(rgb24, 224x224)
    opencv      OpenCV: CAP_PROP_POS_MSEC, read(), resize to 224x224, BGR to RGB
Prints "<seconds> <pts of each picture, in seconds, comma-separated>": the time from
opening the movie to the last 224x224x3 uint8 array, imports left out.
"""

import os
import sys
import time

reader, movie, moments = sys.argv[1], sys.argv[2], [float(t) for t in sys.argv[3].split(",")]
helper = sys.argv[4] if len(sys.argv) > 4 else None

if reader.startswith("helper"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "clients", "python"))
    import numpy as np
    import tavrino_media as tm

    began = time.perf_counter()
    frames = tm.sample(movie, times=moments, format="rgb24", size=(224, 224), binary=helper,
                       key_frames=reader == "helper-key")
    pictures = [frame.rgb for frame in frames]
    spent = time.perf_counter() - began
    shown = [frame.time for frame in frames]
elif reader == "pyav":
    import av

    began = time.perf_counter()
    pictures, shown = [], []
    container = av.open(movie)
    stream = container.streams.video[0]
    stream.thread_type = "AUTO"
    base = stream.time_base
    for moment in moments:
        container.seek(int(moment / base), stream=stream, backward=True, any_frame=False)
        previous = None
        for frame in container.decode(stream):
            if frame.pts * base > moment and previous is not None:
                break
            previous = frame
        pictures.append(previous.to_ndarray(format="rgb24", width=224, height=224))
        shown.append(float(previous.pts * base))
    spent = time.perf_counter() - began
    # Closing a frame-threaded decoder left in the middle of the stream can wait for ever
    # in PyAV 10 on FFmpeg 5.1 (avcodec_close), so PyAV's time stops at its last array and
    # the process ends below without closing the movie.
elif reader == "opencv":
    import cv2

    began = time.perf_counter()
    pictures, shown = [], []
    capture = cv2.VideoCapture(movie)
    for moment in moments:
        capture.set(cv2.CAP_PROP_POS_MSEC, moment * 1000)
        ok, picture = capture.read()
        if not ok:
            sys.exit("OpenCV read nothing at %s" % moment)
        shown.append(capture.get(cv2.CAP_PROP_POS_MSEC) / 1000)
        pictures.append(cv2.cvtColor(cv2.resize(picture, (224, 224), interpolation=cv2.INTER_AREA),
                                     cv2.COLOR_BGR2RGB))
    capture.release()
    spent = time.perf_counter() - began
else:
    sys.exit("unknown reader " + reader)

assert len(pictures) == len(moments) and all(p.shape == (224, 224, 3) for p in pictures)
print("%.3f %s" % (spent, ",".join("%.3f" % t for t in shown)), flush=True)
os._exit(0)
