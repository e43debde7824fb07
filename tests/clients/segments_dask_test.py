"""The Dask recipe of docs/segments.md run end to end on a real cluster of separate
processes on the loopback address: a scheduler and two workers. The joined movie must
show every source frame once, in order, at continuous times, processed, with the source's
sound packet for packet at its own times, and its title and chapters; and the same when a worker is killed in the middle of its first task."""

import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

from fixtures import BINARY, SOURCE, ffprobe_times, fixture

import tavrino_media as tm

PYTHON = sys.executable
RECIPE = os.path.join(SOURCE, "docs", "segments_dask.py")
CLIENT = os.path.join(SOURCE, "clients", "python")
SEGMENTS = 3


def _wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.01)


class Cluster:
    """A scheduler and `workers` worker processes (one thread each, no nanny: a killed
    worker stays dead), all on 127.0.0.1. Stopped and reaped on leaving."""

    def __init__(self, directory, workers):
        self.file = os.path.join(directory, "scheduler.json")
        self.directory = directory
        self.count = workers
        self.processes = []
        self.workers = []

    def _start(self, module, *arguments):
        environment = dict(os.environ, PYTHONPATH=CLIENT, PYTHONDONTWRITEBYTECODE="1")
        process = subprocess.Popen([PYTHON, "-m", module] + list(arguments), env=environment,
                                   cwd=self.directory, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def __enter__(self):
        try:
            self._start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                        "--no-dashboard", "--scheduler-file", self.file)
            _wait_for(lambda: os.path.exists(self.file), 60, "the scheduler")
            for _ in range(self.count):
                self.workers.append(self._start(
                    "distributed.cli.dask_worker", "--scheduler-file", self.file, "--host", "127.0.0.1",
                    "--nthreads", "1", "--no-nanny", "--no-dashboard",
                    "--local-directory", self.directory))
            from distributed import Client
            with Client(scheduler_file=self.file, timeout=60) as client:
                client.wait_for_workers(self.count, timeout=60)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exception):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def _audio_packets(path):
    """The audio packets' bytes, hashed in order."""
    return subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a", "-c", "copy",
                           "-f", "framemd5", "-"], check=True, stdout=subprocess.PIPE, text=True).stdout


def _packets(framemd5):
    """(dts, pts, size, hash) of every packet: the times in the track's own ticks."""
    fields = [[f.strip() for f in line.split(",")] for line in framemd5.splitlines()
              if line and not line.startswith("#")]
    return [(f[1], f[2], f[4], f[5]) for f in fields]


def _tags_and_chapters(path):
    found = json.loads(subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_entries",
                                       "format_tags=title:chapter=start_time,end_time:chapter_tags", path],
                                      check=True, stdout=subprocess.PIPE, text=True).stdout)
    chapters = [(round(float(c["start_time"]), 3), round(float(c["end_time"]), 3), c["tags"]["title"])
                for c in found["chapters"]]
    return found["format"]["tags"]["title"], chapters


def _lumas(path):
    with tm.decode(path, binary=BINARY) as frames:
        return [frame.y.astype(np.int16) for frame in frames]


class DaskSegmentsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.movie = fixture("segments_tagged.mp4")
        cls.source_lumas = [255 - luma for luma in _lumas(cls.movie)]

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="tavrino-dask-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.output = os.path.join(self.directory, "joined.mp4")
        self.shared = os.path.join(self.directory, "shared")

    def start_recipe(self, cluster, shared=True):
        environment = dict(os.environ, PYTHONPATH=CLIENT, PYTHONDONTWRITEBYTECODE="1")
        return subprocess.Popen([PYTHON, RECIPE, cluster.file, BINARY, self.movie, str(SEGMENTS), self.output]
                                + ([self.shared] if shared else []), env=environment, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def finish_recipe(self, recipe):
        out, err = recipe.communicate(timeout=120)
        self.assertEqual(0, recipe.returncode, err)
        self.assertEqual({"output": self.output, "parts": SEGMENTS}, {
            k: v for k, v in json.loads(out).items() if k != "seconds"})

    def assertWholeAndCorrect(self):
        # No part, partial part or list is left behind, nor the default folder of parts.
        if os.path.exists(self.shared):
            self.assertEqual([], os.listdir(self.shared))
        self.assertFalse(os.path.exists(self.output + ".parts"))
        self.assertEqual(["joined.mp4"], sorted(
            name for name in os.listdir(self.directory) if not os.path.isdir(os.path.join(self.directory, name))))
        # Times: one frame every 1/25 s from 0, as many as the source has.
        times = ffprobe_times(self.output)
        self.assertEqual(len(self.source_lumas), len(times))
        for n, seconds in enumerate(times):
            self.assertAlmostEqual(n * 0.04, seconds, delta=1e-3, msg="frame %d" % n)
        # Pictures: each joined frame is nearest to the processed source frame at its place
        # (the test picture moves every frame), so none is repeated, dropped or swapped.
        lumas = _lumas(self.output)
        self.assertEqual(len(self.source_lumas), len(lumas))
        for n, luma in enumerate(lumas):
            own = np.abs(luma - self.source_lumas[n]).mean()
            self.assertLess(own, 3, "frame %d" % n)
            for other in (n - 1, n + 1):
                if 0 <= other < len(lumas):
                    self.assertLess(own, np.abs(luma - self.source_lumas[other]).mean(), "frame %d" % n)
        # Sound: the source's packets, every one once, byte for byte and at its own time,
        # and so the same samples.
        ours, theirs = _packets(_audio_packets(self.output)), _packets(_audio_packets(self.movie))
        self.assertEqual(theirs, ours)
        self.assertGreater(len(ours), 100)
        # Tags and chapters: the source's, a chapter cut into parts whole again.
        self.assertEqual(_tags_and_chapters(self.movie), _tags_and_chapters(self.output))
        wavs = [os.path.join(self.directory, name) for name in ("ours.wav", "theirs.wav")]
        for path, wav in zip((self.output, self.movie), wavs):
            subprocess.run([BINARY, "decode", path, "--no-video", "--audio", wav], check=True,
                           stdout=subprocess.DEVNULL)
        with open(wavs[0], "rb") as ours_wav, open(wavs[1], "rb") as theirs_wav:
            self.assertTrue(ours_wav.read() == theirs_wav.read(), "the decoded sound differs")

    def test_two_workers_join_every_frame_once_with_the_sound(self):
        with Cluster(self.directory, 2) as cluster:
            self.finish_recipe(self.start_recipe(cluster, shared=False))
        self.assertWholeAndCorrect()

    def test_a_worker_killed_in_its_first_task_is_replaced_by_a_rerun(self):
        with Cluster(self.directory, 2) as cluster:
            recipe = self.start_recipe(cluster)
            # A part being written carries the writing worker's process id in its name.
            # The worker is frozen before it is looked at, so that a part seen unfinished
            # stays unfinished until the kill.
            pattern = re.compile(r"\.part(\d+)\.[^.]+\.(\d+)\.partial\.mp4$")
            victim = []

            def frozen_mid_part():
                for match in filter(None, (pattern.search(p) for p in glob.glob(
                        os.path.join(self.shared, "*", ".part*.partial.mp4")))):
                    index, pid = match.group(1), int(match.group(2))
                    self.assertIn(pid, [worker.pid for worker in cluster.workers])
                    os.kill(pid, signal.SIGSTOP)
                    if not glob.glob(os.path.join(self.shared, "*", "part%s.mp4" % index)):
                        victim[:] = [pid]
                        return True
                    os.kill(pid, signal.SIGCONT)
                return False

            _wait_for(frozen_mid_part, 60, "a part to be started")
            pid = victim[0]
            os.kill(pid, signal.SIGKILL)
            self.finish_recipe(recipe)
            killed = next(w for w in cluster.workers if w.pid == pid)
            self.assertEqual(-signal.SIGKILL, killed.wait(timeout=10))
        self.assertWholeAndCorrect()


if __name__ == "__main__":
    unittest.main()
