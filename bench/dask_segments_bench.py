#!/usr/bin/python3
"""The Dask segment recipe (docs/segments_dask.py) against the same work done in one go.

Starts a scheduler and two worker processes (one thread each) on 127.0.0.1 and times,
`rounds` times each, on the 60 s 1080p benchmark clip:
  whole   one process: decode the whole clip, invert every picture's luma in Python,
          encode (the recipe's own task, given the whole movie)
  split   the recipe: 4 parts on the two workers, then the join by stream copy
  killed  the recipe again, with the worker writing the first part killed (SIGKILL)
          `delay` seconds into it; the cluster is restarted for the next round
  decode  tavrino-media decode CLIP alone, into /dev/null, for scale
and prints the median and range of each in seconds, and split/whole.

With "nanny" as a fourth argument the workers run under Dask's nanny, which starts a
killed worker again (as on a real cluster), and only `split` and `killed` are timed.

Usage: bench/dask_segments_bench.py [path/to/tavrino-media] [rounds] [delay] [nanny]
  Defaults: build/release/tavrino-media, 3 rounds, 1.0 s, no nanny. Needs Debian's
  python3-distributed and numpy, and ffmpeg/ffprobe. The clip is made once (as by
  bench/common.sh) in ${TAVRINO_BENCH_DIR:-/tmp/tavrino-decode-bench}.
"""

import glob
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
CLIENT = os.path.join(SOURCE, "clients", "python")
RECIPE = os.path.join(SOURCE, "docs", "segments_dask.py")
sys.path[:0] = [CLIENT, os.path.join(SOURCE, "docs")]

import segments_dask  # noqa: E402  (the recipe's own task, for the whole-movie run)


def clip():
    folder = os.environ.get("TAVRINO_BENCH_DIR", "/tmp/tavrino-decode-bench")
    path = os.path.join(folder, "h264_1080p_60s.mp4")
    if not os.path.exists(path):
        os.makedirs(folder, exist_ok=True)
        print("making %s ..." % path, file=sys.stderr)
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1920x1080:rate=30:duration=60", "-c:v", "libx264", "-preset", "veryfast",
                        "-pix_fmt", "yuv420p", "-g", "60", path + ".partial.mp4"], check=True)
        os.replace(path + ".partial.mp4", path)
    return path


class Cluster:
    def __init__(self, directory, nanny):
        self.nanny = nanny
        self.file = os.path.join(directory, "scheduler.json")
        self.directory = directory
        self.processes = []

    def start(self, module, *arguments):
        environment = dict(os.environ, PYTHONPATH=CLIENT, PYTHONDONTWRITEBYTECODE="1")
        process = subprocess.Popen([sys.executable, "-m", module] + list(arguments), env=environment,
                                   cwd=self.directory, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def __enter__(self):
        self.start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                   "--scheduler-file", self.file)
        while not os.path.exists(self.file):
            time.sleep(0.05)
        self.workers = [self.start("distributed.cli.dask_worker", "--scheduler-file", self.file, "--host",
                                   "127.0.0.1", "--nthreads", "1", "--nanny" if self.nanny else "--no-nanny",
                                   "--no-dashboard",
                                   "--local-directory", self.directory) for _ in range(2)]
        from distributed import Client
        with Client(scheduler_file=self.file, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
        return self

    def __exit__(self, *exception):
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                # A worker whose scheduler went first can sit in its shutdown for ever.
                process.kill()
                process.wait()
        if os.path.exists(self.file):
            os.remove(self.file)


def timed(action):
    began = time.monotonic()
    action()
    return time.monotonic() - began


def recipe(cluster, helper, movie, output, shared, kill_after=None):
    environment = dict(os.environ, PYTHONPATH=CLIENT, PYTHONDONTWRITEBYTECODE="1")
    run = subprocess.Popen([sys.executable, RECIPE, cluster.file, helper, movie, "4", output, shared],
                           env=environment, stdout=subprocess.DEVNULL)
    if kill_after is not None:
        pattern = re.compile(r"\.part\d+\.[^.]+\.(\d+)\.partial\.mp4$")
        while True:
            found = [m for m in (pattern.search(p) for p in glob.glob(os.path.join(shared, "*", ".part*"))) if m]
            if found:
                break
            time.sleep(0.01)
        time.sleep(kill_after)
        os.kill(int(found[0].group(1)), signal.SIGKILL)
    if run.wait() != 0:
        raise SystemExit("the recipe failed")


def main(arguments):
    helper = os.path.abspath(arguments[0] if arguments else "build/release/tavrino-media")
    rounds = int(arguments[1]) if len(arguments) > 1 else 3
    delay = float(arguments[2]) if len(arguments) > 2 else 1.0
    nanny = len(arguments) > 3 and arguments[3] == "nanny"
    movie = clip()
    times = {"whole": [], "split": [], "killed": [], "decode": []}
    work = tempfile.mkdtemp(prefix="tavrino-dask-bench-")
    try:
        output, shared = os.path.join(work, "out.mp4"), os.path.join(work, "shared")
        for _ in range(rounds):
            if nanny:
                with Cluster(work, nanny) as cluster:
                    times["split"].append(timed(lambda: recipe(cluster, helper, movie, output, shared)))
                    times["killed"].append(timed(lambda: recipe(cluster, helper, movie, output, shared, delay)))
                continue
            with open(os.devnull, "wb") as sink:
                times["decode"].append(timed(lambda: subprocess.run([helper, "decode", movie], stdout=sink,
                                                                     check=True)))
            whole = os.path.join(work, "whole")
            os.makedirs(whole, exist_ok=True)
            times["whole"].append(timed(lambda: segments_dask.render_part(helper, movie, 0, None, None, whole)))
            shutil.rmtree(whole)
            with Cluster(work, nanny) as cluster:
                times["split"].append(timed(lambda: recipe(cluster, helper, movie, output, shared)))
                times["killed"].append(timed(lambda: recipe(cluster, helper, movie, output, shared, delay)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%-8s %9s %17s" % ("run", "median_s", "range_s"))
    for name, values in times.items():
        if values:
            print("%-8s %9.1f %8.1f-%-8.1f" % (name, statistics.median(values), min(values), max(values)))
    if times["whole"]:
        print("split/whole %.2f" % (statistics.median(times["split"]) / statistics.median(times["whole"])))
    print("killed/split %.2f (%d rounds, kill %.1f s into a part, %s, %d cores)" % (
        statistics.median(times["killed"]) / statistics.median(times["split"]), rounds, delay,
        "nanny" if nanny else "no nanny", os.cpu_count()))


if __name__ == "__main__":
    main(sys.argv[1:])
