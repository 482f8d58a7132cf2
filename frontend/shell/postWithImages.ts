import { apiFetch } from './apiFetch';
import { isInsideHost } from './hostBridge';
import { withPageKey } from './pageKey';

export interface ImagePost {
  path: string;
  payload: Record<string, unknown>;
  images: readonly Blob[];
}

const base64Chunk = 0x8000;

function base64Of(buffer: ArrayBuffer): string {
  const bytes = new Uint8Array(buffer);
  let binary = '';
  for (let start = 0; start < bytes.length; start += base64Chunk) {
    binary += String.fromCharCode(...bytes.subarray(start, start + base64Chunk));
  }
  return btoa(binary);
}

/**
 * A POST with image attachments. Raw bytes cannot cross the host bridge, so inside the host the
 * images travel Base64-encoded in the JSON body under `_images`; a browser sends a multipart form.
 */
export async function postWithImages({ path, payload, images }: ImagePost): Promise<Response> {
  if (!isInsideHost()) {
    const form = new FormData();
    form.append('payload', JSON.stringify(payload));
    images.forEach((image, index) => {
      form.append('images', image, image instanceof File ? image.name : `image-${index + 1}`);
    });
    return fetch(path, withPageKey({ method: 'POST', body: form }));
  }
  const encoded: Array<{ data: string; mimeType: string }> = [];
  for (const image of images) {
    encoded.push({ data: base64Of(await image.arrayBuffer()), mimeType: image.type || 'image/jpeg' });
  }
  return apiFetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ...payload, _images: encoded }),
  });
}
