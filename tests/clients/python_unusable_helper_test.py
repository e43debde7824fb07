"""The Python client with a helper it cannot start, or one whose output it cannot use:
every case is the module's own HelperError, saying what to do or carrying the helper's
own line on stderr, and no helper is left running or unreaped."""

import os
import shutil
import unittest
from unittest import mock

from fixtures import BINARY, FIXTURES, fixture

import tavrino_media as tm

HEADER = '{"stream":"tavrino-media/1","video":true,"width":64,"height":48,"format":"nv12","timescale":90000}'

# A helper's first line, or what it writes in place of one, and what the client says of
# it when the helper leaves no line of its own on stderr. (printf's argument: \377 is a
# byte that is not UTF-8.)
BAD_FIRST_LINES = [
    ("not JSON", r"printf 'hello\n'", "is not JSON"),
    ("a JSON array", r"printf '[1,2]\n'", "is not a JSON object"),
    ("no width", r"printf '%s\n' '" + HEADER.replace('"width":64,', "") + "'", "lacks a positive width"),
    ("an unknown format", r"printf '%s\n' '" + HEADER.replace("nv12", "nv99") + "'", "does not know: 'nv99'"),
    ("not UTF-8", r"printf '{\"stream\":\"tavrino-media/1\",\"x\":\"\377\"}\n'", "is not UTF-8"),
]


def directory(name):
    path = os.path.join(FIXTURES, "out", "UnusableHelper", name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def fake_helper(folder, name, body, own_words=None):
    """A shell script standing in for the helper: it notes its process id, writes its
    own line on stderr if given, runs `body` and then waits, as a helper that hangs would.
    Returns the script and the file that will hold the id."""
    script = os.path.join(folder, name.replace(" ", "-"))
    pid_file = script + ".pid"
    lines = ["#!/bin/sh", "echo $$ > '%s'" % pid_file]
    if own_words:
        lines.append("echo 'tavrino-media: %s' >&2" % own_words)
    lines += [body, "exec sleep 60"]
    with open(script, "w") as out:
        out.write("\n".join(lines) + "\n")
    os.chmod(script, 0o755)
    return script, pid_file


class UnusableHelperTest(unittest.TestCase):
    def assertReaped(self, pid_file):
        with open(pid_file) as pid:
            # A process that has ended and been waited for is gone from /proc; a zombie stays.
            self.assertFalse(os.path.exists("/proc/%s" % pid.read().strip()))

    def test_a_helper_that_cannot_be_run_says_which_and_how_to_name_another(self):
        folder = directory("not-runnable")
        missing = os.path.join(folder, "no-such-helper")
        not_runnable = os.path.join(folder, "not-executable")
        with open(not_runnable, "w") as out:
            out.write("#!/bin/sh\n")
        movie = fixture("h264_aac.mp4")
        calls = {
            "version": lambda binary: tm.version(binary=binary),
            "probe": lambda binary: tm.probe(movie, binary=binary),
            "probe_many": lambda binary: list(tm.probe_many([movie], binary=binary)),
            "decode": lambda binary: tm.decode(movie, binary=binary),
            "encode": lambda binary: tm.encode(os.path.join(folder, "out.mp4"), tm.stream_header(64, 48),
                                               codec="h264", binary=binary),
        }
        for binary, status in [(missing, 127), (not_runnable, 126)]:
            for name, call in calls.items():
                with self.subTest(name, binary=binary):
                    with self.assertRaises(tm.HelperError) as caught:
                        call(binary)
                    message = caught.exception.message
                    for words in [binary, "binary=", "TAVRINO_BINARY", "PATH"]:
                        self.assertIn(words, message)
                    self.assertEqual(status, caught.exception.status)

    def test_without_binary_the_environment_names_the_helper_and_then_path(self):
        empty = directory("empty-path")
        environment = {k: v for k, v in os.environ.items() if k != "TAVRINO_BINARY"}
        with mock.patch.dict(os.environ, dict(environment, PATH=empty), clear=True):
            with self.assertRaises(tm.HelperError) as caught:
                tm.version()
            self.assertIn("tavrino-media (looked for on PATH)", caught.exception.message)
            os.environ["TAVRINO_BINARY"] = BINARY
            self.assertEqual(tm.PROTOCOL, tm.version()["stream"])

    def test_a_bad_first_line_is_a_helper_error_and_the_helper_is_stopped(self):
        folder = directory("bad-header")
        cases = BAD_FIRST_LINES + [
            # a header line that never ends is read no further than the protocol allows
            ("endless", r"exec tr -d '\n' < /dev/zero", "longer than 65536 bytes"),
        ]
        for name, body, description in cases:
            for own_words in [None, "own words of the helper on " + name]:
                with self.subTest(name, own_words=own_words):
                    script, pid_file = fake_helper(folder, name, body, own_words)
                    with self.assertRaises(tm.HelperError) as caught:
                        tm.decode("any.mp4", binary=script)
                    if own_words:
                        self.assertEqual(own_words, caught.exception.message)
                    else:
                        self.assertIn(description, caught.exception.message)
                    self.assertReaped(pid_file)

    def test_a_bad_line_from_the_batch_probe_or_a_bad_answer_is_a_helper_error(self):
        folder = directory("bad-answer")
        for name, body, description in BAD_FIRST_LINES[:2] + BAD_FIRST_LINES[4:]:
            for own_words in [None, "own words of the batch on " + name]:
                with self.subTest(name, own_words=own_words):
                    script, pid_file = fake_helper(folder, name, body, own_words)
                    with self.assertRaises(tm.HelperError) as caught:
                        list(tm.probe_many([fixture("h264_aac.mp4")] * 3, binary=script))
                    if own_words:
                        self.assertEqual(own_words, caught.exception.message)
                    else:
                        self.assertIn(description, caught.exception.message)
                    self.assertReaped(pid_file)
            with self.subTest("probe", name=name):
                # A helper that ends at once with a line that is no JSON object.
                script = os.path.join(folder, "probe-" + name.replace(" ", "-"))
                with open(script, "w") as out:
                    out.write("#!/bin/sh\n%s\n" % body)
                os.chmod(script, 0o755)
                with self.assertRaises(tm.HelperError) as caught:
                    tm.probe("any.mp4", binary=script)
                self.assertIn(description, caught.exception.message)


if __name__ == "__main__":
    unittest.main()
