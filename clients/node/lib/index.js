'use strict';
// Runs tavrino-media from Node.js: probe a movie, read its pictures as Buffers, write
// processed pictures back into a movie. The helper is a child process; this module only
// speaks its frame stream and turns its failures into HelperError.

const { spawn } = require('node:child_process');

/** The frame-stream revision this module speaks; version().stream must match it. */
const PROTOCOL = 'tavrino-media/1';

const FRAME_HEADER_BYTES = 16; // pts int64, duration int32, length uint32, little-endian
const PREFIX = 'tavrino-media: ';
// The longest stream header line the protocol allows, line feed not counted.
const HEADER_LIMIT = 65536;

// Options that steer this module rather than the helper.
const OWN_OPTIONS = new Set(['binary', 'signal', 'buffer']);

/** The helper failed: `message` is its own text, `status` its exit status (or null when a
 *  signal ended it, named by `signal`). */
class HelperError extends Error {
  constructor(message, status, signal) {
    super(message);
    this.name = 'HelperError';
    this.status = status === undefined ? null : status;
    this.signal = signal || null;
  }
}

function binaryOf(options) {
  return (options && options.binary) || process.env.TAVRINO_BINARY || 'tavrino-media';
}

// { maxFrames: 10, noAudio: true, audioStart: 0.5 } -> --max-frames 10 --no-audio --audio-start 0.5
// Unknown keys pass through the same way, so an option the helper gains later works at once.
function flagsOf(options) {
  const flags = [];
  for (const [key, value] of Object.entries(options || {})) {
    if (OWN_OPTIONS.has(key) || value === undefined || value === null || value === false) continue;
    const flag = '--' + key.replace(/[A-Z]/g, (letter) => '-' + letter.toLowerCase());
    if (value === true) flags.push(flag);
    else flags.push(flag, String(value));
  }
  return flags;
}

function helperText(stderr) {
  const text = stderr.toString('utf8').trim();
  return text.startsWith(PREFIX) ? text.slice(PREFIX.length) : text;
}

function failureOf(stderr, status, signal) {
  let text = helperText(stderr);
  if (!text) {
    text = signal ? `tavrino-media ended by ${signal}` : `tavrino-media ended with status ${status}`;
  }
  return new HelperError(text, status, signal);
}

function abortErrorOf(signal) {
  if (signal.reason !== undefined) return signal.reason;
  const error = new Error('This operation was aborted');
  error.name = 'AbortError';
  return error;
}

// A helper that could not be started at all: which program was looked for, and how to
// name another. The statuses are the shell's for the same failures (127: not found,
// 126: found but not runnable).
function startFailureOf(binary, error) {
  const where = binary.includes('/') ? binary : `${binary} (looked for on PATH)`;
  const reason = error.code === 'ENOENT' ? 'No such file or directory'
    : error.code === 'EACCES' ? 'Permission denied' : error.message;
  return new HelperError(`cannot run the helper ${where}: ${reason}; give its path with the binary option, ` +
    'set TAVRINO_BINARY, or put the folder that holds tavrino-media on PATH', error.code === 'ENOENT' ? 127 : 126);
}

// Collects a child's stderr and resolves with its exit once its pipes are closed. A
// child that could not be started rejects with the HelperError that says so.
function exitOf(child) {
  const stderr = [];
  if (child.stderr) child.stderr.on('data', (chunk) => stderr.push(chunk));
  return new Promise((resolve, reject) => {
    child.once('error', (error) => {
      reject(error.syscall && error.syscall.startsWith('spawn') ? startFailureOf(child.spawnfile, error) : error);
    });
    child.once('close', (status, signal) =>
      resolve({ status, signal, stderr: Buffer.concat(stderr) }));
  });
}

