'use strict';
// Shared set-up of the Node client's tests: the client from the source tree, the helper
// from TAVRINO_BINARY, and the media fixtures the Python tests use, made by the same
// recipes (tests/clients/fixtures.py) on first use.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const SOURCE = path.resolve(__dirname, '..', '..', '..');
const CLIENT = path.join(SOURCE, 'clients', 'node');
const FIXTURES = process.env.TAVRINO_CLIENT_FIXTURES;
const PYTHON = process.env.TAVRINO_PYTHON || 'python3';

function fixture(name) {
  const ready = path.join(FIXTURES, name);
  if (fs.existsSync(ready)) return ready;
  return execFileSync(PYTHON, ['-c',
    'import sys; sys.path.insert(0, sys.argv[1]); import fixtures; print(fixtures.fixture(sys.argv[2]))',
    path.join(__dirname, '..'), name], { encoding: 'utf8' }).trim();
}

// A fresh directory for one test file's outputs, in the build tree.
function scratch(name) {
  const directory = path.join(FIXTURES, 'out', 'node', name);
  fs.rmSync(directory, { recursive: true, force: true });
  fs.mkdirSync(directory, { recursive: true });
  return directory;
}

// What ffprobe sees in a movie: the codec type of each stream and the video's frame count.
function ffprobeStreams(movie) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries',
    'stream=codec_type,nb_read_frames', '-of', 'json', movie], { encoding: 'utf8' });
  return JSON.parse(out).streams;
}

function videoFrames(movie) {
  return Number(ffprobeStreams(movie).find((s) => s.codec_type === 'video').nb_read_frames);
}

module.exports = { SOURCE, CLIENT, fixture, scratch, ffprobeStreams, videoFrames };
