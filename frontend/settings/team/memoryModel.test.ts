import { describe, expect, it } from 'vitest';
import { editedMemoryFields, newMemoryFields, reviewChip } from './memoryModel';

describe('memories', () => {
  it.each([
    ['team_confirmed', 'Confirmed', 'success'],
    ['team_rejected', 'Rejected', 'error'],
    ['auto', 'Auto', 'textMuted'],
    ['user', 'User', 'textMuted'],
    ['something_new', 'User', 'textMuted'],
  ])('review state %s shows %s', (state, text, tone) => expect(reviewChip(state)).toEqual({ text, tone }));

  it('sends no description on create when none was typed, and null on edit', () => {
    expect(newMemoryFields('', 'pattern', '  Keep it small ', '   ')).toEqual({
      org_project_id: '',
      memory_type: 'pattern',
      content: 'Keep it small',
      visible_to: 'project',
    });
    expect(newMemoryFields('p-1', 'convention', 'x', ' why ')).toHaveProperty('description', 'why');
    expect(editedMemoryFields(' y ', '  ')).toEqual({ content: 'y', description: null });
  });
});
