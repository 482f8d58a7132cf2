// The agent dialog's values and how they turn into the saved record and back, with the WSL form
// of a command ("wsl:" distribution ":" Linux path).
import type { CustomAgent } from '../../shell/records/serverRecords';

export interface CustomAgentForm {
  name: string;
  command: string;
  args: string;
  outputFormat: CustomAgent['outputFormat'];
  contextFile: string;
  healthCheckArgs: string;
  streaming: boolean;
  resume: boolean;
  fileEditing: boolean;
  webSearch: boolean;
}

export const emptyAgentForm: CustomAgentForm = Object.freeze({
  name: '',
  command: '',
  args: '',
  outputFormat: 'text',
  contextFile: '',
  healthCheckArgs: '',
  streaming: false,
  resume: false,
  fileEditing: false,
  webSearch: false,
});

/** What a save sends: every field of the record but its id and switch. */
export type CustomAgentBody = Omit<CustomAgent, 'id' | 'enabled'>;

export const capabilityKeys = ['streaming', 'resume', 'fileEditing', 'webSearch'] as const;

function splitList(text: string): string[] {
  return text
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

export function isAgentFormValid(form: CustomAgentForm): boolean {
  return form.name.trim() !== '' && form.command.trim() !== '';
}

export function agentBodyFromForm(form: CustomAgentForm): CustomAgentBody {
  const contextFile = form.contextFile.trim();
  return {
    displayName: form.name.trim(),
    command: form.command.trim(),
    argsTemplate: splitList(form.args),
    outputFormat: form.outputFormat,
    contextFile: contextFile === '' ? null : contextFile,
    healthCheckArgs: form.healthCheckArgs === '' ? null : splitList(form.healthCheckArgs),
    capabilities: {
      streaming: form.streaming,
      resume: form.resume,
      fileEditing: form.fileEditing,
      webSearch: form.webSearch,
    },
  };
}

export function agentFormFromRecord(agent: CustomAgent): CustomAgentForm {
  return {
    name: agent.displayName,
    command: agent.command,
    args: agent.argsTemplate.join(', '),
    outputFormat: agent.outputFormat,
    contextFile: agent.contextFile ?? '',
    healthCheckArgs: agent.healthCheckArgs ? agent.healthCheckArgs.join(', ') : '',
    streaming: agent.capabilities.streaming,
    resume: agent.capabilities.resume,
    fileEditing: agent.capabilities.fileEditing,
    webSearch: agent.capabilities.webSearch,
  };
}

/** A tool inside a WSL distribution: the distribution's name and the tool's Linux path. */
export const wslCommandPattern = /^wsl:([A-Za-z0-9][A-Za-z0-9_.-]*):(\/.+)$/;

// Looser than the pattern: whatever names the distribution, so clearing WSL mode always keeps
// the path part of a command that looks like the WSL form.
const looseWslCommand = /^wsl:[^:]*:(.*)$/;

export interface WslCommand {
  distro: string;
  linuxPath: string;
}

export function parseWslCommand(command: string): WslCommand | null {
  const match = wslCommandPattern.exec(command);
  return match ? { distro: match[1]!, linuxPath: match[2]! } : null;
}

export function wslCommand(distro: string, linuxPath: string): string {
  return `wsl:${distro}:${linuxPath}`;
}

/** The command once WSL mode is cleared: the Linux path of a WSL-looking command, else unchanged. */
export function commandWithoutWsl(command: string): string {
  const match = looseWslCommand.exec(command);
  return match ? match[1]! : command;
}
