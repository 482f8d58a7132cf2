// Shared team memories as the sidecar reports them, and the bodies the panel sends.

export interface TeamMemory {
  id: string;
  content: string;
  description?: string | null;
  memory_type: string;
  review_state: string;
  conflict_group?: string | null;
  created_at: string;
  created_by_user_id: string;
  visible_to: string;
}

export const memoryTypes = ['convention', 'preference', 'pattern', 'error_recovery', 'antipattern'] as const;

export const memoryContentLimit = 200;

/** The review chip's text and the theme colour it takes. */
export function reviewChip(reviewState: string): { text: string; tone: 'success' | 'error' | 'textMuted' } {
  switch (reviewState) {
    case 'team_confirmed':
      return { text: 'Confirmed', tone: 'success' };
    case 'team_rejected':
      return { text: 'Rejected', tone: 'error' };
    case 'auto':
      return { text: 'Auto', tone: 'textMuted' };
    default:
      return { text: 'User', tone: 'textMuted' };
  }
}

export interface NewMemoryFields {
  org_project_id: string;
  memory_type: string;
  content: string;
  visible_to: 'project';
  description?: string;
}

/** A new memory's fields: the description only when one was typed. */
export function newMemoryFields(projectId: string, type: string, content: string, description: string): NewMemoryFields {
  const fields: NewMemoryFields = { org_project_id: projectId, memory_type: type, content: content.trim(), visible_to: 'project' };
  if (description.trim()) fields.description = description.trim();
  return fields;
}

/** An edit's fields: an emptied description is sent as null, which clears it. */
export function editedMemoryFields(content: string, description: string): { content: string; description: string | null } {
  return { content: content.trim(), description: description.trim() || null };
}
