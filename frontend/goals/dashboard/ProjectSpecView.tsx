// A project's stored reverse design document over the dashboard, in the design document viewer:
// read and searched only, as it belongs to no goal. Escape closes it; Ctrl/Cmd+F searches it.
import { useEffect, useState } from 'react';
import type { Spec } from '../../shell/records/goalWorkspaceRecords';
import { SpecViewer } from '../specViewer/SpecViewer';
import { specSearchAttribute } from '../specViewer/specViewerTypes';
import type { OpenedProjectSpec } from './reverseSpecSession';

export interface ProjectSpecViewProps {
  opened: OpenedProjectSpec;
  onClose: () => void;
}

/** The viewer's form of a project's document: the run that wrote it stands for its id. */
export function viewedProjectSpec({ spec, projectName }: OpenedProjectSpec): Spec {
  return {
    id: spec.run_id,
    goal_id: '',
    title: `Reverse spec of ${projectName}`,
    agent_role: 'spec',
    status: 'completed',
    content: spec.content,
  };
}

export function ProjectSpecView({ opened, onClose }: ProjectSpecViewProps) {
  const [searchText, setSearchText] = useState('');
  const [matchIndex, setMatchIndex] = useState(0);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
      else if (event.key === 'f' && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        document.querySelector<HTMLElement>(`[${specSearchAttribute}]`)?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <SpecViewer
      spec={viewedProjectSpec(opened)}
      searchText={searchText}
      matchIndex={matchIndex}
      onSearch={(text, index) => {
        setSearchText(text);
        setMatchIndex(index);
      }}
      onClose={onClose}
    />
  );
}
