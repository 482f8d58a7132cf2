import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { readImageDimensions, sniffImageType } from './imageBytes';
import { useImageAttachments } from './useImageAttachments';

// A PNG header of the given size: enough for the byte checks; the stubbed decoder reads the same header.
function pngFile(name: string, width = 8, height = 8): File {
  const bytes = new Uint8Array(24);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  new DataView(bytes.buffer).setUint32(16, width);
  new DataView(bytes.buffer).setUint32(20, height);
  return new File([bytes], name, { type: 'image/png' });
}
const textFile = (name: string) => new File(['hello world, not a picture'], name, { type: 'image/png' });

let decodeGate: Promise<void> = Promise.resolve();
let urls = 0;
const revoked: string[] = [];

beforeEach(() => {
  decodeGate = Promise.resolve();
  urls = 0;
  revoked.length = 0;
  vi.stubGlobal('createImageBitmap', async (blob: Blob) => {
    await decodeGate;
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const size = readImageDimensions(bytes, sniffImageType(bytes)!)!;
    return { ...size, close: () => undefined };
  });
  vi.stubGlobal(
    'OffscreenCanvas',
    class {
      constructor(
        readonly width: number,
        readonly height: number,
      ) {}
      getContext() {
        return { fillRect: () => undefined, drawImage: () => undefined, fillStyle: '' };
      }
      async convertToBlob(options: { type: string }) {
        return new Blob(['jpeg bytes'], { type: options.type });
      }
    },
  );
  URL.createObjectURL = () => `blob:picture-${++urls}`;
  URL.revokeObjectURL = (url: string) => void revoked.push(url);
});

afterEach(() => vi.unstubAllGlobals());

function dropEvent(files: File[]): DragEvent {
  const event = new Event('drop', { cancelable: true }) as DragEvent;
  Object.defineProperty(event, 'dataTransfer', { value: { files, dropEffect: 'none' } });
  return event;
}

function pick(files: File[]) {
  const input = document.body.querySelector<HTMLInputElement>('input[type="file"]')!;
  Object.defineProperty(input, 'files', { value: files, configurable: true });
  input.dispatchEvent(new Event('change'));
}

async function holding(count: number) {
  const hook = renderHook(() => useImageAttachments());
  if (count > 0) {
    act(() => hook.result.current.handleDrop(dropEvent(Array.from({ length: count }, (_, n) => pngFile(`held-${n}.png`)))));
    await waitFor(() => expect(hook.result.current.images).toHaveLength(count));
  }
  return hook;
}

describe('adding pictures', () => {
  test.each([
    { name: 'five dropped on none add the first three', held: 0, via: 'drop', files: 5, names: ['new-0', 'new-1', 'new-2'] },
    { name: 'three picked with two held add only the first', held: 2, via: 'pick', files: 3, names: ['new-0'] },
  ])('$name', async ({ held, via, files, names }) => {
    const hook = await holding(held);
    const added = Array.from({ length: files }, (_, n) => pngFile(`new-${n}.png`));
    act(() => {
      if (via === 'drop') hook.result.current.handleDrop(dropEvent(added));
      else {
        hook.result.current.openFilePicker();
        pick(added);
      }
    });
    await waitFor(() => expect(hook.result.current.processing).toBe(false));
    const expected = [...Array.from({ length: held }, (_, n) => `held-${n}.png`), ...names.map((name) => `${name}.png`)];
    expect(hook.result.current.images.map((image) => image.originalName)).toEqual(expected);
    expect(hook.result.current.thumbnails.map((thumbnail) => thumbnail.originalName)).toEqual(expected);
    expect(hook.result.current.images.every((image) => image.mimeType === 'image/jpeg')).toBe(true);
    hook.unmount();
  });

  test('a bad file before a good one adds the good one and keeps the error', async () => {
    const hook = await holding(0);
    act(() => hook.result.current.handleDrop(dropEvent([textFile('notes.png'), pngFile('good.png')])));
    await waitFor(() => expect(hook.result.current.processing).toBe(false));
    expect(hook.result.current.images.map((image) => image.originalName)).toEqual(['good.png']);
    expect(hook.result.current.error).toBe('Unsupported image format. Accepted: PNG, JPEG, WebP, GIF.');
  });

  test('with three held a drag over shows no drop and a drop adds nothing', async () => {
    const hook = await holding(3);
    const drag = dropEvent([pngFile('late.png')]);
    act(() => hook.result.current.handleDragOver(drag));
    expect(drag.dataTransfer!.dropEffect).toBe('none');
    expect(drag.defaultPrevented).toBe(true);
    const drop = dropEvent([pngFile('late.png')]);
    act(() => hook.result.current.handleDrop(drop));
    expect(drop.defaultPrevented).toBe(true);
    await waitFor(() => expect(hook.result.current.processing).toBe(false));
    expect(hook.result.current.images).toHaveLength(3);
  });
});

