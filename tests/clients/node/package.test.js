'use strict';
// The package as a user gets it: packed into a tarball, installed into an application
// without a registry, and its example run from there.

const test = require('node:test');
const assert = require('node:assert');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { CLIENT, fixture, scratch, videoFrames } = require('./support');

const npm = spawnSync('npm', ['--version']).status === 0;

test('npm pack, an offline install, and the example runs', { skip: !npm && 'npm is not installed' }, () => {
  const root = scratch('package');
  const cache = path.join(root, 'cache'); // a private cache: nothing shared is touched
  const run = (args, cwd) => execFileSync('npm', [...args, '--cache', cache, '--no-audit', '--no-fund',
    '--no-update-notifier'], { cwd, encoding: 'utf8' });

  const packed = JSON.parse(run(['pack', '--json', '--pack-destination', root], CLIENT));
  const tarball = path.join(root, packed[0].filename);
  const shipped = packed[0].files.map((f) => f.path).sort();
  assert.deepStrictEqual(shipped.filter((f) => !f.startsWith('lib/') && !f.startsWith('examples/')),
    ['README.md', 'package.json']);
  assert.ok(shipped.includes('lib/index.d.ts') && shipped.includes('examples/invert.js'));

  const app = path.join(root, 'app');
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'app', private: true }));
  run(['install', '--offline', tarball], app);
  const installed = JSON.parse(fs.readFileSync(path.join(app, 'package.json'), 'utf8'));
  assert.ok(installed.dependencies['tavrino-media'].startsWith('file:'));

  const movie = path.join(root, 'inverted.mp4');
  const report = execFileSync(process.execPath,
    [path.join(app, 'node_modules', 'tavrino-media', 'examples', 'invert.js'), fixture('h264_aac.mp4'), movie],
    { cwd: app, encoding: 'utf8' });
  assert.strictEqual(JSON.parse(report).frames, 25);
  assert.strictEqual(videoFrames(movie), 25);
});
