import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../shell/apiFetch';
import { builtInDefaultProfile, type PipelineProfile } from '../shell/records/serverRecords';
import { resetServerStore, useServerStore } from '../shell/serverStore';
import { PipelineProfilesSection } from './PipelineProfilesSection';
import { renderInSettingsView } from './testSettingsView';
import { type TestSidecar, testSidecar } from './testSidecar';

vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;

const profile = (id: string, changes: Partial<PipelineProfile> = {}): PipelineProfile => ({
  ...builtInDefaultProfile,
  id,
  name: `Profile ${id}`,
  is_default: 0,
  ...changes,
});

const card = (id: string) => within(screen.getByTestId(`profile-${id}`));
const options = (select: HTMLElement) => Array.from((select as HTMLSelectElement).options).map((option) => option.textContent);
const groups = (select: HTMLElement) => Array.from(select.querySelectorAll('optgroup')).map((group) => group.label);

beforeEach(() => {
  resetServerStore();
  sidecar = testSidecar(apiFetch);
});

afterEach(() => vi.restoreAllMocks());

describe('PipelineProfilesSection', () => {
  it('sends an agent change and then the cleared model, and offers the new agent’s models', async () => {
    useServerStore.setState({ profiles: [profile('p1', { spec_model: 'claude-opus-4-7' })] });
    renderInSettingsView(<PipelineProfilesSection />);
    expect(card('p1').getByText('claude-opus-4-7')).toBeInTheDocument();
    fireEvent.click(card('p1').getByRole('button', { name: 'Edit' }));

    fireEvent.change(screen.getByTestId('profile-p1-spec_agent'), { target: { value: 'gemini' } });
    await waitFor(() => expect(useServerStore.getState().profiles[0]).toMatchObject({ spec_agent: 'gemini', spec_model: null }));
    expect(sidecar.requests.map((request) => [request.method, request.path, request.body])).toEqual([
      ['PATCH', '/api/profiles/p1', { specAgent: 'gemini' }],
      ['PATCH', '/api/profiles/p1', { specModel: null }],
    ]);
    const models = screen.getByTestId('profile-p1-spec_model');
    expect(options(models)).toEqual(['Default', 'gemini-2.5-pro', 'gemini-2.5-flash']);
    expect(models).toHaveValue('');

    fireEvent.change(models, { target: { value: 'gemini-2.5-flash' } });
    await waitFor(() => expect(useServerStore.getState().profiles[0]?.spec_model).toBe('gemini-2.5-flash'));
    expect(sidecar.requests[2]?.body).toEqual({ specModel: 'gemini-2.5-flash' });

    fireEvent.click(card('p1').getByRole('button', { name: 'Save' }));
    expect(card('p1').getByText('gemini-2.5-flash')).toBeInTheDocument();
    expect(sidecar.requests).toHaveLength(3);
  });

  it('offers only local agents without cloud entries or enabled custom agents, and no models for the others', () => {
    const withoutSpec = profile('p1') as Partial<PipelineProfile>;
    delete withoutSpec.spec_agent;
    useServerStore.setState({
      profiles: [withoutSpec as PipelineProfile],
      customAgents: [
        {
          id: 'agent-1',
          displayName: 'Off',
          command: 'off',
          argsTemplate: [],
          outputFormat: 'text',
          contextFile: null,
          healthCheckArgs: null,
          capabilities: { streaming: false, resume: false, fileEditing: false, webSearch: false },
          enabled: false,
        },
      ],
    });
    const view = renderInSettingsView(<PipelineProfilesSection />);
    fireEvent.click(card('p1').getByRole('button', { name: 'Edit' }));
    const agents = screen.getByTestId('profile-p1-spec_agent');
    expect(agents).toHaveValue('claude');
    expect(groups(agents)).toEqual(['Local']);
    expect(options(screen.getByTestId('profile-p1-spec_model'))).toEqual(['Default', 'claude-opus-4-7', 'claude-sonnet-4-6', 'claude-haiku-4-5']);
    view.unmount();

    useServerStore.setState({
      adapters: [{ name: 'cloud:kimi-k2.5', available: true }],
      profiles: [profile('p1', { spec_agent: 'cloud:kimi-k2.5' })],
      customAgents: [{ ...useServerStore.getState().customAgents[0]!, displayName: 'Helper', enabled: true }],
    });
    renderInSettingsView(<PipelineProfilesSection />);
    fireEvent.click(card('p1').getByRole('button', { name: 'Edit' }));
    const choices = screen.getByTestId('profile-p1-spec_agent');
    expect(groups(choices)).toEqual(['Local', 'Cloud', 'Custom']);
    expect(options(choices)).toEqual(['Claude', 'Gemini', 'Codex', 'kimi-k2.5', 'Helper']);
    expect(screen.queryByTestId('profile-p1-spec_model')).toBeNull();
  });

  it('moves the default badge at once, and reads the list again when the sidecar refuses', async () => {
    const stored = [profile('p1', { is_default: 1 }), profile('p2')];
    useServerStore.setState({ profiles: stored });
    sidecar.answer('POST /api/profiles/p2/set-default', { status: 404, body: { error: 'Profile not found' } });
    sidecar.answer('GET /api/profiles', { body: { data: stored } });
    renderInSettingsView(<PipelineProfilesSection />);

    fireEvent.click(card('p2').getByRole('button', { name: 'Set default' }));
    expect(card('p2').getByText('DEFAULT')).toBeInTheDocument();
    expect(card('p1').getByRole('button', { name: 'Set default' })).toBeInTheDocument();
    await waitFor(() => expect(card('p1').getByText('DEFAULT')).toBeInTheDocument());
    expect(sidecar.sent()).toEqual(['POST /api/profiles/p2/set-default', 'GET /api/profiles']);
  });

  it('creates a profile from the name as typed, and none from blanks', async () => {
    useServerStore.setState({ profiles: [profile('p1', { is_default: 1 })] });
    sidecar.answer('POST /api/profiles', { status: 201, body: profile('p2', { name: 'Fast' }) });
    renderInSettingsView(<PipelineProfilesSection />);
    const name = screen.getByPlaceholderText('New profile name...');

    fireEvent.change(name, { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(sidecar.requests).toHaveLength(0);

    fireEvent.change(name, { target: { value: ' Fast ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await screen.findByText('Fast');
    expect(sidecar.requests[0]?.body).toEqual({ name: ' Fast ' });
    // The list takes the new profile before the request's promise lets the field clear.
    await waitFor(() => expect(name).toHaveValue(''));

    sidecar.answer('POST /api/profiles', { status: 400, body: { error: 'name must be 1 to 100 characters.' } });
    fireEvent.change(name, { target: { value: 'x'.repeat(101) } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(sidecar.requests).toHaveLength(2));
    expect(name).toHaveValue('x'.repeat(101));
    expect(useServerStore.getState().profiles).toHaveLength(2);
  });
});
