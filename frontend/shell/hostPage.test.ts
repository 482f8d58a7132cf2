// @vitest-environment-options {"url": "http://asset.localhost/index.html"}
// The page as the Windows host serves it: at the asset origin, where the bridge may come late or never.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch, bridgeUnavailableText } from './apiFetch';
import { isInsideHost } from './hostBridge';
import { postWithImages } from './postWithImages';
import { removeBridge, scriptedBridge } from './testBridge';

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('fetch', vi.fn(async () => new Response('from fetch')));
});

afterEach(() => {
  removeBridge();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('at the host asset origin', () => {
  it('counts as inside the host before the bridge is there', () => {
    expect(isInsideHost()).toBe(true);
  });

  it('waits for a bridge that appears late and then sends through it', async () => {
    setTimeout(() => scriptedBridge([{ status: 200, body: '"late"', headers: {} }]), 1_200);
    const pending = apiFetch('/api/health');
    await vi.runAllTimersAsync();
    const response = await pending;
    expect(await response.text()).toBe('"late"');
    expect(fetch).not.toHaveBeenCalled();
  });

  it('answers 503 when the bridge never comes', async () => {
    const pending = apiFetch('/api/health');
    await vi.advanceTimersByTimeAsync(2_900);
    let settled = false;
    void pending.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false); // still looking for the bridge
    await vi.runAllTimersAsync();
    const response = await pending;
    expect(response.status).toBe(503);
    expect(await response.text()).toBe(bridgeUnavailableText);
    expect(fetch).not.toHaveBeenCalled();
  });

  it('sends images in the JSON form through the bridge', async () => {
    const pending = postWithImages({
      path: '/api/goals',
      payload: { title: 'With a picture' },
      images: [new Blob([new Uint8Array([1, 2, 3])], { type: 'image/png' })],
    });
    setTimeout(() => scriptedBridge([{ status: 201, body: '{"id":"goal-1"}', headers: {} }]), 300);
    await vi.runAllTimersAsync();
    expect((await pending).status).toBe(201);
    expect(fetch).not.toHaveBeenCalled();
  });
});
