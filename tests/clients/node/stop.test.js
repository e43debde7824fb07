'use strict';
// Stopping the helper early, and a slow reader holding it back.

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { setTimeout: sleep } = require('node:timers/promises');
const { setFlagsFromString } = require('node:v8');
const { runInNewContext } = require('node:vm');
const { CLIENT, fixture, scratch, videoFrames } = require('./support');

const tm = require(CLIENT);
setFlagsFromString('--expose-gc');
const out = scratch('stop');

test('leaving a decode early stops the helper quietly', async () => {
  const frames = tm.decode(fixture('long.mp4'));
  let count = 0;
  for await (const frame of frames) {
    assert.ok(frame);
    if (++count === 3) break;
  }
  await frames.close(); // already stopped: resolves, no error for the closed pipe
  assert.notStrictEqual(frames.child.exitCode === null && frames.child.signalCode === null, true);
});

test('aborting a decode closes the pipe and rejects with the reason', async () => {
  const controller = new AbortController();
  const frames = tm.decode(fixture('long.mp4'), { signal: controller.signal, buffer: true });
  let count = 0;
  await assert.rejects(async () => {
    for await (const frame of frames) {
      assert.ok(frame.data.length > 0);
      if (++count === 5) controller.abort(new Error('enough'));
    }
  }, { message: 'enough' });
  assert.strictEqual(count, 5);
  await frames.close();
  assert.ok(frames.child.exitCode !== null || frames.child.signalCode !== null);
});

test('an already aborted signal stops a decode before any frame', async () => {
  const frames = tm.decode(fixture('long.mp4'), { signal: AbortSignal.abort() });
  await assert.rejects(frames.open(), { name: 'AbortError' });
});

test('aborting an encode stops the helper, and the movie it leaves plays', async () => {
  const controller = new AbortController();
  const movie = path.join(out, 'aborted.mp4');
  const frames = tm.decode(fixture('long.mp4'), { maxFrames: 40 });
  const encoder = tm.encode(movie, await frames.open(), { signal: controller.signal });
  let written = 0;
  await assert.rejects(async () => {
    for await (const frame of frames) {
      await encoder.write(frame);
      if (++written === 20) controller.abort();
    }
  }, { name: 'AbortError' });
  await frames.close();
  await assert.rejects(encoder.close(), { name: 'AbortError' });
  const kept = videoFrames(movie);
  assert.ok(kept > 0 && kept <= written, `${kept} frames kept of ${written} written`);
});

test('a slow reader holds the helper back instead of buffering the movie', async () => {
  // 200 frames of 640x360 are 70 MB of pixels; the reader takes 10 ms over each, far
  // slower than the helper writes them. The memory held by buffers, after collecting the
  // garbage, stays at a few frames' worth instead of growing with the movie.
  const collectGarbage = runInNewContext('gc');
  const frames = tm.decode(fixture('long.mp4'), { maxFrames: 200, noAudio: true, buffer: true });
  const header = await frames.open();
  const frameBytes = tm.payloadSize(header.width, header.height, header.format);
  let count = 0;
  let peak = 0;
  for await (const frame of frames) {
    assert.strictEqual(frame.data.length, frameBytes);
    count += 1;
    await sleep(10);
    if (count % 20 === 0) {
      // twice, with a turn between, so that freed buffers are really gone
      collectGarbage();
      await sleep(0);
      collectGarbage();
      peak = Math.max(peak, process.memoryUsage().arrayBuffers);
    }
  }
  assert.strictEqual(count, 200);
  assert.ok(peak < 10 * frameBytes, `buffers held ${(peak / 1e6).toFixed(1)} MB`);
});
