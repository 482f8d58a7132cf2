// The repositories of the connected GitHub account, each of which can be added as a project.
import { useEffect, useRef, useState } from 'react';
import { apiFetch } from '../shell/apiFetch';
import { apiJson } from '../shell/apiJson';
import { projectAddedEvent, configChangedEvent } from '../shell/pageEvents';
import { asRecord } from '../shell/records/fields';
import { type GitHubRepo, readGitHubRepo } from '../shell/records/gitHubRecords';
import { useUIStore } from '../shell/uiStore';
import { RepoListDialog } from './RepoListDialog';
import { answerErrorText, thrownErrorText } from '../shell/errorText';

export interface GitHubReposModalProps {
  open: boolean;
  onClose: () => void;
  onProjectAdded?: () => void;
}

const notAListText = 'The repository list could not be read: the answer is not a list.';
const addFailedText = 'Add failed';

/** The error text of a list answer that is JSON but not a list: its own `error` when it has one. */
function notAList(data: unknown): string {
  return answerErrorText(data, notAListText);
}

export default function GitHubReposModal({ open, onClose, onProjectAdded }: GitHubReposModalProps) {
  const [loading, setLoading] = useState(true);
  const [repos, setRepos] = useState<GitHubRepo[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [addedNames, setAddedNames] = useState<ReadonlySet<string>>(new Set());
  const [addErrors, setAddErrors] = useState<ReadonlyMap<string, string>>(new Map());
  const latest = useRef({ onClose, onProjectAdded });
  latest.current = { onClose, onProjectAdded };

  useEffect(() => {
    if (!open) return;
    let current = true;
    setLoading(true);
    setError(null);
    setAddErrors(new Map());
    const reposRead = apiFetch('/api/github/repos').then(apiJson);
    const projectsRead = apiFetch('/api/projects?limit=100').then(apiJson);
    void Promise.all([reposRead, projectsRead])
      .then(([listed, projects]) => {
        if (!current) return;
        const names = new Set<string>();
        if (projects.ok) {
          const data = asRecord(projects.data)?.data;
          for (const entry of Array.isArray(data) ? data : []) {
            const name = asRecord(entry)?.name;
            if (typeof name === 'string') names.add(name);
          }
        }
        if (!listed.ok) setError(listed.error);
        else if (!Array.isArray(listed.data)) setError(notAList(listed.data));
        else {
          setRepos(listed.data.map(readGitHubRepo));
          setAddedNames(names);
        }
      })
      .catch((failure: unknown) => {
        if (current) setError(thrownErrorText(failure));
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') latest.current.onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  if (!open) return null;

  const add = async (repo: GitHubRepo) => {
    const failed = (text: string) => setAddErrors((errors) => new Map(errors).set(repo.full_name, text));
    setAddErrors((errors) => {
      const next = new Map(errors);
      next.delete(repo.full_name);
      return next;
    });
    try {
      const response = await apiFetch('/api/projects', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          name: repo.name,
          github_clone_url: repo.clone_url,
          github_full_name: repo.full_name,
          target_branch: repo.default_branch,
          auto_discover_directory: true,
        }),
      });
      if (!response.ok) {
        const refusal = asRecord(await response.json().catch(() => null))?.error;
        failed(typeof refusal === 'string' && refusal !== '' ? refusal : addFailedText);
        return;
      }
      const id = asRecord(await response.json())?.id;
      setAddedNames((names) => new Set(names).add(repo.name));
      // The frame makes the project named by the event active; a bare config change would make
      // the first project active again.
      if (typeof id === 'string' && id !== '') {
        useUIStore.getState().setActiveProjectId(id);
        window.dispatchEvent(new CustomEvent(projectAddedEvent, { detail: { id } }));
      } else {
        window.dispatchEvent(new Event(configChangedEvent));
      }
      latest.current.onProjectAdded?.();
    } catch (failure) {
      failed(failure instanceof Error && failure.message !== '' ? failure.message : addFailedText);
    }
  };

  return (
    <RepoListDialog
      loading={loading}
      error={error}
      repos={repos}
      addedNames={addedNames}
      addErrors={addErrors}
      onAdd={(repo) => void add(repo)}
      onClose={onClose}
    />
  );
}
