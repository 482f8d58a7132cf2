import { describe, expect, it } from 'vitest';
import { activityPhrase, greetingThemes, themeOfTheDay, waitingPhrase, waitingPhraseThemes } from './waitingPhrases';

describe('the waiting phrases', () => {
  it('hold 14 themes of 132 phrases, each greeting naming one of them', () => {
    expect(Object.keys(waitingPhraseThemes)).toHaveLength(14);
    expect(Object.values(waitingPhraseThemes).flat()).toHaveLength(132);
    expect(greetingThemes).toHaveLength(14);
    for (const row of greetingThemes) expect(waitingPhraseThemes).toHaveProperty(row.theme);
  });

  it.each([
    ['15:00 counts as afternoon: day 51 of 11 kept rows', new Date(2026, 1, 20, 15, 0), 'afternoon'],
    ['17:30 counts as evening', new Date(2026, 1, 20, 17, 30), 'evening'],
    ['04:59 counts as evening too', new Date(2026, 1, 20, 4, 59), 'evening'],
    ['on 1 January (day 1) the second kept row', new Date(2026, 0, 1, 9, 0), 'build'],
  ])('picks the theme of the day: %s', (_, now, theme) => expect(themeOfTheDay(now)).toBe(theme));

  it('falls back to systems when the clock cannot be read', () => {
    expect(themeOfTheDay(new Date(Number.NaN))).toBe('systems');
  });

  it('takes turns through a theme', () => {
    expect(waitingPhrase('afternoon', 0)).toBe('Steady pace...');
    expect(waitingPhrase('afternoon', 8)).toBe('Steady pace...');
    expect(waitingPhrase('deploy', 10)).toBe('Checking the chute...');
  });

  it.each([
    ['<THINKING> about it', 'Reasoning...'],
    ['Using WebSearch now', 'Searching the web...'],
    ['Read (src/a.ts)', 'Reading files...'],
    ['read (src/a.ts)', null],
    ['Edit(src/a.ts) then Read(b)', 'Reading files...'],
    ['Writing file out', 'Writing code...'],
    ['Bash(ls)', 'Running command...'],
    ['will EXECUTE it', 'Running command...'],
    ['Glob (*.ts)', 'Searching codebase...'],
    ['fetch (url)', 'Fetching data...'],
    ['Fetch(url)', null],
    ['', null],
  ])('reads the activity of %j', (chunk, phrase) => expect(activityPhrase(chunk)).toBe(phrase));
});
