"""Every fenced snippet of the README, the docs and the clients' READMEs runs as written:
shell, Python, JavaScript and C++, in order, in one working folder that holds small
movies under the names the snippets use, with the helper and a `my-filter` (cat) on
PATH. A snippet, or a line of one, that cannot run here is listed below with the reason;
an entry that no longer matches anything fails the test, so the list cannot go stale.
Blocks of another language (text, json, yaml) are shown output or configuration."""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest

from fixtures import BINARY, FIXTURES, SOURCE, _set_first_track_matrix

DOCUMENTS = ["README.md", "docs/protocol.md", "docs/segments.md", "docs/architecture.md", "docs/robustness.md",
             "clients/python/README.md", "clients/node/README.md", "clients/cpp/README.md"]
RUN = {"sh", "python", "js", "cpp"}
NOT_CODE = {"text", "json", "yaml"}

# Whole snippets not run: (document, a piece of the snippet) -> why.
NOT_RUN = {
    ("README.md", "scripts/demo"):
        "builds the project and runs every test: the suite this test is part of",
    ("README.md", "cmake -S . -B build"):
        "builds and installs the project itself as root; install_test.py installs the build into a "
        "scratch prefix, builds the .deb and uses what landed there",
    ("docs/segments.md", "dask-scheduler --host 10.0.0.1"):
        "starts a Dask cluster across machines; segments_dask_test.py runs the same recipe on a "
        "scheduler and two workers on 127.0.0.1",
    ("docs/segments.md", "index=$1"):
        "the body of a Slurm or Kubernetes array task, reading the cluster's /shared storage; "
        "segments.sh runs the same steps",
    ("docs/segments.md", "sbatch"):
        "submits jobs to a Slurm cluster",
}

# Single lines not run: (document, the line's start) -> why. The rest of the snippet runs.
NOT_RUN_LINES = {
    ("README.md", "sudo apt install ./tavrino-media_1.0.0_amd64.deb"):
        "installs a package as root; install_test.py builds the .deb and checks what it holds",
    ("clients/cpp/README.md", "g++ -std=c++20 app.cpp -o app $(pkg-config"):
        "needs the installed package; install_test.py builds against the installed copy",
    ("clients/cpp/README.md", "g++ -std=c++20 -I clients/cpp app.cpp -o app"):
        "the build of the program above, which this test has just made with this very command",
}

_PICTURE = "testsrc2=size={size}:rate={rate}:duration={seconds}"
_TONE = "sine=frequency=440:sample_rate=48000:duration={seconds}"


def blocks(document):
    """(language, first line number, text) of every fenced block of a document."""
    found, language, start, body = [], None, 0, []
    with open(os.path.join(SOURCE, document)) as text:
        for number, line in enumerate(text, 1):
            fence = re.match(r"\s*```(\S*)\s*$", line)
            if fence and language is None:
                language, start, body = fence.group(1), number, []
            elif fence:
                found.append((language, start, "".join(body)))
                language = None
            elif language is not None:
                body.append(line)
    return found


def movie(path, seconds, size="160x120", rate=10, audio=True, extra=()):
    arguments = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                 _PICTURE.format(size=size, rate=rate, seconds=seconds)]
    if audio:
        arguments += ["-f", "lavfi", "-i", _TONE.format(seconds=seconds), "-c:a", "aac", "-ac", "2"]
    subprocess.run(arguments + list(extra) + [path], check=True)


class DocsSnippetsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(FIXTURES, "out", "docs-snippets")
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        work = cls.work
        # The paths the snippets name relative to a checkout: the scripts and docs as
        # they are, the clients copied, so that building them leaves the source alone.
        for name in ("scripts", "docs"):
            os.symlink(os.path.join(SOURCE, name), os.path.join(work, name))
        shutil.copytree(os.path.join(SOURCE, "clients"), os.path.join(work, "clients"),
                        ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "node_modules"))
        # The movies the snippets name.
        h264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "20"]
        movie(os.path.join(work, "holiday.mp4"), 66, rate=5, extra=h264)
        os.symlink("holiday.mp4", os.path.join(work, "in.mp4"))
        os.symlink("holiday.mp4", os.path.join(work, "clip.mp4"))
        movie(os.path.join(work, "movie.mp4"), 6, rate=25, extra=h264 + ["-g", "25"])
        phone = os.path.join(work, "phone.mov")
        movie(phone, 1, extra=h264)
        _set_first_track_matrix(phone, (0, 1, -1, 0))  # held upright: turned 90 degrees clockwise
        movie(os.path.join(work, "master.mov"), 1, audio=False,
              extra=["-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"])
        os.makedirs(os.path.join(work, "clips", "day2"))
        for name in ("clips/a.mp4", "clips/day2/b.mov"):
            os.link(phone, os.path.join(work, name))
        # Frames an encode snippet reads before any snippet has written them.
        with open(os.path.join(work, "frames.bin"), "wb") as frames:
            subprocess.run([BINARY, "decode", os.path.join(work, "holiday.mp4"), "--max-frames", "20"],
                           stdout=frames, check=True)
        # segments.md's list of parts: index, start, end.
        with open(os.path.join(work, "parts.txt"), "w") as parts:
            parts.write("0 0 2\n1 2 4\n2 4 6\n")
        # The helper and a filter that passes the stream through, on PATH; the Node
        # client under its package name.
        bin_dir = os.path.join(work, ".bin")
        os.makedirs(bin_dir)
        os.symlink(BINARY, os.path.join(bin_dir, "tavrino-media"))
        with open(os.path.join(bin_dir, "my-filter"), "w") as script:
            script.write("#!/bin/sh\nexec cat\n")
        os.chmod(os.path.join(bin_dir, "my-filter"), 0o755)
        os.makedirs(os.path.join(work, "node_modules"))
        os.symlink(os.path.join(work, "clients", "node"), os.path.join(work, "node_modules", "tavrino-media"))
        # PATH as on a fresh Debian machine: python3 is Debian's, with its numpy.
        environment = {k: v for k, v in os.environ.items() if k not in ("TAVRINO_BINARY", "PYTHONPATH")}
        environment["PATH"] = os.pathsep.join([bin_dir, "/usr/local/bin", "/usr/bin", "/bin"])
        cls.environment = environment
        cls.used = set()

    @classmethod
    def tearDownClass(cls):
        # The cache npm made for the snippets' `npm pack` is the largest leftover.
        shutil.rmtree(os.path.join(cls.work, ".npm"), ignore_errors=True)

    def run_snippet(self, document, language, number, text):
        name = "%s-%d" % (document.replace("/", "_").replace(".", "_"), number)
        environment = dict(self.environment, npm_config_cache=os.path.join(self.work, ".npm"))
        if language == "sh":
            lines = []
            for line in text.splitlines():
                skipped = [key for key in NOT_RUN_LINES if key[0] == document and line.startswith(key[1])]
                self.used.update(skipped)
                lines.append(": not run here" if skipped else line)
            path = os.path.join(self.work, name + ".sh")
            with open(path, "w") as out:
                out.write("set -euo pipefail\n" + "\n".join(lines) + "\n")
            command = ["bash", path]
        elif language == "python":
            # A later snippet of a page goes on from the earlier ones: their imports come first.
            imports = [line for _, earlier in self.python_seen.get(document, [])
                       for line in earlier.splitlines() if line.startswith("import ")]
            self.python_seen.setdefault(document, []).append((number, text))
            path = os.path.join(self.work, name + ".py")
            with open(path, "w") as out:
                out.write("\n".join(imports + [text]))
            command = ["/usr/bin/python3", path]
            environment["PYTHONPATH"] = os.path.join(self.work, "clients", "python")
            environment["PYTHONDONTWRITEBYTECODE"] = "1"
        elif language == "js":
            path = os.path.join(self.work, name + ".js")
            with open(path, "w") as out:
                out.write(text)
            command = [shutil.which("node") or "nodejs", path]
        else:
            # The C++ program as the page names it, built as the page says.
            with open(os.path.join(self.work, "app.cpp"), "w") as out:
                out.write(text)
            command = ["sh", "-c", "g++ -std=c++20 -I clients/cpp app.cpp -o app && ./app"]
        began = time.monotonic()
        done = subprocess.run(command, cwd=self.work, env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
        self.took.append("%s:%d %.1fs" % (document, number, time.monotonic() - began))
        self.assertEqual(0, done.returncode, "%s:%d\n%s\n--- stdout\n%s\n--- stderr\n%s"
                         % (document, number, text, done.stdout[-2000:], done.stderr[-4000:]))
        return done

    def test_every_snippet_runs_as_written(self):
        self.python_seen = {}
        self.took = []
        seen = set()
        for document in DOCUMENTS:
            for language, number, text in blocks(document):
                with self.subTest(document=document, line=number):
                    skipped = [key for key in NOT_RUN if key[0] == document and key[1] in text]
                    self.used.update(skipped)
                    if skipped:
                        continue
                    if language in NOT_CODE:
                        continue
                    if text in seen:
                        continue  # the same commands on another page: run once
                    seen.add(text)
                    self.assertIn(language, RUN, "%s:%d: a fenced block needs a language: one of %s to run, or "
                                  "one of %s" % (document, number, sorted(RUN), sorted(NOT_CODE)))
                    self.run_snippet(document, language, number, text)
        self.assertEqual(set(), (set(NOT_RUN) | set(NOT_RUN_LINES)) - self.used, "entries that match nothing")
        print("\nsnippets run, with their times: " + ", ".join(self.took), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
