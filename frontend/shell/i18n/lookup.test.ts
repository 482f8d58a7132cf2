import { describe, expect, it } from 'vitest';
import english from '../../locales/en.json';
import { translate, type TranslationParams } from './lookup';

// A partial table in another language: English fills what it lacks.
const german = {
  'tasks.count_one': '1 Aufgabe',
  'tasks.count_other': '{{count}} Aufgaben',
  'greeting.morning': 'Guten Morgen',
  'wizard.next': '',
};

describe('t', () => {
  it.each<[string, TranslationParams | undefined, string]>([
    ['tasks.count', { count: 0 }, 'No tasks'],
    ['tasks.count', { count: 1 }, '1 task'],
    ['tasks.count', { count: 5 }, '5 tasks'],
    ['tasks.count', { count: 2.5 }, '2.5 tasks'],
    ['tasks.count', { count: 1000 }, '1000 tasks'],
    ['tasks.count', { count: -1 }, '-1 tasks'],
    ['tasks.count', { count: Number.NaN }, 'NaN tasks'],
    // No _zero entry: the _other form with the number put in.
    ['review.moreWaiting', { count: 0 }, '0 more waiting'],
    // A count given as text picks no plural form, and the base key has no entry.
    ['tasks.count', { count: '3' }, 'tasks.count'],
    ['remoteProject.projectsOn', undefined, 'Projects on {{host}}'],
    ['remoteProject.projectsOn', { port: 22 }, 'Projects on {{host}}'],
    ['remoteProject.projectsOn', { host: 'build-01' }, 'Projects on build-01'],
    ['no.such.key', undefined, 'no.such.key'],
    ['no.such.key', { count: 2 }, 'no.such.key'],
  ])('in English, %s with %j gives %j', (key, params, expected) => {
    expect(translate(english, english, key, params)).toBe(expected);
  });

  it.each<[string, TranslationParams | undefined, string]>([
    ['tasks.count', { count: 1 }, '1 Aufgabe'],
    ['tasks.count', { count: 3 }, '3 Aufgaben'],
    // The German table has no _zero form; English has one, and it comes before any _other.
    ['tasks.count', { count: 0 }, 'No tasks'],
    ['greeting.morning', undefined, 'Guten Morgen'],
    ['greeting.evening', undefined, 'Good evening'],
    // An entry that is present counts even when empty, so English is not asked.
    ['wizard.next', undefined, 'wizard.next'],
  ])('in a partial table, %s with %j gives %j', (key, params, expected) => {
    expect(translate(german, english, key, params)).toBe(expected);
  });

  it('returns keys when no table has loaded', () => {
    expect(translate({}, {}, 'app.name')).toBe('app.name');
    expect(translate({}, {}, 'tasks.count', { count: 2 })).toBe('tasks.count');
  });
});
