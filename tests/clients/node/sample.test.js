'use strict';
// sample() against the real helper: the pictures shown at the moments asked, in that
// order, equal to the whole decode's.

const test = require('node:test');
const assert = require('node:assert');
const { CLIENT, fixture } = require('./support');

const tm = require(CLIENT);
// 6 s, 25 fps, a key frame every second
const MOVIE = 'segments.mp4';
const SMALL_RGB = { format: 'rgb24', size: '224x224' };

async function wholeDecode() {
  const frames = [];
  for await (const frame of tm.decode(fixture(MOVIE), SMALL_RGB)) frames.push(frame);
  return frames;
}

function shownAt(frames, seconds) {
  return frames.filter((frame) => frame.time <= seconds + 1e-9).pop();
}

test('times give the pictures shown then, in the order asked; count the middles of equal parts', async () => {
  const whole = await wholeDecode();
  const times = [3.3, 0.5, 3.3, 5.9, 0, 1.02];
  const got = await tm.sample(fixture(MOVIE), { times, ...SMALL_RGB });
  assert.strictEqual(got.length, times.length);
  times.forEach((seconds, n) => {
    const expected = shownAt(whole, seconds);
    assert.deepStrictEqual([got[n].pts, got[n].duration], [expected.pts, expected.duration], `at ${seconds}`);
    assert.ok(got[n].data.equals(expected.data), `pixels at ${seconds}`);
  });
  // Each frame has memory of its own.
  assert.notStrictEqual(got[0].data.buffer, got[1].data.buffer);

  const parts = await tm.sample(fixture(MOVIE), { count: 4, ...SMALL_RGB });
  assert.deepStrictEqual(parts.map((frame) => frame.pts),
    [0.75, 2.25, 3.75, 5.25].map((seconds) => shownAt(whole, seconds).pts));
});

test('keyFrames gives the key frame at or before each moment', async () => {
  const got = await tm.sample(fixture(MOVIE), { times: [2.5, 0.96, 4], keyFrames: true, ...SMALL_RGB });
  assert.deepStrictEqual(got.map((frame) => frame.time), [2, 0, 4]);
});

test('a moment outside the video and a missing choice are refused', async () => {
  await assert.rejects(tm.sample(fixture(MOVIE), { times: [1, 7] }),
    (error) => error instanceof tm.HelperError && /^moment 7 is outside the video/.test(error.message));
  await assert.rejects(tm.sample(fixture(MOVIE), {}), TypeError);
  await assert.rejects(tm.sample(fixture(MOVIE), { times: [1], count: 2 }), TypeError);
  assert.deepStrictEqual(await tm.sample(fixture(MOVIE), { times: [] }), []);
});
