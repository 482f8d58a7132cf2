// The project's consequence rules as the editor works on them: the menus' choices, a new rule, the
// checks before a rule joins the working copy, and ids that cannot collide with the copy's own.
export interface ConsequenceRule {
  id: string;
  name: string;
  description: string;
  trigger: { anomaly_category: string; severity_min: string; [key: string]: unknown };
  response: { action: string; notify: boolean; [key: string]: unknown };
  overridable: boolean;
  [key: string]: unknown;
}

export const anomalyCategories: Array<[string, string]> = [
  ['scope_violation', 'Scope violation — agent writes outside its sandbox'],
  ['destructive_command', 'Destructive command — rm -rf, drop table, etc.'],
  ['secret_access', 'Secret access — reads env vars, credentials'],
  ['network_exfiltration', 'Network exfiltration — unexpected outbound traffic'],
  ['pattern_violation', 'Pattern violation — custom file/command pattern'],
  ['blast_radius_exceeded', 'Blast radius exceeded — change too large'],
];

export const minimumSeverities: Array<[string, string]> = [
  ['low', 'Low'],
  ['medium', 'Medium'],
  ['high', 'High'],
  ['critical', 'Critical'],
];

export const ruleActions: Array<[string, string]> = [
  ['flag', 'Flag (log only)'],
  ['escalate_hitl', 'Require human review'],
  ['block_merge', 'Block merge'],
  ['reduce_trust', 'Reduce agent trust'],
  ['kill_task', 'Kill the task'],
];

export const nameProblem = 'Name is required (max 80 chars)';
export const idProblem = 'Rule ID must start with "project:"';
const idAlphabet = '0123456789abcdefghijklmnopqrstuvwxyz';

function randomSuffix(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (byte) => idAlphabet[byte % idAlphabet.length]).join('');
}

/** "project:rule-" and eight random characters, drawn again while the copy already has the id. */
export function newRuleId(taken: readonly ConsequenceRule[]): string {
  for (;;) {
    const id = `project:rule-${randomSuffix()}`;
    if (!taken.some((rule) => rule.id === id)) return id;
  }
}

export function newRule(taken: readonly ConsequenceRule[]): ConsequenceRule {
  return {
    id: newRuleId(taken),
    name: '',
    description: '',
    trigger: { anomaly_category: 'scope_violation', severity_min: 'medium' },
    response: { action: 'flag', notify: true },
    overridable: true,
  };
}

/** The message that refuses the rule, or null when it may join the copy. */
export function ruleProblem(rule: Pick<ConsequenceRule, 'id' | 'name'>): string | null {
  if (rule.name.trim() === '' || rule.name.length > 80) return nameProblem;
  if (!rule.id.startsWith('project:')) return idProblem;
  return null;
}

/**
 * The copy with the form's rule added, or put in place of the rule it edits. The edit is bound to
 * the rule's id, so a row deleted above it cannot turn the update onto another rule; an edited rule
 * that has gone meanwhile comes back at the end.
 */
export function withRule(rules: readonly ConsequenceRule[], rule: ConsequenceRule, editingId: string | null): ConsequenceRule[] {
  const at = editingId === null ? -1 : rules.findIndex((entry) => entry.id === editingId);
  if (at < 0) return [...rules, rule];
  return rules.map((entry, index) => (index === at ? rule : entry));
}

/** The stored rules of an answer; null for an answer that is not a list of rules. */
export function readRules(body: unknown): ConsequenceRule[] | null {
  const rules = body && typeof body === 'object' ? (body as { rules?: unknown }).rules : undefined;
  if (rules === undefined) return [];
  if (!Array.isArray(rules)) return null;
  return rules.filter(
    (rule): rule is ConsequenceRule =>
      !!rule && typeof rule === 'object' && typeof (rule as ConsequenceRule).id === 'string' &&
      typeof (rule as ConsequenceRule).name === 'string' && !!(rule as ConsequenceRule).trigger &&
      !!(rule as ConsequenceRule).response,
  );
}
