import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../../shell/apiFetch';
import { theme } from '../../../shell/theme';
import { type TestSidecar, testSidecar } from '../../testSidecar';
import { notLoadedText, ProjectRulesEditor } from './ProjectRulesEditor';
import { TrustBar, TrustPanel } from './TrustPanel';

vi.mock('../../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
const rulesPath = '/api/projects/p%2F1/rules';

const stored = (id: string, name: string, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  description: '',
  trigger: { anomaly_category: 'scope_violation', severity_min: 'high' },
  response: { action: 'block_merge', notify: false },
  overridable: false,
  ...extra,
});

function rgb(hex: string): string {
  const value = Number.parseInt(hex.slice(1), 16);
  return `rgb(${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255})`;
}

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
});
afterEach(() => vi.restoreAllMocks());

function openEditor(onSaved = vi.fn(), onClose = vi.fn()) {
  render(<ProjectRulesEditor projectId="p/1" onClose={onClose} onSaved={onSaved} />);
  return { onSaved, onClose };
}

describe('project rules editor', () => {
  it.each([
    ['a refused load', { status: 500, body: { error: 'broken' } }],
    ['a failed load', new Error('offline')],
  ])('keeps "Add rule" and "Save rules" disabled after %s', async (_what, reply) => {
    sidecar.answer(`GET ${rulesPath}`, reply);
    openEditor();
    await screen.findByText(notLoadedText);
    expect(screen.getByTestId('rule-save-btn')).toBeDisabled();
    expect(screen.getByTestId('rules-persist-btn')).toBeDisabled();
  });

  it('adds a rule only once the stored rules are read, so their arrival cannot drop it', async () => {
    let answerLoad: (response: Response) => void = () => {};
    vi.mocked(apiFetch).mockImplementation(() => new Promise<Response>((resolve) => (answerLoad = resolve)));
    openEditor();
    const add = screen.getByTestId('rule-save-btn');
    fireEvent.change(screen.getByTestId('rule-name-input'), { target: { value: 'Typed early' } });
    expect(add).toBeDisabled();
    answerLoad(new Response(JSON.stringify({ rules: [stored('project:a', 'Stored')] }), { status: 200 }));
    await waitFor(() => expect(add).toBeEnabled());
    fireEvent.click(add);
    const rows = screen.getAllByTestId('rules-editor-row');
    expect(rows.map((row) => within(row).getByText(/Stored|Typed early/).textContent)).toEqual(['Stored', 'Typed early']);
  });

  it('updates the rule under edit after a row above it was deleted, keeping its own fields', async () => {
    sidecar.answer(`GET ${rulesPath}`, { body: { rules: [stored('project:a', 'First'), stored('project:b', 'Second')] } });
    sidecar.answer(`PUT ${rulesPath}`, { body: { rules: [] } });
    const { onSaved, onClose } = openEditor();
    const rows = await screen.findAllByTestId('rules-editor-row');
    fireEvent.click(within(rows[1]!).getByRole('button', { name: 'Edit' }));
    expect(screen.getByText('Editing rule 2')).toBeInTheDocument();
    fireEvent.click(within(rows[0]!).getByRole('button', { name: 'Delete' }));
    expect(screen.getByText('Editing rule 1')).toBeInTheDocument();
    fireEvent.change(screen.getByTestId('rule-name-input'), { target: { value: 'Second, changed' } });
    fireEvent.click(screen.getByTestId('rule-save-btn'));
    // A rule typed into the form but not added is not sent.
    fireEvent.change(screen.getByTestId('rule-name-input'), { target: { value: 'Not added' } });
    fireEvent.click(screen.getByTestId('rules-persist-btn'));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(onClose).toHaveBeenCalled();
    const put = sidecar.requests.find((request) => request.method === 'PUT');
    expect(put?.body).toEqual({ rules: [stored('project:b', 'Second, changed')] });
  });

  it('refuses a bad name or id in place and adds a rule with the defaults', async () => {
    sidecar.answer(`GET ${rulesPath}`, { body: { rules: [stored('legacy', 'Old')] } });
    openEditor();
    await screen.findByText('Old');
    fireEvent.click(screen.getByTestId('rule-save-btn'));
    expect(screen.getByTestId('rules-error')).toHaveTextContent('Name is required (max 80 chars)');
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.click(screen.getByTestId('rule-save-btn'));
    expect(screen.getByTestId('rules-error')).toHaveTextContent('Rule ID must start with "project:"');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel edit' }));
    fireEvent.change(screen.getByTestId('rule-name-input'), { target: { value: '  Keep prod' } });
    fireEvent.change(screen.getByLabelText('Action'), { target: { value: 'kill_task' } });
    fireEvent.click(screen.getByTestId('rule-save-btn'));
    expect(screen.queryByTestId('rules-error')).not.toBeInTheDocument();
    const rows = screen.getAllByTestId('rules-editor-row');
    expect(rows).toHaveLength(2);
    expect(rows[1]).toHaveTextContent('scope_violation · medium · kill_task');
  });

  it('shows "HTTP <status>" for a refused save without an error and keeps the dialog open', async () => {
    sidecar.answer(`GET ${rulesPath}`, { body: { rules: [] } });
    sidecar.answer(`PUT ${rulesPath}`, { status: 500, raw: 'oops' });
    const { onClose } = openEditor();
    await waitFor(() => expect(screen.getByTestId('rules-persist-btn')).toBeEnabled());
    fireEvent.click(screen.getByTestId('rules-persist-btn'));
    expect(await screen.findByTestId('rules-error')).toHaveTextContent('HTTP 500');
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByTestId('rules-persist-btn')).toHaveTextContent('Save rules');
  });
});

