import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { processImageFile } from './processImageFile';

function pngBlob(width = 8, height = 8): Blob {
  const bytes = new Uint8Array(24);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  new DataView(bytes.buffer).setUint32(16, width);
  new DataView(bytes.buffer).setUint32(20, height);
  return new Blob([bytes], { type: 'image/png' });
}

interface Stage {
  decode: () => Promise<{ width: number; height: number }>;
  context: boolean;
  encodedBytes: number;
}

let stage: Stage;
let painted: string[];
let closed: number;

beforeEach(() => {
  stage = { decode: async () => ({ width: 8, height: 8 }), context: true, encodedBytes: 10 };
  painted = [];
  closed = 0;
  vi.stubGlobal('createImageBitmap', async () => ({ ...(await stage.decode()), close: () => void (closed += 1) }));
  vi.stubGlobal(
    'OffscreenCanvas',
    class {
      getContext() {
        if (!stage.context) return null;
        return {
          set fillStyle(colour: string) {
            painted.push(`fill ${colour}`);
          },
          fillRect: () => painted.push('fillRect'),
          drawImage: () => painted.push('drawImage'),
        };
      }
      async convertToBlob(options: { type: string; quality: number }) {
        painted.push(`encode ${options.type} ${options.quality}`);
        return new Blob([new Uint8Array(stage.encodedBytes)], { type: options.type });
      }
    },
  );
  URL.createObjectURL = () => 'blob:encoded';
});
afterEach(() => vi.unstubAllGlobals());

describe('processImageFile', () => {
  test('re-encodes as a JPEG at 0.85 over a white ground and releases the bitmap', async () => {
    const result = await processImageFile(pngBlob(), 'logo.png');
    expect(result).toMatchObject({
      ok: true,
      image: { mimeType: 'image/jpeg', width: 8, height: 8, originalName: 'logo.png', thumbnailUrl: 'blob:encoded' },
    });
    expect(painted).toEqual(['fill #FFFFFF', 'fillRect', 'drawImage', 'encode image/jpeg 0.85']);
    expect(closed).toBe(1);
  });

  test.each([
    {
      name: 'a decoded size above the limit',
      change: { decode: async () => ({ width: 5000, height: 20 }) },
      error: 'Image too large (5000x20). Maximum 4096x4096.',
    },
    { name: 'no 2D context', change: { context: false }, error: 'Failed to create canvas for image processing.' },
    {
      name: 'an encoding above 5 MiB, though the file was small',
      change: { encodedBytes: 5 * 1024 * 1024 + 1 },
      error: 'Image exceeds 5MB after processing.',
    },
    {
      name: 'a decoder that throws an error',
      change: { decode: () => Promise.reject(new Error('broken data')) },
      error: 'Image processing failed: broken data',
    },
    {
      name: 'a decoder that throws something else',
      change: { decode: () => Promise.reject('nope') },
      error: 'Image processing failed: Unknown error',
    },
  ])('$name fails with its text', async ({ change, error }) => {
    Object.assign(stage, change);
    expect(await processImageFile(pngBlob(), 'logo.png')).toEqual({ ok: false, error });
  });

  test('bytes that fail the header checks are never decoded', async () => {
    stage.decode = () => Promise.reject(new Error('decoded'));
    expect(await processImageFile(pngBlob(0, 10), 'empty.png')).toEqual({ ok: false, error: 'Image has zero dimensions.' });
  });
});
