import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../shell/apiFetch';
import { testSidecar } from '../settings/testSidecar';
import RemoteHostsModal, { portFromField } from './RemoteHostsModal';

vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

describe('the port field', () => {
  it.each([
    ['', 22],
    ['0', 22],
    ['abc', 22],
    ['2222', 2222],
    ['80abc', 80],
    [' 443', 443],
  ])('"%s" sends %d', (text, port) => expect(portFromField(text)).toBe(port));
});

describe('RemoteHostsModal', () => {
  let sidecar: ReturnType<typeof testSidecar>;
  beforeEach(() => {
    sidecar = testSidecar(apiFetch);
    sidecar.answer('GET /api/remote-hosts', { body: { data: [] } });
  });

  async function fill(fields: Record<string, string>) {
    await act(async () => {
      render(<RemoteHostsModal open onClose={() => undefined} />);
    });
    for (const [testId, value] of Object.entries(fields)) {
      fireEvent.change(screen.getByTestId(`remote-host-${testId}`), { target: { value } });
    }
    await act(async () => fireEvent.click(screen.getByTestId('remote-host-add-btn')));
  }

  it('fields of only spaces send nothing', async () => {
    await fill({ label: '  ', address: 'h', user: ' ' });
    expect(screen.getByRole('alert')).toHaveTextContent('Label, host, and user are required');
    expect(sidecar.sent()).toEqual(['GET /api/remote-hosts']);
  });

  it('sends the trimmed fields, null for an empty key file, then shows the reloaded list', async () => {
    sidecar.answer('POST /api/remote-hosts', (request) => {
      sidecar.answer('GET /api/remote-hosts', {
        body: { data: [{ id: 'h1', label: 'box', user: 'ada', host: 'box.example', port: 22, status: 'offline' }] },
      });
      return { status: 201, body: request.body };
    });
    await fill({ label: ' box ', address: ' box.example ', port: '', user: ' ada ', identity: '  ' });
    expect(sidecar.requests.find((request) => request.method === 'POST')?.body).toEqual({
      label: 'box',
      host: 'box.example',
      port: 22,
      user: 'ada',
      identity_file: null,
    });
    expect(screen.getByText('ada@box.example:22')).toBeInTheDocument();
    expect(screen.getByTestId('remote-host-label')).toHaveValue('');
    expect(screen.getByTestId('remote-host-port')).toHaveValue('22');
  });

  it.each([
    [{ status: 400, body: { error: 'host must be a host name or address' } }, 'host must be a host name or address'],
    [{ status: 500, raw: 'oops' }, 'Failed to add host'],
  ])('a refused add shows its reason and keeps the form', async (reply, text) => {
    sidecar.answer('POST /api/remote-hosts', reply);
    await fill({ label: 'box', address: '-oProxy', user: 'ada', identity: ' ~/.ssh/id ' });
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(screen.getByTestId('remote-host-address')).toHaveValue('-oProxy');
    expect(sidecar.requests.find((request) => request.method === 'POST')?.body).toMatchObject({ identity_file: '~/.ssh/id' });
  });
});
