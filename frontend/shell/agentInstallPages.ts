// The public install pages of the three local agent CLIs, opened with the system from the agent
// settings and the set-up wizard. They belong to the tools' makers, not to us.

export const agentInstallPages = {
  claude: 'https://www.anthropic.com/claude-code',
  gemini: 'https://github.com/google-gemini/gemini-cli',
  codex: 'https://github.com/openai/codex',
} as const;
