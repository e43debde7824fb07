'use strict';
// The Node client with a helper it cannot start or whose output it cannot use, and the
// example keeping what the helper carries over: every failure is a HelperError, the
// helper is stopped and waited for, and the batch probe's lines survive any split.

const test = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { CLIENT, fixture, scratch } = require('./support');

const tm = require(CLIENT);
const out = scratch('unusable');

const HEADER = '{"stream":"tavrino-media/1","video":true,"width":64,"height":48,"format":"nv12","timescale":90000}';

// A shell script standing in for the helper: it notes its process id, writes its own
// line on stderr if given, runs `body`, then waits as a hung helper would.
function fakeHelper(name, body, ownWords) {
  const script = path.join(out, name.replace(/ /g, '-'));
  const lines = ['#!/bin/sh', `echo $$ > '${script}.pid'`];
  if (ownWords) lines.push(`echo 'tavrino-media: ${ownWords}' >&2`);
  lines.push(body, 'exec sleep 60');
  fs.writeFileSync(script, lines.join('\n') + '\n', { mode: 0o755 });
  return script;
}

function assertReaped(script) {
  // Gone from /proc once waited for; a zombie would stay.
  const pid = fs.readFileSync(`${script}.pid`, 'utf8').trim();
  assert.ok(!fs.existsSync(`/proc/${pid}`), `process ${pid} is still there`);
}

test('a helper that cannot be run says which and how to name another', async (t) => {
  const missing = path.join(out, 'no-such-helper');
  const notRunnable = path.join(out, 'not-executable');
  fs.writeFileSync(notRunnable, '#!/bin/sh\n', { mode: 0o644 });
  const movie = fixture('h264_aac.mp4');
  const calls = {
    version: (binary) => tm.version({ binary }),
    probe: (binary) => tm.probe(movie, { binary }),
    probeMany: async (binary) => { for await (const r of tm.probeMany([movie], { binary })) void r; },
    decode: (binary) => tm.decode(movie, { binary }).open(),
    encode: (binary) => tm.encode(path.join(out, 'x.mp4'), tm.streamHeader(64, 48), { binary }).close(),
  };
  for (const [binary, status] of [[missing, 127], [notRunnable, 126]]) {
    for (const [name, call] of Object.entries(calls)) {
      await t.test(`${name} ${path.basename(binary)}`, async () => {
        await assert.rejects(call(binary), (error) => {
          assert.ok(error instanceof tm.HelperError, error.stack);
          for (const words of [binary, 'binary', 'TAVRINO_BINARY', 'PATH']) assert.ok(error.message.includes(words), error.message);
          assert.strictEqual(error.status, status);
          return true;
        });
      });
    }
  }
  // Without binary or TAVRINO_BINARY, the helper is looked for on PATH, and the message says so.
  const saved = { binary: process.env.TAVRINO_BINARY, path: process.env.PATH };
  try {
    delete process.env.TAVRINO_BINARY;
    process.env.PATH = out;
    await assert.rejects(tm.version(), { name: 'HelperError', message: /tavrino-media \(looked for on PATH\)/ });
  } finally {
    process.env.TAVRINO_BINARY = saved.binary;
    process.env.PATH = saved.path;
  }
});

test('a bad stream header is a HelperError with the helper\'s own words, and the helper is stopped', async (t) => {
  const cases = [
    ['not JSON', "printf 'hello\\n'", /not JSON: hello/],
    ['a JSON array', "printf '[1,2]\\n'", /is not a JSON object/],
    ['no width', `printf '%s\\n' '${HEADER.replace('"width":64,', '')}'`, /lacks a positive width/],
    ['not UTF-8', "printf '{\"stream\":\"tavrino-media/1\",\"x\":\"\\377\"}\\n'", /is not UTF-8/],
    ['endless', "exec tr -d '\\n' < /dev/zero", /longer than 65536 bytes/],
  ];
  for (const [name, body, description] of cases) {
    for (const ownWords of [null, `own words of the helper on ${name}`]) {
      await t.test(`${name}${ownWords ? ', with its words' : ''}`, async () => {
        const script = fakeHelper(`header ${name}${ownWords ? ' said' : ''}`, body, ownWords);
        await assert.rejects(tm.decode('any.mp4', { binary: script }).open(),
          { name: 'HelperError', message: ownWords || description });
        assertReaped(script);
      });
    }
  }
});

test('probeMany: a character split between two reads arrives whole, a bad line is a HelperError', async () => {
  // "é" is c3 a9: the line is written in two pieces cut between those bytes.
  const split = fakeHelper('split', "printf '{\"error\":\"cannot read caf\\303'; sleep 0.3; " +
    "printf '\\251.mp4\",\"path\":\"x\"}\\n'; exit 1");
  const results = [];
  for await (const result of tm.probeMany(['café.mp4'], { binary: split })) results.push(result);
  assert.strictEqual(results.length, 1);
  assert.strictEqual(results[0].error.message, 'cannot read café.mp4');

  for (const [name, body, description] of [['array', "printf '[1]\\n'", /is not a JSON object/],
    ['latin-1', "printf '{\"path\":\"caf\\351\"}\\n'", /is not UTF-8/]]) {
    for (const ownWords of [null, `own words of the batch on ${name}`]) {
      const script = fakeHelper(`batch ${name}${ownWords ? ' said' : ''}`, body, ownWords);
      await assert.rejects(async () => { for await (const r of tm.probeMany(['a.mp4', 'b.mp4'], { binary: script })) void r; },
        { name: 'HelperError', message: ownWords || description });
      assertReaped(script);
    }
  }
});

test('the example keeps both sound tracks and the orientation', () => {
  // The example requires the package by name, as an application would.
  const modules = path.join(out, 'node_modules');
  fs.mkdirSync(modules, { recursive: true });
  fs.symlinkSync(CLIENT, path.join(modules, 'tavrino-media'));
  const source = fixture('portrait_two_tracks.mp4');
  const movie = path.join(out, 'inverted.mp4');
  const report = JSON.parse(execFileSync(process.execPath, [path.join(CLIENT, 'examples', 'invert.js'), source, movie],
    { encoding: 'utf8', env: { ...process.env, NODE_PATH: modules } }));
  assert.strictEqual(report.source.audio.length, 2);
  const layout = (file) => execFileSync(process.env.TAVRINO_PYTHON || 'python3', ['-c',
    'import sys; sys.path.insert(0, sys.argv[1]); import fixtures; print(fixtures.ffprobe_layout(sys.argv[2]))',
    path.join(__dirname, '..'), file], { encoding: 'utf8' }).trim();
  assert.strictEqual(layout(movie), '(2, -90)');
  assert.strictEqual(layout(movie), layout(source));
});
