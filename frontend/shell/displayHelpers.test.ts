import { afterEach, describe, expect, it, vi } from 'vitest';
import { adapterColor, adapterDisplayName, titleCase } from './displayHelpers';
import { theme } from './theme';

describe('adapterColor', () => {
  it.each([
    [undefined, '#FFB800'],
    [null, '#FFB800'],
    ['', '#FFB800'],
    ['claude', '#6C63FF'],
    ['Claude', '#6C63FF'],
    ['gemini', '#4285F4'],
    ['codex', '#10A37F'],
    ['cloud:kimi-k2.5', '#FF4D8D'],
    ['CLOUD:KIMI-K2.5', '#FF4D8D'],
    ['cloud:qwen-coder-32b', '#FF6B35'],
    ['llama-3.1-8b', '#7B61FF'],
    ['deepseek-r1-32b', '#00D4AA'],
    ['mistral-small-24b', '#FF7000'],
    ['my-custom-agent', '#FFB800'],
    // Only the first "cloud:" goes, so a doubled prefix is no known id.
    ['cloud:cloud:codex', '#FFB800'],
    // Lookup is of own entries only, not of what every object inherits.
    ['constructor', '#FFB800'],
  ])('%j is %s', (id, color) => {
    expect(adapterColor(id)).toBe(color);
  });

  it('takes the built-in adapters from the theme', () => {
    expect([adapterColor('claude'), adapterColor('gemini'), adapterColor('codex')]).toEqual([
      theme.claude,
      theme.gemini,
      theme.codex,
    ]);
  });
});

describe('adapterDisplayName', () => {
  it.each([
    ['cloud:llama-3.3-70b', 'Llama 3.3 70B'],
    ['llama-3.1-8b', 'Llama'],
    ['codex', 'Codex'],
    ['claude', 'Claude'],
    ['gpt-oss-20b', 'GPT-OSS 20B'],
    ['cloud:gemma-4-26b', 'Gemma 4'],
    // The removal minds case: "Cloud:" stays, and its first letter is upper case already.
    ['Cloud:kimi-k2.5', 'Cloud:kimi-k2.5'],
    ['KIMI-K2.5', 'KIMI-K2.5'],
    ['my agent', 'My agent'],
    ['', ''],
    ['cloud:', ''],
    ['toString', 'ToString'],
  ])('%j is shown as %j', (id, name) => {
    expect(adapterDisplayName(id)).toBe(name);
  });
});

describe('titleCase', () => {
  it.each([
    ['ada lovelace', 'Ada Lovelace'],
    ['  aDA   LoveLACE  ', 'Ada Lovelace'],
    ['grace\t\nhopper', 'Grace Hopper'],
    ['x', 'X'],
    ['', ''],
    ['   ', ''],
  ])('%j becomes %j', (text, titled) => {
    expect(titleCase(text)).toBe(titled);
  });
});

describe('modKeyLabel', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15', 'Cmd'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/126.0', 'Ctrl'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36', 'Ctrl'],
    ['Mozilla/5.0 (macintosh; lower case is no Apple system)', 'Ctrl'],
  ])('for %j is %s', async (userAgent, label) => {
    vi.stubGlobal('navigator', { userAgent });
    vi.resetModules();
    const helpers = await import('./displayHelpers');
    expect(helpers.modKeyLabel).toBe(label);
  });

  it('is Ctrl where there is no navigator', async () => {
    vi.stubGlobal('navigator', undefined);
    vi.resetModules();
    const helpers = await import('./displayHelpers');
    expect(helpers.modKeyLabel).toBe('Ctrl');
  });
});

describe('theme', () => {
  it('writes every colour as #RRGGBB, so that views can append an opacity', () => {
    const colours = Object.entries(theme).filter(([key]) => !/^(font|ease|radius)/.test(key));
    for (const [key, value] of colours) expect(value, key).toMatch(/^#[0-9A-F]{6}$/);
  });
});

describe('the sidecar’s agent names', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('name its agents, the demo agent and custom agents too, and a failed read changes nothing', async () => {
    vi.resetModules();
    const labels = await import('./agentLabels');
    const helpers = await import('./displayHelpers');
    vi.stubGlobal('fetch', vi.fn(async () => new Response('no', { status: 500 })));
    await labels.loadAgentLabels();
    expect(helpers.adapterDisplayName('demo')).toBe('Demo');
    const agents = [
      { id: 'claude', label: 'Claude' },
      { id: 'demo', label: 'Demo agent' },
      { id: 'my-agent', label: 'My Agent' },
      { id: 'no-label' },
    ];
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(JSON.stringify({ agents }), { headers: { 'content-type': 'application/json' } })),
    );
    await labels.loadAgentLabels();
    expect(['claude', 'demo', 'my-agent', 'no-label', 'cloud:llama-3.1-8b'].map(helpers.adapterDisplayName)).toEqual([
      'Claude',
      'Demo agent',
      'My Agent',
      'No-label',
      'Llama',
    ]);
  });
});
