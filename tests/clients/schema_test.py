"""The JSON schemas in docs/schema hold for what the helper really prints: every
command's output on a range of movies validates, and outputs bent out of shape do not."""

import copy
import json
import os
import subprocess
import unittest

import jsonschema

from fixtures import BINARY, SOURCE, fixture, scratch

SCHEMAS = os.path.join(SOURCE, "docs", "schema")


def _load_all():
    schemas = {}
    for name in os.listdir(SCHEMAS):
        if name.endswith(".schema.json"):
            with open(os.path.join(SCHEMAS, name)) as f:
                schemas[name] = json.load(f)
    return schemas


ALL = _load_all()
_STORE = {schema["$id"]: schema for schema in ALL.values()}


def validator(name):
    schema = ALL[name]
    jsonschema.Draft7Validator.check_schema(schema)
    resolver = jsonschema.RefResolver(schema["$id"], schema, store=_STORE)
    return jsonschema.Draft7Validator(schema, resolver=resolver)


def run(*arguments, stdin=None):
    done = subprocess.run([BINARY] + list(arguments), input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        raise AssertionError("%s failed: %s" % (arguments, done.stderr.decode()))
    return done.stdout


def first_line(data):
    return json.loads(data.split(b"\n", 1)[0])


class SchemaTest(unittest.TestCase):
    def assertValid(self, schema, value):
        errors = sorted(validator(schema).iter_errors(value), key=str)
        self.assertEqual([], [e.message for e in errors], json.dumps(value))

    def assertInvalid(self, schema, value):
        self.assertFalse(validator(schema).is_valid(value), json.dumps(value))

    def test_version(self):
        self.assertValid("version.schema.json", json.loads(run("version")))

    def test_probe_reports(self):
        for name in ["h264_aac.mp4", "odd.mp4", "vfr.mp4", "hlg10.mov", "audio_only.m4a",
                     "stereo.wav", "not_media.txt"]:
            with self.subTest(name):
                report = json.loads(run("probe", fixture(name)))
                self.assertValid("probe.schema.json", report)
        unreadable = json.loads(run("probe", fixture("not_media.txt")))
        self.assertFalse(unreadable["readable"])

    def test_probe_each_lines(self):
        names = ["h264_aac.mp4", "hlg10.mov", "audio_only.m4a", "not_media.txt"]
        paths = [fixture(name) for name in names] + [fixture("odd.mp4") + ".missing"]
        done = subprocess.run([BINARY, "probe", "--each"], input="".join(p + "\n" for p in paths).encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        self.assertEqual(1, done.returncode)  # the missing one
        lines = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual(paths, [line["path"] for line in lines])
        for line in lines:
            with self.subTest(line["path"]):
                self.assertValid("probe-each.schema.json", line)
        for bent in [dict(lines[0], error="x"), {k: v for k, v in lines[0].items() if k != "path"},
                     dict(lines[3], duration=1), {"path": "a", "error": ""}]:
            with self.subTest(bent=bent):
                self.assertInvalid("probe-each.schema.json", bent)

    def test_decode_headers(self):
        wav = scratch(self, "a.wav")
        cases = [
            ("h264_aac.mp4", []),
            ("h264_aac.mp4", ["--audio", wav]),
            ("h264_aac.mp4", ["--format", "p010le"]),
            ("hlg10.mov", []),
            ("pq10_hdr10.mov", []),
            ("anamorphic.mp4", []),
            ("odd.mp4", []),
            ("vfr.mp4", []),
            ("h264_aac.mp4", ["--at", "0.5,0.1", "--format", "rgb24", "--size", "224x224"]),
            ("vfr.mp4", ["--sample", "3", "--key-frames"]),
            ("audio_only.m4a", ["--no-video"]),
            ("audio_only.m4a", ["--no-video", "--audio", wav]),
        ]
        for name, options in cases:
            with self.subTest(name=name, options=options):
                header = first_line(run("decode", fixture(name), "--max-frames", "1", *options))
                self.assertValid("stream-header.schema.json", header)
                if header["video"]:
                    # What decode writes is what encode reads.
                    self.assertValid("encode-header.schema.json", header)
                if name == "pq10_hdr10.mov":
                    self.assertIn("mastering_display", header)
                    self.assertIn("content_light", header)
                if name == "anamorphic.mp4":
                    self.assertEqual([16, 11], header["pixel_aspect"])

    def test_encode_reports(self):
        for name, options in [("h264_aac.mp4", ["--codec", "h264"]),
                              ("hlg10.mov", ["--codec", "hevc", "--hdr", "HLG"]),
                              ("h264_aac.mp4", ["--codec", "h264", "--source", fixture("h264_aac.mp4")])]:
            with self.subTest(name=name):
                stream = run("decode", fixture(name), "--max-frames", "3")
                output = scratch(self, "out.mp4")
                report = json.loads(run("encode", "--output", output, *options, stdin=stream))
                self.assertValid("encode-report.schema.json", report)

    def test_the_protocol_notes_quote_real_lines(self):
        with open(os.path.join(SOURCE, "docs", "protocol.md")) as f:
            notes = f.read().splitlines()
        # The version line is quoted byte for byte.
        self.assertIn(run("version").decode().rstrip("\n"), notes)
        # The header offered for frames of one's own is accepted by encode.
        example = next(line for line in notes if line.startswith('{"stream":"tavrino-media/1","width":1280'))
        header = json.loads(example)
        self.assertValid("encode-header.schema.json", header)
        size = 1280 * 720 * 3 // 2
        frames = b"".join((i * 1001).to_bytes(8, "little", signed=True) + (1001).to_bytes(4, "little") +
                          size.to_bytes(4, "little") + bytes(size) for i in range(2))
        report = json.loads(run("encode", "--output", scratch(self, "example.mp4"), "--codec", "h264",
                                stdin=example.encode() + b"\n" + frames))
        self.assertEqual(2, report["frames"])

    def test_schemas_refuse_outputs_out_of_shape(self):
        header = first_line(run("decode", fixture("h264_aac.mp4"), "--max-frames", "1"))
        hdr10 = first_line(run("decode", fixture("pq10_hdr10.mov"), "--max-frames", "1"))
        probe = json.loads(run("probe", fixture("h264_aac.mp4")))
        version = json.loads(run("version"))

        def bent(value, change):
            value = copy.deepcopy(value)
            change(value)
            return value

        cases = [
            ("stream-header.schema.json", bent(header, lambda h: h.pop("timescale"))),
            ("stream-header.schema.json", bent(header, lambda h: h.update(stream="tavrino-media/2"))),
            ("stream-header.schema.json", bent(header, lambda h: h.update(format="yuv420"))),
            ("stream-header.schema.json", bent(header, lambda h: h.update(fps=25))),
            ("stream-header.schema.json", bent(header, lambda h: h.update(video=False))),
            ("stream-header.schema.json", bent(header, lambda h: h.update(audio={"path": "a.wav"}))),
            ("encode-header.schema.json", bent(header, lambda h: h.pop("width"))),
            ("encode-header.schema.json", bent(header, lambda h: h.update(timescale=0))),
            ("encode-header.schema.json", bent(header, lambda h: h.update(pixel_aspect=[16, 0]))),
            ("stream-header.schema.json", bent(hdr10, lambda h: h["content_light"].update(max_cll=70000))),
            ("stream-header.schema.json",
             bent(hdr10, lambda h: h["mastering_display"].update(white_point=[0.3127, 1.5]))),
            ("encode-header.schema.json", bent(hdr10, lambda h: h["mastering_display"].pop("luminance"))),
            ("probe.schema.json", bent(probe, lambda p: p["video"].pop("frames"))),
            ("probe.schema.json", bent(probe, lambda p: p.pop("audio"))),
            ("probe.schema.json", bent(probe, lambda p: p.update(readable=False))),
            ("probe.schema.json", bent(probe, lambda p: p["video"].update(hdr="HDR10"))),
            ("version.schema.json", bent(version, lambda v: v.update(stream="tavrino-media/2"))),
            ("encode-report.schema.json", {"codec": "h264", "frames": 0, "hdr": "", "output": "x"}),
        ]
        for schema, value in cases:
            with self.subTest(schema=schema, value=value):
                self.assertInvalid(schema, value)


if __name__ == "__main__":
    unittest.main()
