import { afterEach, describe, expect, it, vi } from 'vitest';
import { postWithImages } from './postWithImages';
import { removeBridge, scriptedBridge } from './testBridge';

afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
});

const png = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], 'shot.png', { type: 'image/png' });
const untyped = new Blob([new Uint8Array([0xff, 0xd8, 0xff])]);

describe('postWithImages', () => {
  it('sends a browser form: the payload as JSON text, then one file part per image in order', async () => {
    const fetchMock = vi.fn(async (_path: string, _init: RequestInit) => new Response('{}', { status: 201 }));
    vi.stubGlobal('fetch', fetchMock);

    const response = await postWithImages({ path: '/api/goals', payload: { title: 'Fix it' }, images: [png, untyped] });

    expect(response.status).toBe(201);
    const [path, init] = fetchMock.mock.calls[0] ?? [];
    expect(path).toBe('/api/goals');
    expect(init?.method).toBe('POST');
    const form = init?.body as FormData;
    expect(form.get('payload')).toBe('{"title":"Fix it"}');
    const images = form.getAll('images') as File[];
    expect(images.map((image) => [image.name, image.type, image.size])).toEqual([
      ['shot.png', 'image/png', 4],
      ['image-2', '', 3],
    ]);
  });

  it('sends JSON through the host bridge with the images in Base64, "image/jpeg" for an untyped one', async () => {
    const invoke = scriptedBridge([{ status: 201, body: '{"id":"goal-1"}', headers: {} }]);

    const response = await postWithImages({
      path: '/api/missions',
      payload: { intent: 'Look', _images: 'replaced' },
      images: [png, untyped],
    });

    expect(response.status).toBe(201);
    const args = invoke.mock.calls[0]?.[1] as { method: string; body: string; headers: Record<string, string> };
    expect(args.method).toBe('POST');
    expect(args.headers['content-type']).toBe('application/json');
    expect(JSON.parse(args.body)).toEqual({
      intent: 'Look',
      _images: [
        { data: 'iVBORw==', mimeType: 'image/png' },
        { data: '/9j/', mimeType: 'image/jpeg' },
      ],
    });
  });
});
