// The host embeds this very file and evaluates it in every local page it loads.
import { describe, expect, it, vi } from 'vitest';
import scriptText from '../../src/host/drag_region_script.js?raw';

type Invoke = (command: string, args: unknown) => Promise<unknown>;

const pageHtml = `<!doctype html><body>
  <header data-kestrune-drag-region>
    <span id="title">Kestrune</span>
    <button id="action"><span id="label">New</span></button>
    <div data-no-drag><span id="excluded">search</span></div>
  </header>
  <main><span id="outside">body</span></main>
</body>`;

type Page = Window &
  typeof globalThis & {
    __KESTRUNE_BRIDGE__?: { invoke: Invoke };
  };

// A fresh page (a frame of its own) whose interval timer the test drives by hand.
function openPage(withBridge: boolean) {
  const frame = document.createElement('iframe');
  document.body.appendChild(frame);
  const page = frame.contentWindow as Page;
  page.document.open();
  page.document.write(pageHtml);
  page.document.close();
  const invoke = vi.fn<Invoke>(() => Promise.resolve(null));
  if (withBridge) page.__KESTRUNE_BRIDGE__ = { invoke };
  const ticks: Array<() => void> = [];
  page.setInterval = ((callback: () => void) => ticks.push(callback)) as unknown as typeof page.setInterval;
  page.clearInterval = (() => ticks.splice(0)) as typeof page.clearInterval;
  const press = (id: string, button = 0) => {
    const event = new page.MouseEvent('mousedown', { button, bubbles: true, cancelable: true });
    page.document.getElementById(id)!.dispatchEvent(event);
    return event;
  };
  const tick = (count: number) => {
    for (let i = 0; i < count && ticks.length > 0; i++) ticks[0]!();
  };
  return { page, invoke, press, tick, evaluate: () => page.eval(scriptText) };
}

describe('drag-region script', () => {
  it('drags from plain text in a drag region and from nothing else', () => {
    const { invoke, press, evaluate } = openPage(true);
    evaluate();
    const cases: Array<[string, number, boolean]> = [
      ['title', 0, true],
      ['label', 0, false], // text inside a button
      ['excluded', 0, false],
      ['outside', 0, false],
      ['title', 2, false], // secondary button
    ];
    for (const [id, button, drags] of cases) {
      invoke.mockClear();
      const event = press(id, button);
      expect(invoke.mock.calls.length, id).toBe(drags ? 1 : 0);
      expect(event.defaultPrevented, id).toBe(drags);
    }
  });

  it('installs one listener however often it is evaluated', () => {
    const { invoke, press, evaluate } = openPage(true);
    evaluate();
    evaluate();
    press('title');
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith('window:start_dragging', {});
  });

  it('waits for a bridge that comes late', () => {
    const { page, invoke, press, tick, evaluate } = openPage(false);
    evaluate();
    tick(3);
    expect(press('title').defaultPrevented).toBe(false);
    page.__KESTRUNE_BRIDGE__ = { invoke };
    tick(1);
    press('title');
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('installs itself at the 51st check when no bridge ever comes', () => {
    const { press, tick, evaluate } = openPage(false);
    evaluate();
    tick(50);
    expect(press('title').defaultPrevented).toBe(false);
    tick(1);
    expect(press('title').defaultPrevented).toBe(true);
  });
});
