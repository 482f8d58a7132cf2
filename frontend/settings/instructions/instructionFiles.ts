// What the project instructions section shows of a project's agent context files, and the rules
// for a file the user adds.
import { asRecord, listOf, number, text } from '../../shell/records/fields';

export type SyncMode = 'managed' | 'passthrough';

export interface InstructionFile {
  name: string;
  path: string;
  content: string;
  source: string;
  lastModified?: string;
  size?: number;
}

export interface ProjectInstructions {
  files: InstructionFile[];
  unified: string;
  syncMode: SyncMode;
}

export interface IndustryTemplate {
  id: string;
  label: string;
  description: string;
}

/** Offered while the sidecar offers no templates. */
export const industryTemplateFallback: readonly IndustryTemplate[] = [
  { id: 'industry:fintech', label: 'FinTech', description: 'PCI-DSS, audit trails, decimal arithmetic' },
  { id: 'industry:healthcare', label: 'Healthcare', description: 'HIPAA, PHI handling, audit logging' },
  { id: 'industry:saas', label: 'Multi-tenant SaaS', description: 'tenant isolation, rate limiting' },
  { id: 'industry:ecommerce', label: 'E-commerce', description: 'inventory atomicity, payment flows' },
  { id: 'industry:gdpr', label: 'GDPR', description: 'data minimization, consent, right to erasure' },
];

export function templateOptionText(template: IndustryTemplate): string {
  return `${template.label}: ${template.description}`;
}

export function readTemplates(value: unknown): IndustryTemplate[] {
  return listOf(value, 'data', (entry) => {
    const record = asRecord(entry);
    const id = record && text(record, 'id');
    if (!record || !id) return null;
    return { id, label: text(record, 'label', id), description: text(record, 'description', '') };
  });
}

function readFile(entry: unknown): InstructionFile | null {
  const record = asRecord(entry);
  const name = record && text(record, 'name');
  if (!record || !name) return null;
  const size = record.size;
  return {
    name,
    path: text(record, 'path', name),
    content: text(record, 'content', ''),
    source: text(record, 'source', 'custom'),
    lastModified: text(record, 'lastModified') || undefined,
    size: typeof size === 'number' && Number.isFinite(size) ? number(record, 'size', 0) : undefined,
  };
}

export function readInstructionFiles(value: unknown): InstructionFile[] {
  return listOf(value, 'files', readFile);
}

export function readInstructions(value: unknown): ProjectInstructions {
  const record = asRecord(value) ?? {};
  return {
    files: readInstructionFiles(value),
    unified: text(record, 'unified', ''),
    syncMode: record.syncMode === 'passthrough' ? 'passthrough' : 'managed',
  };
}

export const emptyInstructions: ProjectInstructions = { files: [], unified: '', syncMode: 'managed' };

/** Below 1024 the bytes, from there kilobytes with one decimal. */
export function formatFileSize(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1)} KB`;
}

/** Every character but an ASCII letter or digit as "-": the file's part of its test ids. */
export function contextFileSlug(name: string): string {
  return name.replace(/[^A-Za-z0-9]/g, '-');
}

/** The editor's language by the name's ending, compared as written. */
export function editorLanguageOf(name: string): 'markdown' | 'json' | 'plaintext' {
  if (name.endsWith('.md')) return 'markdown';
  if (name.endsWith('.json')) return 'json';
  return 'plaintext';
}

export function fileIconOf(name: string): 'Md' | '{}' | 'Tx' {
  const language = editorLanguageOf(name);
  return language === 'markdown' ? 'Md' : language === 'json' ? '{}' : 'Tx';
}

export function utf8Length(content: string): number {
  return new TextEncoder().encode(content).length;
}

const longestFileName = 255;

/**
 * Why a typed name (already trimmed, not blank) cannot be added: a file is written at the
 * project's top level under exactly this name, so it must be one bare name not listed yet.
 */
export function newFileNameRefusal(name: string, listed: readonly string[]): string | null {
  if (name === '.' || name === '..' || /[/\\\0]/.test(name)) return 'Use a bare file name, without folders.';
  if (utf8Length(name) > longestFileName) return 'The file name is too long.';
  if (listed.includes(name)) return 'That file is already in the list.';
  return null;
}
