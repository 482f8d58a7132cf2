import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import { type TestSidecar, testSidecar } from '../testSidecar';
import { ProjectInstructionsSection } from './ProjectInstructionsSection';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));
// The engine does not run in jsdom; a text area stands in for it.
vi.mock('../../goals/codeEditor/LazyCodeEditor', () => ({
  LazyCodeEditor: ({ content, onChange }: { content: string; onChange?: (text: string) => void }) => (
    <textarea aria-label="editor" value={content} onChange={(event) => onChange?.(event.target.value)} />
  ),
}));

let sidecar: TestSidecar;
const project = (id: string, industry_template: string | null = null) => ({ id, name: `Project ${id}`, directory: `/p/${id}`, industry_template });
const file = (name: string, content: string) => ({ name, path: `/p/${name}`, content, source: 'claude', size: content.length });

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  sidecar.answer('GET /api/templates?category=industry', { body: { data: [] } });
  sidecar.answer('PATCH /api/projects/a', { body: project('a') });
  sidecar.answer('GET /api/projects/a/instructions', { body: { files: [file('CLAUDE.md', '# A')], unified: '', syncMode: 'managed' } });
  sidecar.answer('GET /api/projects/b/instructions', { body: { files: [], unified: '' } });
});

afterEach(() => vi.clearAllMocks());

describe('ProjectInstructionsSection', () => {
  it('with one project shows no project select and offers the five fallback templates; "None" sends null', async () => {
    sidecar.answer('GET /api/projects?limit=50', { body: { data: [project('a', 'industry:gdpr')] } });
    render(<ProjectInstructionsSection />);
    const select = await screen.findByTestId('industry-template-select');
    expect(screen.queryByTestId('instr-project-select')).toBeNull();
    expect(Array.from((select as HTMLSelectElement).options, (option) => option.textContent)).toEqual([
      'None',
      'FinTech: PCI-DSS, audit trails, decimal arithmetic',
      'Healthcare: HIPAA, PHI handling, audit logging',
      'Multi-tenant SaaS: tenant isolation, rate limiting',
      'E-commerce: inventory atomicity, payment flows',
      'GDPR: data minimization, consent, right to erasure',
    ]);
    expect(select).toHaveValue('industry:gdpr');
    await act(async () => fireEvent.change(select, { target: { value: '' } }));
    expect(sidecar.requests.find((request) => request.method === 'PATCH')?.body).toEqual({ industry_template: null });
  });

  it('refuses a new name already listed, and switching projects drops a file never saved', async () => {
    sidecar.answer('GET /api/projects?limit=50', { body: { data: [project('a'), project('b')] } });
    render(<ProjectInstructionsSection />);
    await screen.findByTestId('instr-file-card-CLAUDE-md');
    fireEvent.click(screen.getByTestId('instr-add-file'));
    fireEvent.change(screen.getByTestId('instr-new-file-name'), { target: { value: ' CLAUDE.md ' } });
    fireEvent.keyDown(screen.getByTestId('instr-new-file-name'), { key: 'Enter' });
    expect(screen.getByRole('alert')).toHaveTextContent('That file is already in the list.');
    fireEvent.change(screen.getByTestId('instr-new-file-name'), { target: { value: 'NOTES.md' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(within(screen.getByTestId('instr-file-editor-NOTES-md')).getByLabelText('editor')).toHaveValue('');

    fireEvent.change(screen.getByTestId('instr-project-select'), { target: { value: 'b' } });
    await screen.findByText('No instruction files found in this project.');
    fireEvent.change(screen.getByTestId('instr-project-select'), { target: { value: 'a' } });
    await screen.findByTestId('instr-file-card-CLAUDE-md');
    expect(screen.queryByTestId('instr-file-card-NOTES-md')).toBeNull();
  });

  it('after a save the card shows the size the sidecar says it wrote', async () => {
    sidecar.answer('GET /api/projects?limit=50', { body: { data: [project('a')] } });
    // A file of a different size than the text sent shows that the figure is the sidecar's.
    sidecar.answer('PUT /api/projects/a/instructions/file', { body: { ok: true, size: 15 } });
    render(<ProjectInstructionsSection />);
    fireEvent.click(await screen.findByText('CLAUDE.md'));
    const editor = within(screen.getByTestId('instr-file-editor-CLAUDE-md')).getByLabelText('editor');
    fireEvent.change(editor, { target: { value: 'Keep it tidy.' } });
    const [save] = screen.getAllByRole('button', { name: 'Save' });
    if (!save) throw new Error('no Save button');
    fireEvent.click(save);
    await screen.findByText('Saved');
    expect(sidecar.requests.find((request) => request.method === 'PUT')?.body).toEqual({ fileName: 'CLAUDE.md', content: 'Keep it tidy.' });
    expect(screen.getByTestId('instr-file-size-CLAUDE-md')).toHaveTextContent('15 B');
  });
});
