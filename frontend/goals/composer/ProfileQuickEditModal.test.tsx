import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { type TestSidecar, testSidecar } from '../../settings/testSidecar';
import { apiFetch } from '../../shell/apiFetch';
import { ProfileQuickEditModal } from './ProfileQuickEditModal';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  // A profile that names only two roles: the rest count as "claude" with the default model.
  sidecar.answer('GET /api/profiles', {
    body: { data: [{ id: 'p-fast', name: 'Fast', implement_agent: 'codex', implement_model: 'o3', verify_model: 'claude-haiku-4-5' }] },
  });
  sidecar.answer('GET /api/adapters/health', {
    body: { adapters: [{ name: 'claude', available: true }, { name: 'cloud:kimi-k2.5', available: false }] },
  });
});
afterEach(() => vi.restoreAllMocks());

const options = (testId: string) =>
  Array.from((screen.getByTestId(testId) as HTMLSelectElement).options).map((option) => option.textContent);

function open(profileId = 'p-fast') {
  const onClose = vi.fn();
  const onSaved = vi.fn();
  render(<ProfileQuickEditModal profileId={profileId} onClose={onClose} onSaved={onSaved} />);
  return { onClose, onSaved };
}

describe('ProfileQuickEditModal', () => {
  test('an agent change resets its model, and Save sends all fourteen keys in role order', async () => {
    sidecar.answer('PATCH /api/profiles/p-fast', { body: {} });
    const { onClose, onSaved } = open();
    await screen.findByText('Edit Pipeline: Fast');
    expect(screen.getByTestId('profile-quick-edit-modal').parentElement).toBe(document.body);
    expect(options('quick-edit-spec_agent')).toEqual(['Claude', 'Gemini', 'Codex', 'kimi-k2.5']);
    expect(screen.getByTestId('quick-edit-implement_model')).toHaveValue('o3');

    fireEvent.change(screen.getByTestId('quick-edit-implement_agent'), { target: { value: 'gemini' } });
    expect(screen.getByTestId('quick-edit-implement_model')).toHaveValue('');
    expect(options('quick-edit-implement_model')).toEqual(['Default model', 'gemini-2.5-pro', 'gemini-2.5-flash']);
    fireEvent.change(screen.getByTestId('quick-edit-spec_agent'), { target: { value: 'codex' } });
    expect(options('quick-edit-spec_model')).toEqual(['Default model', 'gpt-5-codex', 'o4-mini', 'o3']);
    fireEvent.change(screen.getByTestId('quick-edit-spec_model'), { target: { value: 'o4-mini' } });
    fireEvent.change(screen.getByTestId('quick-edit-frontend_agent'), { target: { value: 'cloud:kimi-k2.5' } });
    expect(screen.queryByTestId('quick-edit-frontend_model')).toBeNull();

    fireEvent.click(screen.getByTestId('quick-edit-save'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onSaved).toHaveBeenCalled();
    const patch = sidecar.requests.find((request) => request.method === 'PATCH');
    const expected = {
      specAgent: 'codex',
      specModel: 'o4-mini',
      specReviewerAgent: 'claude',
      specReviewerModel: null,
      testSpecAgent: 'claude',
      testSpecModel: null,
      securitySpecAgent: 'claude',
      securitySpecModel: null,
      implementAgent: 'gemini',
      implementModel: null,
      frontendAgent: 'cloud:kimi-k2.5',
      frontendModel: null,
      verifyAgent: 'claude',
      verifyModel: 'claude-haiku-4-5',
    };
    expect(patch?.body).toEqual(expected);
    expect(Object.keys(patch!.body as object)).toEqual(Object.keys(expected));
  });

  test('a refused save shows "HTTP 500", keeps the changes and leaves Save usable', async () => {
    sidecar.answer('PATCH /api/profiles/p-fast', { status: 500, body: { error: 'disk full' } });
    const { onClose } = open();
    await screen.findByText('Edit Pipeline: Fast');
    fireEvent.change(screen.getByTestId('quick-edit-verify_agent'), { target: { value: 'codex' } });
    fireEvent.click(screen.getByTestId('quick-edit-save'));
    expect(await screen.findByText('HTTP 500')).toBeInTheDocument();
    expect(screen.getByTestId('quick-edit-verify_agent')).toHaveValue('codex');
    expect(screen.getByTestId('quick-edit-save')).toBeEnabled();
    expect(screen.getByTestId('quick-edit-save')).toHaveTextContent('Save');
    expect(onClose).not.toHaveBeenCalled();
  });

  test.each([
    {
      name: 'a profile the list does not hold stays at "Loading…"',
      profileId: 'p-other',
      profiles: undefined,
      text: 'Loading…',
    },
    {
      name: 'a profile list that is not a list says "Failed to load profile"',
      profileId: 'p-fast',
      profiles: { body: { data: { id: 'p-fast' } } },
      text: 'Failed to load profile',
    },
  ])('$name, with no rows and Save disabled', async ({ profileId, profiles, text }) => {
    if (profiles) sidecar.answer('GET /api/profiles', profiles);
    open(profileId);
    await waitFor(() => expect(sidecar.requests).toHaveLength(2));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.queryByTestId('quick-edit-spec_agent')).toBeNull();
    expect(screen.getByTestId('quick-edit-save')).toBeDisabled();
  });

  test('without cloud adapters only the "Local" group is offered', async () => {
    sidecar.answer('GET /api/adapters/health', { status: 500, body: {} });
    open();
    await screen.findByText('Edit Pipeline: Fast');
    const groups = Array.from(screen.getByTestId('quick-edit-spec_agent').querySelectorAll('optgroup'));
    expect(groups.map((group) => group.label)).toEqual(['Local']);
  });
});
