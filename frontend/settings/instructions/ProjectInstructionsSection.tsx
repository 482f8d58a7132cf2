// Per project, what the agents are told besides their task: the industry template, the agents'
// context files in the project, and the unified instructions the sidecar merges into them.
import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { LazyCodeEditor } from '../../goals/codeEditor/LazyCodeEditor';
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { openExternalUrl } from '../../shell/openExternalUrl';
import { asRecord, listOf, number } from '../../shell/records/fields';
import { type Project, readProject } from '../../shell/records/pipelineRecords';
import { docsPageUrl } from '../../shell/serviceOrigins';
import { theme } from '../../shell/theme';
import { errorOfAnswer } from '../account/accountModel';
import { fieldLabelStyle, fieldSelectStyle, fieldInputStyle } from '../fieldStyles';
import { rowButtonStyle } from '../remoteHosts/dialogStyles';
import { Spinner } from '../SettingsControls';
import { InstructionFileCard, saveButtonStyle, savedStyle } from './InstructionFileCard';
import {
  emptyInstructions,
  type IndustryTemplate,
  industryTemplateFallback,
  type InstructionFile,
  newFileNameRefusal,
  readInstructionFiles,
  readInstructions,
  readTemplates,
  type SyncMode,
  templateOptionText,
  utf8Length,
} from './instructionFiles';

const savedFlashMs = 2000;
const jsonHeaders = { 'Content-Type': 'application/json' };

const styles = {
  block: { marginBottom: 18 },
  select: { ...fieldSelectStyle, maxWidth: '100%' },
  templateRow: { display: 'flex', alignItems: 'center', gap: 10 },
  busy: { fontSize: 11, color: theme.textMuted },
  help: { margin: '8px 0 0', fontSize: 11, color: theme.textMuted, lineHeight: 1.6 },
  link: { background: 'none', border: 'none', padding: 0, color: theme.accent, fontSize: 11, cursor: 'pointer' },
  muted: { fontSize: 12, color: theme.textMuted },
  modeRow: { display: 'flex', alignItems: 'center', gap: 10, marginBottom: 18, fontSize: 12 },
  switch: { display: 'inline-flex', border: `1px solid ${theme.border}`, borderRadius: 8, overflow: 'hidden' },
  mode: { padding: '6px 14px', border: 'none', fontSize: 12, cursor: 'pointer', fontFamily: 'inherit' },
  heading: { margin: '0 0 8px', fontSize: 12, fontWeight: 600 },
  files: { display: 'flex', flexDirection: 'column', gap: 6, marginBottom: 10 },
  error: { margin: '6px 0', fontSize: 11, color: theme.error },
  create: { ...rowButtonStyle, display: 'inline-flex', alignItems: 'center', gap: 8, marginTop: 4 },
  addRow: { display: 'flex', gap: 8, alignItems: 'center', marginBottom: 4 },
  addField: { ...fieldInputStyle, flex: 1, width: 'auto', fontFamily: theme.fontMono },
  add: { ...rowButtonStyle, borderStyle: 'dashed', color: theme.textMuted },
  unified: { height: 180, borderRadius: 8, overflow: 'hidden', border: `1px solid ${theme.border}` },
  saveRow: { display: 'flex', alignItems: 'center', gap: 10, marginTop: 8 },
  closing: { margin: '14px 0 0', fontSize: 11, color: theme.textDim },
} satisfies Record<string, CSSProperties>;

const modeTitles: Record<SyncMode, string> = {
  managed: "Kestrune merges your instructions into each agent's context file (CLAUDE.md, GEMINI.md, AGENTS.md) automatically.",
  passthrough: 'Kestrune does not modify agent context files. You manage CLAUDE.md, GEMINI.md, and AGENTS.md yourself.',
};

function instructionsPath(projectId: string, rest = ''): string {
  return `/api/projects/${pathSegment(projectId)}/instructions${rest}`;
}

/** A flag that clears itself a while after it was raised. */
function useFlash(): [boolean, () => void, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const raise = () => {
    setOn(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setOn(false), savedFlashMs);
  };
  const clear = () => {
    clearTimeout(timer.current);
    setOn(false);
  };
  return [on, raise, clear];
}

