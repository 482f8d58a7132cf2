// What a picture's leading bytes say: its format and its size, checked before anything decodes it.

export const maxImages = 3;
export const maxImageSide = 4096;
export const maxEncodedImageBytes = 5 * 1024 * 1024;
export const encodedImageType = 'image/jpeg';
export const encodedImageQuality = 0.85;

export type ImageType = 'image/png' | 'image/jpeg' | 'image/gif' | 'image/webp';

export interface ImageSize {
  width: number;
  height: number;
}

export type ImageCheck = ({ ok: true; type: ImageType } & ImageSize) | { ok: false; error: string };

export const unsupportedFormatText = 'Unsupported image format. Accepted: PNG, JPEG, WebP, GIF.';

const signatures: ReadonlyArray<{ type: ImageType; bytes: readonly number[] }> = [
  { type: 'image/png', bytes: [0x89, 0x50, 0x4e, 0x47] },
  { type: 'image/jpeg', bytes: [0xff, 0xd8, 0xff] },
  { type: 'image/gif', bytes: [0x47, 0x49, 0x46, 0x38] },
  { type: 'image/webp', bytes: [0x52, 0x49, 0x46, 0x46] },
];

function startsWith(bytes: Uint8Array, expected: readonly number[], offset = 0): boolean {
  return expected.every((byte, index) => bytes[offset + index] === byte);
}

const asciiBytes = (text: string): number[] => [...text].map((character) => character.charCodeAt(0));

export function sniffImageType(bytes: Uint8Array): ImageType | null {
  if (bytes.length < 12) return null;
  const match = signatures.find((signature) => startsWith(bytes, signature.bytes));
  if (!match) return null;
  if (match.type === 'image/webp' && !startsWith(bytes, asciiBytes('WEBP'), 8)) return null;
  return match.type;
}

const u16be = (bytes: Uint8Array, at: number) => (bytes[at]! << 8) | bytes[at + 1]!;
const u16le = (bytes: Uint8Array, at: number) => bytes[at]! | (bytes[at + 1]! << 8);
const u24le = (bytes: Uint8Array, at: number) => bytes[at]! | (bytes[at + 1]! << 8) | (bytes[at + 2]! << 16);
const u32le = (bytes: Uint8Array, at: number) => (u24le(bytes, at) | (bytes[at + 3]! << 24)) >>> 0;
const u32be = (bytes: Uint8Array, at: number) => ((u16be(bytes, at) << 16) | u16be(bytes, at + 2)) >>> 0;

// Frame markers other than baseline and progressive are walked past, so such files give no size.
function jpegSize(bytes: Uint8Array): ImageSize | null {
  const length = bytes.length;
  let position = 2;
  while (position < length - 8) {
    while (position < length && bytes[position] === 0xff) position += 1;
    if (position >= length) return null;
    const marker = bytes[position]!;
    position += 1;
    if (marker === 0xc0 || marker === 0xc2) {
      if (position + 7 >= length) return null;
      return { height: u16be(bytes, position + 3), width: u16be(bytes, position + 5) };
    }
    if (marker === 0xda || marker === 0xd9 || position + 1 >= length) return null;
    position += u16be(bytes, position);
  }
  return null;
}

function webpSize(bytes: Uint8Array): ImageSize | null {
  if (bytes.length < 30) return null;
  const tag = String.fromCharCode(...bytes.subarray(12, 16));
  if (tag === 'VP8 ') return { width: u16le(bytes, 26) & 0x3fff, height: u16le(bytes, 28) & 0x3fff };
  if (tag === 'VP8L') {
    const word = u32le(bytes, 21);
    return { width: (word & 0x3fff) + 1, height: ((word >>> 14) & 0x3fff) + 1 };
  }
  if (tag === 'VP8X') return { width: u24le(bytes, 24) + 1, height: u24le(bytes, 27) + 1 };
  return null;
}

export function readImageDimensions(bytes: Uint8Array, type: ImageType): ImageSize | null {
  switch (type) {
    case 'image/png':
      return bytes.length < 24 ? null : { width: u32be(bytes, 16), height: u32be(bytes, 20) };
    case 'image/gif':
      return bytes.length < 10 ? null : { width: u16le(bytes, 6), height: u16le(bytes, 8) };
    case 'image/webp':
      return webpSize(bytes);
    case 'image/jpeg':
      return jpegSize(bytes);
  }
}

export function tooLargeText(width: number, height: number): string {
  return `Image too large (${width}x${height}). Maximum ${maxImageSide}x${maxImageSide}.`;
}

/** The first failing check wins: format, readable size, too large, then zero. */
export function validateImageBytes(bytes: Uint8Array): ImageCheck {
  const type = sniffImageType(bytes);
  if (!type) return { ok: false, error: unsupportedFormatText };
  const size = readImageDimensions(bytes, type);
  if (!size) return { ok: false, error: 'Could not read image dimensions.' };
  if (size.width > maxImageSide || size.height > maxImageSide) {
    return { ok: false, error: tooLargeText(size.width, size.height) };
  }
  if (size.width === 0 || size.height === 0) return { ok: false, error: 'Image has zero dimensions.' };
  return { ok: true, type, ...size };
}
