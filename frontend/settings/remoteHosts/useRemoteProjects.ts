import { useCallback, useRef, useState } from 'react';
import { apiFetch } from '../../shell/apiFetch';
import type { RemoteHost } from '../../shell/records/serverRecords';
import { failureText, hostPath, postJson } from './remoteHostRequests';
import { type RemoteRepo, repoNameFromPath } from './remoteHostModel';

export interface RemoteProjectsState {
  hostId: string;
  hostLabel: string;
  loading: boolean;
  projects: RemoteRepo[];
  error: string | null;
  added: Record<string, boolean>;
  adding: Record<string, boolean>;
  addErrors: Record<string, string>;
}

/**
 * The remote projects dialog's state and its two operations. Each opening gets a number of its
 * own, so an answer for an earlier opening (or after closing) is dropped.
 */
export function useRemoteProjects() {
  const [state, setState] = useState<RemoteProjectsState | null>(null);
  const opening = useRef(0);

  const update = useCallback((token: number, change: (current: RemoteProjectsState) => RemoteProjectsState) => {
    if (opening.current !== token) return;
    setState((current) => (current ? change(current) : current));
  }, []);

  const browseRemoteProjects = useCallback(
    async (host: RemoteHost) => {
      const token = ++opening.current;
      setState({
        hostId: host.id,
        hostLabel: host.label,
        loading: true,
        projects: [],
        error: null,
        added: {},
        adding: {},
        addErrors: {},
      });
      try {
        const response = await apiFetch(hostPath(host.id, '/projects'));
        if (!response.ok) {
          const error = await failureText(response, 'Failed to load projects.');
          update(token, (current) => ({ ...current, loading: false, error }));
          return;
        }
        const body = (await response.json()) as { projects?: unknown };
        const projects = Array.isArray(body.projects) ? (body.projects as RemoteRepo[]) : [];
        update(token, (current) => ({ ...current, loading: false, projects }));
      } catch {
        update(token, (current) => ({ ...current, loading: false, error: 'Network error.' }));
      }
    },
    [update],
  );

  const addRemoteProject = useCallback(
    async (repo: RemoteRepo) => {
      if (!state) return;
      const token = opening.current;
      const { path } = repo;
      update(token, (current) => ({
        ...current,
        adding: { ...current.adding, [path]: true },
        addErrors: { ...current.addErrors, [path]: '' },
      }));
      try {
        const response = await postJson('/api/projects', {
          name: repoNameFromPath(path),
          remoteHostId: state.hostId,
          remoteDirectory: path,
        });
        if (!response.ok) {
          const error = await failureText(response, 'Failed to add.', 'Failed to add project');
          update(token, (current) => ({
            ...current,
            adding: { ...current.adding, [path]: false },
            addErrors: { ...current.addErrors, [path]: error },
          }));
          return;
        }
        update(token, (current) => ({
          ...current,
          adding: { ...current.adding, [path]: false },
          added: { ...current.added, [path]: true },
        }));
      } catch {
        update(token, (current) => ({
          ...current,
          adding: { ...current.adding, [path]: false },
          addErrors: { ...current.addErrors, [path]: 'Network error.' },
        }));
      }
    },
    [state, update],
  );

  const closeRemoteProjects = useCallback(() => {
    opening.current += 1;
    setState(null);
  }, []);

  return { remoteProjects: state, browseRemoteProjects, addRemoteProject, closeRemoteProjects };
}
