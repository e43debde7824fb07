'use strict';
// The Node client against the real helper.

const test = require('node:test');
const assert = require('node:assert');
const { createHash } = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { CLIENT, fixture, scratch, ffprobeStreams, videoFrames } = require('./support');

const tm = require(CLIENT);
const out = scratch('client');

async function collect(decoder) {
  const frames = [];
  for await (const frame of decoder) frames.push(frame);
  return frames;
}

test('version names the stream revision the client speaks', async () => {
  const answer = await tm.version();
  assert.strictEqual(answer.stream, tm.PROTOCOL);
});

test('round trip with sound: decode with a WAV, invert, encode with it', async () => {
  const wav = path.join(out, 'sound.wav');
  const movie = path.join(out, 'inverted.mp4');
  const frames = tm.decode(fixture('h264_aac.mp4'), { audio: wav, buffer: true });
  const header = await frames.open();
  assert.deepStrictEqual([header.width, header.height, header.format], [320, 240, 'nv12']);
  const encoder = tm.encode(movie, header, { codec: 'h264', audio: wav });
  const times = [];
  let first;
  for await (const frame of frames) {
    assert.strictEqual(frame.planes.y.data.length, 320 * 240);
    assert.deepStrictEqual([frame.planes.uv.width, frame.planes.uv.height, frame.planes.uv.stride],
      [160, 120, 320]);
    assert.strictEqual(frame.planes.uv.data.byteOffset, frame.data.byteOffset + 320 * 240);
    if (!first) first = Buffer.from(frame.data);
    for (let i = 0; i < frame.data.length; i++) frame.data[i] ^= 0xff;
    times.push(frame.time);
    await encoder.write(frame);
  }
  const report = await encoder.close();
  assert.strictEqual(times.length, 25);
  assert.ok(Math.abs(times[1] - 0.04) < 1e-6, `second frame at ${times[1]}`);
  assert.deepStrictEqual([report.codec, report.frames, report.output], ['h264', 25, movie]);
  assert.deepStrictEqual(ffprobeStreams(movie).map((s) => s.codec_type).sort(), ['audio', 'video']);

  // The movie holds the negative: its first picture is close to 255 - the source's.
  const [back] = await collect(tm.decode(movie, { maxFrames: 1 }));
  let error = 0;
  for (let i = 0; i < first.length; i += 97) error += Math.abs(255 - first[i] - back.data[i]);
  assert.ok(error / (first.length / 97) < 8, `mean error ${error / (first.length / 97)}`);
});

test('a range gives the same frames as the whole decode, and only those', async () => {
  const source = fixture('h264_aac.mp4');
  const whole = await collect(tm.decode(source, { noAudio: true }));
  const part = await collect(tm.decode(source, { start: 0.2, end: 0.6, noAudio: true }));
  assert.deepStrictEqual(part.map((f) => f.time.toFixed(2)),
    ['0.20', '0.24', '0.28', '0.32', '0.36', '0.40', '0.44', '0.48', '0.52', '0.56']);
  for (const frame of part) {
    const same = whole.find((f) => f.pts === frame.pts);
    assert.ok(same.data.equals(frame.data), `pixels of the frame at ${frame.time}`);
  }
});

test('a 10-bit stream gives 16-bit planes and encodes back as HLG', async () => {
  const frames = tm.decode(fixture('hlg10.mov'));
  const header = await frames.open();
  assert.strictEqual(header.format, 'p010le');
  const movie = path.join(out, 'hlg.mov');
  const encoder = tm.encode(movie, header, { codec: 'hevc', hdr: 'HLG', quality: 0.3 });
  for await (const frame of frames) {
    const { y, uv } = frame.planes;
    assert.deepStrictEqual([y.bytesPerSample, y.stride, y.data.length], [2, 640, 640 * 240]);
    assert.deepStrictEqual([uv.stride, uv.data.length], [640, 640 * 120]);
    assert.strictEqual(y.data.readUInt16LE(0) & 0x3f, 0, 'the low 6 bits are zero');
    await encoder.write(frame);
  }
  const report = await encoder.close();
  assert.deepStrictEqual([report.codec, report.hdr, report.frames], ['hevc', 'HLG', 25]);
});

test('an odd size rounds the chroma plane up', async () => {
  const [frame] = await collect(tm.decode(fixture('odd.mp4'), { maxFrames: 1 }));
  const { y, uv } = frame.planes;
  assert.deepStrictEqual([y.width, y.height, uv.width, uv.height, uv.stride], [161, 121, 81, 61, 162]);
  assert.strictEqual(frame.data.length, 161 * 121 + 162 * 61);
  assert.strictEqual(tm.payloadSize(161, 121, 'p010le'), 2 * frame.data.length);
});

test('other frame formats come with their planes: packed RGB, planar YUV, float RGB', async () => {
  for (const [format, planes, bytes] of [
    ['rgb24', [['rgb', 161, 121, 483]], 161 * 121 * 3],
    ['yuv422p', [['y', 161, 121, 161], ['u', 81, 121, 81], ['v', 81, 121, 81]], 161 * 121 + 2 * 81 * 121],
    ['gbrpf32le', [['g', 161, 121, 644], ['b', 161, 121, 644], ['r', 161, 121, 644]], 161 * 121 * 12],
  ]) {
    const [frame] = await collect(tm.decode(fixture('odd.mp4'), { maxFrames: 1, format }));
    assert.strictEqual(frame.data.length, bytes, format);
    assert.deepStrictEqual(Object.values(frame.planes).map((p) => [p.name, p.width, p.height, p.stride]), planes);
  }
});

