import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../shell/apiFetch';
import { configChangedEvent, projectAddedEvent } from '../shell/pageEvents';
import { useUIStore } from '../shell/uiStore';
import { testSidecar } from '../settings/testSidecar';
import GitHubReposModal from './GitHubReposModal';

vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

const repo = (name: string, extra: Record<string, unknown> = {}) => ({
  full_name: `ada/${name}`,
  name,
  description: null,
  language: 'Go',
  default_branch: 'main',
  html_url: `https://example.test/ada/${name}`,
  clone_url: `https://example.test/ada/${name}.git`,
  private: false,
  ...extra,
});

let sidecar: ReturnType<typeof testSidecar>;
let fired: string[];
const record = (event: Event) => fired.push(`${event.type} ${JSON.stringify((event as CustomEvent).detail ?? null)}`);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  sidecar = testSidecar(apiFetch);
  sidecar.answer('GET /api/projects?limit=100', { body: { data: [{ id: 'p0', name: 'gadget' }] } });
  fired = [];
  window.addEventListener(projectAddedEvent, record);
  window.addEventListener(configChangedEvent, record);
  useUIStore.setState({ activeProjectId: null });
});

afterEach(() => {
  window.removeEventListener(projectAddedEvent, record);
  window.removeEventListener(configChangedEvent, record);
});

async function opened(onProjectAdded = vi.fn()) {
  await act(async () => {
    render(<GitHubReposModal open onClose={() => undefined} onProjectAdded={onProjectAdded} />);
  });
  return onProjectAdded;
}

describe('GitHubReposModal', () => {
  it('counts every repository, marks one named like a project as added and filters without case', async () => {
    sidecar.answer('GET /api/github/repos', { body: [repo('widget', { private: true }), repo('gadget', { owner: 'someone' })] });
    await opened();
    expect(screen.getByText('2 repositories')).toBeInTheDocument();
    expect(screen.getByText('PRIVATE')).toBeInTheDocument();
    expect(screen.getByText('ADDED')).toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: 'Add as Project' })).toHaveLength(1);
    fireEvent.change(screen.getByPlaceholderText('Search repositories...'), { target: { value: 'WIDG' } });
    expect(screen.queryByText('gadget')).toBeNull();
    expect(screen.getByText('widget')).toBeInTheDocument();
    expect(screen.getByText('2 repositories')).toBeInTheDocument();
  });

  it.each([
    ['an HTML page', { status: 502, raw: '<html>Bad gateway</html>' }, /Unexpected non-JSON response/],
    ['an error object', { status: 401, body: { error: 'No GitHub account is connected.' } }, /No GitHub account is connected\./],
  ])('a list answered with %s shows the failure', async (_, reply, text) => {
    sidecar.answer('GET /api/github/repos', reply);
    await opened();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.queryByText(/repositor(y|ies)$/)).toBeNull();
  });

  it('an add makes the new project active through the frame, and stays open', async () => {
    sidecar.answer('GET /api/github/repos', { body: [repo('widget')] });
    sidecar.answer('POST /api/projects', { status: 201, body: { id: 'p9', name: 'widget' } });
    const onProjectAdded = await opened();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add as Project' })));
    expect(sidecar.requests.at(-1)?.body).toEqual({
      name: 'widget',
      github_clone_url: 'https://example.test/ada/widget.git',
      github_full_name: 'ada/widget',
      target_branch: 'main',
      auto_discover_directory: true,
    });
    expect(screen.getByText('ADDED')).toBeInTheDocument();
    expect(useUIStore.getState().activeProjectId).toBe('p9');
    expect(fired).toEqual([`${projectAddedEvent} {"id":"p9"}`]);
    expect(onProjectAdded).toHaveBeenCalledTimes(1);
  });

  it('an add answered without an id fires the config change instead', async () => {
    sidecar.answer('GET /api/github/repos', { body: [repo('widget')] });
    sidecar.answer('POST /api/projects', { status: 201, body: {} });
    await opened();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add as Project' })));
    expect(screen.getByText('ADDED')).toBeInTheDocument();
    expect(fired).toEqual([`${configChangedEvent} null`]);
    expect(useUIStore.getState().activeProjectId).toBeNull();
  });

  it('a refused add shows its error on the row and keeps the button', async () => {
    sidecar.answer('GET /api/github/repos', { body: [repo('widget')] });
    sidecar.answer('POST /api/projects', { status: 502, body: { error: 'The repository could not be cloned: timeout' } });
    await opened();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add as Project' })));
    expect(screen.getByRole('alert')).toHaveTextContent('The repository could not be cloned: timeout');
    expect(screen.getByRole('button', { name: 'Add as Project' })).toBeInTheDocument();
    expect(fired).toEqual([]);
  });
});
