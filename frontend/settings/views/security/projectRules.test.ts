import { describe, expect, it, vi } from 'vitest';
import { type ConsequenceRule, idProblem, nameProblem, newRule, newRuleId, ruleProblem, withRule } from './projectRules';

const rule = (id: string, name = `Rule ${id}`): ConsequenceRule => ({ ...newRule([]), id, name });

describe('rule checks', () => {
  it.each([
    ['a name of 80 characters', 'project:a', 'n'.repeat(80), null],
    ['a name of 81 characters', 'project:a', 'n'.repeat(81), nameProblem],
    ['a name of blanks', 'project:a', '   ', nameProblem],
    ['an empty name', 'project:a', '', nameProblem],
    ['a name with leading blanks', 'project:a', '  Keep', null],
    ['an id without the prefix', 'rule-a', 'Keep', idProblem],
  ])('%s', (_what, id, name, problem) => expect(ruleProblem({ id, name })).toBe(problem));

  it('says the prefix in quotes', () => expect(idProblem).toBe('Rule ID must start with "project:"'));
});

describe('the working copy', () => {
  it('updates the edited rule by its id after a row above it was deleted', () => {
    const rules = [rule('project:a'), rule('project:b'), rule('project:c')];
    const afterDelete = rules.filter((entry) => entry.id !== 'project:a');
    const updated = withRule(afterDelete, { ...rules[1]!, name: 'Changed' }, 'project:b');
    expect(updated.map((entry) => [entry.id, entry.name])).toEqual([
      ['project:b', 'Changed'],
      ['project:c', 'Rule project:c'],
    ]);
  });

  it('appends a new rule at the end', () => {
    expect(withRule([rule('project:a')], rule('project:z'), null).map((entry) => entry.id)).toEqual(['project:a', 'project:z']);
  });

  it('draws a new id again while the copy already holds it', () => {
    const taken = [rule('project:rule-00000000')];
    const draws = [new Uint8Array(8), new Uint8Array(8).fill(1)];
    const random = vi.spyOn(crypto, 'getRandomValues').mockImplementation((array) => {
      (array as Uint8Array).set(draws.shift() ?? new Uint8Array(8).fill(2));
      return array;
    });
    expect(newRuleId(taken)).toBe('project:rule-11111111');
    expect(random).toHaveBeenCalledTimes(2);
    random.mockRestore();
    expect(newRuleId([])).toMatch(/^project:rule-[0-9a-z]{8}$/);
  });
});
