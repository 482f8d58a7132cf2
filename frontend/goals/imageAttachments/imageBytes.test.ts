import { describe, expect, test } from 'vitest';
import { validateImageBytes } from './imageBytes';

function bytes(length: number, writes: Array<[number, number[]]>): Uint8Array {
  const buffer = new Uint8Array(length);
  for (const [at, values] of writes) buffer.set(values, at);
  return buffer;
}
const ascii = (text: string) => [...text].map((character) => character.charCodeAt(0));
const be32 = (value: number) => [(value >>> 24) & 0xff, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];
const be16 = (value: number) => [(value >>> 8) & 0xff, value & 0xff];

const png = (width: number, height: number) =>
  bytes(24, [
    [0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]],
    [16, be32(width)],
    [20, be32(height)],
  ]);

// SOI, an APP0 segment of 16 bytes, then the frame marker with its length, precision, height, width.
function jpeg(frameMarker: number, width: number, height: number): Uint8Array {
  return bytes(40, [
    [0, [0xff, 0xd8, 0xff, 0xe0, ...be16(16)]],
    [20, [0xff, frameMarker, ...be16(17), 8, ...be16(height), ...be16(width)]],
  ]);
}

const webpVp8l = (word: number[]) =>
  bytes(30, [
    [0, ascii('RIFF')],
    [8, ascii('WEBP')],
    [12, ascii('VP8L')],
    [21, word],
  ]);

const unsupported = 'Unsupported image format. Accepted: PNG, JPEG, WebP, GIF.';
const unreadable = 'Could not read image dimensions.';

describe('validateImageBytes', () => {
  test.each([
    ['a 4096 by 4096 PNG', png(4096, 4096), { ok: true, type: 'image/png', width: 4096, height: 4096 }],
    ['a 4097 by 1 PNG', png(4097, 1), { ok: false, error: 'Image too large (4097x1). Maximum 4096x4096.' }],
    ['an 11-byte file', png(1, 1).subarray(0, 11), { ok: false, error: unsupported }],
    [
      'a RIFF file that is WAVE',
      bytes(30, [
        [0, ascii('RIFF')],
        [8, ascii('WAVE')],
      ]),
      { ok: false, error: unsupported },
    ],
    ['a VP8L WebP with a zero word', webpVp8l([0, 0, 0, 0]), { ok: true, type: 'image/webp', width: 1, height: 1 }],
    [
      'a VP8L WebP of 100 by 50',
      webpVp8l([99, (49 << 6) & 0xff, 49 >> 2, 0]),
      { ok: true, type: 'image/webp', width: 100, height: 50 },
    ],
    ['a progressive JPEG', jpeg(0xc2, 640, 480), { ok: true, type: 'image/jpeg', width: 640, height: 480 }],
    ['a baseline JPEG', jpeg(0xc0, 32, 16), { ok: true, type: 'image/jpeg', width: 32, height: 16 }],
    ['a JPEG whose frame is C1', jpeg(0xc1, 640, 480), { ok: false, error: unreadable }],
    ['a JPEG whose scan comes first', jpeg(0xda, 640, 480), { ok: false, error: unreadable }],
    [
      'a GIF of 3 by 2',
      bytes(12, [
        [0, ascii('GIF89a')],
        [6, [3, 0, 2, 0]],
      ]),
      { ok: true, type: 'image/gif', width: 3, height: 2 },
    ],
    ['a PNG of 0 by 10', png(0, 10), { ok: false, error: 'Image has zero dimensions.' }],
    // The size check comes before the zero check.
    ['a PNG of 5000 by 0', png(5000, 0), { ok: false, error: 'Image too large (5000x0). Maximum 4096x4096.' }],
  ])('%s', (_name, input, expected) => {
    expect(validateImageBytes(input)).toEqual(expected);
  });
});