describe('trust panel', () => {
  it.each([
    [0, '0%', '2%', theme.error],
    [0.7, '70%', '70%', theme.warn],
    [0.71, '71%', '71%', theme.success],
  ])('draws a trust of %d as %s', (score, text, width, color) => {
    render(<TrustBar score={score} label="Cloud Model X" />);
    const fill = screen.getByTestId('trust-bar-cloud-model-x');
    expect(fill.style.width).toBe(width);
    expect(fill.style.background).toBe(rgb(color));
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('resets a score with 0.5 and shows the trust as read again; a rule row stores its change', async () => {
    let reads = 0;
    sidecar.answer('GET /api/consequences/trust?project_id=p%2F1', () => ({
      body: { trust: [{ id: 't', adapterId: 'claude', projectId: 'p/1', trustScore: reads++ ? 0.5 : 0.2, quarantined: reads === 1 }] },
    }));
    sidecar.answer('GET /api/consequences/log?project_id=p%2F1&limit=50', { body: { logs: [] } });
    sidecar.answer(`GET ${rulesPath}`, { body: { rules: [{ ...stored('project:a', 'First'), pattern: 'First', severity: 'high', action: 'block_merge', enabled: true }] } });
    sidecar.answer(`PUT ${rulesPath}`, { body: { rules: [] } });
    sidecar.answer('POST /api/consequences/trust/reset', { body: {} });
    render(<TrustPanel projectId="p/1" />);
    await screen.findByTestId('quarantine-badge-claude');
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    await waitFor(() => expect(screen.queryByTestId('quarantine-badge-claude')).not.toBeInTheDocument());
    expect(sidecar.requests.find((request) => request.method === 'POST')?.body).toEqual({
      adapter_id: 'claude',
      project_id: 'p/1',
      score: 0.5,
    });
    fireEvent.click(screen.getByTestId('trust-subtab-rules'));
    const row = await screen.findByTestId('project-rule-row');
    expect(row).toHaveTextContent('high -- block_merge');
    fireEvent.click(within(row).getByRole('button', { name: 'Disable' }));
    await waitFor(() => expect(sidecar.requests.some((request) => request.method === 'PUT')).toBe(true));
    const put = sidecar.requests.find((request) => request.method === 'PUT');
    expect((put?.body as { rules: Array<{ enabled: boolean }> }).rules[0]?.enabled).toBe(false);
    await waitFor(() => expect(sidecar.sent().filter((sent) => sent === `GET ${rulesPath}`)).toHaveLength(2));
  });
});
