import { describe, expect, it, vi } from 'vitest';
import { loadLocale } from './loadLocale';
import english from '../../locales/en.json';

describe('loadLocale', () => {
  it('loads a table once and hands back the same one after', async () => {
    const first = await loadLocale('en');
    expect(first).toEqual(english);
    expect(await loadLocale('en')).toBe(first);
  });

  it('answers an unsupported code with English and a warning', async () => {
    const warned = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await loadLocale('pt-BR')).toEqual(english);
    expect(warned).toHaveBeenCalledWith('Unsupported locale "pt-BR", falling back to "en"');
    warned.mockRestore();
  });
});
