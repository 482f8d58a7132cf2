// The connected account's repositories, each of which can be added as a project cloned by the
// sidecar into a folder of the repository's name.
import { useEffect, useState } from 'react';
import { RepoListDialog } from '../../goals/RepoListDialog';
import { apiFetch } from '../../shell/apiFetch';
import { configChangedEvent } from '../../shell/pageEvents';
import { asRecord } from '../../shell/records/fields';
import { type GitHubRepo, readGitHubRepo } from '../../shell/records/gitHubRecords';
import { gitHubFailureText } from './gitHubModel';

export const loadFailedText = 'Failed to load repositories';

/** Mounted while open: each opening reads the repositories and the project names again. */
export function SettingsRepoBrowser({ onClose }: { onClose: () => void }) {
  const [loading, setLoading] = useState(true);
  const [repos, setRepos] = useState<GitHubRepo[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [knownNames, setKnownNames] = useState<ReadonlySet<string>>(new Set());

  useEffect(() => {
    let mounted = true;
    void (async () => {
      try {
        const response = await apiFetch('/api/github/repos');
        if (!response.ok) throw new Error(loadFailedText);
        const listed: unknown = await response.json();
        if (mounted) setRepos(Array.isArray(listed) ? listed.map(readGitHubRepo) : []);
      } catch (failure) {
        if (mounted) setError(gitHubFailureText(failure));
      } finally {
        if (mounted) setLoading(false);
      }
    })();
    void (async () => {
      try {
        const response = await apiFetch('/api/projects?limit=100');
        const data = response.ok ? asRecord(await response.json())?.data : [];
        const names = new Set<string>();
        for (const entry of Array.isArray(data) ? data : []) {
          const name = asRecord(entry)?.name;
          if (typeof name === 'string') names.add(name);
        }
        if (mounted) setKnownNames(names);
      } catch {
        // The names stay as they were.
      }
    })();
    return () => {
      mounted = false;
    };
  }, []);

  const add = async (repo: GitHubRepo) => {
    try {
      const response = await apiFetch('/api/projects', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          name: repo.name,
          directory: repo.name,
          github_clone_url: repo.clone_url,
          github_full_name: repo.full_name,
          target_branch: repo.default_branch,
        }),
      });
      if (!response.ok) return;
      setKnownNames((names) => new Set(names).add(repo.name));
      window.dispatchEvent(new Event(configChangedEvent));
    } catch {
      // The button stays for another try.
    }
  };

  return (
    <RepoListDialog
      loading={loading}
      error={error}
      repos={repos}
      addedNames={knownNames}
      onAdd={(repo) => void add(repo)}
      onClose={onClose}
    />
  );
}