export function ProjectInstructionsSection() {
  const [projects, setProjects] = useState<Project[]>([]);
  const [projectId, setProjectId] = useState<string | null>(null);
  const [templates, setTemplates] = useState<readonly IndustryTemplate[]>(industryTemplateFallback);
  const [savingTemplate, setSavingTemplate] = useState(false);
  const [loading, setLoading] = useState(false);
  const [files, setFiles] = useState<InstructionFile[]>([]);
  const [unified, setUnified] = useState('');
  const [mode, setMode] = useState<SyncMode>('managed');
  const [openFile, setOpenFile] = useState<string | null>(null);
  const [editText, setEditText] = useState('');
  const [savingFile, setSavingFile] = useState(false);
  const [fileSaved, flashFileSaved, clearFileSaved] = useFlash();
  const [savingUnified, setSavingUnified] = useState(false);
  const [unifiedSaved, flashUnifiedSaved, clearUnifiedSaved] = useFlash();
  const [newFileName, setNewFileName] = useState<string | null>(null);
  const [newFileError, setNewFileError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const instructionsRead = useRef(0);

  useEffect(() => {
    let mounted = true;
    void (async () => {
      try {
        const response = await apiFetch('/api/projects?limit=50');
        if (!response.ok) return;
        const listed = listOf(await response.json(), 'data', readProject);
        if (!mounted) return;
        setProjects(listed);
        setProjectId((chosen) => chosen ?? listed[0]?.id ?? null);
      } catch {
        // No projects to show.
      }
    })();
    void (async () => {
      try {
        const response = await apiFetch('/api/templates?category=industry');
        if (!response.ok) return;
        const offered = readTemplates(await response.json());
        if (mounted && offered.length > 0) setTemplates(offered);
      } catch {
        // The fallback stays.
      }
    })();
    return () => {
      mounted = false;
    };
  }, []);

  useEffect(() => {
    setOpenFile(null);
    setEditText('');
    setCreateError(null);
    setNewFileName(null);
    if (projectId === null) return;
    const read = ++instructionsRead.current;
    setLoading(true);
    void (async () => {
      let shown = emptyInstructions;
      try {
        const response = await apiFetch(instructionsPath(projectId));
        if (response.ok) shown = readInstructions(await response.json());
      } catch {
        if (read === instructionsRead.current) setLoading(false);
        return;
      }
      // An answer for a project the user has left since is dropped.
      if (read !== instructionsRead.current) return;
      setFiles(shown.files);
      setUnified(shown.unified);
      setMode(shown.syncMode);
      setLoading(false);
    })();
  }, [projectId]);

  const project = projects.find((entry) => entry.id === projectId);

  const chooseTemplate = async (value: string) => {
    const chosen = value === '' ? null : value;
    setProjects((current) => current.map((entry) => (entry.id === projectId ? { ...entry, industry_template: chosen } : entry)));
    if (projectId === null) return;
    setSavingTemplate(true);
    try {
      await apiFetch(`/api/projects/${pathSegment(projectId)}`, {
        method: 'PATCH',
        headers: jsonHeaders,
        body: JSON.stringify({ industry_template: chosen }),
      });
    } catch {
      // The select keeps the choice; the next opening shows what the sidecar holds.
    }
    setSavingTemplate(false);
  };

  const toggleFile = (file: InstructionFile) => {
    clearFileSaved();
    if (openFile === file.name) {
      setOpenFile(null);
      setEditText('');
    } else {
      setOpenFile(file.name);
      setEditText(file.content);
    }
  };

  const saveFile = async () => {
    if (projectId === null || openFile === null) return;
    const name = openFile;
    const content = editText;
    setSavingFile(true);
    try {
      const response = await apiFetch(instructionsPath(projectId, '/file'), {
        method: 'PUT',
        headers: jsonHeaders,
        body: JSON.stringify({ fileName: name, content }),
      });
      if (response.ok) {
        // The size the sidecar wrote, rather than one worked out here.
        const answer = asRecord(await response.json().catch(() => null));
        const written = answer ? number(answer, 'size', utf8Length(content)) : utf8Length(content);
        setFiles((current) => current.map((file) => (file.name === name ? { ...file, content, size: written } : file)));
        flashFileSaved();
      }
    } catch {
      // The text stays in the editor for another try.
    }
    setSavingFile(false);
  };

  const closeNewFileRow = () => {
    setNewFileName(null);
    setNewFileError(null);
  };

  const addFile = () => {
    const name = (newFileName ?? '').trim();
    if (name === '') return;
    const refusal = newFileNameRefusal(
      name,
      files.map((file) => file.name),
    );
    if (refusal) {
      setNewFileError(refusal);
      return;
    }
    setFiles((current) => [...current, { name, path: name, content: '', source: 'custom' }]);
    setOpenFile(name);
    setEditText('');
    clearFileSaved();
    closeNewFileRow();
  };

  const createFiles = async () => {
    if (projectId === null) return;
    setCreating(true);
    setCreateError(null);
    try {
      const response = await apiFetch(instructionsPath(projectId, '/init'), { method: 'POST' });
      if (!response.ok) {
        const error = await errorOfAnswer(response);
        setCreateError(error === undefined ? 'Failed to create files' : (error ?? 'Failed to create instruction files'));
      } else {
        const reread = await apiFetch(instructionsPath(projectId));
        const body: unknown = await reread.json();
        setFiles(readInstructionFiles(body));
        setUnified(readInstructions(body).unified);
      }
    } catch {
      setCreateError('Could not reach the server. Is the backend running?');
    }
    setCreating(false);
  };

  const saveUnified = async () => {
    if (projectId === null) return;
    setSavingUnified(true);
    try {
      const response = await apiFetch(instructionsPath(projectId), {
        method: 'PATCH',
        headers: jsonHeaders,
        body: JSON.stringify({ unified, syncMode: mode }),
      });
      if (response.ok) flashUnifiedSaved();
    } catch {
      // Nothing is shown; the text stays.
    }
    setSavingUnified(false);
  };

  if (projects.length === 0) return <p style={styles.muted}>No projects configured yet.</p>;

  const managed = mode === 'managed';
  return (
    <div>
      {projects.length >= 2 && (
        <div style={styles.block}>
          <label style={fieldLabelStyle} htmlFor="instr-project-select">
            Project
          </label>
          <select
            id="instr-project-select"
            data-testid="instr-project-select"
            style={styles.select}
            value={projectId ?? ''}
            onChange={(event) => setProjectId(event.target.value)}
          >
            {projects.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.name}
              </option>
            ))}
          </select>
        </div>
      )}

      <div style={styles.block}>
        <label style={fieldLabelStyle} htmlFor="industry-template-select">
          Industry Template
        </label>
        <div style={styles.templateRow}>
          <select
            id="industry-template-select"
            data-testid="industry-template-select"
            style={styles.select}
            value={project?.industry_template ?? ''}
            onChange={(event) => void chooseTemplate(event.target.value)}
          >
            <option value="">None</option>
            {templates.map((template) => (
              <option key={template.id} value={template.id}>
                {templateOptionText(template)}
              </option>
            ))}
          </select>
          {savingTemplate && <span style={styles.busy}>Saving...</span>}
        </div>
        <p style={styles.help}>
          Adds compliance guardrails to every agent prompt in this project. Each template has two parts:{' '}
          <strong>always-on</strong> invariants (e.g. never log PII, encrypt at rest) and <strong>conditional checks</strong>{' '}
          that only fire when the task touches the relevant surface (e.g. payments, PHI), so a typo fix doesn&apos;t pull the
          full compliance manifest.{' '}
          <button type="button" style={styles.link} onClick={() => openExternalUrl(`${docsPageUrl}#industry-templates`)}>
            Learn more
          </button>
        </p>
      </div>

      {loading ? (
        <p style={styles.muted}>Loading...</p>
      ) : (
        <>
          <div style={styles.modeRow}>
            <span>Mode:</span>
            <div style={styles.switch} data-testid="sync-mode-control" role="group">
              {(['managed', 'passthrough'] as const).map((choice) => (
                <button
                  key={choice}
                  type="button"
                  data-testid={`sync-mode-${choice}`}
                  title={modeTitles[choice]}
                  aria-pressed={mode === choice}
                  style={{
                    ...styles.mode,
                    background: mode === choice ? theme.accent : 'transparent',
                    color: mode === choice ? '#000' : theme.textMuted,
                    fontWeight: mode === choice ? 600 : 400,
                  }}
                  onClick={() => setMode(choice)}
                >
                  {choice === 'managed' ? 'Managed' : 'Passthrough'}
                </button>
              ))}
            </div>
          </div>

          <div style={styles.block}>
            <h3 style={styles.heading}>Context files</h3>
            {files.length > 0 ? (
              <div style={styles.files}>
                {files.map((file) => (
                  <InstructionFileCard
                    key={file.name}
                    file={file}
                    open={openFile === file.name}
                    editText={editText}
                    saving={savingFile}
                    saved={fileSaved}
                    onToggle={() => toggleFile(file)}
                    onEdit={setEditText}
                    onSave={() => void saveFile()}
                  />
                ))}
              </div>
            ) : (
              <div style={{ marginBottom: 10 }}>
                <p style={styles.muted}>
                  {projectId === null ? 'Select a project above to manage instruction files.' : 'No instruction files found in this project.'}
                </p>
                {createError && <p style={styles.error}>{createError}</p>}
                {projectId !== null && (
                  <button type="button" style={styles.create} disabled={creating} onClick={() => void createFiles()}>
                    {creating && <Spinner />}
                    {creating ? 'Creating...' : 'Create Instruction Files'}
                  </button>
                )}
              </div>
            )}
            {newFileName !== null ? (
              <>
                <div style={styles.addRow}>
                  <input
                    autoFocus
                    data-testid="instr-new-file-name"
                    placeholder="FILENAME.md"
                    style={styles.addField}
                    value={newFileName}
                    onChange={(event) => {
                      setNewFileName(event.target.value);
                      setNewFileError(null);
                    }}
                    onKeyDown={(event) => {
                      if (event.key === 'Enter') addFile();
                      if (event.key === 'Escape') closeNewFileRow();
                    }}
                  />
                  <button type="button" style={saveButtonStyle} onClick={addFile}>
                    Create
                  </button>
                  <button type="button" style={rowButtonStyle} onClick={closeNewFileRow}>
                    Cancel
                  </button>
                </div>
                {newFileError && (
                  <p style={styles.error} role="alert">
                    {newFileError}
                  </p>
                )}
              </>
            ) : (
              <button type="button" data-testid="instr-add-file" style={styles.add} onClick={() => setNewFileName('')}>
                + Add File
              </button>
            )}
          </div>

          <div>
            <h3 style={styles.heading}>
              {managed ? 'Unified instructions (prepended to agent context)' : 'Unified instructions (not applied in passthrough mode)'}
            </h3>
            <div
              style={{ ...styles.unified, opacity: managed ? 1 : 0.5, pointerEvents: managed ? 'auto' : 'none' }}
              data-testid="instr-unified-editor"
            >
              <LazyCodeEditor
                filePath="instructions.md"
                content={unified}
                language="markdown"
                onChange={(text) => {
                  setUnified(text ?? '');
                  clearUnifiedSaved();
                }}
              />
            </div>
            <div style={styles.saveRow}>
              <button type="button" data-testid="instr-unified-save" style={saveButtonStyle} disabled={savingUnified} onClick={() => void saveUnified()}>
                {savingUnified ? 'Saving...' : 'Save'}
              </button>
              {unifiedSaved && <span style={savedStyle}>Saved</span>}
            </div>
          </div>
          <p style={styles.closing}>
            {managed
              ? 'In managed mode, unified instructions are prepended to context files when agents run.'
              : 'In passthrough mode, Kestrune uses existing instruction files as-is without modification.'}
          </p>
        </>
      )}
    </div>
  );
}
