import { describe, expect, it } from 'vitest';
import type { CustomAgent } from '../../shell/records/serverRecords';
import {
  agentBodyFromForm,
  agentFormFromRecord,
  commandWithoutWsl,
  emptyAgentForm,
  isAgentFormValid,
  parseWslCommand,
} from './customAgentForm';

describe('the dialog form and the saved record', () => {
  it.each([
    { field: 'args', text: '--a, ,  --b', sent: { argsTemplate: ['--a', '--b'] } },
    { field: 'args', text: '', sent: { argsTemplate: [] } },
    { field: 'args', text: ' --message ,{{prompt}}, --yes ', sent: { argsTemplate: ['--message', '{{prompt}}', '--yes'] } },
    { field: 'healthCheckArgs', text: '', sent: { healthCheckArgs: null } },
    { field: 'healthCheckArgs', text: '  ,  ', sent: { healthCheckArgs: [] } },
    { field: 'healthCheckArgs', text: '--version, --quiet', sent: { healthCheckArgs: ['--version', '--quiet'] } },
    { field: 'contextFile', text: '   ', sent: { contextFile: null } },
    { field: 'contextFile', text: ' AGENT.md ', sent: { contextFile: 'AGENT.md' } },
    { field: 'name', text: '  Aider GPT-4 ', sent: { displayName: 'Aider GPT-4' } },
    { field: 'command', text: ' /usr/bin/aider ', sent: { command: '/usr/bin/aider' } },
  ])('$field $text is sent as $sent', ({ field, text, sent }) => {
    expect(agentBodyFromForm({ ...emptyAgentForm, [field]: text })).toMatchObject(sent);
  });

  it('fills the form from a record and sends the same record back', () => {
    const agent: CustomAgent = {
      id: 'agent-1',
      displayName: 'Aider',
      command: 'wsl:Ubuntu:/usr/bin/aider',
      argsTemplate: ['--message', '{{prompt}}'],
      outputFormat: 'ndjson',
      contextFile: null,
      healthCheckArgs: null,
      capabilities: { streaming: true, resume: false, fileEditing: true, webSearch: false },
      enabled: false,
    };
    const form = agentFormFromRecord(agent);
    expect(form).toMatchObject({ args: '--message, {{prompt}}', contextFile: '', healthCheckArgs: '', streaming: true, fileEditing: true });
    const { id: _id, enabled: _enabled, ...body } = agent;
    expect(agentBodyFromForm(form)).toEqual(body);
    expect(agentFormFromRecord({ ...agent, healthCheckArgs: [] }).healthCheckArgs).toBe('');
    expect(agentFormFromRecord({ ...agent, healthCheckArgs: ['-v', 'x'] }).healthCheckArgs).toBe('-v, x');
  });

  it.each([
    { name: 'Aider', command: 'aider', valid: true },
    { name: '   ', command: 'aider', valid: false },
    { name: 'Aider', command: ' \t ', valid: false },
  ])('a name $name and command $command make a form valid: $valid', ({ name, command, valid }) => {
    expect(isAgentFormValid({ ...emptyAgentForm, name, command })).toBe(valid);
  });
});

describe('the WSL form of a command', () => {
  it.each([
    { command: 'wsl:Ubuntu:/usr/bin/tool', parsed: { distro: 'Ubuntu', linuxPath: '/usr/bin/tool' } },
    { command: 'wsl:Ubuntu-22.04:/opt/a b', parsed: { distro: 'Ubuntu-22.04', linuxPath: '/opt/a b' } },
    { command: 'wsl:Ubuntu:usr/bin/tool', parsed: null },
    { command: 'wsl:Ubuntu:/', parsed: null },
    { command: 'wsl:-x:/usr/bin/tool', parsed: null },
    { command: '/usr/bin/tool', parsed: null },
  ])('$command', ({ command, parsed }) => {
    expect(parseWslCommand(command)).toEqual(parsed);
  });

  it.each([
    { command: 'wsl:Ubuntu:/usr/bin/tool', cleared: '/usr/bin/tool' },
    { command: 'wsl:Ubuntu:usr/bin/tool', cleared: 'usr/bin/tool' },
    { command: 'wsl::/x', cleared: '/x' },
    { command: 'wsl:a:b:c', cleared: 'b:c' },
    { command: 'aider', cleared: 'aider' },
  ])('clearing WSL mode turns $command into $cleared', ({ command, cleared }) => {
    expect(commandWithoutWsl(command)).toBe(cleared);
  });
});