// The JSON object of one line of the helper's output (a Buffer without its line feed);
// a line that is not UTF-8, not JSON or not an object gives the description of why.
const strictUtf8 = new TextDecoder('utf-8', { fatal: true });
function jsonObjectOf(line, what) {
  let text;
  try {
    text = strictUtf8.decode(line);
  } catch (error) {
    return { unusable: `the helper's ${what} is not UTF-8` };
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return { unusable: `the helper wrote a ${what} that is not JSON: ${text.slice(0, 80)}` };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return { unusable: `the helper's ${what} is not a JSON object: ${text.slice(0, 80)}` };
  }
  return { value };
}

// Stops a helper whose output cannot be used and waits for it; the error carries its
// own line on stderr where it left one, else `description`.
async function unusableOf(child, exit, description) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  if (child.stdout) child.stdout.destroy();
  const ended = await exit.catch(() => null);
  const text = ended ? helperText(ended.stderr) : '';
  return new HelperError(text || description, ended ? ended.status : null, ended ? ended.signal : null);
}

async function runJson(args, options) {
  const child = spawn(binaryOf(options), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const stdout = [];
  child.stdout.on('data', (chunk) => stdout.push(chunk));
  const exit = await exitOf(child);
  if (exit.status !== 0) throw failureOf(exit.stderr, exit.status, exit.signal);
  let out = Buffer.concat(stdout);
  if (out.length && out[out.length - 1] === 10) out = out.subarray(0, out.length - 1);
  const answer = jsonObjectOf(out, 'answer');
  if (answer.unusable) throw new HelperError(helperText(exit.stderr) || answer.unusable, exit.status);
  return answer.value;
}

/** The helper's `version` answer ({helper, platform, stream, version}). */
function version(options) {
  return runJson(['version'], options);
}

/** The probe report of a movie. */
function probe(path, options) {
  return runJson(['probe', String(path), ...flagsOf(options)], options);
}

/** One probe per path, as {path, report} or {path, error}, in the order given; a failing
 *  movie does not stop the others. All paths go to one helper (`probe --each --null`),
 *  which probes them on every core; paths are taken from `paths` (any iterable or async
 *  iterable) only as the helper takes them, so a long or endless one is fine. A path
 *  holding a NUL character throws TypeError; a failure of the helper itself (rather than
 *  of a file) throws HelperError. Leaving the loop early stops the helper. */
async function* probeMany(paths, options) {
  const child = spawn(binaryOf(options), ['probe', '--each', '--null'], { stdio: ['pipe', 'pipe', 'pipe'] });
  const exit = exitOf(child);
  exit.catch(() => {}); // awaited below; a helper that never started must not go unhandled meanwhile
  child.stdin.on('error', () => {}); // a helper that has stopped is reported by its exit
  const offered = []; // paths sent and not yet answered, oldest first
  let sent = 0;
  let refused = null;
  let stopped = false;
  const feeding = (async () => {
    try {
      for await (const path of paths) {
        if (stopped) break;
        const text = String(path);
        if (text.includes('\0')) throw new TypeError(`a path cannot hold a NUL character: ${JSON.stringify(text)}`);
        // Counted before the write: a helper that ends without taking a path it was
        // offered has failed, however quickly it ended.
        offered.push(text);
        sent += 1;
        if (!child.stdin.write(Buffer.from(text + '\0'))) {
          await new Promise((resolve) => {
            child.stdin.once('drain', resolve);
            child.stdin.once('close', resolve);
          });
        }
        if (child.stdin.destroyed) break;
      }
    } catch (error) {
      refused = error;
    } finally {
      child.stdin.end();
    }
  })();
  let got = 0;
  let finished = false;
  try {
    // Lines are split as bytes and each decoded whole: a line feed never occurs inside
    // a character's UTF-8 bytes, so a character that a pipe read cuts in two is joined
    // again before it is decoded.
    let pending = Buffer.alloc(0);
    for await (const chunk of child.stdout) {
      pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
      let end;
      while ((end = pending.indexOf(10)) >= 0) {
        const parsed = jsonObjectOf(pending.subarray(0, end), 'line for a path');
        pending = pending.subarray(end + 1);
        if (parsed.unusable) {
          finished = true;
          stopped = true;
          throw await unusableOf(child, exit, parsed.unusable);
        }
        const answer = parsed.value;
        got += 1;
        const path = offered.length ? offered.shift() : answer.path;
        if ('error' in answer) {
          yield { path, error: new HelperError(answer.error, 1) };
        } else {
          delete answer.path;
          yield { path, report: answer };
        }
      }
    }
    await feeding;
    const { status, signal, stderr } = await exit;
    finished = true;
    if (refused) throw refused;
    // Status 1 with every answer in only says that some files failed, which their
    // answers already tell.
    if (got !== sent || (status !== 0 && status !== 1)) throw failureOf(stderr, status, signal);
  } finally {
    if (!finished) {
      stopped = true;
      child.kill('SIGKILL');
      await exit.catch(() => {});
    }
  }
}

// Byte layouts of the frame formats: each plane is subsampled by 2^xShift across and
// 2^yShift down (sizes rounded up) and carries `channels` interleaved samples.
const LAYOUTS = {
  nv12: { bytesPerSample: 1, planes: [
    { name: 'y', xShift: 0, yShift: 0, channels: 1 },
    { name: 'uv', xShift: 1, yShift: 1, channels: 2 }] },
  // 10-bit value in the upper bits of each little-endian 16-bit sample
  p010le: { bytesPerSample: 2, planes: [
    { name: 'y', xShift: 0, yShift: 0, channels: 1 },
    { name: 'uv', xShift: 1, yShift: 1, channels: 2 }] },
  rgb24: packed('rgb', 3, 1),
  bgr24: packed('bgr', 3, 1),
  rgba: packed('rgba', 4, 1),
  bgra: packed('bgra', 4, 1),
  rgb48le: packed('rgb', 3, 2),
  gray: { bytesPerSample: 1, planes: [{ name: 'y', xShift: 0, yShift: 0, channels: 1 }] },
  yuv420p: planarYuv(1, 1, 1),
  yuv422p: planarYuv(1, 1, 0),
  yuv444p: planarYuv(1, 0, 0),
  yuv420p10le: planarYuv(2, 1, 1),
  yuv422p10le: planarYuv(2, 1, 0),
  yuv444p10le: planarYuv(2, 0, 0),
  // planar float RGB in FFmpeg's plane order: G, B, R
  gbrpf32le: { bytesPerSample: 4, planes: ['g', 'b', 'r'].map((name) =>
    ({ name, xShift: 0, yShift: 0, channels: 1 })) },
};

function packed(name, channels, bytesPerSample) {
  return { bytesPerSample, planes: [{ name, xShift: 0, yShift: 0, channels }] };
}

function planarYuv(bytesPerSample, xShift, yShift) {
  return { bytesPerSample, planes: [
    { name: 'y', xShift: 0, yShift: 0, channels: 1 },
    { name: 'u', xShift, yShift, channels: 1 },
    { name: 'v', xShift, yShift, channels: 1 }] };
}

/** Where each plane of a frame lies in its payload, or null for a format this module
 *  does not know (its frames still arrive, without plane views). */
function planeLayout(width, height, format) {
  const layout = LAYOUTS[format || 'nv12'];
  if (!layout) return null;
  let offset = 0;
  const planes = layout.planes.map((plane) => {
    const planeWidth = Math.ceil(width / (1 << plane.xShift));
    const planeHeight = Math.ceil(height / (1 << plane.yShift));
    const stride = planeWidth * plane.channels * layout.bytesPerSample;
    const entry = { name: plane.name, offset, width: planeWidth, height: planeHeight,
      channels: plane.channels, bytesPerSample: layout.bytesPerSample, stride };
    offset += stride * planeHeight;
    return entry;
  });
  return { planes, bytes: offset };
}

/** Bytes of one frame's payload (undefined for an unknown format). */
function payloadSize(width, height, format) {
  const layout = planeLayout(width, height, format);
  return layout ? layout.bytes : undefined;
}

/** One picture: `data` is its payload, `planes` maps each plane's name to a view of it
 *  ({data, width, height, channels, bytesPerSample, stride}); times are in ticks of
 *  `timescale`, `time` in seconds. */
class Frame {
  constructor(data, pts, duration, timescale, width, height, format, layout) {
    this.data = data;
    this.pts = pts;
    this.duration = duration;
    this.timescale = timescale;
    this.width = width;
    this.height = height;
    this.format = format;
    this.planes = null;
    if (layout) {
      this.planes = {};
      for (const plane of layout.planes) {
        const bytes = plane.stride * plane.height;
        this.planes[plane.name] = { ...plane, data: data.subarray(plane.offset, plane.offset + bytes) };
        delete this.planes[plane.name].offset;
      }
    }
  }

  get time() {
    return this.pts / this.timescale;
  }
}

// Bytes from a readable pipe, taken in exact amounts. The pipe is paused while more than
// `limit` bytes wait here, so a slow reader holds the helper back instead of piling up
// frames in memory.
class PipeReader {
  constructor(stream) {
    this.stream = stream;
    this.chunks = [];
    this.length = 0;
    this.ended = false;
    this.failure = null;
    this.wake = null;
    this.needed = 0;
    this.limit = 1 << 20;
    stream.on('data', (chunk) => {
      this.chunks.push(chunk);
      this.length += chunk.length;
      if (this.length >= Math.max(this.limit, this.needed)) stream.pause();
      // The reader sleeps until all it asked for is here, not once per pipe chunk.
      if (this.length >= this.needed) this.notify();
    });
    stream.on('end', () => { this.ended = true; this.notify(); });
    stream.on('close', () => { this.ended = true; this.notify(); });
    stream.on('error', (error) => { this.failure = error; this.ended = true; this.notify(); });
  }

  notify() {
    const wake = this.wake;
    this.wake = null;
    if (wake) wake();
  }

  // Waits until `count` bytes are here or the pipe has ended; returns how many are here.
  async want(count) {
    while (this.length < count && !this.ended) {
      this.needed = count;
      if (this.stream.isPaused()) this.stream.resume();
      await new Promise((resolve) => { this.wake = resolve; });
    }
    return Math.min(this.length, count);
  }

  // The bytes up to the first newline, or null when the pipe ends first. A line longer
  // than `limit` is not waited for: its first limit + 1 bytes come back, without a newline.
  async line(limit) {
    for (;;) {
      const joined = this.chunks.length > 1 ? Buffer.concat(this.chunks) : this.chunks[0];
      if (joined) this.chunks = [joined];
      const end = joined ? joined.indexOf(10) : -1;
      if (end >= 0 && end <= limit) {
        const line = Buffer.from(joined.subarray(0, end));
        this.chunks = end + 1 < joined.length ? [joined.subarray(end + 1)] : [];
        this.length = joined.length - end - 1;
        return line;
      }
      if (joined && joined.length > limit) return joined.subarray(0, limit + 1);
      if (this.ended) return null;
      const before = this.length;
      await this.want(before + 1);
      if (this.length === before) return null;
    }
  }

  // Moves `count` bytes (already here) into `target`.
  take(count, target) {
    let done = 0;
    while (done < count) {
      const chunk = this.chunks[0];
      const n = Math.min(chunk.length, count - done);
      chunk.copy(target, done, 0, n);
      done += n;
      if (n === chunk.length) this.chunks.shift();
      else this.chunks[0] = chunk.subarray(n);
    }
    this.length -= count;
    if (this.length < this.limit && this.stream.isPaused() && !this.ended) this.stream.resume();
  }
}

/** A running `tavrino-media decode`; iterate it (for await) for its frames. `open()`
 *  resolves with the stream header, which iteration also waits for. Leaving the loop early,
 *  `close()`, or the abort signal stops the helper by closing its pipe. */
class Decoder {
  constructor(path, options) {
    options = options || {};
    this.path = String(path);
    this.header = null;
    this.signal = options.signal;
    this.reuse = options.buffer || false;
    this.child = spawn(binaryOf(options), ['decode', this.path, ...flagsOf(options)],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    this.exit = exitOf(this.child);
    this.exit.catch(() => {});
    this.reader = new PipeReader(this.child.stdout);
    this.head = Buffer.alloc(FRAME_HEADER_BYTES);
    this.finished = null;
    this.opening = null;
    this.aborted = false;
    if (this.signal) {
      this.onAbort = () => { this.aborted = true; this.stopPipe(); };
      if (this.signal.aborted) this.onAbort();
      else this.signal.addEventListener('abort', this.onAbort, { once: true });
    }
  }

  open() {
    if (!this.opening) this.opening = this.readHeader();
    return this.opening;
  }

  async readHeader() {
    const line = await this.reader.line(HEADER_LIMIT);
    this.checkAbort();
    if (line === null) {
      await this.finish(false);
      throw new HelperError('the helper wrote no stream header', null);
    }
    if (line.length > HEADER_LIMIT) {
      throw await this.refuse(`the helper's stream header is longer than ${HEADER_LIMIT} bytes`);
    }
    const parsed = jsonObjectOf(line, 'stream header');
    if (parsed.unusable) throw await this.refuse(parsed.unusable);
    const header = parsed.value;
    if (header.stream !== PROTOCOL) {
      await this.close();
      throw new HelperError(`the helper speaks the frame stream ${JSON.stringify(header.stream)}, ` +
        `this client ${PROTOCOL}`, null);
    }
    if (header.video === true && !['width', 'height', 'timescale'].every((name) =>
      Number.isSafeInteger(header[name]) && header[name] > 0)) {
      throw await this.refuse('the helper\'s stream header lacks a positive width, height or timescale: ' +
        JSON.stringify(header).slice(0, 200));
    }
    this.header = header;
    if (header.video === true) {
      this.layout = planeLayout(header.width, header.height, header.format);
      // Room for the next two frames, so the helper writes on while one is worked on.
      if (this.layout) this.reader.limit = Math.max(this.reader.limit, 2 * (this.layout.bytes + FRAME_HEADER_BYTES));
      if (this.reuse) {
        const bytes = this.layout ? this.layout.bytes : 0;
        this.shared = Buffer.isBuffer(this.reuse) ? this.reuse : Buffer.allocUnsafeSlow(bytes);
      }
    }
    return header;
  }

  checkAbort() {
    if (this.aborted) throw abortErrorOf(this.signal);
  }

  // Ends a helper whose header cannot be used; resolves with the error to throw.
  refuse(description) {
    this.finished = Promise.resolve();
    if (this.signal && this.onAbort) this.signal.removeEventListener('abort', this.onAbort);
    return unusableOf(this.child, this.exit, description);
  }

  /** The next frame, or null at the end of the stream. */
  async read() {
    await this.open();
    if (this.finished || this.header.video !== true) {
      await this.finish(false);
      return null;
    }
    const got = await this.reader.want(FRAME_HEADER_BYTES);
    this.checkAbort();
    if (got === 0) {
      await this.finish(false);
      return null;
    }
    if (got < FRAME_HEADER_BYTES) {
      await this.finish(false);
      throw new HelperError('truncated frame header', null);
    }
    this.reader.take(FRAME_HEADER_BYTES, this.head);
    const pts = Number(this.head.readBigInt64LE(0));
    const duration = this.head.readInt32LE(8);
    const length = this.head.readUInt32LE(12);
    if (this.layout && length !== this.layout.bytes) {
      await this.close();
      throw new HelperError(`frame of ${length} bytes, expected ${this.layout.bytes}`, null);
    }
    let data;
    if (this.shared && this.shared.length >= length) data = this.shared.subarray(0, length);
    else if (this.reuse && !Buffer.isBuffer(this.reuse)) data = this.shared = Buffer.allocUnsafeSlow(length);
    else data = Buffer.allocUnsafeSlow(length);
    if (await this.reader.want(length) < length) {
      this.checkAbort();
      await this.finish(false);
      throw new HelperError('truncated frame', null);
    }
    this.checkAbort();
    this.reader.take(length, data);
    const h = this.header;
    return new Frame(data, pts, duration, h.timescale, h.width, h.height, h.format, this.layout);
  }

  stopPipe() {
    this.child.stdout.destroy();
  }

  // Waits for the helper. Stopped early, its end by SIGPIPE is what was asked for.
  finish(stoppedEarly) {
    if (!this.finished) {
      this.finished = (async () => {
        if (this.signal && this.onAbort) this.signal.removeEventListener('abort', this.onAbort);
        if (stoppedEarly) this.stopPipe();
        const exit = await this.exit;
        if (exit.status === 0) return;
        if ((stoppedEarly || this.aborted) && exit.signal === 'SIGPIPE') return;
        throw failureOf(exit.stderr, exit.status, exit.signal);
      })();
    }
    return this.finished;
  }

  /** Stops reading; a helper still writing ends on the closed pipe. */
  close() {
    return this.finish(true);
  }

  async *[Symbol.asyncIterator]() {
    let complete = false;
    try {
      for (;;) {
        const frame = await this.read();
        if (frame === null) break;
        yield frame;
      }
      complete = true;
    } finally {
      if (!complete) await this.close().catch(() => {});
    }
  }
}

/** Starts `tavrino-media decode`. Options: start, end, maxFrames, format, size ('640x360',
 *  '640x' or 'x360'), upright (true), audio, noAudio, noVideo and any other helper flag in
 *  camelCase; binary, signal, buffer (true or a
 *  Buffer: every frame is read into the same memory, valid until the next frame). */
function decode(path, options) {
  return new Decoder(path, options);
}

/** The pictures shown at chosen moments of a movie, from one helper run: resolves with
 *  one Frame per moment, in the order asked. Options: `times` (seconds on the movie's
 *  own timeline, any order, repeats allowed: --at) or `count` (that many moments at the
 *  middles of equal parts of the video: --sample), `keyFrames` (true: the key frame at or
 *  before each moment, without decoding on to it) and decode's options (format, size,
 *  upright, binary, signal, any helper flag). Every frame keeps its own memory. */
async function sample(path, options) {
  const { times, count, buffer, ...rest } = options || {};
  const hasTimes = times !== undefined && times !== null;
  if (hasTimes === (count !== undefined && count !== null)) {
    throw new TypeError('sample needs either times or count');
  }
  if (hasTimes) {
    const moments = Array.from(times, Number);
    if (moments.length === 0) return [];
    rest.at = moments.map(String).join(',');
  } else {
    rest.sample = Math.trunc(Number(count));
  }
  const frames = [];
  for await (const frame of decode(path, rest)) frames.push(frame);
  return frames;
}

/** A stream header for frames that did not come from decode. */
function streamHeader(width, height, extra) {
  return { stream: PROTOCOL, width, height, format: 'nv12', timescale: 90000, ...(extra || {}) };
}

/** A running `tavrino-media encode`. `write` resolves once the helper's pipe has taken
 *  the frame, so awaiting it keeps memory bounded; `close` finishes the movie and
 *  resolves with the report. The abort signal stops the helper with SIGTERM: it finishes
 *  the movie with the frames it has, and write/close reject with the abort reason. */
class Encoder {
  constructor(output, header, options) {
    options = { codec: 'h264', ...(options || {}) };
    this.header = header;
    this.frames = 0;
    this.report = null;
    this.signal = options.signal;
    this.aborted = false;
    this.child = spawn(binaryOf(options), ['encode', '--output', String(output), ...flagsOf(options)],
      { stdio: ['pipe', 'pipe', 'pipe'] });
    this.stdout = [];
    this.child.stdout.on('data', (chunk) => this.stdout.push(chunk));
    this.exit = exitOf(this.child);
    this.exit.catch(() => {});
    this.pipeError = null;
    this.child.stdin.on('error', (error) => { this.pipeError = error; });
    this.layout = planeLayout(header.width, header.height, header.format);
    this.started = this.send(Buffer.from(JSON.stringify(header) + '\n'));
    this.started.catch(() => {});
    if (this.signal) {
      this.onAbort = () => {
        this.aborted = true;
        if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
      };
      if (this.signal.aborted) this.onAbort();
      else this.signal.addEventListener('abort', this.onAbort, { once: true });
    }
  }

  send(data) {
    return new Promise((resolve, reject) => {
      this.child.stdin.write(data, (error) => (error ? reject(error) : resolve()));
    });
  }

  async failure() {
    const exit = await this.exit;
    if (this.aborted) return abortErrorOf(this.signal);
    return failureOf(exit.stderr, exit.status, exit.signal);
  }

  /** Sends one frame: a Frame (its times unless given) or a Buffer with `pts`. */
  async write(frame, times) {
    times = times || {};
    const isFrame = !Buffer.isBuffer(frame) && !(frame instanceof Uint8Array);
    const data = isFrame ? frame.data : frame;
    const pts = times.pts !== undefined ? times.pts : isFrame ? frame.pts : undefined;
    const duration = times.duration !== undefined ? times.duration : isFrame ? frame.duration : 0;
    if (pts === undefined) throw new TypeError('pts is needed with a bare buffer');
    if (this.layout && data.length !== this.layout.bytes) {
      throw new RangeError(`frame data of ${data.length} bytes, expected ${this.layout.bytes}`);
    }
    if (this.aborted) throw abortErrorOf(this.signal);
    const head = Buffer.alloc(FRAME_HEADER_BYTES);
    head.writeBigInt64LE(BigInt(pts), 0);
    head.writeInt32LE(duration, 8);
    head.writeUInt32LE(data.length, 12);
    try {
      await this.started;
      this.send(head).catch(() => {});
      await this.send(data);
    } catch (error) {
      // The helper stopped reading: it failed (or was stopped) and says why.
      throw await this.failure();
    }
    this.frames += 1;
  }

  /** Ends the stream, waits for the movie to be finished and resolves with the report. */
  async close() {
    if (this.report) return this.report;
    this.child.stdin.end();
    const exit = await this.exit;
    if (this.signal && this.onAbort) this.signal.removeEventListener('abort', this.onAbort);
    if (this.aborted) throw abortErrorOf(this.signal);
    if (exit.status !== 0) throw failureOf(exit.stderr, exit.status, exit.signal);
    let out = Buffer.concat(this.stdout);
    if (out.length && out[out.length - 1] === 10) out = out.subarray(0, out.length - 1);
    const report = jsonObjectOf(out, 'report');
    if (report.unusable) throw new HelperError(report.unusable, exit.status);
    this.report = report.value;
    return this.report;
  }
}

/** Starts `tavrino-media encode`. Options: codec (h264 by default), quality, bitrate,
 *  aacBitrate, hdr, rotation (degrees clockwise), audio, audioStart, source (the movie
 *  whose sound, subtitles, chapters, tags and orientation go along) and any other helper
 *  flag in camelCase;
 *  binary, signal. */
function encode(output, header, options) {
  return new Encoder(output, header, options);
}

module.exports = {
  PROTOCOL, HelperError, Frame, Decoder, Encoder, version, probe, probeMany, decode, sample, encode,
  streamHeader, payloadSize, planeLayout,
};
