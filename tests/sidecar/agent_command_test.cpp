// The argument vectors of custom agents and of runs on remote hosts: markers replaced inside one
// element each, nothing split or re-read.
#include "sidecar/runs/agent_command.h"

#include <gtest/gtest.h>

#include "sidecar/runs/agent_programs.h"

namespace kestrune::sidecar {
namespace {

using Arguments = std::vector<std::string>;

const std::string shell_prompt = "-rf $(rm -rf ~); echo \"it's\" `id` | cat > {{model}}";

TEST(AgentCommandTest, CustomAgentTemplatesAreFilledInsideEachElement) {
  struct Case {
    const char* name;
    Arguments args_template;
    std::optional<std::string> model;
    Arguments expected;  // after the command
  };
  const Case cases[] = {
      {"marker alone", {"--message", "{{prompt}}", "--yes"}, std::nullopt, {"--message", "P", "--yes"}},
      {"marker at the start", {"{{prompt}}:tail"}, std::nullopt, {"P:tail"}},
      {"marker in the middle", {"--message={{prompt}}!"}, std::nullopt, {"--message=P!"}},
      {"marker at the end", {"--message={{prompt}}"}, std::nullopt, {"--message=P"}},
      {"two markers in one element", {"{{model}}:{{prompt}}"}, "m1", {"m1:P"}},
      {"model alone with a model", {"--model", "{{model}}", "{{prompt}}"}, "m1", {"--model", "m1", "P"}},
      {"model alone without a model", {"--model", "{{model}}", "{{prompt}}"}, std::nullopt, {"--model", "P"}},
      {"model inside text without a model",
       {"--model={{model}}", "{{prompt}}"},
       std::nullopt,
       {"--model=", "P"}},
      {"no prompt marker: prompt last", {"--yes"}, std::nullopt, {"--yes", "P"}},
      {"empty template", {}, std::nullopt, {"P"}},
  };
  for (const Case& test : cases) {
    Arguments expected{"/opt/agent"};
    expected.insert(expected.end(), test.expected.begin(), test.expected.end());
    EXPECT_EQ(custom_agent_command("/opt/agent", test.args_template, "P", test.model), expected) << test.name;
  }
}

TEST(AgentCommandTest, ShellAndMarkerTextInThePromptStaysOneUnchangedArgument) {
  EXPECT_EQ(custom_agent_command("agent", {"--message", "{{prompt}}"}, shell_prompt, "m1"),
            (Arguments{"agent", "--message", shell_prompt}));
  EXPECT_EQ(custom_agent_command("agent", {"--in={{prompt}}"}, shell_prompt, std::nullopt),
            (Arguments{"agent", "--in=" + shell_prompt}));
  EXPECT_EQ(custom_agent_command("agent", {}, shell_prompt, std::nullopt),
            (Arguments{"agent", shell_prompt}));
  // A model value that looks like a marker is not read again either.
  EXPECT_EQ(custom_agent_command("agent", {"{{model}}"}, "P", "{{prompt}}"),
            (Arguments{"agent", "{{prompt}}", "P"}));
}

TEST(AgentCommandTest, UnknownMarkersAreFound) {
  struct Case {
    Arguments args_template;
    std::optional<std::string> unknown;
  };
  const Case cases[] = {
      {{"--message", "{{prompt}}", "--model={{model}}"}, std::nullopt},
      {{"no markers", "{ {x} }", "{{unclosed"}, std::nullopt},
      {{"{{prompt}}", "--file={{file}}"}, "{{file}}"},
      {{"{{prompt}}{{Prompt}}"}, "{{Prompt}}"},
      {{"{{ prompt }}"}, "{{ prompt }}"},
      {{"{{}}"}, "{{}}"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(unknown_template_marker(test.args_template), test.unknown)
        << ::testing::PrintToString(test.args_template);
  }
}

TEST(AgentCommandTest, ARemoteHostRunsTheAgentsItsProbeFoundAndRefusesTheOthersNamingIt) {
  struct Case {
    const char* what;
    std::string adapter;
    std::vector<std::string> host_adapters;
    bool demo_agent_only;
    std::string program;  // empty: refused
    bool noted;
  };
  const Case cases[] = {
      {"the host's CLI by its name", "claude", {"claude", "demo"}, false, "claude", false},
      {"the demo agent where the host has no CLI", "codex", {"demo"}, false, "kestrune-demo-agent", true},
      {"a CLI missing where another is there", "codex", {"claude", "demo"}, false, "", false},
      {"only the demo agent may run", "claude", {"claude", "demo"}, true, "kestrune-demo-agent", true},
      {"the demo agent asked for", "demo", {"demo"}, false, "kestrune-demo-agent", false},
      {"neither the CLI nor the demo agent", "gemini", {"claude"}, false, "", false},
      {"no demo agent on the host", "demo", {"claude"}, false, "", false},
      {"a custom agent", "my-agent", {"claude", "demo"}, false, "", false},
  };
  ProgramChoices choices;
  choices.custom_agents.push_back({});
  choices.custom_agents.back().id = "my-agent";
  choices.custom_agents.back().command = "/usr/local/bin/my-agent";
  choices.custom_agents.back().enabled = true;
  for (const Case& test : cases) {
    choices.demo_agent_only = test.demo_agent_only;
    auto program = remote_agent_program(test.adapter, "implement", shell_prompt, std::nullopt, choices,
                                        RunAccess{true, true}, "Build box", test.host_adapters);
    if (test.program.empty()) {
      ASSERT_FALSE(program) << test.what;
      EXPECT_NE(program.error().find("Build box"), std::string::npos) << program.error();
      EXPECT_NE(program.error().find("\"" + test.adapter + "\""), std::string::npos) << program.error();
      continue;
    }
    ASSERT_TRUE(program) << test.what << ": " << program.error();
    EXPECT_EQ(program->argv.front(), test.program) << test.what;
    if (program->standard_input)
      EXPECT_EQ(*program->standard_input, shell_prompt) << test.what << ": the prompt goes on standard input";
    else
      EXPECT_EQ(program->argv.back(), shell_prompt) << test.what << ": the prompt is the last argument";
    EXPECT_EQ(program->note.has_value(), test.noted) << test.what;
    EXPECT_EQ(program->demo_agent, test.program == "kestrune-demo-agent") << test.what;
  }
}

}  // namespace
}  // namespace kestrune::sidecar