describe('additions that overlap', () => {
  test('two additions under way together never hold more than three', async () => {
    let open!: () => void;
    decodeGate = new Promise((resolve) => (open = resolve));
    const hook = await holding(0);
    act(() => {
      hook.result.current.handleDrop(dropEvent([pngFile('a.png'), pngFile('b.png')]));
      hook.result.current.handleDrop(dropEvent([pngFile('c.png'), pngFile('d.png')]));
    });
    expect(hook.result.current.thumbnails).toHaveLength(3);
    act(() => hook.result.current.handleDrop(dropEvent([pngFile('e.png')])));
    expect(hook.result.current.error).toBe('Maximum 3 images allowed.');
    await act(async () => open());
    await waitFor(() => expect(hook.result.current.processing).toBe(false));
    expect(hook.result.current.images.map((image) => image.originalName)).toEqual(['a.png', 'b.png', 'c.png']);
  });

  test('removal by id pairs the right picture while a placeholder is under way, and a removed placeholder drops its result', async () => {
    const hook = await holding(1);
    let open!: () => void;
    decodeGate = new Promise((resolve) => (open = resolve));
    act(() => hook.result.current.handleDrop(dropEvent([pngFile('late.png'), pngFile('dropped.png')])));
    const [held, placeholder, removedPlaceholder] = hook.result.current.thumbnails;
    expect(placeholder!.loading).toBe(true);

    act(() => hook.result.current.removeImage(removedPlaceholder!.id));
    act(() => hook.result.current.removeImage(held!.id));
    expect(hook.result.current.images).toEqual([]);
    expect(revoked).toEqual(['blob:picture-1']);

    await act(async () => open());
    await waitFor(() => expect(hook.result.current.processing).toBe(false));
    expect(hook.result.current.images.map((image) => image.originalName)).toEqual(['late.png']);
    expect(hook.result.current.thumbnails.map((thumbnail) => thumbnail.id)).toEqual([placeholder!.id]);
    // The dropped result's URL is given back at once; the kept one when the owner goes away.
    expect(revoked).toContain('blob:picture-3');
    hook.unmount();
    expect(revoked).toContain('blob:picture-2');
  });
});

describe('pasting', () => {
  const item = (kind: string, type: string, file: File | null = null) => ({ kind, type, getAsFile: () => file });
  test.each([
    { name: 'a picture alone is taken', items: [item('file', 'image/png', pngFile('pasted.png'))], taken: true },
    {
      name: 'text beside a picture lets the text paste go through',
      items: [item('string', 'text/plain'), item('file', 'image/png', pngFile('pasted.png'))],
      taken: false,
    },
    { name: 'a file that is no picture is left alone', items: [item('file', 'application/pdf')], taken: false },
  ])('$name', async ({ items, taken }) => {
    const hook = await holding(0);
    const event = new Event('paste', { cancelable: true }) as ClipboardEvent;
    Object.defineProperty(event, 'clipboardData', { value: { items } });
    let answer = false;
    act(() => {
      answer = hook.result.current.handlePaste(event);
    });
    expect(answer).toBe(taken);
    expect(event.defaultPrevented).toBe(taken);
    await waitFor(() => expect(hook.result.current.processing).toBe(false));
    expect(hook.result.current.images.map((image) => image.originalName)).toEqual(taken ? ['pasted.png'] : []);
  });
});
