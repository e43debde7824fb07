/// <reference types="node" />
// Types of the tavrino-media Node.js client.

/** The frame-stream revision this client speaks. */
export const PROTOCOL: string;

/** The helper failed; the message is the helper's own text. */
export class HelperError extends Error {
  /** Exit status, or null when a signal ended the helper (or it sent something unreadable). */
  status: number | null;
  /** The signal that ended the helper, if one did. */
  signal: NodeJS.Signals | null;
}

/** Options every command takes. */
export interface CommonOptions {
  /** The helper binary; otherwise TAVRINO_BINARY, otherwise tavrino-media on PATH. */
  binary?: string;
}

/**
 * Any other key is passed to the helper as a flag: camelCase becomes --kebab-case,
 * `true` gives the bare flag, `false`/null/undefined leave it out, anything else is
 * the flag's value.
 */
export type HelperFlags = Record<string, string | number | boolean | null | undefined>;

export interface DecodeOptions extends CommonOptions {
  /** Seconds: decode only the frames overlapping [start, end). */
  start?: number;
  end?: number;
  /** Stop after this many frames (0: all). */
  maxFrames?: number;
  /** Frame format, e.g. "nv12" or "p010le". */
  format?: string;
  /** Also write the first audio track to this WAV file. */
  audio?: string;
  noAudio?: boolean;
  noVideo?: boolean;
  /** Stops the decode by closing the pipe; iteration rejects with the signal's reason. */
  signal?: AbortSignal;
  /** true, or a Buffer to use: every frame is read into the same memory, valid until the next. */
  buffer?: boolean | Buffer;
  [flag: string]: unknown;
}

export interface SampleOptions extends CommonOptions {
  /** Seconds on the movie's own timeline, any order, repeats allowed (--at). */
  times?: Iterable<number>;
  /** This many moments, at the middles of equal parts of the video (--sample). */
  count?: number;
  /** The key frame at or before each moment, without decoding on to it (--key-frames). */
  keyFrames?: boolean;
  format?: string;
  /** "224x224", "640x" or "x360". */
  size?: string;
  upright?: boolean;
  /** Stops the helper; the promise rejects with the signal's reason. */
  signal?: AbortSignal;
  [flag: string]: unknown;
}

export interface EncodeOptions extends CommonOptions {
  /** "h264" (the default here), "hevc", "av1", "vp9", "prores" or "ffv1". */
  codec?: string;
  quality?: number;
  bitrate?: number;
  aacBitrate?: number;
  hdr?: 'HLG' | 'PQ';
  /** Degrees clockwise that a player turns the pictures; the pixels are not turned. */
  rotation?: number;
  audio?: string;
  audioStart?: number;
  /** The movie the frames came from: its sound, subtitles, chapters, tags and orientation go along. */
  source?: string;
  /** SIGTERM to the helper, which finishes the movie; write/close reject with the reason. */
  signal?: AbortSignal;
  [flag: string]: unknown;
}

export interface VersionReport {
  helper: string;
  platform: string;
  stream: string;
  version: number;
}

/** The stream header: the known members and whatever else the helper sends. */
export interface StreamHeader {
  stream: string;
  video?: boolean;
  width: number;
  height: number;
  format?: string;
  timescale: number;
  [member: string]: unknown;
}

export interface Plane {
  name: string;
  data: Buffer;
  width: number;
  height: number;
  channels: number;
  bytesPerSample: number;
  /** Bytes per row. */
  stride: number;
}

export class Frame {
  data: Buffer;
  pts: number;
  duration: number;
  timescale: number;
  width: number;
  height: number;
  format: string;
  /** Views of the planes by name (y and uv for nv12/p010le); null for an unknown format. */
  planes: Record<string, Plane> | null;
  /** Presentation time in seconds. */
  readonly time: number;
}

export class Decoder implements AsyncIterable<Frame> {
  /** Set once open() has resolved. */
  header: StreamHeader | null;
  open(): Promise<StreamHeader>;
  /** The next frame, or null at the end. */
  read(): Promise<Frame | null>;
  /** Stops early; the helper ends on the closed pipe. */
  close(): Promise<void>;
  [Symbol.asyncIterator](): AsyncIterator<Frame>;
}

export interface EncodeReport {
  codec: string;
  frames: number;
  hdr: string;
  output: string;
  [member: string]: unknown;
}

export class Encoder {
  header: StreamHeader;
  frames: number;
  report: EncodeReport | null;
  /** Resolves once the helper's pipe has taken the frame (the buffer may then be reused). */
  write(frame: Frame | Uint8Array, times?: { pts?: number; duration?: number }): Promise<void>;
  close(): Promise<EncodeReport>;
}

export interface ProbeResult {
  path: string;
  report?: Record<string, unknown>;
  error?: HelperError;
}

export function version(options?: CommonOptions): Promise<VersionReport>;
export function probe(path: string, options?: CommonOptions & HelperFlags): Promise<Record<string, unknown>>;
export function probeMany(paths: Iterable<string> | AsyncIterable<string>,
  options?: CommonOptions & HelperFlags): AsyncGenerator<ProbeResult>;
export function decode(path: string, options?: DecodeOptions): Decoder;
/** One frame per moment, in the order asked, from one helper run; give `times` or `count`. */
export function sample(path: string, options: SampleOptions): Promise<Frame[]>;
export function encode(output: string, header: StreamHeader, options?: EncodeOptions): Encoder;
export function streamHeader(width: number, height: number, extra?: Partial<StreamHeader>): StreamHeader;
export function payloadSize(width: number, height: number, format?: string): number | undefined;
export function planeLayout(width: number, height: number, format?: string):
  { planes: Array<Omit<Plane, 'data'> & { offset: number }>; bytes: number } | null;
