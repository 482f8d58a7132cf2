// One picture decoded and re-encoded as a JPEG on an off-screen canvas: the bytes as read are
// never passed on.
import {
  encodedImageQuality,
  encodedImageType,
  maxEncodedImageBytes,
  maxImageSide,
  tooLargeText,
  validateImageBytes,
} from './imageBytes';

export interface AttachedImage {
  data: Blob;
  mimeType: 'image/jpeg';
  width: number;
  height: number;
  originalName: string;
  thumbnailUrl: string;
}

export type ProcessedImage = { ok: true; image: AttachedImage } | { ok: false; error: string };

async function reEncode(bytes: Uint8Array, type: string, name: string): Promise<ProcessedImage> {
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type }));
  const { width, height } = bitmap;
  if (width > maxImageSide || height > maxImageSide) {
    bitmap.close();
    return { ok: false, error: tooLargeText(width, height) };
  }
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d');
  if (!context) {
    bitmap.close();
    return { ok: false, error: 'Failed to create canvas for image processing.' };
  }
  // JPEG has no transparency: without a white ground the clear parts of a PNG turn black.
  context.fillStyle = '#FFFFFF';
  context.fillRect(0, 0, width, height);
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const data = await canvas.convertToBlob({ type: encodedImageType, quality: encodedImageQuality });
  if (data.size > maxEncodedImageBytes) {
    return { ok: false, error: `Image exceeds ${maxEncodedImageBytes / (1024 * 1024)}MB after processing.` };
  }
  const thumbnailUrl = URL.createObjectURL(data);
  return { ok: true, image: { data, mimeType: encodedImageType, width, height, originalName: name, thumbnailUrl } };
}

export async function processImageFile(file: Blob, name: string): Promise<ProcessedImage> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const check = validateImageBytes(bytes);
  if (!check.ok) return check;
  try {
    return await reEncode(bytes, check.type, name);
  } catch (error) {
    return { ok: false, error: `Image processing failed: ${error instanceof Error ? error.message : 'Unknown error'}` };
  }
}