test('size and upright pass as flags: a picture scaled to the width asked', async () => {
  const stream = tm.decode(fixture('odd.mp4'), { maxFrames: 1, format: 'rgb24', size: '80x', upright: true });
  const [frame] = await collect(stream);
  assert.deepStrictEqual(Object.values(frame.planes).map((p) => [p.name, p.width, p.height]), [['rgb', 80, 60]]);
  assert.strictEqual(frame.data.length, 80 * 60 * 3);
});

test('frames of a stream made here: streamHeader and bare buffers', async () => {
  const header = tm.streamHeader(64, 48, { timescale: 1000 });
  const movie = path.join(out, 'grey.mp4');
  const encoder = tm.encode(movie, header);
  const picture = Buffer.alloc(tm.payloadSize(64, 48), 128);
  for (let n = 0; n < 5; n++) await encoder.write(picture, { pts: n * 40, duration: 40 });
  await assert.rejects(encoder.write(Buffer.alloc(10), { pts: 200 }), RangeError);
  await assert.rejects(encoder.write(picture), TypeError);
  const report = await encoder.close();
  assert.strictEqual(report.frames, 5);
  assert.strictEqual(videoFrames(movie), 5);
});

test('the reused buffer holds each frame until the next', async () => {
  const mine = Buffer.alloc(tm.payloadSize(320, 240));
  const seen = new Set();
  for await (const frame of tm.decode(fixture('h264_aac.mp4'), { maxFrames: 4, buffer: mine })) {
    assert.strictEqual(frame.data.buffer, mine.buffer);
    seen.add(createHash('sha1').update(frame.data).digest('hex'));
  }
  assert.ok(seen.size > 1, 'each frame is read into the same memory');
  const shared = new Set();
  for await (const frame of tm.decode(fixture('h264_aac.mp4'), { maxFrames: 4, buffer: true })) {
    shared.add(frame.data.buffer);
  }
  assert.strictEqual(shared.size, 1);
});

test('the helper\'s failures arrive as HelperError with its message and status', async (t) => {
  const missing = path.join(out, 'missing.mp4');
  const cases = [
    ['probe', () => tm.probe(missing), `cannot read ${missing}`],
    ['decode', () => collect(tm.decode(missing)), `cannot read ${missing}`],
    ['decode option', () => tm.decode(fixture('h264_aac.mp4'), { end: 'soon' }).open(),
      '--end expects a number'],
    // a bare flag the helper does not know: its answer shows the flag arrived
    ['flag by name', () => tm.decode(fixture('h264_aac.mp4'), { noSuchSwitch: true }).open(),
      'missing value for --no-such-switch'],
    ['encode', () => tm.encode(path.join(out, 'x.mp4'), tm.streamHeader(64, 48), { codec: 'vp0' }).close(),
      'encode needs --codec h264, hevc, av1, vp9, prores or ffv1'],
  ];
  for (const [name, run, message] of cases) {
    await t.test(name, async () => {
      await assert.rejects(run(), (error) => {
        assert.ok(error instanceof tm.HelperError && error instanceof Error);
        assert.strictEqual(error.message, message);
        assert.strictEqual(error.status, 1);
        return true;
      });
    });
  }
});

test('a write to a helper that has failed gives its message', async () => {
  // A header the helper refuses: it stops reading, and the next write says why.
  const encoder = tm.encode(path.join(out, 'refused.mp4'),
    { stream: tm.PROTOCOL, width: 64, height: 48, format: 'nv12', timescale: 0 });
  const picture = Buffer.alloc(tm.payloadSize(64, 48));
  await assert.rejects(async () => {
    for (let n = 0; n < 1000; n++) await encoder.write(picture, { pts: n });
  }, { name: 'HelperError', message: 'stream header timescale must be between 1 and 2147483647' });
});

test('a helper that speaks another stream revision, or no JSON, is refused', async (t) => {
  const cases = [
    ['other revision', '{"stream":"tavrino-media/2","video":false}', /"tavrino-media\/2".*tavrino-media\/1/],
    ['not JSON', 'hello', /stream header that is not JSON: hello/],
  ];
  for (const [name, line, message] of cases) {
    await t.test(name, async () => {
      const fake = path.join(out, name.replace(/ /g, '-'));
      fs.writeFileSync(fake, `#!/bin/sh\necho '${line}'\n`, { mode: 0o755 });
      await assert.rejects(tm.decode('any.mp4', { binary: fake }).open(), { name: 'HelperError', message });
    });
  }
});

test('probeMany reports each path in order, failures included', async () => {
  const missing = path.join(out, 'missing.mp4');
  const paths = [fixture('h264_aac.mp4'), missing, fixture('audio_only.m4a')];
  const results = [];
  for await (const result of tm.probeMany(paths)) results.push(result);
  assert.deepStrictEqual(results.map((r) => r.path), paths);
  assert.strictEqual(results[0].report.video.width, 320);
  assert.strictEqual(results[1].error.message, `cannot read ${missing}`);
  assert.strictEqual(results[2].report.video, null);
  // One helper probes them all: each report is what probe says of that path.
  assert.deepStrictEqual(results[0].report, await tm.probe(paths[0]));
  // An endless list: leaving the loop stops the helper.
  function* endless() { for (;;) yield fixture('h264_aac.mp4'); }
  let taken = 0;
  for await (const result of tm.probeMany(endless())) {
    assert.strictEqual(result.report.video.width, 320);
    if (++taken === 3) break;
  }
  await assert.rejects(async () => { for await (const r of tm.probeMany(['a\0b'])) void r; }, TypeError);
});
