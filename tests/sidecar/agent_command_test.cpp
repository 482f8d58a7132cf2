// The argument vectors of custom agents and of runs on remote hosts: markers replaced inside one
// element each, nothing split or re-read.
#include "sidecar/runs/agent_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sidecar/runs/agent_programs.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar {
namespace {

using Arguments = std::vector<std::string>;

// Checks how an agent's command line is built and which program is chosen to run it. Custom agent
// templates are filled and searched for unknown markers; then agent_program() picks a program on
// this machine and remote_agent_program() one on a host, from the list of agents found there. This
// prompt is shared by the tests: it begins with a dash and holds quotes, substitutions, a pipe and
// a marker, so an argument that was split, quoted or filled twice would differ from it. The
// template tests compare whole vectors, so an extra or lost element fails them too.
const std::string shell_prompt = "-rf $(rm -rf ~); echo \"it's\" `id` | cat > {{model}}";

TEST(AgentCommandTest, CustomAgentTemplatesAreFilledInsideEachElement) {
  struct Case {
    const char* name;
    Arguments args_template;
    std::optional<std::string> model;
    Arguments expected;  // after the command
  };
  // Without a model, an element that is nothing but {{model}} is left out and its neighbours stay,
  // while an element with other text keeps that text, so "--model={{model}}" becomes "--model=". A
  // template with no prompt marker gets the prompt as its last argument, so the prompt reaches the
  // agent in each of these cases.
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
    // The table leaves out the command, which comes first whatever the template holds.
    Arguments expected{"/opt/agent"};
    expected.insert(expected.end(), test.expected.begin(), test.expected.end());
    EXPECT_EQ(custom_agent_command("/opt/agent", test.args_template, "P", test.model), expected) << test.name;
  }
}

TEST(AgentCommandTest, ShellAndMarkerTextInThePromptStaysOneUnchangedArgument) {
  // The prompt itself contains {{model}} and a model is given: a second pass over the filled text
  // would turn that part into "m1".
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
  // A marker is two opening braces, a name and two closing braces, and the name has to match
  // exactly: other case, inner spaces or an empty name make it unknown. Braces that are split or
  // not closed are plain text. The search goes on after a known marker in the same element, as
  // {{prompt}}{{Prompt}} shows, and the answer keeps the braces so that it can be quoted to the
  // user.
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

TEST(AgentCommandTest, AnInstalledCliRunsAMissingOneIsRefusedWhileAnotherIsThereAndTheDemoAgentStandsInForNone) {
  testing::TemporaryFolder folder;
  const std::filesystem::path with_claude = folder.path() / "claude-only";
  // A script without commands, made executable below, stands for an installed claude.
  testing::write_file(with_claude / "claude", "#!/bin/sh\n");
  ::chmod((with_claude / "claude").c_str(), 0755);
  // The folder exists but is empty, so this case is about a search that finds no CLI and not about
  // a bad path.
  const std::filesystem::path empty = folder.path() / "none";
  std::filesystem::create_directories(empty);
  struct Case {
    const char* what;
    std::string adapter;
    std::filesystem::path search_path;
    bool demo_agent_only;
    std::string program;  // empty: refused, with `said` in the reason; else the first argument
    std::string said;     // in the reason, or in the note of a demo agent standing in
  };
  const std::string demo = "/opt/kestrune-demo-agent";
  // The demo agent replaces a missing CLI when none is installed. With claude there, a request for
  // gemini is refused, so the user learns what could be chosen instead of getting a demo run. A
  // replacement carries a note, while asking for the demo agent by name carries none.
  const Case cases[] = {
      {"the CLI installed", "claude", with_claude, false, (with_claude / "claude").string(), ""},
      {"a CLI missing while another is there", "gemini", with_claude, false, "",
       "gemini is not installed; the agent CLIs installed are: claude."},
      {"no CLI at all", "codex", empty, false, demo, "No agent CLI is installed; the demo agent runs in place of codex."},
      {"only the demo agent may run", "claude", with_claude, true, demo, "the demo agent runs in place of claude."},
      {"the demo agent asked for", "demo", with_claude, false, demo, ""},
      {"an unknown agent", "nobody", with_claude, false, "", "There is no agent \"nobody\"."},
  };
  for (const Case& test : cases) {
    ProgramChoices choices;
    choices.search_path = test.search_path.string();
    choices.demo_agent = demo;
    choices.demo_agent_only = test.demo_agent_only;
    auto program = agent_program(test.adapter, "implement", shell_prompt, std::nullopt, choices,
                                 RunAccess{true, true}, std::nullopt);
    // The result holds either a program or a reason, so a refused case ends here, before the
    // checks that read the program.
    if (test.program.empty()) {
      ASSERT_FALSE(program) << test.what;
      EXPECT_NE(program.error().find(test.said), std::string::npos) << test.what << ": " << program.error();
      continue;
    }
    ASSERT_TRUE(program) << test.what << ": " << program.error();
    EXPECT_EQ(program->argv.front(), test.program) << test.what;
    // The flag has to agree with the program in both directions: set for the demo agent, whether
    // asked for or standing in, and clear for a real CLI.
    EXPECT_EQ(program->demo_agent, test.program == demo) << test.what;
    if (test.said.empty())
      EXPECT_FALSE(program->note) << test.what << ": " << *program->note;
    else
      EXPECT_NE(program->note.value_or("").find(test.said), std::string::npos) << test.what;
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
  // What counts here is the host's own list, and the program is a bare name for the host to look
  // up, not a path from this machine. The demo agent can stand in only if the host lists it: codex
  // with just "demo" gets it, while gemini with just "claude" is refused.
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
  // The custom agent is fully defined and enabled, so its refusal comes from the host and not from
  // an incomplete entry.
  choices.custom_agents.push_back({});
  choices.custom_agents.back().id = "my-agent";
  choices.custom_agents.back().command = "/usr/local/bin/my-agent";
  choices.custom_agents.back().enabled = true;
  for (const Case& test : cases) {
    // One set of choices serves all the cases, so this switch has to be set anew on each pass or
    // it would carry over from the case before.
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
    // Some agents take the prompt on standard input and others as an argument. Either way it has
    // to arrive unchanged, shell characters included.
    if (program->standard_input)
      EXPECT_EQ(*program->standard_input, shell_prompt) << test.what << ": the prompt goes on standard input";
    else
      EXPECT_EQ(program->argv.back(), shell_prompt) << test.what << ": the prompt is the last argument";
    // A note appears just where the demo agent replaces the agent asked for.
    EXPECT_EQ(program->note.has_value(), test.noted) << test.what;
    EXPECT_EQ(program->demo_agent, test.program == "kestrune-demo-agent") << test.what;
  }
}

}  // namespace
}  // namespace kestrune::sidecar
