#!/usr/bin/env node
'use strict';
// Inverts the pictures of a movie: decode, turn every sample into its negative, encode.
//
//   invert.js INPUT OUTPUT [--codec h264|hevc|av1|vp9|prores|ffv1] [--helper PATH]

const tm = require('tavrino-media');

function invert(frame) {
  // In place, in the buffer the frame was read into.
  const data = frame.data;
  if (frame.format === 'p010le') {
    // 10-bit value in the upper bits: 1023 - v, shifted back, low bits zero.
    for (let i = 0; i < data.length; i += 2) {
      data.writeUInt16LE((0xffc0 - data.readUInt16LE(i)) & 0xffc0, i);
    }
  } else {
    for (let i = 0; i < data.length; i++) data[i] ^= 0xff;
  }
}

async function main(argv) {
  const [input, output] = argv.filter((arg, i) => !arg.startsWith('--') && !argv[i - 1]?.startsWith('--'));
  const option = (name, fallback) => {
    const at = argv.indexOf(name);
    return at >= 0 ? argv[at + 1] : fallback;
  };
  if (!input || !output) {
    process.stderr.write('usage: invert.js INPUT OUTPUT [--codec h264|hevc|av1|vp9|prores|ffv1] [--helper PATH]\n');
    return 2;
  }
  const binary = option('--helper');
  const frames = tm.decode(input, { binary, buffer: true });
  const header = await frames.open();
  // source keeps the rest of the movie: its sound tracks, subtitles, chapters, tags and
  // orientation (a portrait phone movie stays portrait).
  const out = tm.encode(output, header, { codec: option('--codec', 'h264'), source: input, binary });
  for await (const frame of frames) {
    invert(frame);
    await out.write(frame); // resolves once the helper has the bytes: the buffer is free again
  }
  console.log(JSON.stringify(await out.close()));
  return 0;
}

main(process.argv.slice(2)).then((status) => { process.exitCode = status; }, (error) => {
  process.stderr.write(`invert.js: ${error.message}\n`);
  process.exitCode = 1;
});
